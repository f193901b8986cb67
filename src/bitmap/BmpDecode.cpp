// The banded bitmap-file decoder.
//
// The header is read and every field checked before anything the size of the
// picture is allocated. The pixel data is then read a band of rows at a time
// (a few hundred kilobytes) into one reused buffer, or - for 24-bit rows and a
// sink that keeps its rows itself - straight into the sink's rows with one
// scattered read per band. Compressed data is read in pieces and decoded in
// order, bottom row first, into a band that is handed on as the stream leaves it.
#include "bitmap/BmpDecode.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bitmap/BmpFormat.h"
#include "bitmap/BmpPixels.h"
#include "bitmap/BmpRle.h"
#include "bitmap/PictureFormat.h"
#include "platform/File.h"
#include "platform/Interrupt.h"
#include "platform/LittleEndian.h"

namespace {

using bmp::kColorSize;
using bmp::kCoreColorSize;
using bmp::kFileHeaderSize;
using le::U16;
using le::U32;

constexpr uint16_t kSignature = 0x4D42; // "BM"
// What the first read takes in: the file header, a 40-byte header and room for
// 256 colours.
constexpr size_t kFirstRead = kFileHeaderSize + 1064;
// Bytes of rows a band holds, at least one row.
constexpr size_t kBandBytes = size_t{256} << 10;

constexpr size_t kOffBitsAt = 10;


// "'FILE': reason".
[[noreturn]] void Fail(ErrorKind kind, const std::string& name, const std::string& reason) {
    throw FileError(kind, name, reason);
}

[[noreturn]] void Malformed(const std::string& name, const std::string& what) {
    Fail(ErrorKind::Malformed, name, what);
}

[[noreturn]] void Unsupported(const std::string& name, const std::string& what) {
    Fail(ErrorKind::Unsupported, name, what);
}

std::string ErrnoText(int e) {
    return std::generic_category().message(e);
}

std::string Truncated(const char* what, uint64_t need, uint64_t present) {
    return "truncated: " + std::string(what) + " needs " + std::to_string(need) + " bytes, " +
           std::to_string(present) + " present";
}

std::string Dimensions(int64_t w, int64_t h) {
    return std::to_string(w) + " \u00d7 " + std::to_string(h) + " pixels";
}

const char* CompressionName(uint32_t c) {
    switch (c) {
    case bmp::BI_RGB:
        return "uncompressed";
    case bmp::BI_RLE8:
        return "RLE8";
    case bmp::BI_RLE4:
        return "RLE4";
    case bmp::BI_BITFIELDS:
        return "bit-field";
    case bmp::BI_ALPHABITFIELDS:
        return "alpha bit-field";
    default:
        return "unknown";
    }
}

// The file's bytes: in memory, or read from an open file.
struct Source {
    const uint8_t* memory = nullptr; // the whole file, when it is in memory
    file::Fd fd;
    uint64_t size = 0;
    std::string name;

    // Up to n bytes at `offset` into `to`; fewer only where the file ends.
    size_t Read(uint64_t offset, uint8_t* to, size_t n) const {
        if (offset >= size) {
            return 0;
        }
        n = static_cast<size_t>(std::min<uint64_t>(n, size - offset));
        if (memory != nullptr) {
            std::memcpy(to, memory + offset, n);
            return n;
        }
        size_t got = 0;
        if (int e = file::ReadAt(fd, offset, to, n, &got)) {
            throw FileError(ErrorKind::File, name, ErrnoText(e), e);
        }
        return got;
    }
};

// The header fields the decoder acts on: the info header's and where the
// pixels start.
struct HeaderFields : bmp::InfoHeader {
    uint32_t offBits = 0;
};

bool KnownBitCount(uint16_t b) {
    return b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32;
}

// The file header and the fixed part of the info header: signature, header
// size, then the fields of whichever layout that size names. Nothing beyond
// `head` (`n` bytes) is looked at.
HeaderFields ReadHeader(const uint8_t* head, size_t n, const std::string& name) {
    namespace at = bmp::info_field;
    if (n < 2 || U16(head) != kSignature) {
        Malformed(name, "not a bitmap file");
    }
    constexpr size_t sizeAt = kFileHeaderSize + at::kSize;
    if (n < sizeAt + 4) {
        Malformed(name, Truncated("its header", sizeAt + 4, n));
    }
    const uint32_t headerSize = U32(head + sizeAt);
    if (!bmp::KnownHeaderSize(headerSize)) {
        Unsupported(name, "unsupported header size (" + std::to_string(headerSize) + ")");
    }
    const size_t headersEnd = kFileHeaderSize + headerSize;
    if (n < headersEnd) {
        Malformed(name, Truncated("its header", headersEnd, n));
    }
    return {bmp::ReadInfoHeader(head + kFileHeaderSize, headerSize), U32(head + kOffBitsAt)};
}

// Refuses what cannot be a picture (malformed) apart from what is valid but not
// read here (unsupported), and pictures above the pixel limit.
void CheckHeader(const HeaderFields& h, const std::string& name, int64_t maxPixels) {
    if (h.planes != 1) {
        Malformed(name, "bad header: plane count " + std::to_string(h.planes) + " (must be 1)");
    }
    if (bmp::IsOs2V2(h.size) &&
        (h.compression == bmp::kOs2Huffman1D || h.compression == bmp::kOs2Rle24)) {
        Unsupported(name, std::string("unsupported compression (") +
                              (h.compression == bmp::kOs2Huffman1D ? "Huffman 1D" : "RLE24") +
                              ")");
    }
    if (h.compression == bmp::BI_JPEG || h.compression == bmp::BI_PNG) {
        Unsupported(name, std::string("an embedded ") +
                              (h.compression == bmp::BI_JPEG ? "JPEG" : "PNG") +
                              " picture, which cannot be read");
    }
    if (!KnownBitCount(h.bitCount)) {
        Unsupported(name, "unsupported bit depth (" + std::to_string(h.bitCount) + ")");
    }
    const uint16_t b = h.bitCount;
    switch (h.compression) {
    case bmp::BI_RGB:
        break;
    case bmp::BI_RLE8:
    case bmp::BI_RLE4: {
        const uint16_t wanted = h.compression == bmp::BI_RLE8 ? 8 : 4;
        if (b != wanted) {
            Malformed(name, std::string("bad header: ") + CompressionName(h.compression) +
                                " compression with " + std::to_string(b) + " bits per pixel");
        }
        if (h.height < 0) {
            Malformed(name, "bad header: a compressed picture cannot be stored top-down");
        }
        break;
    }
    case bmp::BI_BITFIELDS:
    case bmp::BI_ALPHABITFIELDS:
        if (b != 16 && b != 32) {
            Malformed(name, std::string("bad header: ") + CompressionName(h.compression) +
                                " compression with " + std::to_string(b) + " bits per pixel");
        }
        break;
    default:
        Unsupported(name, "unsupported compression (" + std::to_string(h.compression) + ")");
    }
    if (h.width <= 0) {
        Malformed(name, "bad header: width " + std::to_string(h.width) + " (must be positive)");
    }
    if (h.height == 0) {
        Malformed(name, "bad header: height 0");
    }
    const int64_t rows = h.height < 0 ? -h.height : h.height;
    if (maxPixels > 0 && h.width * rows > maxPixels) {
        throw TooManyPixels(name, h.width, rows, maxPixels);
    }
    if (rows > std::numeric_limits<int32_t>::max()) {
        throw QuimbrelError(ErrorKind::Unsupported,
                            Quoted(name) + " is too large: " + Dimensions(h.width, rows));
    }
}

// Where the parts of the info block lie and how much of the colour table the
// file holds.
struct InfoLayout {
    size_t maskBytes = 0;  // bit masks after a 40-byte header
    size_t tableStart = 0; // file offset of the colour table
    size_t entrySize = kColorSize;
    size_t entries = 0; // colour entries present in the file and used
    size_t End() const { return tableStart + entries * entrySize; }
};

InfoLayout LayOutInfo(const HeaderFields& h, uint64_t fileSize, const std::string& name) {
    InfoLayout l;
    // Only the 40-byte header keeps its masks outside itself; the longer ones
    // hold them in their own fields.
    if (h.size == bmp::kInfoHeaderSize) {
        if (h.compression == bmp::BI_BITFIELDS) {
            l.maskBytes = 12;
        } else if (h.compression == bmp::BI_ALPHABITFIELDS) {
            l.maskBytes = 16;
        }
    }
    l.tableStart = kFileHeaderSize + h.size + l.maskBytes;
    if (fileSize < l.tableStart) {
        Malformed(name, Truncated("its header", l.tableStart, fileSize));
    }
    if (h.bitCount > 8) {
        return l; // a table beside direct colours is for palette displays only
    }
    l.entrySize = h.size == bmp::kCoreHeaderSize ? kCoreColorSize : kColorSize;
    const uint64_t full = uint64_t{1} << h.bitCount;
    uint64_t wanted = h.clrUsed == 0 || h.clrUsed > full ? full : h.clrUsed;
    if (h.offBits >= l.tableStart && h.offBits < l.tableStart + wanted * l.entrySize) {
        // The table ends where the pixels begin. This also gives the colour count
        // of core-header files that store fewer colours than the bit depth allows
        // (that header has no count of its own).
        wanted = (h.offBits - l.tableStart) / l.entrySize;
    }
    // A table cut short by the end of the file keeps the colours it has; indices
    // beyond them are black.
    const uint64_t present = (fileSize - l.tableStart) / l.entrySize;
    l.entries = static_cast<size_t>(wanted < present ? wanted : present);
    return l;
}

std::string FormatFailure(bmp::DibStatus s, const HeaderFields& h) {
    if (s == bmp::DibStatus::Malformed &&
        (h.compression == bmp::BI_BITFIELDS || h.compression == bmp::BI_ALPHABITFIELDS)) {
        return "bad header: invalid colour bit masks";
    }
    return "unsupported layout (" + std::to_string(h.bitCount) + " bits per pixel, " +
           CompressionName(h.compression) + ")";
}

} // namespace

QuimbrelError TooManyPixels(const std::string& name, int64_t width, int64_t height, int64_t limit) {
    return {ErrorKind::Value, Quoted(name) + " is too large: " + Dimensions(width, height) +
                                  ", above the limit of " + std::to_string(limit) + " pixels"};
}

struct BmpDecoder::State {
    Source src;
    HeaderFields fields;
    BmpHeader header;
    BmpAlpha alpha = BmpAlpha::OverWhite;
    bool decoded = false;
};

namespace {

// Rows per band for rows of `rowBytes`.
int32_t BandRows(size_t rowBytes, int32_t height) {
    const size_t rows = std::max<size_t>(1, kBandBytes / std::max<size_t>(rowBytes, 1));
    return static_cast<int32_t>(std::min<size_t>(rows, static_cast<size_t>(height)));
}

// Whether a pixel of the file has a non-zero value in the alpha channel its
// header declares. The alpha channel is used only then: a writer that knows
// nothing of alpha leaves the fourth byte 0 (and some declare the channel all
// the same), and a picture transparent throughout would count as all white.
// The pixel data's size is checked before this is asked.
bool AnyAlphaInFile(const BmpDecoder::State& s, const bmp::Format& f) {
    if (f.alpha.mask == 0) {
        return false;
    }
    const auto stride = static_cast<size_t>(f.stride);
    const int32_t h = s.header.height;
    const int32_t k = BandRows(stride, h);
    std::vector<uint8_t> read;
    for (int32_t first = 0; first < h; first += k) {
        const int32_t n = std::min(k, h - first);
        const uint64_t at = s.fields.offBits + static_cast<uint64_t>(first) * stride;
        const size_t bytes = stride * static_cast<size_t>(n);
        const uint8_t* rows = nullptr;
        if (s.src.memory != nullptr) {
            rows = s.src.memory + at;
        } else {
            read.resize(bytes);
            if (s.src.Read(at, read.data(), bytes) < bytes) {
                Malformed(s.src.name, Truncated("pixel data", stride * static_cast<size_t>(h),
                                                at - s.fields.offBits));
            }
            rows = read.data();
        }
        if (bmp::AnyAlpha(f, rows, n, stride)) {
            return true;
        }
    }
    return false;
}

// Rows of the picture to deliver: either in the sink's own rows or in a band
// buffer of ours. Rows are addressed by picture row (0 = top).
class Band {
public:
    Band(IRowSink& sink, int32_t width, int32_t rows)
        : sink_(sink), rowBytes_(size_t{3} * static_cast<size_t>(width)), rows_(rows) {}

    // Rows y .. y + n - 1 (n at most the band's size). `needZero`: rows nothing
    // is written to must read black.
    void Open(int32_t y, int32_t n, bool needZero) {
        y_ = y;
        n_ = n;
        bool zeroed = false;
        size_t stride = 0;
        uint8_t* in = sink_.RowsInPlace(y, n, stride, zeroed);
        inPlace_ = in != nullptr && (zeroed || !needZero);
        if (inPlace_) {
            base_ = in;
            stride_ = stride;
            return;
        }
        if (own_.empty()) {
            own_.assign(rowBytes_ * static_cast<size_t>(rows_), 0);
            dirty_ = false;
        }
        if (needZero && dirty_) {
            std::memset(own_.data(), 0, own_.size());
        }
        dirty_ = true;
        base_ = own_.data();
        stride_ = rowBytes_;
    }
    // Marks our own buffer clean when nothing was written since it was cleared.
    void Untouched() { dirty_ = false; }
    bool InPlace() const { return inPlace_; }
    uint8_t* Row(int32_t y) const { return base_ + static_cast<size_t>(y - y_) * stride_; }
    void Deliver() { sink_.Rows(y_, n_, base_, stride_); }

private:
    IRowSink& sink_;
    size_t rowBytes_;
    int32_t rows_;
    std::vector<uint8_t> own_;
    bool dirty_ = false;
    bool inPlace_ = false;
    uint8_t* base_ = nullptr;
    size_t stride_ = 0;
    int32_t y_ = 0;
    int32_t n_ = 0;
};

// File rows `firstRow` .. `endRow` - 1 of an uncompressed file, in bands of
// `k` file rows, in order, into `sink`; as stored when `oneBit` gives the
// colours of a one-bit file's two indices (OneBitRows).
void DecodeBands(const BmpDecoder::State& s, const bmp::Format& f,
                 const bmp::RowConverter& conv, const uint8_t (*oneBit)[2][3],
                 IRowSink& sink, int32_t k, int32_t firstRow, int32_t endRow) {
    const int32_t w = s.header.width;
    const int32_t h = s.header.height;
    const auto fileStride = static_cast<size_t>(f.stride);
    const size_t rowBytes = size_t{3} * static_cast<size_t>(w);
    Band band(sink, w, k);
    std::vector<uint8_t> read; // the band's file rows, when the file is not in memory
    std::vector<file::Piece> pieces;
    uint8_t padding[4];
    const bool straight24 = f.encoding == bmp::Encoding::Bgr24 && s.src.memory == nullptr;
    const uint64_t offBits = s.fields.offBits;
    const int32_t last = std::min(endRow, h);
    // Whether the sink keeps rows of its own (then they are decoded there).
    bool inPlace = false;
    {
        size_t stride = 0;
        bool zeroed = false;
        inPlace = sink.RowsInPlace(0, 1, stride, zeroed) != nullptr;
    }

    for (int32_t first = firstRow; first < last; first += k) { // first file row of the band
        CheckStop();
        const int32_t n = std::min(k, last - first);
        const int32_t top = f.bottomUp ? h - first - n : first; // its top picture row
        auto pictureRow = [&](int32_t i) { return f.bottomUp ? h - 1 - (first + i) : first + i; };
        // 24-bit rows as stored are the rows a sink takes: handed on from the
        // read buffer where the sink does not keep rows of its own.
        const bool asStored =
            oneBit != nullptr || (f.encoding == bmp::Encoding::Bgr24 && !inPlace);
        if (!asStored) {
            band.Open(top, n, false);
        }
        const uint64_t at = offBits + static_cast<uint64_t>(first) * fileStride;
        const size_t bytes = fileStride * static_cast<size_t>(n);

        if (!asStored && straight24 && band.InPlace()) {
            // The file's rows are the picture's rows: read them where they belong,
            // the row padding aside.
            pieces.clear();
            for (int32_t i = 0; i < n; ++i) {
                pieces.push_back({band.Row(pictureRow(i)), rowBytes});
                if (fileStride > rowBytes) {
                    pieces.push_back({padding, fileStride - rowBytes});
                }
            }
            size_t got = 0;
            if (int e = file::ReadScattered(s.src.fd, at, pieces.data(), pieces.size(), &got)) {
                throw FileError(ErrorKind::File, s.src.name, ErrnoText(e), e);
            }
            if (got < bytes) {
                // The file shrank after its size was checked.
                Malformed(s.src.name, Truncated("pixel data", fileStride * static_cast<size_t>(h),
                                                at - offBits + got));
            }
            band.Deliver();
            continue;
        }

        const uint8_t* rows = nullptr;
        if (s.src.memory != nullptr) {
            rows = s.src.memory + at;
        } else {
            if (read.empty()) {
                read.resize(fileStride * static_cast<size_t>(k));
            }
            const size_t got = s.src.Read(at, read.data(), bytes);
            if (got < bytes) {
                Malformed(s.src.name, Truncated("pixel data", fileStride * static_cast<size_t>(h),
                                                at - offBits + got));
            }
            rows = read.data();
        }
        if (oneBit != nullptr) {
            if (f.bottomUp) {
                for (int32_t i = 0; i < n; ++i) {
                    sink.OneBitRows(pictureRow(i), 1, rows + static_cast<size_t>(i) * fileStride,
                                    fileStride, *oneBit);
                }
            } else {
                sink.OneBitRows(top, n, rows, fileStride, *oneBit);
            }
            continue;
        }
        if (asStored) {
            if (f.bottomUp) {
                for (int32_t i = 0; i < n; ++i) {
                    sink.Rows(pictureRow(i), 1, rows + static_cast<size_t>(i) * fileStride,
                              fileStride);
                }
            } else {
                sink.Rows(top, n, rows, fileStride);
            }
            continue;
        }
        for (int32_t i = 0; i < n; ++i) {
            conv.Row(rows + static_cast<size_t>(i) * fileStride, band.Row(pictureRow(i)));
        }
        band.Deliver();
    }
}

void DecodeUncompressed(const BmpDecoder::State& s, const bmp::Format& f, IRowSink& sink,
                        const JobRunner* jobs) {
    const int32_t h = s.header.height;
    const size_t rowBytes = size_t{3} * static_cast<size_t>(s.header.width);
    const int32_t k = BandRows(std::max(rowBytes, static_cast<size_t>(f.stride)), h);
    const int32_t bands = (h - 1) / k + 1;
    const bmp::RowConverter conv(f);
    // A one-bit file goes to a sink that takes it as it is stored, with the
    // colours the converter gives its two indices.
    uint8_t colours[2][3] = {};
    const uint8_t (*oneBit)[2][3] = nullptr;
    if (f.encoding == bmp::Encoding::Indexed1 && sink.TakesOneBitRows()) {
        const uint8_t both = 0x40; // pixel 0 index 0, pixel 1 index 1
        uint8_t out[6];
        conv.Span(&both, 0, 2, out);
        std::memcpy(colours, out, sizeof out);
        oneBit = &colours;
    }
    std::unique_ptr<IRowSink> probe =
        jobs != nullptr && jobs->threads > 1 && bands > 1 ? sink.Part() : nullptr;
    if (probe == nullptr) {
        DecodeBands(s, f, conv, oneBit, sink, k, 0, h);
        return;
    }
    sink.Join(*probe); // the sink takes parts
    probe.reset();
    // A run of neighbouring bands per thread, each run reading with buffers
    // of its own; runs start and end at whole blocks of the sink's part rows
    // (picture rows from the top).
    const int64_t block = std::max<int32_t>(sink.PartRows(), 1);
    const int64_t blocks = (h + block - 1) / block;
    const auto runs = static_cast<int32_t>(
        std::min<int64_t>({bands, blocks, static_cast<int64_t>(jobs->threads)}));
    // Boundary i of the runs in picture rows, at a whole block; run j's first
    // file row (a bottom-up file's runs go up the picture).
    const auto boundary = [&](int32_t i) {
        return static_cast<int32_t>(std::min<int64_t>(blocks * i / runs * block, h));
    };
    const auto runStart = [&](int32_t j) {
        return f.bottomUp ? h - boundary(runs - j) : boundary(j);
    };
    std::vector<std::exception_ptr> faults(static_cast<size_t>(runs));
    std::atomic<int32_t> firstFault{runs};
    std::mutex joining;
    jobs->run(static_cast<size_t>(runs), [&](size_t job) {
        const auto j = static_cast<int32_t>(job);
        if (j > firstFault.load()) {
            return; // a fault nearer the start is reported
        }
        try {
            std::unique_ptr<IRowSink> part;
            {
                const std::lock_guard<std::mutex> lock(joining);
                part = sink.Part();
            }
            DecodeBands(s, f, conv, oneBit, *part, k, runStart(j), runStart(j + 1));
            const std::lock_guard<std::mutex> lock(joining);
            sink.Join(*part);
        } catch (...) {
            faults[job] = std::current_exception();
            int32_t seen = firstFault.load();
            while (j < seen && !firstFault.compare_exchange_weak(seen, j)) {
            }
        }
    });
    if (const int32_t j = firstFault.load(); j < runs) {
        std::rethrow_exception(faults[static_cast<size_t>(j)]);
    }
}

// Hands the compressed stream's bytes out in pieces, from the pixel data's
// offset up to its end.
struct StreamReader {
    const Source* src;
    uint64_t at;
    uint64_t end;

    static size_t Read(void* self, uint8_t* to, size_t n) {
        auto& r = *static_cast<StreamReader*>(self);
        n = static_cast<size_t>(std::min<uint64_t>(n, r.end - r.at));
        const size_t got = r.src->Read(r.at, to, n);
        r.at += got;
        return got;
    }
};

// The rows a run-length stream paints, in bands of picture rows; a band is
// delivered once the stream has moved above it.
class BandCanvas final : public bmp::RleCanvas {
public:
    BandCanvas(IRowSink& sink, const bmp::Format& f, int32_t bandRows)
        : f_(f), h_(static_cast<int32_t>(f.height)), k_(bandRows),
          band_(sink, static_cast<int32_t>(f.width), bandRows) {}

    void StartRow(int64_t fileRow) override {
        while (fileRow >= next_) {
            NextBand();
        }
        row_ = band_.Row(static_cast<int32_t>(h_ - 1 - fileRow));
    }

    void Put(int64_t x, int64_t n, const uint8_t* indices) override {
        uint8_t* out = row_ + 3 * x;
        for (int64_t i = 0; i < n; ++i, out += 3) {
            std::memcpy(out, f_.palette + size_t{4} * indices[i], 3);
        }
        painted_ = true;
    }

    // Delivers the band in hand and every one above it: rows the stream never
    // reached are black.
    void Finish() {
        while (next_ < h_) {
            NextBand();
        }
        if (open_) {
            Close();
        }
    }

private:
    void NextBand() {
        if (open_) {
            Close();
        }
        const int32_t first = next_; // file rows first .. first + n - 1
        const int32_t n = std::min(k_, h_ - first);
        band_.Open(h_ - first - n, n, true);
        painted_ = false;
        open_ = true;
        next_ = first + n;
    }
    void Close() {
        band_.Deliver();
        if (!painted_) {
            band_.Untouched();
        }
        open_ = false;
    }

    const bmp::Format& f_;
    int32_t h_;
    int32_t k_;
    Band band_;
    int32_t next_ = 0; // the first file row above the band in hand
    bool open_ = false;
    bool painted_ = false;
    uint8_t* row_ = nullptr;
};

void DecodeCompressed(BmpDecoder::State& s, const bmp::Format& f, IRowSink& sink,
                      uint64_t streamBytes) {
    const size_t rowBytes = size_t{3} * static_cast<size_t>(s.header.width);
    BandCanvas canvas(sink, f, BandRows(rowBytes, s.header.height));
    StreamReader reader{&s.src, s.fields.offBits, s.fields.offBits + streamBytes};
    // In memory: the stream's bytes in place (none where the offset lies past the end).
    const uint8_t* inMemory =
        s.src.memory == nullptr || streamBytes == 0 ? nullptr : s.src.memory + s.fields.offBits;
    bmp::RleStream in = s.src.memory != nullptr
                                 ? bmp::RleStream(inMemory, static_cast<size_t>(streamBytes))
                                 : bmp::RleStream(&StreamReader::Read, &reader);
    switch (bmp::DecodeRleStream(f, in, canvas)) {
    case bmp::DibStatus::Ok:
        canvas.Finish();
        return;
    case bmp::DibStatus::Truncated:
        Malformed(s.src.name, "corrupt compressed data: it ends before the last row");
    default:
        Malformed(s.src.name, "corrupt compressed data");
    }
}

std::unique_ptr<BmpDecoder::State> OpenState(Source src, int64_t maxPixels, BmpAlpha alpha) {
    auto s = std::make_unique<BmpDecoder::State>();
    s->src = std::move(src);
    s->alpha = alpha;
    uint8_t head[kFirstRead];
    const size_t n = s->src.Read(0, head, sizeof head);
    s->fields = ReadHeader(head, n, s->src.name);
    CheckHeader(s->fields, s->src.name, maxPixels);
    const HeaderFields& h = s->fields;
    s->header.width = static_cast<int32_t>(h.width);
    s->header.height = static_cast<int32_t>(h.height < 0 ? -h.height : h.height);
    s->header.bottomUp = h.height > 0;
    s->header.bitCount = h.bitCount;
    s->header.compression = h.compression;
    return s;
}

} // namespace

BmpDecoder::BmpDecoder(std::unique_ptr<State> state) : S(std::move(state)) {}
BmpDecoder::~BmpDecoder() = default;

const BmpHeader& BmpDecoder::Header() const {
    return S->header;
}

std::unique_ptr<BmpDecoder> BmpDecoder::OpenFile(const std::string& fileName, int64_t maxPixels,
                                                 BmpAlpha alpha) {
    Source src;
    src.name = fileName;
    file::FileInfo fi;
    src.fd = OpenPictureFile(fileName, fi);
    src.size = fi.size;
    return std::unique_ptr<BmpDecoder>(new BmpDecoder(OpenState(std::move(src), maxPixels, alpha)));
}

std::unique_ptr<BmpDecoder> BmpDecoder::OpenDescriptor(file::Fd fd, uint64_t size,
                                                       const std::string& name, int64_t maxPixels,
                                                       BmpAlpha alpha) {
    Source src;
    src.name = name;
    src.fd = std::move(fd);
    src.size = size;
    return std::unique_ptr<BmpDecoder>(new BmpDecoder(OpenState(std::move(src), maxPixels, alpha)));
}

std::unique_ptr<BmpDecoder> BmpDecoder::OpenMemory(const uint8_t* data, size_t size,
                                                   const std::string& name, int64_t maxPixels,
                                                   BmpAlpha alpha) {
    static const uint8_t kNothing = 0;
    Source src;
    src.name = name;
    src.memory = data == nullptr ? &kNothing : data;
    src.size = data == nullptr ? 0 : size;
    return std::unique_ptr<BmpDecoder>(new BmpDecoder(OpenState(std::move(src), maxPixels, alpha)));
}

JobRunner OwnThreads(unsigned threads) {
    threads = std::max(threads, 1U);
    return {threads, [threads](size_t count, const std::function<void(size_t)>& job) {
                std::atomic<size_t> next{0};
                const auto work = [&] {
                    for (size_t i = next++; i < count; i = next++) {
                        job(i);
                    }
                };
                std::vector<std::thread> pool;
                const size_t extra = std::min<size_t>(threads, count);
                pool.reserve(extra);
                for (size_t t = 1; t < extra; ++t) {
                    try {
                        pool.emplace_back(work);
                    } catch (const std::system_error&) {
                        break; // no more threads to be had: fewer do the work
                    }
                }
                work(); // the caller takes a share too
                for (std::thread& t : pool) {
                    t.join();
                }
            }};
}

void BmpDecoder::Decode(IRowSink& sink, const JobRunner* jobs) {
    if (S->decoded) {
        throw QuimbrelError(ErrorKind::Value, "a bitmap decoder is used once");
    }
    S->decoded = true;
    State& s = *S;
    const HeaderFields& h = s.fields;
    const std::string& name = s.src.name;
    const uint64_t fileSize = s.src.size;

    const InfoLayout layout = LayOutInfo(h, fileSize, name);
    if (h.offBits < kFileHeaderSize + h.size + layout.maskBytes) {
        Malformed(name, "bad header: pixel data offset " + std::to_string(h.offBits) +
                            " lies inside the headers");
    }
    std::vector<uint8_t> headers(std::max(layout.End(), kFileHeaderSize + h.size + 12));
    const size_t got = s.src.Read(0, headers.data(), headers.size());
    if (got < layout.End()) {
        Malformed(name, Truncated("its colour table", layout.End(), got));
    }

    // Pixel data: uncompressed rows have a fixed size and must all be there; a
    // compressed stream runs to biSizeImage where that is given and present,
    // else to the end of the file (its end marker decides).
    const uint64_t available = h.offBits < fileSize ? fileSize - h.offBits : 0;
    const bool compressed = h.compression == bmp::BI_RLE8 || h.compression == bmp::BI_RLE4;
    uint64_t bytes = available;
    if (compressed) {
        if (h.sizeImage != 0 && h.sizeImage <= available) {
            bytes = h.sizeImage;
        }
    } else {
        const auto rows = static_cast<uint64_t>(s.header.height);
        const auto stride = static_cast<uint64_t>(((h.bitCount * h.width + 31) >> 5) << 2);
        if (stride > available / rows) {
            Malformed(name, Truncated("pixel data", stride * rows, available));
        }
    }

    // The format from the header read at opening, the masks and the colour
    // table as the file holds them.
    bmp::InfoExtras extras;
    extras.masks = headers.data() + kFileHeaderSize + bmp::info_field::kMasks;
    extras.maskBytes = got > kFileHeaderSize + bmp::info_field::kMasks
                           ? got - kFileHeaderSize - bmp::info_field::kMasks
                           : 0;
    extras.table = headers.data() + layout.tableStart;
    extras.entries = layout.entries;
    extras.entrySize = layout.entrySize;
    auto format = std::make_unique<bmp::Format>();
    if (const bmp::DibStatus status = bmp::BuildFormat(h, extras, *format);
        status != bmp::DibStatus::Ok) {
        Fail(status == bmp::DibStatus::Malformed ? ErrorKind::Malformed : ErrorKind::Unsupported,
             name, FormatFailure(status, h));
    }
    headers = {};
    format->useAlpha = s.alpha == BmpAlpha::OverWhite && !compressed && AnyAlphaInFile(s, *format);

    sink.Begin(s.header.width, s.header.height);
    if (compressed) {
        DecodeCompressed(s, *format, sink, bytes);
    } else {
        DecodeUncompressed(s, *format, sink, jobs);
    }
}

void DecodeBmpFile(const std::string& fileName, IRowSink& sink, int64_t maxPixels,
                   const JobRunner* jobs, BmpAlpha alpha) {
    BmpDecoder::OpenFile(fileName, maxPixels, alpha)->Decode(sink, jobs);
}

void DecodeBmpMemory(const uint8_t* data, size_t size, const std::string& name, IRowSink& sink,
                     int64_t maxPixels, BmpAlpha alpha) {
    BmpDecoder::OpenMemory(data, size, name, maxPixels, alpha)->Decode(sink);
}
