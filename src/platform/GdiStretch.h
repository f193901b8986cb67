// The stand-in's stretch-blit, which is also the format converter for every
// kind of bitmap file the reader accepts, and its bit-block transfer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Gdi.h"

namespace gdi {

// --- Stretch-blit ---

// A source picture in any layout a bitmap file may carry: `info` points at the
// info header (whatever its biSize) and what follows it in the file (bit masks,
// colour table), `infoSize` bytes of it readable; `bits` at the pixel data,
// `bitsSize` bytes readable. Nothing outside these two ranges is ever read.
struct DibSource {
    const uint8_t* info = nullptr;
    size_t infoSize = 0;
    const uint8_t* bits = nullptr;
    size_t bitsSize = 0;
};

enum class StretchStatus {
    Ok,          // drawn (possibly clipped to nothing)
    Unsupported, // a valid layout this layer does not convert (JPEG/PNG payloads, ...)
    Malformed,   // a header the source cannot be (bad sizes, planes, bit count, masks)
    Truncated,   // pixel data shorter than the header says (compressed: ends before the last row)
    Corrupt,     // compressed data that would write outside the picture (past the row's padding)
    BadTarget, // null context or nothing selected
};

// Human-readable reason for a status, e.g. "corrupt compressed data".
const char* StretchStatusText(StretchStatus s);

// Converts the source rectangle (xSrc, ySrc, wSrc, hSrc) and copies it, scaled
// when the rectangles differ, into the destination rectangle on `dc`, clipped to
// the target. Source coordinates count from the top row for a top-down source and
// from the bottom row for a bottom-up one, as the platform counts them. Scaling
// follows the context's stretch mode; every mode here takes the nearest pixel
// (rows and columns dropped or repeated, never blended). `usage` must be
// DIB_RGB_COLORS and `rop` SRCCOPY. On any status but Ok, pixels already drawn
// stay; for Corrupt or Truncated RLE data everything decoded before the fault
// is drawn.
StretchStatus StretchDIBits(HDC dc, int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest,
                            int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc,
                            const DibSource& src, unsigned usage, uint32_t rop);

// --- Bit-block transfer ---

// Plain copy of the w x h block at (xSrc, ySrc) of `src` to (x, y) on `dst`,
// clipped to both surfaces; correct also when source and target are the same
// surface and the blocks overlap. `rop` must be SRCCOPY.
bool BitBlt(HDC dst, int32_t x, int32_t y, int32_t w, int32_t h, HDC src, int32_t xSrc,
            int32_t ySrc, uint32_t rop);

} // namespace gdi
