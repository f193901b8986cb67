// Where a stretch-blit's source rectangle lands on its target: nearest-pixel
// scaling (rows and columns dropped or repeated), source rectangles counted as
// the platform counts them, clipping to the target and to the source picture.
// The stand-in's own 24-bit stretch and the bitmap layer's any-layout draw
// place their sources with this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Gdi.h"

namespace gdi {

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

// The placement of the source rectangle (xSrc, ySrc, wSrc, hSrc) of a width x
// height picture on the destination rectangle of `target`. A bottom-up
// picture counts ySrc from its bottom row, as the platform does; the rectangle
// is still shown upright. Negative extents (mirroring) place nothing.
Placement Place(int64_t width, int64_t height, bool bottomUp, const SurfaceView& target,
                int64_t xDest, int64_t yDest, int64_t wDest, int64_t hDest, int64_t xSrc,
                int64_t ySrc, int64_t wSrc, int64_t hSrc);

} // namespace gdi
