// Bitmap file reading and writing.
//
// Reading validates every header field before anything is allocated, reads the
// pixel data with one read, converts it with one stretch-blit into a fresh
// buffer and only then takes the new picture over, so that a refused file leaves
// the buffer as it was. File and memory input share all of it through a small
// byte source.
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "bitmap/FastBMP.h"
#include "platform/Error.h"
#include "platform/File.h"
#include "platform/GdiStretch.h"
#include "platform/LittleEndian.h"
#include "platform/WholeFile.h"

namespace {

using le::I32;
using le::Put16;
using le::Put32;
using le::U16;
using le::U32;

constexpr uint16_t kSignature = 0x4D42; // "BM"
constexpr size_t kFileHeaderSize = 14;
// The info block as read at first: a 40-byte header and room for 256 colours.
constexpr size_t kInfoBlockSize = 1064;
// Header area of a written file: file header, info header, one empty colour.
constexpr uint32_t kWrittenHeaderSize = 58;

// Offsets in the file of the fields read: the file header, then the info
// header's fields after it.
constexpr size_t kOffBitsAt = 10;
constexpr size_t kHeaderSizeAt = kFileHeaderSize + gdi::info_field::kSize;
constexpr size_t kCoreWidthAt = kFileHeaderSize + gdi::info_field::kCoreWidth;
constexpr size_t kCoreHeightAt = kFileHeaderSize + gdi::info_field::kCoreHeight;
constexpr size_t kCorePlanesAt = kFileHeaderSize + gdi::info_field::kCorePlanes;
constexpr size_t kCoreBitCountAt = kFileHeaderSize + gdi::info_field::kCoreBitCount;
constexpr size_t kWidthAt = kFileHeaderSize + gdi::info_field::kWidth;
constexpr size_t kHeightAt = kFileHeaderSize + gdi::info_field::kHeight;
constexpr size_t kPlanesAt = kFileHeaderSize + gdi::info_field::kPlanes;
constexpr size_t kBitCountAt = kFileHeaderSize + gdi::info_field::kBitCount;
constexpr size_t kCompressionAt = kFileHeaderSize + gdi::info_field::kCompression;
constexpr size_t kSizeImageAt = kFileHeaderSize + gdi::info_field::kSizeImage;
constexpr size_t kClrUsedAt = kFileHeaderSize + gdi::info_field::kClrUsed;
// biClrUsed inside the info header itself.
constexpr size_t kClrUsedInHeader = gdi::info_field::kClrUsed;

constexpr size_t kCoreColorSize = 3; // blue, green, red
constexpr size_t kColorSize = 4;     // blue, green, red, reserved

[[noreturn]] void Fail(ErrorKind kind, const std::string& name, const std::string& reason) {
    throw FileError(kind, name, reason);
}

std::string ErrnoText(int e) {
    return std::generic_category().message(e);
}

const char* CompressionName(uint32_t c) {
    switch (c) {
    case gdi::BI_RGB:
        return "uncompressed";
    case gdi::BI_RLE8:
        return "RLE8";
    case gdi::BI_RLE4:
        return "RLE4";
    case gdi::BI_BITFIELDS:
        return "bit-field";
    case gdi::BI_ALPHABITFIELDS:
        return "alpha bit-field";
    default:
        return "unknown";
    }
}

// Bytes handed out by a source; valid as long as the holder passed to Read.
struct Bytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Up to n bytes from `offset` (fewer only where the data ends). The bytes
    // either lie in the source itself or in `holder`, which Read fills.
    virtual Bytes Read(uint64_t offset, size_t n, std::unique_ptr<uint8_t[]>& holder) = 0;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    Bytes Read(uint64_t offset, size_t n, std::unique_ptr<uint8_t[]>&) override {
        if (offset >= size_) {
            return {data_ + size_, 0};
        }
        const auto at = static_cast<size_t>(offset);
        return {data_ + at, n < size_ - at ? n : size_ - at};
    }

private:
    const uint8_t* data_;
    size_t size_;
};

class FileSource final : public ByteSource {
public:
    FileSource(file::Fd& fd, uint64_t size, const std::string& name)
        : fd_(fd), size_(size), name_(name) {}
    uint64_t Size() const override { return size_; }
    Bytes Read(uint64_t offset, size_t n, std::unique_ptr<uint8_t[]>& holder) override {
        if (offset >= size_) {
            return {nullptr, 0};
        }
        if (n > size_ - offset) {
            n = static_cast<size_t>(size_ - offset);
        }
        // Not zero-filled: every byte handed out is one that was read.
        holder = std::make_unique_for_overwrite<uint8_t[]>(n);
        size_t got = 0;
        if (int e = file::ReadAt(fd_, offset, holder.get(), n, &got)) {
            throw FileError(ErrorKind::File, name_, ErrnoText(e));
        }
        return {holder.get(), got};
    }

private:
    file::Fd& fd_;
    uint64_t size_;
    const std::string& name_;
};

// The header fields the reader acts on, in the 32-bit form of the 40-byte layout.
struct HeaderFields {
    uint32_t headerSize = 0;
    uint32_t offBits = 0;
    int64_t width = 0;
    int64_t height = 0; // negative: rows stored top-down
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = gdi::BI_RGB;
    uint32_t sizeImage = 0;
    uint32_t clrUsed = 0;
};

bool KnownHeaderSize(uint32_t s) {
    return s == gdi::kCoreHeaderSize || s == gdi::kInfoHeaderSize || s == gdi::kV2HeaderSize ||
           s == gdi::kV3HeaderSize || s == gdi::kV4HeaderSize || s == gdi::kV5HeaderSize;
}

bool KnownBitCount(uint16_t b) {
    return b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32;
}

std::string Truncated(const char* what, uint64_t need, uint64_t present) {
    return "truncated: " + std::string(what) + " needs " + std::to_string(need) + " bytes, " +
           std::to_string(present) + " present";
}

// The file header and the fixed part of the info header: signature, header
// size, then the fields of whichever layout that size names. Nothing beyond
// `head` is looked at.
HeaderFields ReadHeader(Bytes head, const std::string& name) {
    if (head.size < 2 || U16(head.data) != kSignature) {
        Fail(ErrorKind::Malformed, name, "not a bitmap file");
    }
    HeaderFields h;
    if (head.size < kHeaderSizeAt + 4) {
        Fail(ErrorKind::Malformed, name, Truncated("its header", kHeaderSizeAt + 4, head.size));
    }
    h.headerSize = U32(head.data + kHeaderSizeAt);
    if (!KnownHeaderSize(h.headerSize)) {
        Fail(ErrorKind::Unsupported, name,
             "unsupported header size (" + std::to_string(h.headerSize) + ")");
    }
    const size_t headersEnd = kFileHeaderSize + h.headerSize;
    if (head.size < headersEnd) {
        Fail(ErrorKind::Malformed, name, Truncated("its header", headersEnd, head.size));
    }
    const uint8_t* p = head.data;
    h.offBits = U32(p + kOffBitsAt);
    if (h.headerSize == gdi::kCoreHeaderSize) {
        h.width = U16(p + kCoreWidthAt);
        h.height = U16(p + kCoreHeightAt);
        h.planes = U16(p + kCorePlanesAt);
        h.bitCount = U16(p + kCoreBitCountAt);
    } else {
        h.width = I32(p + kWidthAt);
        h.height = I32(p + kHeightAt);
        h.planes = U16(p + kPlanesAt);
        h.bitCount = U16(p + kBitCountAt);
        h.compression = U32(p + kCompressionAt);
        h.sizeImage = U32(p + kSizeImageAt);
        h.clrUsed = U32(p + kClrUsedAt);
    }
    return h;
}

// Refuses what cannot be a picture (malformed) apart from what is valid but not
// read here (unsupported), and pictures too large for the buffer.
void CheckHeader(const HeaderFields& h, const std::string& name, int64_t maxPixels) {
    if (h.planes != 1) {
        Fail(ErrorKind::Malformed, name,
             "bad header: plane count " + std::to_string(h.planes) + " (must be 1)");
    }
    if (h.compression == gdi::BI_JPEG || h.compression == gdi::BI_PNG) {
        Fail(ErrorKind::Unsupported, name,
             std::string("an embedded ") + (h.compression == gdi::BI_JPEG ? "JPEG" : "PNG") +
                 " picture, which cannot be read");
    }
    if (!KnownBitCount(h.bitCount)) {
        Fail(ErrorKind::Unsupported, name,
             "unsupported bit depth (" + std::to_string(h.bitCount) + ")");
    }
    const uint16_t b = h.bitCount;
    switch (h.compression) {
    case gdi::BI_RGB:
        break;
    case gdi::BI_RLE8:
    case gdi::BI_RLE4: {
        const uint16_t wanted = h.compression == gdi::BI_RLE8 ? 8 : 4;
        if (b != wanted) {
            Fail(ErrorKind::Malformed, name,
                 std::string("bad header: ") + CompressionName(h.compression) +
                     " compression with " + std::to_string(b) + " bits per pixel");
        }
        if (h.height < 0) {
            Fail(ErrorKind::Malformed, name,
                 "bad header: a compressed picture cannot be stored top-down");
        }
        break;
    }
    case gdi::BI_BITFIELDS:
    case gdi::BI_ALPHABITFIELDS:
        if (b != 16 && b != 32) {
            Fail(ErrorKind::Malformed, name,
                 std::string("bad header: ") + CompressionName(h.compression) +
                     " compression with " + std::to_string(b) + " bits per pixel");
        }
        break;
    default:
        Fail(ErrorKind::Unsupported, name,
             "unsupported compression (" + std::to_string(h.compression) + ")");
    }
    if (h.width <= 0) {
        Fail(ErrorKind::Malformed, name,
             "bad header: width " + std::to_string(h.width) + " (must be positive)");
    }
    if (h.height == 0) {
        Fail(ErrorKind::Malformed, name, "bad header: height 0");
    }
    const int64_t rows = h.height < 0 ? -h.height : h.height;
    // Compared by division: stride times rows can overflow 64 bits.
    if (RowStride24(h.width) > std::numeric_limits<int32_t>::max() / rows ||
        (maxPixels > 0 && h.width * rows > maxPixels)) {
        throw QuimbrelError(ErrorKind::Unsupported,
                            Quoted(name) + " is too large: " + std::to_string(h.width) +
                                " \u00d7 " + std::to_string(rows) + " pixels");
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
    const bool core = h.headerSize == gdi::kCoreHeaderSize;
    // Only the 40-byte header keeps its masks outside itself; the longer ones
    // hold them in their own fields.
    if (h.headerSize == gdi::kInfoHeaderSize) {
        if (h.compression == gdi::BI_BITFIELDS) {
            l.maskBytes = 12;
        } else if (h.compression == gdi::BI_ALPHABITFIELDS) {
            l.maskBytes = 16;
        }
    }
    l.tableStart = kFileHeaderSize + h.headerSize + l.maskBytes;
    if (fileSize < l.tableStart) {
        Fail(ErrorKind::Malformed, name, Truncated("its header", l.tableStart, fileSize));
    }
    if (h.bitCount > 8) {
        return l; // a table beside direct colours is for palette displays only
    }
    l.entrySize = core ? kCoreColorSize : kColorSize;
    const uint64_t full = uint64_t{1} << h.bitCount;
    uint64_t wanted = h.clrUsed == 0 || h.clrUsed > full ? full : h.clrUsed;
    if (h.offBits >= l.tableStart && h.offBits < l.tableStart + wanted * l.entrySize) {
        // The table ends where the pixels begin. This also gives the colour count
        // of core-header files that store fewer colours than the bit depth allows
        // (that header has no count of its own).
        wanted = (h.offBits - l.tableStart) / l.entrySize;
    }
    // A table cut short by the end of the file keeps the colours it has; the
    // converter paints indices beyond them black.
    const uint64_t present = (fileSize - l.tableStart) / l.entrySize;
    l.entries = static_cast<size_t>(wanted < present ? wanted : present);
    return l;
}

// The info block as the converter takes it: a header of the file's own layout
// (a 40-byte one in place of the core header), its masks, and a colour table of
// four-byte entries whose length biClrUsed states.
std::unique_ptr<uint8_t[]> BuildInfo(const uint8_t* file, const HeaderFields& h,
                                     const InfoLayout& l, size_t& size) {
    const bool core = h.headerSize == gdi::kCoreHeaderSize;
    const size_t headerBytes = core ? gdi::kInfoHeaderSize : h.headerSize + l.maskBytes;
    size = headerBytes + l.entries * kColorSize;
    auto info = std::make_unique<uint8_t[]>(size);
    uint8_t* out = info.get();
    if (core) {
        Put32(out + 0, gdi::kInfoHeaderSize);
        Put32(out + 4, static_cast<uint32_t>(h.width));
        Put32(out + 8, static_cast<uint32_t>(h.height));
        Put16(out + 12, h.planes);
        Put16(out + 14, h.bitCount);
        // compression, sizes and densities stay 0
    } else {
        std::memcpy(out, file + kFileHeaderSize, headerBytes);
    }
    Put32(out + kClrUsedInHeader, static_cast<uint32_t>(l.entries));
    const uint8_t* table = file + l.tableStart;
    for (size_t i = 0; i < l.entries; ++i) {
        uint8_t* c = out + headerBytes + i * kColorSize;
        std::memcpy(c, table + i * l.entrySize, kCoreColorSize);
        c[3] = core ? 0 : table[i * l.entrySize + 3];
    }
    return info;
}

// Bytes of pixel data to read at bfOffBits. Uncompressed data has a fixed size
// and must all be there; a compressed stream runs to biSizeImage where that is
// given and present, else to the end of the file (its end marker decides).
size_t PixelBytes(const HeaderFields& h, uint64_t fileSize, const std::string& name) {
    const uint64_t available = h.offBits < fileSize ? fileSize - h.offBits : 0;
    if (h.compression == gdi::BI_RLE8 || h.compression == gdi::BI_RLE4) {
        if (h.sizeImage != 0 && h.sizeImage <= available) {
            return h.sizeImage;
        }
        return static_cast<size_t>(available);
    }
    const int64_t rows = h.height < 0 ? -h.height : h.height;
    const int64_t stride = ((h.bitCount * h.width + 31) >> 5) << 2;
    const auto need = static_cast<uint64_t>(stride * rows);
    if (available < need) {
        Fail(ErrorKind::Malformed, name, Truncated("pixel data", need, available));
    }
    return static_cast<size_t>(need);
}

[[noreturn]] void FailConversion(const std::string& name, gdi::StretchStatus s,
                                 const HeaderFields& h, uint64_t bitsSize) {
    switch (s) {
    case gdi::StretchStatus::Corrupt:
        Fail(ErrorKind::Malformed, name, "corrupt compressed data");
    case gdi::StretchStatus::Truncated:
        Fail(ErrorKind::Malformed, name,
             "truncated: the pixel data (" + std::to_string(bitsSize) +
                 " bytes) is shorter than the header says");
    case gdi::StretchStatus::Malformed:
        if (h.compression == gdi::BI_BITFIELDS || h.compression == gdi::BI_ALPHABITFIELDS) {
            Fail(ErrorKind::Malformed, name, "bad header: invalid colour bit masks");
        }
        Fail(ErrorKind::Malformed, name, "bad header: " + std::string(gdi::StretchStatusText(s)));
    case gdi::StretchStatus::Unsupported:
        Fail(ErrorKind::Unsupported, name,
             "unsupported layout (" + std::to_string(h.bitCount) + " bits per pixel, " +
                 CompressionName(h.compression) + ")");
    default:
        Fail(ErrorKind::Malformed, name,
             "cannot be converted: " + std::string(gdi::StretchStatusText(s)));
    }
}

// Parses and converts the file the source holds into `fresh`, a new buffer.
void Decode(ByteSource& src, const std::string& name, int64_t maxPixels, TFastBMP& fresh) {
    const uint64_t fileSize = src.Size();
    std::unique_ptr<uint8_t[]> headHolder;
    Bytes head = src.Read(0, kFileHeaderSize + kInfoBlockSize, headHolder);
    const HeaderFields h = ReadHeader(head, name);
    CheckHeader(h, name, maxPixels);
    const InfoLayout layout = LayOutInfo(h, fileSize, name);
    if (h.offBits < kFileHeaderSize + h.headerSize + layout.maskBytes) {
        Fail(ErrorKind::Malformed, name,
             "bad header: pixel data offset " + std::to_string(h.offBits) +
                 " lies inside the headers");
    }
    std::unique_ptr<uint8_t[]> longHolder;
    if (layout.End() > head.size) {
        // A long header with a full table does not fit in the first read.
        head = src.Read(0, layout.End(), longHolder);
        if (head.size < layout.End()) {
            Fail(ErrorKind::Malformed, name,
                 Truncated("its colour table", layout.End(), head.size));
        }
    }
    size_t infoSize = 0;
    const std::unique_ptr<uint8_t[]> info = BuildInfo(head.data, h, layout, infoSize);
    headHolder.reset();
    longHolder.reset();

    const size_t bitsWanted = PixelBytes(h, fileSize, name);
    std::unique_ptr<uint8_t[]> bitsHolder;
    const Bytes bits = src.Read(h.offBits, bitsWanted, bitsHolder);
    if (bits.size < bitsWanted) {
        // The file shrank between the size check and the read.
        Fail(ErrorKind::Malformed, name, Truncated("pixel data", bitsWanted, bits.size));
    }

    const auto w = static_cast<int32_t>(h.width);
    const auto rows = static_cast<int32_t>(h.height < 0 ? -h.height : h.height);
    try {
        fresh.SetDimensions(w, rows);
    } catch (const QuimbrelError& e) {
        Fail(e.Kind(), name, e.what());
    }
    const gdi::DibSource source{info.get(), infoSize, bits.data, bits.size};
    const gdi::StretchStatus s = gdi::StretchDIBits(fresh.MemDC, 0, 0, w, rows, 0, 0, w, rows,
                                                    source, gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
    if (s != gdi::StretchStatus::Ok) {
        FailConversion(name, s, h, bits.size);
    }
}

} // namespace

void TFastBMP::LoadBmpFile(const std::string& fileName) {
    file::Fd fd;
    if (int e = file::OpenRead(fileName, fd)) {
        Fail(ErrorKind::File, fileName, ErrnoText(e));
    }
    file::FileInfo fi;
    if (int e = file::Stat(fd, fi)) {
        Fail(ErrorKind::File, fileName, ErrnoText(e));
    }
    if (fi.directory) {
        Fail(ErrorKind::File, fileName, ErrnoText(EISDIR));
    }
    if (!fi.regular) {
        Fail(ErrorKind::File, fileName, "not a regular file");
    }
    FileSource src(fd, fi.size, fileName);
    TFastBMP fresh;
    try {
        Decode(src, fileName, 0, fresh);
    } catch (const std::bad_alloc&) {
        Fail(ErrorKind::Unsupported, fileName, "out of memory");
    }
    TakeOver(fresh);
}

void TFastBMP::LoadBmpMemory(const uint8_t* data, size_t size, const std::string& name,
                             int64_t maxPixels) {
    MemorySource src(data, data == nullptr ? 0 : size);
    TFastBMP fresh;
    try {
        Decode(src, name, maxPixels, fresh);
    } catch (const std::bad_alloc&) {
        Fail(ErrorKind::Unsupported, name, "out of memory");
    }
    TakeOver(fresh);
}

void TFastBMP::TakeOver(TFastBMP& fresh) noexcept {
    if (fresh.Width == Width && fresh.Height == Height) {
        // Same size: the buffer keeps its section and row table; every byte is
        // overwritten, so pixels a compressed stream skipped stay black.
        std::memcpy(Bits, fresh.Bits, static_cast<size_t>(ImageSize));
    } else {
        Swap(fresh);
    }
}

void TFastBMP::SaveBmpFile(const std::string& fileName) {
    uint8_t header[kWrittenHeaderSize] = {};
    Put16(header + 0, kSignature);
    Put32(header + 2, static_cast<uint32_t>(ImageSize) + kWrittenHeaderSize);
    Put32(header + kOffBitsAt, kWrittenHeaderSize);
    // The 44 bytes of Info with the height made positive; the buffer's own Info
    // keeps its negative (top-down) height.
    uint8_t* info = header + kFileHeaderSize;
    const gdi::BITMAPINFOHEADER& bi = Info.bmiHeader;
    Put32(info + 0, bi.biSize);
    Put32(info + 4, static_cast<uint32_t>(Width));
    Put32(info + 8, static_cast<uint32_t>(Height));
    Put16(info + 12, bi.biPlanes);
    Put16(info + 14, bi.biBitCount);
    Put32(info + 16, bi.biCompression);
    Put32(info + 20, bi.biSizeImage);
    Put32(info + 24, static_cast<uint32_t>(bi.biXPelsPerMeter));
    Put32(info + 28, static_cast<uint32_t>(bi.biYPelsPerMeter));
    Put32(info + 32, bi.biClrUsed);
    Put32(info + 36, bi.biClrImportant);
    // info + 40: the one colour entry, four zero bytes

    const file::Chunk chunks[] = {{header, sizeof header}, {Bits, static_cast<size_t>(ImageSize)}};
    WriteWholeFile(fileName, chunks, 2);
}
