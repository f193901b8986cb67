// The stretch-blit's inner parts: reading a source description, placing the
// source rectangle on the target, converting pixels row by row and decoding
// run-length streams. The stand-in's own sources and the banded bitmap-file
// decoder (which converts with the very same code) include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Gdi.h"
#include "platform/GdiStretch.h"

namespace gdi::dib {

// OS/2 2.x info headers: the full 64 bytes, or cut short after the bit count.
inline constexpr uint32_t kOs2V2HeaderSize = 64;
inline constexpr uint32_t kOs2V2ShortHeaderSize = 16;
// OS/2 2.x reuses compression codes 3 and 4 for Huffman 1D and RLE24.
inline constexpr uint32_t kOs2Huffman1D = 3;
inline constexpr uint32_t kOs2Rle24 = 4;

// The info header sizes of the layouts there are.
bool KnownHeaderSize(uint32_t size);

inline bool IsOs2V2(uint32_t size) {
    return size == kOs2V2HeaderSize || size == kOs2V2ShortHeaderSize;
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
};

// Reads an info header of a known `size` from its first byte `info`.
InfoHeader ReadInfoHeader(const uint8_t* info, uint32_t size);

// How the source's pixels are stored.
enum class Encoding {
    Indexed1,
    Indexed2,
    Indexed4,
    Indexed8,
    Masked16, // 16 bits, red/green/blue bit fields (5-5-5 when the header gives none)
    Bgr24,
    Bgrx32,   // 32 bits, blue-green-red-unused
    Masked32, // 32 bits, other bit fields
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
};

// Reads and checks the info block (header, bit masks, colour table). On Ok,
// `out` describes the source; pixel data sizes are checked as well (Truncated).
StretchStatus ReadFormat(const DibSource& src, Format& out);

// The indices i in [0, b) for which floor(i * a / b) lies in [lo, hi); a, b > 0
// and below 2^31. Used for both axes: i counts destination pixels from the
// rectangle's edge, floor(i * a / b) the source pixels they take.
struct Span {
    int64_t begin = 0;
    int64_t end = 0;
    bool empty() const { return begin >= end; }
};
Span Preimage(int64_t a, int64_t b, int64_t lo, int64_t hi);
Span Intersect(Span s, int64_t begin, int64_t end);

// Where the source rectangle lands on the target, after clipping to both.
struct Placement {
    SurfaceView target;
    int64_t xDest = 0;
    int64_t yDest = 0;
    int64_t wDest = 0;
    int64_t hDest = 0;
    int64_t xSrc = 0;
    int64_t ySrcTop = 0; // the rectangle's top edge, counted from the picture's top row
    int64_t wSrc = 0;
    int64_t hSrc = 0;
    Span cols; // visible destination columns, relative to xDest
    Span rows; // visible destination rows, relative to yDest
    // Source column for each visible destination column (only when scaling across).
    std::vector<int32_t> colMap;

    bool empty() const { return cols.empty() || rows.empty(); }
    bool scaledX() const { return wSrc != wDest; }
    // Source row, from the picture's top, shown in destination row yDest + j.
    int64_t SourceRowTop(int64_t j) const { return ySrcTop + j * hSrc / hDest; }
    int64_t SourceCol(int64_t i) const {
        return scaledX() ? colMap[static_cast<size_t>(i - cols.begin)] : xSrc + i;
    }
    uint8_t* TargetAt(int64_t j, int64_t i) const {
        return target.bits + (yDest + j) * int64_t{target.stride} + (xDest + i) * 3;
    }
};

// Scales one bit-field channel to 0..255 so that its largest value becomes 255:
// round(v * 255 / max), from a table for channels of up to 16 bits.
struct Widen {
    Channel c;
    const uint8_t* table = nullptr;
    uint8_t operator()(uint32_t pixel) const {
        const uint32_t v = (pixel & c.mask) >> c.shift;
        if (table != nullptr) {
            return table[v];
        }
        return static_cast<uint8_t>((uint64_t{v} * 510 + c.max) / (uint64_t{c.max} * 2));
    }
};

// Converts uncompressed source rows of one format into 24-bit rows.
class RowConverter {
public:
    explicit RowConverter(const Format& f);
    RowConverter(const RowConverter&) = delete;
    RowConverter& operator=(const RowConverter&) = delete;

    // Source pixels x0 .. x0 + n - 1 of `row`, 3 bytes each, to `out`.
    void Span(const uint8_t* row, int64_t x0, int64_t n, uint8_t* out) const;
    // Source pixels xs[0 .. n - 1] of `row` to `out`.
    void Gather(const uint8_t* row, const int32_t* xs, int64_t n, uint8_t* out) const;
    // The whole row, f.width pixels; nothing past them is written.
    void Row(const uint8_t* row, uint8_t* out) const;

private:
    const Format& f_;
    std::vector<uint8_t> tables_[3];
    std::vector<uint8_t> table16_; // blue, green, red, 0 for every 16-bit pixel value
    // 1, 2 and 4 bits: the finished pixels of every byte value (8, 4 or 2 pixels).
    std::vector<uint8_t> byteTable_;
    Widen r_, g_, b_;
};

// Converts the visible part of an uncompressed source.
void DrawRows(const Format& f, const uint8_t* bits, const Placement& p);

// The compressed bytes of a run-length stream: all at once, or pulled in pieces.
class RleStream {
public:
    // Fills up to `n` bytes at `to` and returns how many; fewer only at the end.
    using Reader = size_t (*)(void* context, uint8_t* to, size_t n);

    RleStream(const uint8_t* data, size_t size);
    RleStream(Reader reader, void* context);

    // Whether `n` more bytes are there (pulls more where needed; n <= 1024).
    bool Has(size_t n);
    uint8_t Next() { return data_[pos_++]; }
    // `n` bytes, after Has(n); valid until the next Has().
    const uint8_t* Take(size_t n) {
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    Reader reader_ = nullptr;
    void* context_ = nullptr;
    bool ended_ = false;
    std::vector<uint8_t> buffer_;
};

// Where a run-length stream's pixels go.
class RleCanvas {
public:
    virtual ~RleCanvas() = default;
    // The stream moves on to file row `fileRow` (0 is the bottom row); rows only
    // go up, and a row passed over keeps what it has (black). Row 0 is announced
    // before the first pixel.
    virtual void StartRow(int64_t fileRow) = 0;
    // Pixels x .. x + n - 1 of the current row, all inside the picture, take the
    // colours of palette indices `indices[0 .. n - 1]`.
    virtual void Put(int64_t x, int64_t n, const uint8_t* indices) = 0;
};

// Decodes an RLE8/RLE4 stream. The stream is read tolerantly, the way common
// encoders write and common readers read it:
//  - a run may reach into the row's padding (up to the width an uncompressed
//    row of the same bit depth would be stored with); its pixels past the
//    picture's right edge are dropped, the row does not wrap;
//  - the stream is complete at its end-of-bitmap marker, or where it ends after
//    the last row (end-of-line codes after the last row are ignored);
// Pixels the stream skips (delta, early end-of-line, early end-of-bitmap) stay
// as they are. Returns Corrupt for a run or delta past the row's padding or
// above the top row, Truncated when the data ends before the last row (or in
// the middle of a command); what came before stays drawn.
StretchStatus DecodeRleStream(const Format& f, RleStream& in, RleCanvas& canvas);

// Decodes an RLE8/RLE4 stream into the visible area, which is cleared to black
// first (DecodeRleStream's rules).
StretchStatus DecodeRle(const Format& f, const uint8_t* data, size_t size, const Placement& p);

} // namespace gdi::dib
