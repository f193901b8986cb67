#include "picture/TiffFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "bitmap/BmpDecode.h"
#include "bitmap/PictureFormat.h"
#include "picture/TiffStack.h"
#include "bitmap/VoxelBudget.h"
#include "platform/Error.h"
#include "platform/File.h"
#include "picture/LibTiff.h"
#include "picture/MemoryBudget.h"

namespace {

// What libtiff said about one file: its errors, joined, for a refusal; and
// every error, and every warning given while the pixels were decoded, for the
// warnings of a picture read all the same.
struct Messages {
    // The library that says it, for the file's name.
    const LibTiff* lib = nullptr;
    std::string errors;
    std::vector<std::string> said;
    bool decoding = false;
};

std::string Format(const LibTiff& lib, TIFF* tif, const char* module, const char* fmt,
                   va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    std::string out;
    // libtiff names the module, or the file itself, which our message names already.
    const char* name = tif != nullptr ? lib.FileName(tif) : nullptr;
    if (module != nullptr && *module != '\0' &&
        (name == nullptr || std::strcmp(module, name) != 0)) {
        out += module;
        out += ": ";
    }
    return out + text;
}

void Keep(Messages& m, const std::string& text) {
    // A damaged strip may repeat the same complaint thousands of times.
    constexpr size_t kMaxKept = 20;
    if (m.said.size() < kMaxKept && std::find(m.said.begin(), m.said.end(), text) == m.said.end()) {
        m.said.push_back(text);
    }
}

int Collect(TIFF* tif, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<Messages*>(user);
    const std::string text = Format(*m->lib, tif, module, fmt, ap);
    if (m->errors.size() < 4096) {
        if (!m->errors.empty()) {
            m->errors += "; ";
        }
        m->errors += text;
    }
    Keep(*m, text);
    return 1; // handled: libtiff's global handlers stay silent
}

int CollectWarning(TIFF* tif, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<Messages*>(user);
    // Warnings about the directory (an unknown tag) say nothing of the pixels.
    if (m->decoding) {
        Keep(*m, Format(*m->lib, tif, module, fmt, ap));
    }
    return 1;
}

// A libtiff handle on a descriptor shared with other handles: every read says
// where it reads (pread), so that handles on other threads never move it.
// The bytes of the pages' directories (count, entries, link), read once, so
// that libtiff's walks along the chain of a stack's pages cost no reads.
struct DirectoryBytes {
    // Directory i is the bytes [starts[i], starts[i + 1]) of `bytes`, found
    // at offsets[i] in the file; offsets increase.
    std::vector<uint64_t> offsets;
    std::vector<size_t> starts{0};
    std::vector<uint8_t> bytes;

    // Copies `n` bytes at file offset `pos` when they lie in one directory.
    bool Copy(uint64_t pos, void* out, size_t n) const {
        const auto after = std::upper_bound(offsets.begin(), offsets.end(), pos);
        if (after == offsets.begin()) {
            return false;
        }
        const auto i = static_cast<size_t>(after - offsets.begin()) - 1;
        const uint64_t into = pos - offsets[i];
        const size_t length = starts[i + 1] - starts[i];
        if (into > length || length - into < n) {
            return false;
        }
        std::memcpy(out, bytes.data() + starts[i] + into, n);
        return true;
    }
};

// The open file as libtiff reads it: positioned reads on our descriptor, so
// that every pass over a picture, and every handle of a stack's threads, shares
// one descriptor and no file offset; a stack's directories, read once, are
// served from memory.
struct Client {
    int fd = -1;
    uint64_t pos = 0;
    uint64_t size = 0;
    const DirectoryBytes* directories = nullptr;
};

tmsize_t ClientRead(thandle_t h, void* buf, tmsize_t n) {
    auto* c = static_cast<Client*>(h);
    if (n < 0) {
        return -1;
    }
    if (n > 0 && c->directories != nullptr &&
        c->directories->Copy(c->pos, buf, static_cast<size_t>(n))) {
        c->pos += static_cast<uint64_t>(n);
        return n;
    }
    auto* out = static_cast<uint8_t*>(buf);
    tmsize_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(c->fd, out + done, static_cast<size_t>(n - done),
                                    static_cast<off_t>(c->pos));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        c->pos += static_cast<uint64_t>(got);
        done += got;
    }
    return done;
}

tmsize_t ClientWrite(thandle_t /*h*/, void* /*buf*/, tmsize_t /*n*/) {
    return -1;
}

toff_t ClientSeek(thandle_t h, toff_t off, int whence) {
    auto* c = static_cast<Client*>(h);
    switch (whence) {
    case SEEK_SET:
        c->pos = off;
        break;
    case SEEK_CUR:
        c->pos += off;
        break;
    case SEEK_END:
        c->pos = c->size + off;
        break;
    default:
        return static_cast<toff_t>(-1);
    }
    return c->pos;
}

int ClientClose(thandle_t /*h*/) {
    return 0; // the descriptor is the caller's
}

toff_t ClientSize(thandle_t h) {
    return static_cast<Client*>(h)->size;
}

int ClientMap(thandle_t /*h*/, void** /*base*/, toff_t* /*size*/) {
    return 0; // plain reads: a file shrinking under us is a read error, not a bus error
}

void ClientUnmap(thandle_t /*h*/, void* /*base*/, toff_t /*size*/) {}

// libtiff's process-wide handlers print to stderr; messages that reach them
// (from calls without a file) are dropped.
void SilenceGlobalHandlers(const LibTiff& lib) {
    static std::once_flag once;
    std::call_once(once, [&lib] {
        lib.SetErrorHandler(nullptr);
        lib.SetWarningHandler(nullptr);
    });
}

struct TiffCloser {
    decltype(&TIFFClose) close = nullptr;
    void operator()(TIFF* t) const { close(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// No single allocation of libtiff's above this (a strip or tile buffer of a
// hostile header), so that such a file fails instead of exhausting memory.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t{1} << 30;

// Opens the file that `client` reads for reading, what libtiff says of it
// going to `messages`; throws (Malformed) when libtiff refuses it.
TiffHandle OpenClient(const LibTiff& lib, const std::string& fileName, Client& client,
                      Messages& messages) {
    messages.lib = &lib;
    struct OptionsFree {
        decltype(&TIFFOpenOptionsFree) free = nullptr;
        void operator()(TIFFOpenOptions* o) const { free(o); }
    };
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(lib.OpenOptionsAlloc(),
                                                          OptionsFree{lib.OpenOptionsFree});
    if (!options) {
        throw std::bad_alloc();
    }
    lib.OpenOptionsSetErrorHandlerExtR(options.get(), Collect, &messages);
    lib.OpenOptionsSetWarningHandlerExtR(options.get(), CollectWarning, &messages);
    lib.OpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxSingleAlloc);
    // "m": plain reads, not a memory map.
    TiffHandle tif(lib.ClientOpenExt(fileName.c_str(), "rm", &client, ClientRead, ClientWrite,
                                     ClientSeek, ClientClose, ClientSize, ClientMap, ClientUnmap,
                                     options.get()),
                   TiffCloser{lib.Close});
    if (!tif) {
        throw FileError(ErrorKind::Malformed, fileName,
                        "not a readable TIFF file" + (messages.errors.empty()
                                                          ? std::string()
                                                          : " (" + messages.errors + ")"));
    }
    return tif;
}

// Tiles may reach past the picture (their sides are multiples of 16, and
// writers use 256 x 256 for any picture); a tile buffer beyond what the rows
// it serves need is allowed up to this, so that a tiny picture declaring huge
// tiles costs no more than this.
constexpr uint64_t kTileSlack = uint64_t{16} << 20;

// How the samples of a pixel are laid out and what they mean.
struct Layout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    // Index of the alpha sample, or -1; whether colours are premultiplied by it.
    int alpha = -1;
    bool associated = false;
    // Where the first stored row and column go (the Orientation tag).
    bool bottomUp = false;
    bool mirror = false;
    // Palette entries as 8-bit blue, green, red.
    std::vector<uint8_t> palette;
};

// Reads the current directory (page) of an open file.
class TiffReader {
public:
    // `where` starts every reason (a page's "page 3: "); `rowOffset` is added
    // to the rows the sink is given, so that pages can follow one another.
    TiffReader(const LibTiff& lib, const std::string& fileName, TIFF* tif, Messages& messages,
               const ReadLimits& limits, std::string where = {}, int64_t rowOffset = 0)
        : Lib(lib), Name(fileName), Tif(tif), Msg(messages), Limits(limits),
          Where(std::move(where)), RowOffset(rowOffset) {}

    void Read(IRowSink& sink) {
        ReadLayout();
        Deep = L.bits == 16 && L.photometric != PHOTOMETRIC_PALETTE && sink.TakesDeepRows();
        const uint64_t buffers = Lib.IsTiled(Tif) != 0 ? TileBuffers() : StripBuffers();
        const MemoryBudget::Lease lease = DecodeBudget().Reserve(
            buffers + static_cast<uint64_t>(Limits.sinkBytesPerPixel * L.width * L.height));
        // The sink allocates first, so that an error in the layout never costs it.
        sink.Begin(static_cast<int32_t>(L.width), static_cast<int32_t>(L.height));
        ReadPixels(sink);
    }

    // Reads and checks the directory's tags: the size, the layout, the palette.
    void ReadLayout();
    uint32_t Width() const { return L.width; }
    uint32_t Height() const { return L.height; }

    // The pixels, after ReadLayout, to a sink that has begun.
    void ReadPixels(IRowSink& sink) {
        Msg.decoding = true;
        Grey = GreyAllowed && !Deep && sink.TakesGreyRows() && L.bits == 8 && L.samples == 1 &&
               L.photometric == PHOTOMETRIC_MINISBLACK;
        if (Lib.IsTiled(Tif) != 0) {
            ReadTiles(sink);
        } else if (!Grey || !ReadUncompressedStrips(sink)) {
            ReadStrips(sink);
        }
        Msg.decoding = false;
    }

    // Hands rows of 8-bit grey on as they are (IRowSink::GreyRows), to a sink
    // that takes them; a stack's pages are read so.
    void AllowGreyRows() { GreyAllowed = true; }

    bool DeepRead() const { return Deep; }

private:
    [[noreturn]] void Fail(ErrorKind kind, const std::string& reason) const {
        std::string text = Where + reason;
        if (!Msg.errors.empty()) {
            text += " (" + Msg.errors + ")";
        }
        throw FileError(kind, Name, text);
    }

    template <class T> T Field(ttag_t tag, T fallback) const {
        T value = fallback;
        if (Lib.GetFieldDefaulted(Tif, tag, &value) != 1) {
            return fallback;
        }
        return value;
    }

    void ReadLayoutTags() {
        if (Lib.GetField(Tif, TIFFTAG_IMAGEWIDTH, &L.width) != 1 ||
            Lib.GetField(Tif, TIFFTAG_IMAGELENGTH, &L.height) != 1) {
            Fail(ErrorKind::Malformed, "the picture has no width or height");
        }
        if (L.width == 0 || L.height == 0) {
            Fail(ErrorKind::Malformed, "the picture is " + std::to_string(L.width) + " x " +
                                           std::to_string(L.height) + " pixels");
        }
        if (L.width > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
            L.height > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
            Fail(ErrorKind::Unsupported, "the picture is " + std::to_string(L.width) + " x " +
                                             std::to_string(L.height) +
                                             " pixels, more than 2147483647 on a side");
        }
        CheckPixelLimit(Name, L.width, L.height, Limits.maxPixels);
        L.bits = Field<uint16_t>(TIFFTAG_BITSPERSAMPLE, 1);
        L.samples = Field<uint16_t>(TIFFTAG_SAMPLESPERPIXEL, 1);
        const auto format = Field<uint16_t>(TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        const auto planar = Field<uint16_t>(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        uint16_t photometric = 0;
        if (Lib.GetField(Tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
            // Readers are asked to take a missing value as min-is-white for
            // bilevel pictures; grey and colour need it.
            if (L.samples != 1) {
                Fail(ErrorKind::Malformed, "the picture has no PhotometricInterpretation");
            }
            photometric = PHOTOMETRIC_MINISWHITE;
        }
        L.photometric = photometric;
        const auto orientation = Field<uint16_t>(TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_BOTLEFT) {
            Fail(ErrorKind::Unsupported,
                 "Orientation " + std::to_string(orientation) +
                     " is not supported (rows and columns swapped; 1 to 4 only)");
        }
        L.bottomUp = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT;
        L.mirror = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT;
        const uint16_t compression = Field<uint16_t>(TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        if (Lib.IsCODECConfigured(compression) == 0) {
            Fail(ErrorKind::Unsupported,
                 "compression " + std::to_string(compression) + " is not supported");
        }
        if (format != SAMPLEFORMAT_UINT) {
            Fail(ErrorKind::Unsupported, "sample format " + std::to_string(format) +
                                             " is not supported (unsigned integers only)");
        }
        if (planar != PLANARCONFIG_CONTIG && L.samples > 1) {
            Fail(ErrorKind::Unsupported,
                 "samples stored in separate planes are not supported (interleaved only)");
        }
        uint16_t extraCount = 0;
        uint16_t* extra = nullptr;
        if (Lib.GetField(Tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) != 1) {
            extraCount = 0;
        }
        int colourSamples = 0;
        switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            colourSamples = 1;
            if (L.bits != 1 && L.bits != 2 && L.bits != 4 && L.bits != 8 && L.bits != 16) {
                Fail(ErrorKind::Unsupported,
                     std::to_string(L.bits) + "-bit grey is not supported (1, 2, 4, 8 or 16)");
            }
            break;
        case PHOTOMETRIC_RGB:
            colourSamples = 3;
            if (L.bits != 8 && L.bits != 16) {
                Fail(ErrorKind::Unsupported,
                     std::to_string(L.bits) + "-bit RGB is not supported (8 or 16)");
            }
            break;
        case PHOTOMETRIC_PALETTE:
            colourSamples = 1;
            ReadPalette();
            break;
        default:
            Fail(ErrorKind::Unsupported, "PhotometricInterpretation " +
                                             std::to_string(photometric) +
                                             " is not supported (grey, palette or RGB)");
        }
        if (L.samples < colourSamples) {
            Fail(ErrorKind::Malformed, std::to_string(L.samples) + " samples per pixel for " +
                                           std::to_string(colourSamples) + " colour samples");
        }
        // The first extra sample that is alpha, after the colour samples.
        for (uint16_t i = 0; i < extraCount && extra != nullptr; ++i) {
            const int index = colourSamples + i;
            if (index >= L.samples) {
                break;
            }
            if (extra[i] == EXTRASAMPLE_ASSOCALPHA || extra[i] == EXTRASAMPLE_UNASSALPHA) {
                L.alpha = index;
                L.associated = extra[i] == EXTRASAMPLE_ASSOCALPHA;
                break;
            }
        }
        // A row buffer holds every sample: a header may claim thousands per
        // pixel. No picture this reader takes needs more than four 16-bit ones.
        if (uint32_t{L.bits} * L.samples > 64) {
            Fail(ErrorKind::Unsupported, std::to_string(L.samples) + " samples of " +
                                             std::to_string(L.bits) +
                                             " bits per pixel are not supported (at most 64 "
                                             "bits a pixel)");
        }
        if (L.samples > 1 && L.bits != 8 && L.bits != 16) {
            Fail(ErrorKind::Unsupported, std::to_string(L.bits) +
                                             "-bit samples are not supported with " +
                                             std::to_string(L.samples) + " samples per pixel");
        }
    }

    void ReadPalette() {
        if (L.bits < 1 || L.bits > 8) {
            Fail(ErrorKind::Unsupported,
                 std::to_string(L.bits) + "-bit palette pictures are not supported (1 to 8)");
        }
        uint16_t* red = nullptr;
        uint16_t* green = nullptr;
        uint16_t* blue = nullptr;
        if (Lib.GetField(Tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr ||
            green == nullptr || blue == nullptr) {
            Fail(ErrorKind::Malformed, "the palette picture has no ColorMap");
        }
        const size_t entries = size_t{1} << L.bits;
        L.palette.resize(3 * entries);
        for (size_t i = 0; i < entries; ++i) {
            L.palette[3 * i] = Narrow16(blue[i]);
            L.palette[3 * i + 1] = Narrow16(green[i]);
            L.palette[3 * i + 2] = Narrow16(red[i]);
        }
    }

    // Sample `i` of a row of `bits`-bit samples, as libtiff hands them over
    // (bits packed from the most significant end, 16-bit in host order).
    static uint32_t Sample(const uint8_t* row, size_t i, unsigned bits) {
        switch (bits) {
        case 8:
            return row[i];
        case 16: {
            uint16_t v = 0;
            std::memcpy(&v, row + 2 * i, 2);
            return v;
        }
        default: {
            const size_t bit = i * bits;
            const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
            return (row[bit / 8] >> shift) & ((1U << bits) - 1);
        }
        }
    }

    // A sample as 8 bits: Narrow16 for 16 bits, scaled to 0..255 below 8.
    static uint8_t To8(uint32_t v, unsigned bits) {
        if (bits == 16) {
            return Narrow16(v);
        }
        if (bits == 8) {
            return static_cast<uint8_t>(v);
        }
        return static_cast<uint8_t>(v * 255 / ((1U << bits) - 1));
    }

    static uint8_t Composite(uint8_t c, uint8_t a, bool associated) {
        if (!associated) {
            return OverWhite(c, a);
        }
        // Premultiplied: c over white is c + (255 - a).
        return static_cast<uint8_t>(std::min(255, c + 255 - a));
    }

    // One decoded row of 16-bit grey or RGB to red, green, blue at 16 bits,
    // alpha composited over white.
    void Convert16(const uint8_t* src, uint16_t* dst) const {
        const size_t spp = L.samples;
        for (size_t x = 0; x < L.width; ++x, dst += 3) {
            const size_t base = x * spp;
            uint32_t r = 0;
            uint32_t g = 0;
            uint32_t b = 0;
            if (L.photometric == PHOTOMETRIC_RGB) {
                r = Sample(src, base, 16);
                g = Sample(src, base + 1, 16);
                b = Sample(src, base + 2, 16);
            } else {
                const uint32_t v = Sample(src, base, 16);
                r = g = b = L.photometric == PHOTOMETRIC_MINISWHITE ? 65535 - v : v;
            }
            if (L.alpha >= 0) {
                const uint32_t a = Sample(src, base + static_cast<size_t>(L.alpha), 16);
                for (uint32_t* c : {&r, &g, &b}) {
                    // Premultiplied: c over white is c + (65535 - a).
                    *c = L.associated ? std::min<uint32_t>(65535, *c + 65535 - a)
                                      : OverWhite16(*c, a);
                }
            }
            dst[0] = static_cast<uint16_t>(r);
            dst[1] = static_cast<uint16_t>(g);
            dst[2] = static_cast<uint16_t>(b);
        }
    }

    // One decoded row to the band: red, green, blue at 16 bits for a deep
    // read, else blue, green, red at 8 bits (16-bit samples composited at 16
    // bits first, then narrowed, so that both readings agree).
    void ConvertRow(const uint8_t* src, uint8_t* dst) {
        if (Grey) {
            std::memcpy(dst, src, L.width);
            return;
        }
        if (Deep) {
            Convert16(src, reinterpret_cast<uint16_t*>(dst));
            return;
        }
        if (L.bits == 16 && L.photometric != PHOTOMETRIC_PALETTE) {
            Wide.resize(3 * static_cast<size_t>(L.width));
            Convert16(src, Wide.data());
            for (size_t x = 0; x < L.width; ++x) {
                dst[3 * x] = Narrow16(Wide[3 * x + 2]);
                dst[3 * x + 1] = Narrow16(Wide[3 * x + 1]);
                dst[3 * x + 2] = Narrow16(Wide[3 * x]);
            }
            return;
        }
        Convert(src, dst);
    }

    // One decoded row of samples of up to 8 bits to blue, green, red.
    void Convert(const uint8_t* src, uint8_t* dst) const {
        if (L.bits == 8 && L.samples == 1 && L.photometric == PHOTOMETRIC_MINISBLACK) {
            // 8-bit grey, the usual stack: one byte thrice.
            for (size_t x = 0; x < L.width; ++x, dst += 3) {
                dst[0] = dst[1] = dst[2] = src[x];
            }
            return;
        }
        const unsigned bits = L.bits;
        const size_t spp = L.samples;
        for (size_t x = 0; x < L.width; ++x, dst += 3) {
            const size_t base = x * spp;
            uint8_t b = 0;
            uint8_t g = 0;
            uint8_t r = 0;
            switch (L.photometric) {
            case PHOTOMETRIC_MINISWHITE:
                b = g = r = static_cast<uint8_t>(255 - To8(Sample(src, base, bits), bits));
                break;
            case PHOTOMETRIC_MINISBLACK:
                b = g = r = To8(Sample(src, base, bits), bits);
                break;
            case PHOTOMETRIC_PALETTE: {
                const size_t i = Sample(src, base, bits);
                b = L.palette[3 * i];
                g = L.palette[3 * i + 1];
                r = L.palette[3 * i + 2];
                break;
            }
            default: // RGB
                r = To8(Sample(src, base, bits), bits);
                g = To8(Sample(src, base + 1, bits), bits);
                b = To8(Sample(src, base + 2, bits), bits);
                break;
            }
            if (L.alpha >= 0) {
                const uint8_t a = To8(Sample(src, base + static_cast<size_t>(L.alpha), bits), bits);
                b = Composite(b, a, L.associated);
                g = Composite(g, a, L.associated);
                r = Composite(r, a, L.associated);
            }
            dst[0] = b;
            dst[1] = g;
            dst[2] = r;
        }
    }

    size_t PixelBytes() const {
        if (Grey) {
            return 1;
        }
        return Deep ? 6 : 3;
    }
    size_t RowBytes() const { return PixelBytes() * static_cast<size_t>(L.width); }

    void Hand(IRowSink& sink, uint32_t y, uint32_t rows, const uint8_t* band) const {
        const auto row = static_cast<int32_t>(RowOffset + y);
        if (Deep) {
            sink.DeepRows(row, static_cast<int32_t>(rows), reinterpret_cast<const uint16_t*>(band),
                          RowBytes());
        } else if (Grey) {
            sink.GreyRows(row, static_cast<int32_t>(rows), band, RowBytes());
        } else {
            sink.Rows(row, static_cast<int32_t>(rows), band, RowBytes());
        }
    }

    // Hands `rows` converted rows, stored from row y0 on, to the sink where the
    // Orientation tag puts them: mirrored for a right-hand origin, from the
    // bottom up for a bottom origin.
    void Deliver(IRowSink& sink, uint32_t y0, uint32_t rows, uint8_t* band) const {
        const size_t px = PixelBytes();
        if (L.mirror) {
            for (uint32_t r = 0; r < rows; ++r) {
                uint8_t* row = band + RowBytes() * r;
                for (size_t a = 0, b = L.width - 1; a < b; ++a, --b) {
                    std::swap_ranges(row + px * a, row + px * a + px, row + px * b);
                }
            }
        }
        if (!L.bottomUp) {
            Hand(sink, y0, rows, band);
            return;
        }
        for (uint32_t r = 0; r < rows; ++r) {
            Hand(sink, L.height - 1 - (y0 + r), 1, band + RowBytes() * r);
        }
    }

    // Rows to a band of strips: up to 64, and about a megabyte.
    uint32_t StripBandRows() const {
        const auto fit =
            static_cast<uint32_t>(std::clamp<size_t>((size_t{1} << 20) / RowBytes(), 1, 64));
        return std::min(fit, L.height);
    }

    // What reading strips holds beside the sink: a decoded row, the band,
    // and libtiff's buffer of one strip (its declared size never exceeds the
    // rows of the picture it covers; libtiff reads compressed data at most
    // as long as the file).
    uint64_t StripBuffers() const {
        const auto line = static_cast<uint64_t>(std::max<tmsize_t>(Lib.ScanlineSize(Tif), 0));
        const auto strip = static_cast<uint64_t>(std::max<tmsize_t>(Lib.StripSize(Tif), 0));
        return line + RowBytes() * StripBandRows() + std::min<uint64_t>(strip, line * L.height);
    }

    // What reading tiles holds beside the sink, after checking that a tile
    // costs no more than the rows it serves of the declared picture need.
    uint64_t TileBuffers() {
        if (Lib.GetField(Tif, TIFFTAG_TILEWIDTH, &TileWidth) != 1 ||
            Lib.GetField(Tif, TIFFTAG_TILELENGTH, &TileHeight) != 1 || TileWidth == 0 ||
            TileHeight == 0) {
            Fail(ErrorKind::Malformed, "the tile size is missing or 0");
        }
        // The tile's bytes in 64 bits from the fields, before libtiff works
        // them out (it may refuse or overflow on hostile ones).
        const uint64_t pixelBits = uint64_t{L.bits} * L.samples;
        const uint64_t tileBytes =
            (uint64_t{TileWidth} * pixelBits + 7) / 8 * uint64_t{TileHeight};
        const uint64_t servedRows = std::min<uint64_t>(TileHeight, L.height);
        const uint64_t servedCols = std::min<uint64_t>(TileWidth, L.width);
        const uint64_t served = (servedCols * pixelBits + 7) / 8 * servedRows;
        // A low pixel limit (a fuzzer's) bounds the slack too.
        const uint64_t slack =
            Limits.maxPixels > 0
                ? std::min<uint64_t>(kTileSlack, static_cast<uint64_t>(Limits.maxPixels) * 8)
                : kTileSlack;
        if (tileBytes > served && tileBytes > slack) {
            Fail(ErrorKind::Malformed,
                 "tiles of " + std::to_string(TileWidth) + " x " + std::to_string(TileHeight) +
                     " pixels for a picture of " + std::to_string(L.width) + " x " +
                     std::to_string(L.height) + " (more than the picture needs)");
        }
        const auto line = static_cast<uint64_t>(std::max<tmsize_t>(Lib.ScanlineSize(Tif), 0));
        return tileBytes + line * servedRows + RowBytes() * servedRows;
    }

    // Strips row by row through the scanline interface, which decodes each
    // strip as it goes; bands of up to 64 rows go to the sink.
    void ReadStrips(IRowSink& sink) {
        const tmsize_t lineSize = Lib.ScanlineSize(Tif);
        if (lineSize <= 0) {
            Fail(ErrorKind::Malformed, "the row size cannot be worked out");
        }
        std::vector<uint8_t> line(static_cast<size_t>(lineSize));
        const uint32_t bandRows = StripBandRows();
        std::vector<uint8_t> band(RowBytes() * bandRows);
        for (uint32_t y0 = 0; y0 < L.height; y0 += bandRows) {
            const uint32_t rows = std::min(bandRows, L.height - y0);
            for (uint32_t r = 0; r < rows; ++r) {
                if (Lib.ReadScanline(Tif, line.data(), y0 + r, 0) < 0) {
                    Fail(ErrorKind::Malformed, "row " + std::to_string(y0 + r) + " cannot be read");
                }
                ConvertRow(line.data(), band.data() + r * RowBytes());
            }
            Deliver(sink, y0, rows, band.data());
        }
    }

    // Uncompressed 8-bit grey strips, top row first and left column first,
    // read from the file straight into the band that goes to the sink, so
    // that the rows are copied once (libtiff copies each strip twice). False,
    // before anything is read, for any other layout, or when a strip is not
    // all in the file: libtiff then reads the page and says what is wrong.
    bool ReadUncompressedStrips(IRowSink& sink) {
        if (Field<uint16_t>(TIFFTAG_COMPRESSION, COMPRESSION_NONE) != COMPRESSION_NONE ||
            L.mirror || L.bottomUp) {
            return false;
        }
        const uint32_t perStrip = std::min(Field<uint32_t>(TIFFTAG_ROWSPERSTRIP, L.height), L.height);
        const uint32_t strips = Lib.NumberOfStrips(Tif);
        const uint64_t line = L.width;
        if (perStrip == 0 || strips != (L.height + perStrip - 1) / perStrip) {
            return false;
        }
        thandle_t client = Lib.Clientdata(Tif);
        const uint64_t fileSize = Lib.GetSizeProc(Tif)(client);
        for (uint32_t s = 0; s < strips; ++s) {
            const uint64_t rows = std::min<uint64_t>(perStrip, L.height - uint64_t{s} * perStrip);
            const uint64_t offset = Lib.GetStrileOffset(Tif, s);
            if (Lib.GetStrileByteCount(Tif, s) < rows * line || offset > fileSize ||
                fileSize - offset < rows * line) {
                return false;
            }
        }
        // Bands of about a megabyte, whole rows.
        const auto bandRows =
            static_cast<uint32_t>(std::clamp<uint64_t>((uint64_t{1} << 20) / line, 1, perStrip));
        std::vector<uint8_t> band(static_cast<size_t>(line * bandRows));
        const TIFFSeekProc seek = Lib.GetSeekProc(Tif);
        const TIFFReadWriteProc read = Lib.GetReadProc(Tif);
        for (uint32_t s = 0; s < strips; ++s) {
            const uint32_t first = s * perStrip;
            const uint32_t end = std::min(L.height, first + perStrip);
            const uint64_t offset = Lib.GetStrileOffset(Tif, s);
            for (uint32_t y0 = first; y0 < end; y0 += bandRows) {
                const uint32_t rows = std::min(bandRows, end - y0);
                const auto bytes = static_cast<tmsize_t>(line * rows);
                if (seek(client, offset + (y0 - first) * line, SEEK_SET) == static_cast<toff_t>(-1) ||
                    read(client, band.data(), bytes) != bytes) {
                    Fail(ErrorKind::Malformed, "row " + std::to_string(y0) + " cannot be read");
                }
                Hand(sink, y0, rows, band.data());
            }
        }
        return true;
    }

    // One row of tiles at a time into a band as tall as a tile.
    void ReadTiles(IRowSink& sink) {
        const uint32_t tileWidth = TileWidth;
        const uint32_t tileHeight = TileHeight;
        const tmsize_t tileSize = Lib.TileSize(Tif);
        const tmsize_t tileRow = Lib.TileRowSize(Tif);
        const tmsize_t lineSize = Lib.ScanlineSize(Tif);
        if (tileSize <= 0 || tileRow <= 0 || lineSize <= 0) {
            Fail(ErrorKind::Malformed, "the tile size cannot be worked out");
        }
        const uint32_t bandRows = std::min(tileHeight, L.height);
        // The decoded band at the file's depth, then the same rows at 24 bits.
        const auto line = static_cast<size_t>(lineSize);
        const uint64_t bandBytes = static_cast<uint64_t>(line) * bandRows;
        if (bandBytes > static_cast<uint64_t>(kMaxSingleAlloc)) {
            Fail(ErrorKind::Unsupported, "a row of tiles takes more than 1 GiB");
        }
        std::vector<uint8_t> raw(static_cast<size_t>(bandBytes));
        std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
        std::vector<uint8_t> band(RowBytes() * bandRows);
        for (uint32_t y0 = 0; y0 < L.height; y0 += tileHeight) {
            const uint32_t rows = std::min(tileHeight, L.height - y0);
            for (uint32_t x0 = 0; x0 < L.width; x0 += tileWidth) {
                if (Lib.ReadTile(Tif, tile.data(), x0, y0, 0, 0) < 0) {
                    Fail(ErrorKind::Malformed, "the tile at (" + std::to_string(x0) + ", " +
                                                   std::to_string(y0) + ") cannot be read");
                }
                // Copy the tile's part of each row into the band, bit-exact for
                // samples narrower than a byte.
                const uint32_t cols = std::min(tileWidth, L.width - x0);
                const uint64_t colBits = static_cast<uint64_t>(cols) * L.bits * L.samples;
                const uint64_t atBit = static_cast<uint64_t>(x0) * L.bits * L.samples;
                for (uint32_t r = 0; r < rows; ++r) {
                    const uint8_t* src = tile.data() + static_cast<size_t>(tileRow) * r;
                    uint8_t* dst = raw.data() + line * r;
                    CopyBits(src, colBits, dst, atBit);
                }
            }
            for (uint32_t r = 0; r < rows; ++r) {
                ConvertRow(raw.data() + line * r, band.data() + r * RowBytes());
            }
            Deliver(sink, y0, rows, band.data());
        }
    }

    // Copies `bits` bits from the start of `src` to `dst` at bit `at`, bits
    // counted from the most significant end of each byte.
    static void CopyBits(const uint8_t* src, uint64_t bits, uint8_t* dst, uint64_t at) {
        if (at % 8 == 0 && bits % 8 == 0) {
            std::memcpy(dst + at / 8, src, static_cast<size_t>(bits / 8));
            return;
        }
        for (uint64_t i = 0; i < bits; ++i) {
            const bool set = ((unsigned{src[i / 8]} >> (7 - i % 8)) & 1U) != 0;
            const uint64_t j = at + i;
            const auto mask = static_cast<uint8_t>(0x80U >> (j % 8));
            dst[j / 8] = static_cast<uint8_t>(set ? (dst[j / 8] | mask) : (dst[j / 8] & ~mask));
        }
    }

    const LibTiff& Lib;
    const std::string& Name;
    TIFF* Tif;
    Messages& Msg;
    const ReadLimits& Limits;
    std::string Where;
    int64_t RowOffset;
    Layout L;
    bool Deep = false;
    bool GreyAllowed = false;
    bool Grey = false; // rows go to the sink as GreyRows
    uint32_t TileWidth = 0;
    uint32_t TileHeight = 0;
    std::vector<uint16_t> Wide; // a row at 16 bits before narrowing
};

void TiffReader::ReadLayout() {
    L = Layout{};
    ReadLayoutTags();
}

} // namespace

ReadReport ReadTiff(const file::Fd& fd, uint64_t size, const std::string& name, IRowSink& sink,
                    const ReadLimits& limits) {
    const LibTiff& lib = LibTiffFor(name);
    SilenceGlobalHandlers(lib);
    Messages messages;
    Client client{fd.get(), 0, size};
    const TiffHandle tif = OpenClient(lib, name, client, messages);
    TiffReader reader(lib, name, tif.get(), messages, limits);
    reader.Read(sink);
    ReadReport report;
    report.deep = reader.DeepRead();
    // Counting the pages walks the chain of directories only; one that
    // cannot be followed leaves the count at what could be.
    const bool decoding = messages.decoding;
    report.pages = std::max<uint32_t>(1, lib.NumberOfDirectories(tif.get()));
    messages.decoding = decoding;
    for (const std::string& said : messages.said) {
        report.Warn(Quoted(name) + ": " + said);
    }
    if (report.pages > 1) {
        report.Note(Quoted(name) + ": page 1 of " + std::to_string(report.pages) + " counted");
    }
    return report;
}

ReadReport ReadTiffFile(const std::string& fileName, IRowSink& sink, const ReadLimits& limits) {
    file::FileInfo info;
    const file::Fd fd = OpenPictureFile(fileName, info);
    return ReadTiff(fd, info.size, fileName, sink, limits);
}

namespace {



// One handle on the stack's file, with its own messages and position.
struct StackHandle {
    const LibTiff& lib;
    Client file;
    Messages messages;
    TiffHandle tif;

    StackHandle(const std::string& fileName, int fd, uint64_t size,
                const DirectoryBytes* directories = nullptr)
        : lib(LibTiffFor(fileName)) {
        file.fd = fd;
        file.size = size;
        file.directories = directories;
        tif = OpenClient(lib, fileName, file, messages);
    }

    [[noreturn]] void Unreadable(const std::string& fileName, int64_t page) const {
        throw FileError(ErrorKind::Malformed, fileName,
                        "page " + std::to_string(page + 1) + " cannot be read" +
                            (messages.errors.empty() ? std::string()
                                                     : " (" + messages.errors + ")"));
    }

    // Moves on to the next page along the chain; false after the last one.
    bool Next(const std::string& fileName, int64_t page) {
        if (lib.LastDirectory(tif.get()) != 0) {
            return false;
        }
        if (lib.ReadDirectory(tif.get()) != 1) {
            Unreadable(fileName, page + 1);
        }
        return true;
    }

    // Moves to page `page`, whose directory is at `offset`, without walking
    // the chain to it.
    void Jump(const std::string& fileName, int64_t page, uint64_t offset) {
        if (lib.CurrentDirOffset(tif.get()) == offset) {
            return;
        }
        if (lib.SetSubDirectory(tif.get(), offset) != 1) {
            Unreadable(fileName, page);
        }
    }

    // Forgets what libtiff said so far, so that a new read of the pages
    // reports what it is told afresh.
    void Forget() {
        messages.errors.clear();
        messages.said.clear();
    }
};

// A stack's pages are held to its voxel budget (CheckVoxelBudget), not each
// to the pixel limit.
const ReadLimits kStackPages{0, nullptr, 0.125};

std::string PageLabel(int64_t page) {
    return "page " + std::to_string(page + 1) + ": ";
}

// What libtiff said on a handle since `from` of its messages, as warnings of
// `page`: "'FILE': page 3: what was said".
void TakeSaid(const std::string& fileName, Messages& m, size_t& from, int64_t page,
              std::vector<std::string>& out) {
    for (; from < m.said.size(); ++from) {
        out.push_back(Quoted(fileName) + ": " + PageLabel(page) + m.said[from]);
    }
}

// Adds `said` to the stack's warnings, each once and no more than a damaged
// picture's (kMaxKept) in all.
void AddWarnings(TiffStackInfo& info, const std::vector<std::string>& said) {
    constexpr size_t kMaxWarnings = 20;
    for (const std::string& text : said) {
        if (info.warnings.size() < kMaxWarnings &&
            std::find(info.warnings.begin(), info.warnings.end(), text) == info.warnings.end()) {
            info.warnings.push_back(text);
        }
    }
}

std::optional<double> Reciprocal(const LibTiff& lib, TIFF* tif, ttag_t tag) {
    float v = 0;
    if (lib.GetField(tif, tag, &v) != 1 || !(v > 0)) {
        return std::nullopt;
    }
    return 1.0 / static_cast<double>(v);
}

std::optional<double> PositiveNumber(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double v = std::strtod(text->c_str(), &end);
    if (end == text->c_str() || !(v > 0) || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

// Reads bytes of the file through a window of 4 KiB, so that directories
// stored side by side cost one read between them.
class WindowReader {
public:
    WindowReader(int fd, uint64_t size) : Fd(fd), Size(size), Window(size_t{1} << 12) {}

    // `n` bytes at `offset`; false when they are not all in the file.
    bool Read(uint64_t offset, void* out, size_t n) {
        if (offset > Size || Size - offset < n) {
            return false;
        }
        if (n > Window.size()) {
            return ReadAll(offset, static_cast<uint8_t*>(out), n) == n;
        }
        if (offset < Start || offset + n > Start + Held) {
            Start = offset;
            Held = 0;
            const auto want = static_cast<size_t>(std::min<uint64_t>(Window.size(), Size - offset));
            Held = ReadAll(offset, Window.data(), want);
            if (Held < n) {
                return false;
            }
        }
        std::memcpy(out, Window.data() + (offset - Start), n);
        return true;
    }

private:
    size_t ReadAll(uint64_t offset, uint8_t* out, size_t n) const {
        size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(Fd, out + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += static_cast<size_t>(got);
        }
        return done;
    }

    int Fd;
    uint64_t Size;
    std::vector<uint8_t> Window;
    uint64_t Start = 0;
    size_t Held = 0;
};

// Where the pages' directories are and what they hold, by following the
// chain from the header without libtiff (the count of entries and the link
// of each, nothing else): empty when anything about the chain is unusual (a
// link backwards or out of the file, a directory libtiff would refuse as too
// long, a great many pages), so that libtiff walks it and says what is wrong.
DirectoryBytes ReadDirectories(int fd, uint64_t size) {
    // libtiff takes no more than 4096 entries as a directory.
    constexpr uint64_t kMaxEntries = 4096;
    constexpr size_t kMaxPages = 65536;
    WindowReader in(fd, size);
    uint8_t header[16];
    if (!in.Read(0, header, 8)) {
        return {};
    }
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!little && !(header[0] == 'M' && header[1] == 'M')) {
        return {};
    }
    const auto number = [little](const uint8_t* p, size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            v |= uint64_t{p[little ? i : n - 1 - i]} << (8 * i);
        }
        return v;
    };
    const uint64_t magic = number(header + 2, 2);
    const bool big = magic == 43;
    if (magic != 42 && !big) {
        return {};
    }
    uint64_t offset = 0;
    if (big) {
        if (!in.Read(0, header, 16) || number(header + 4, 2) != 8 || number(header + 6, 2) != 0) {
            return {};
        }
        offset = number(header + 8, 8);
    } else {
        offset = number(header + 4, 4);
    }
    const size_t countBytes = big ? 8 : 2;
    const size_t entryBytes = big ? 20 : 12;
    const size_t linkBytes = big ? 8 : 4;
    DirectoryBytes out;
    while (offset != 0) {
        uint8_t field[8];
        if ((!out.offsets.empty() && offset <= out.offsets.back()) ||
            out.offsets.size() == kMaxPages || !in.Read(offset, field, countBytes)) {
            return {};
        }
        const uint64_t entries = number(field, countBytes);
        if (entries == 0 || entries > kMaxEntries) {
            return {};
        }
        const size_t length = countBytes + static_cast<size_t>(entries) * entryBytes + linkBytes;
        const size_t at = out.bytes.size();
        out.bytes.resize(at + length);
        if (!in.Read(offset, out.bytes.data() + at, length)) {
            return {};
        }
        out.offsets.push_back(offset);
        out.starts.push_back(at + length);
        offset = number(out.bytes.data() + at + length - linkBytes, linkBytes);
    }
    return out;
}

// Checks one page's tags (the handle on that page), against the first page's
// size for any page after it; what libtiff said goes to `warnings`.
void CheckPage(const std::string& fileName, StackHandle& h, int64_t page, size_t& said,
               TiffStackInfo& info, std::vector<std::string>& warnings) {
    TiffReader reader(h.lib, fileName, h.tif.get(), h.messages, kStackPages, PageLabel(page));
    reader.ReadLayout();
    // Since the last page: the reading of this page's directory and tags.
    TakeSaid(fileName, h.messages, said, page, warnings);
    if (page == 0) {
        info.width = static_cast<int32_t>(reader.Width());
        info.height = static_cast<int32_t>(reader.Height());
        char* description = nullptr;
        if (h.lib.GetField(h.tif.get(), TIFFTAG_IMAGEDESCRIPTION, &description) == 1 &&
            description != nullptr) {
            const std::string text = description;
            info.zSpacing = PositiveNumber(ImageJField(text, "spacing"));
            info.unit = ImageJField(text, "unit").value_or(std::string());
        }
        info.pixelWidth = Reciprocal(h.lib, h.tif.get(), TIFFTAG_XRESOLUTION);
        info.pixelHeight = Reciprocal(h.lib, h.tif.get(), TIFFTAG_YRESOLUTION);
    } else if (reader.Width() != static_cast<uint32_t>(info.width) ||
               reader.Height() != static_cast<uint32_t>(info.height)) {
        throw FileError(ErrorKind::Unsupported, fileName,
                        "page " + std::to_string(page + 1) + " is " +
                            std::to_string(reader.Width()) + " x " +
                            std::to_string(reader.Height()) + " pixels, page 1 is " +
                            std::to_string(info.width) + " x " + std::to_string(info.height) +
                            " (the pages of a stack must be of one size)");
    }
}

// Every page's tags, checked one after the other along the chain, with the
// handle left on the last page and each page's directory offset in `offsets`.
TiffStackInfo Scan(const std::string& fileName, StackHandle& h, std::vector<uint64_t>& offsets) {
    TiffStackInfo info;
    offsets.clear();
    int64_t page = 0;
    size_t said = 0;
    std::vector<std::string> warnings;
    do {
        offsets.push_back(h.lib.CurrentDirOffset(h.tif.get()));
        CheckPage(fileName, h, page, said, info, warnings);
        ++page;
        if (page > std::numeric_limits<int32_t>::max()) {
            throw FileError(ErrorKind::Unsupported, fileName, "more than 2147483647 pages");
        }
    } while (h.Next(fileName, page - 1));
    info.pages = static_cast<int32_t>(page);
    AddWarnings(info, warnings);
    return info;
}

struct OpenStack {
    file::Fd fd;
    uint64_t size = 0;
};

OpenStack OpenStackFile(const std::string& fileName) {
    OpenStack out;
    file::FileInfo info;
    // A file that cannot be opened says so before a library that cannot be loaded.
    out.fd = OpenPictureFile(fileName, info);
    SilenceGlobalHandlers(LibTiffFor(fileName));
    struct stat st {};
    if (::fstat(out.fd.get(), &st) != 0) {
        throw FileError(ErrorKind::File, fileName, std::generic_category().message(errno));
    }
    out.size = static_cast<uint64_t>(st.st_size);
    return out;
}

// Reads pages [first, end) into `sink`, each found at its directory's offset;
// what libtiff said of each page goes to `warnings`.
void ReadPages(const std::string& fileName, StackHandle& h, const TiffStackInfo& info,
               const std::vector<uint64_t>& offsets, int64_t first, int64_t end, IRowSink& sink,
               std::vector<std::string>& warnings) {
    h.Forget();
    size_t said = 0;
    for (int64_t page = first; page < end; ++page) {
        h.Jump(fileName, page, offsets[static_cast<size_t>(page)]);
        TiffReader reader(h.lib, fileName, h.tif.get(), h.messages, kStackPages, PageLabel(page),
                          page * info.height);
        reader.AllowGreyRows();
        reader.ReadLayout();
        reader.ReadPixels(sink);
        TakeSaid(fileName, h.messages, said, page, warnings);
    }
}

} // namespace

struct TiffStackFile::State {
    std::string name;
    OpenStack file;
    TiffStackInfo info;
    std::vector<uint64_t> offsets;
    // The directories' bytes when the chain was followed without libtiff.
    DirectoryBytes directories;
    // Handles for runs on other threads, kept from one pass to the next;
    // handles[0] is the one that scanned the chain.
    std::vector<std::unique_ptr<StackHandle>> handles;

    StackHandle& Handle(size_t i) {
        if (!handles[i]) {
            handles[i] = std::make_unique<StackHandle>(
                name, file.fd.get(), file.size,
                directories.offsets.empty() ? nullptr : &directories);
        }
        return *handles[i];
    }

    void Scan(int64_t maxVoxels, const JobRunner* jobs);
    bool ScanAtOnce(const JobRunner& jobs);
};

// Pages 2 and on checked in runs on all threads, each run on a handle of its
// own that jumps to each page's directory: false, with nothing kept, when
// any page is refused, for the walk along the chain to refuse it in its
// words (which name the first bad page and all libtiff said up to it).
bool TiffStackFile::State::ScanAtOnce(const JobRunner& jobs) {
    StackHandle& first = *handles[0];
    size_t said = 0;
    std::vector<std::string> warnings;
    try {
        CheckPage(name, first, 0, said, info, warnings);
    } catch (const std::exception&) {
        return false;
    }
    const auto rest = static_cast<int64_t>(offsets.size()) - 1;
    const auto runs = static_cast<size_t>(std::min<int64_t>(jobs.threads, rest));
    handles.resize(std::max<size_t>(handles.size(), runs + 1));
    std::vector<std::vector<std::string>> said2(runs);
    std::vector<char> refused(runs, 0);
    jobs.run(runs, [&](size_t i) {
        const int64_t from = 1 + rest * static_cast<int64_t>(i) / static_cast<int64_t>(runs);
        const int64_t end = 1 + rest * static_cast<int64_t>(i + 1) / static_cast<int64_t>(runs);
        try {
            StackHandle& h = Handle(i + 1);
            size_t seen = h.messages.said.size();
            for (int64_t page = from; page < end; ++page) {
                h.Jump(name, page, offsets[static_cast<size_t>(page)]);
                CheckPage(name, h, page, seen, info, said2[i]);
            }
        } catch (...) {
            refused[i] = 1;
        }
    });
    if (std::find(refused.begin(), refused.end(), 1) != refused.end()) {
        return false;
    }
    for (const std::vector<std::string>& more : said2) {
        warnings.insert(warnings.end(), more.begin(), more.end());
    }
    info.pages = static_cast<int32_t>(offsets.size());
    AddWarnings(info, warnings);
    return true;
}

void TiffStackFile::State::Scan(int64_t maxVoxels, const JobRunner* jobs) {
    bool done = false;
    if (jobs != nullptr && jobs->threads > 1) {
        directories = ReadDirectories(file.fd.get(), file.size);
        offsets = directories.offsets;
        handles.push_back(nullptr);
        // The chain as walked must start where libtiff's handle stands.
        done = offsets.size() > 1 &&
               offsets[0] == Handle(0).lib.CurrentDirOffset(Handle(0).tif.get()) &&
               ScanAtOnce(*jobs);
    }
    if (!done) {
        // A handle as fresh as the walk along the chain expects, reading the
        // file itself.
        handles.clear();
        directories = DirectoryBytes{};
        handles.push_back(std::make_unique<StackHandle>(name, file.fd.get(), file.size));
        info = TiffStackInfo{};
        info = ::Scan(name, *handles[0], offsets);
    }
    CheckVoxelBudget(name, info.width, info.height, info.pages, maxVoxels);
}

TiffStackFile::TiffStackFile(const std::string& fileName, int64_t maxVoxels,
                             const JobRunner* jobs)
    : S(std::make_unique<State>()) {
    S->name = fileName;
    S->file = OpenStackFile(fileName);
    S->Scan(maxVoxels, jobs);
}

TiffStackFile::~TiffStackFile() = default;

const TiffStackInfo& TiffStackFile::Info() const {
    return S->info;
}

TiffStackInfo TiffStackFile::Read(IRowSink& sink, const JobRunner* jobs) {
    TiffStackInfo info = S->info;
    const std::string& fileName = S->name;
    const int64_t rows = int64_t{info.height} * info.pages;
    if (rows > std::numeric_limits<int32_t>::max()) {
        throw FileError(ErrorKind::Unsupported, fileName,
                        std::to_string(info.pages) + " pages of " + std::to_string(info.height) +
                            " rows, more than 2147483647 rows in all");
    }
    sink.Begin(info.width, static_cast<int32_t>(rows));
    const unsigned threads = jobs != nullptr ? jobs->threads : 1;
    const auto runs = static_cast<size_t>(std::min<int64_t>(threads, info.pages));
    std::vector<std::unique_ptr<IRowSink>> parts;
    if (runs > 1) {
        for (size_t i = 0; i < runs; ++i) {
            std::unique_ptr<IRowSink> part = sink.Part();
            if (!part) {
                parts.clear();
                break;
            }
            parts.push_back(std::move(part));
        }
    }
    if (parts.empty()) {
        std::vector<std::string> warnings;
        ReadPages(fileName, S->Handle(0), info, S->offsets, 0, info.pages, sink, warnings);
        AddWarnings(info, warnings);
        return info;
    }
    S->handles.resize(std::max(S->handles.size(), runs));
    std::vector<std::exception_ptr> faults(runs);
    std::vector<std::vector<std::string>> warnings(runs);
    jobs->run(runs, [&](size_t i) {
        const int64_t first = info.pages * static_cast<int64_t>(i) / static_cast<int64_t>(runs);
        const int64_t end = info.pages * static_cast<int64_t>(i + 1) / static_cast<int64_t>(runs);
        try {
            ReadPages(fileName, S->Handle(i), info, S->offsets, first, end, *parts[i],
                      warnings[i]);
        } catch (...) {
            faults[i] = std::current_exception();
        }
    });
    for (size_t i = 0; i < runs; ++i) {
        sink.Join(*parts[i]);
    }
    for (const std::exception_ptr& fault : faults) {
        if (fault) {
            std::rethrow_exception(fault);
        }
    }
    for (const std::vector<std::string>& said : warnings) {
        AddWarnings(info, said);
    }
    return info;
}

int32_t TiffPageCount(const std::string& fileName) {
    const OpenStack f = OpenStackFile(fileName);
    StackHandle h(fileName, f.fd.get(), f.size);
    const tdir_t n = h.lib.NumberOfDirectories(h.tif.get());
    return static_cast<int32_t>(std::clamp<int64_t>(n, 1, std::numeric_limits<int32_t>::max()));
}

TiffStackInfo ScanTiffStack(const std::string& fileName, int64_t maxVoxels) {
    return TiffStackFile(fileName, maxVoxels).Info();
}

TiffStackInfo ReadTiffStack(const std::string& fileName, IRowSink& sink, int64_t maxVoxels,
                            const JobRunner* jobs) {
    TiffStackFile stack(fileName, maxVoxels, jobs);
    return stack.Read(sink, jobs);
}
