// The bitmap file's layout: its header fields, compression codes and header
// sizes, and the one reader that turns an info block into a checked Format
// (encoding, row stride, bit-field channels, colour table). The banded decoder
// (BmpDecode), the row converter (BmpPixels), the run-length decoder (BmpRle)
// and the any-layout draw (BmpDraw) all read a file's layout through here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bmp {

// --- Compression codes ---

inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_RLE8 = 1;
inline constexpr uint32_t BI_RLE4 = 2;
inline constexpr uint32_t BI_BITFIELDS = 3;
inline constexpr uint32_t BI_JPEG = 4;
inline constexpr uint32_t BI_PNG = 5;
inline constexpr uint32_t BI_ALPHABITFIELDS = 6;

// --- Info header sizes ---

inline constexpr uint32_t kCoreHeaderSize = 12; // 16-bit sizes, 3-byte colour entries
inline constexpr uint32_t kInfoHeaderSize = 40;
inline constexpr uint32_t kV2HeaderSize = 52; // + red, green, blue masks
inline constexpr uint32_t kV3HeaderSize = 56; // + alpha mask
inline constexpr uint32_t kV4HeaderSize = 108;
inline constexpr uint32_t kV5HeaderSize = 124;
// OS/2 2.x info headers: the full 64 bytes, or cut short after the bit count.
inline constexpr uint32_t kOs2V2HeaderSize = 64;
inline constexpr uint32_t kOs2V2ShortHeaderSize = 16;
// OS/2 2.x reuses compression codes 3 and 4 for Huffman 1D and RLE24.
inline constexpr uint32_t kOs2Huffman1D = 3;
inline constexpr uint32_t kOs2Rle24 = 4;

inline constexpr size_t kFileHeaderSize = 14;
inline constexpr size_t kColorSize = 4;     // blue, green, red, reserved
inline constexpr size_t kCoreColorSize = 3; // blue, green, red

// Byte offsets of the fields within an info header: the 40-byte layout (which
// its longer successors keep) and the 12-byte core header.
namespace info_field {
inline constexpr size_t kSize = 0;
inline constexpr size_t kWidth = 4;
inline constexpr size_t kHeight = 8;
inline constexpr size_t kPlanes = 12;
inline constexpr size_t kBitCount = 14;
inline constexpr size_t kCompression = 16;
inline constexpr size_t kSizeImage = 20;
inline constexpr size_t kClrUsed = 32;
inline constexpr size_t kMasks = 40;     // red, green, blue (and alpha) bit masks
inline constexpr size_t kAlphaMask = 52; // inside headers of 56 bytes and more
inline constexpr size_t kCoreWidth = 4;  // 16-bit fields of the core header
inline constexpr size_t kCoreHeight = 6;
inline constexpr size_t kCorePlanes = 8;
inline constexpr size_t kCoreBitCount = 10;
} // namespace info_field

// The info header sizes of the layouts there are.
bool KnownHeaderSize(uint32_t size);

inline bool IsOs2V2(uint32_t size) {
    return size == kOs2V2HeaderSize || size == kOs2V2ShortHeaderSize;
}

inline bool HasMasks(uint32_t compression) {
    return compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
}

// The fields every info header has, whatever its size, in the 32-bit form of
// the 40-byte layout.
struct InfoHeader {
    uint32_t size = 0;
    int64_t width = 0;
    int64_t height = 0; // signed: negative means top-down rows
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = BI_RGB; // BI_RGB, and sizeImage and clrUsed 0, where the
    uint32_t sizeImage = 0;        // layout has no such field
    uint32_t clrUsed = 0;
    // The alpha mask of headers of 56 bytes and more (0 where there is none).
    uint32_t alphaMask = 0;
};

// Reads an info header of a known `size` from its first byte `info`.
InfoHeader ReadInfoHeader(const uint8_t* info, uint32_t size);

// Why a layout cannot be converted.
enum class DibStatus {
    Ok,
    Unsupported, // a valid layout not converted here (JPEG/PNG payloads, ...)
    Malformed,   // a header the source cannot be (bad sizes, planes, bit count, masks)
    Truncated,   // pixel data shorter than the header says (compressed: ends before the last row)
    Corrupt,     // compressed data that would write outside the picture (past the row's padding)
    BadTarget,   // (drawing only) null context or nothing selected
};

// Human-readable reason for a status, e.g. "corrupt compressed data".
const char* DibStatusText(DibStatus s);

// How the source's pixels are stored.
enum class Encoding {
    Indexed1,
    Indexed2,
    Indexed4,
    Indexed8,
    Masked16, // 16 bits, red/green/blue bit fields (5-5-5 when the header gives none)
    Bgr24,
    Bgrx32,   // 32 bits, blue-green-red-unused
    Masked32, // 32 bits, other bit fields, or blue-green-red-alpha
    Rle8,
    Rle4,
};

inline bool IsRle(Encoding e) {
    return e == Encoding::Rle8 || e == Encoding::Rle4;
}

// One colour channel of a bit-field pixel.
struct Channel {
    uint32_t mask = 0;
    unsigned shift = 0; // position of the mask's lowest bit
    uint32_t max = 0;   // mask >> shift: the channel's largest value
};

// A source picture's layout, read and checked from its info block.
struct Format {
    int64_t width = 0;
    int64_t height = 0;   // always positive
    bool bottomUp = true; // file row 0 is the bottom row of the picture
    Encoding encoding = Encoding::Bgr24;
    int64_t stride = 0; // bytes per stored row (uncompressed encodings)
    // Colour table as blue, green, red, 0 per entry, all 256 entries present:
    // entries the file does not provide stay black, so any index reads inside.
    uint8_t palette[256 * 4] = {};
    Channel red;
    Channel green;
    Channel blue;
    // The alpha channel the header declares (mask 0: none). Whether it is used
    // is the reader's choice (AlphaOf in BmpDecode.h); the converter composites
    // over white only where Format::useAlpha is set.
    Channel alpha;
    bool useAlpha = false;
};

// What follows the info header: the bit masks and the colour table, as far as
// they are present. `masks` points at the 12 or 16 bytes at info offset 40
// (inside a header of 52 bytes or more, after a 40-byte one), `maskBytes` of
// them readable; `table` at the first of `entries` colour entries of
// `entrySize` bytes (3 after a core header, else 4).
struct InfoExtras {
    const uint8_t* masks = nullptr;
    size_t maskBytes = 0;
    const uint8_t* table = nullptr;
    size_t entries = 0;
    size_t entrySize = kColorSize;
};

// Checks a header that ReadInfoHeader read and builds the layout from it and
// its extras: encoding, size, row order, stride, channels, colour table. The
// pixel data is not looked at.
DibStatus BuildFormat(const InfoHeader& h, const InfoExtras& extras, Format& out);

} // namespace bmp
