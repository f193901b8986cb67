// The stretch-blit's inner parts: reading a source description, placing the
// source rectangle on the target, and converting pixels row by row. Only the
// stand-in's own sources include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Gdi.h"
#include "platform/GdiStretch.h"

namespace gdi::dib {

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

// Converts the visible part of an uncompressed source.
void DrawRows(const Format& f, const uint8_t* bits, const Placement& p);

// Decodes an RLE8/RLE4 stream into the visible area, which is cleared to black
// first; returns Corrupt when the stream ends before its end-of-bitmap marker or
// a command would reach outside the picture (what came before stays drawn).
StretchStatus DecodeRle(const Format& f, const uint8_t* data, size_t size, const Placement& p);

} // namespace gdi::dib
