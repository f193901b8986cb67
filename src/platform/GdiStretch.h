// The stand-in's stretch-blit and bit-block transfer, both between 24-bit
// pictures: the layout of its own sections. Converting the other layouts a
// bitmap file may carry is the bitmap layer's (bitmap/BmpDraw.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Gdi.h"

namespace gdi {

// --- Stretch-blit ---

enum class StretchStatus {
    Ok,          // drawn (possibly clipped to nothing)
    Unsupported, // a source that is not 24-bit BI_RGB, or another usage or operation
    BadTarget,   // null context or nothing selected
};

// Human-readable reason for a status, e.g. "no drawing target".
const char* StretchStatusText(StretchStatus s);

// Copies the source rectangle (xSrc, ySrc, wSrc, hSrc) of the picture `info`
// describes, scaled when the rectangles differ, into the destination rectangle
// on `dc`, clipped to the target. The source is the layout of the stand-in's
// sections: a 40-byte header of 24 bits per pixel, BI_RGB, one plane, rows
// padded to 4 bytes at `bits`, top-down for a negative biHeight. Source
// coordinates count from the top row for a top-down source and from the bottom
// row for a bottom-up one, as the platform counts them. Scaling follows the
// context's stretch mode; every mode here takes the nearest pixel (rows and
// columns dropped or repeated, never blended). `usage` must be DIB_RGB_COLORS
// and `rop` SRCCOPY. The source may be the target's own pixels.
StretchStatus StretchDIBits(HDC dc, int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest,
                            int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc,
                            const void* bits, const BITMAPINFO* info, unsigned usage, uint32_t rop);

// --- Bit-block transfer ---

// Plain copy of the w x h block at (xSrc, ySrc) of `src` to (x, y) on `dst`,
// clipped to both surfaces; correct also when source and target are the same
// surface and the blocks overlap. `rop` must be SRCCOPY.
bool BitBlt(HDC dst, int32_t x, int32_t y, int32_t w, int32_t h, HDC src, int32_t xSrc,
            int32_t ySrc, uint32_t rop);

} // namespace gdi
