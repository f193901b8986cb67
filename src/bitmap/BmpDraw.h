// Drawing a bitmap of any layout a file may carry onto a drawing context:
// the platform's stretch-blit contract (nearest-pixel scaling, clipping,
// rectangles counted as the platform counts them) for every source the
// bitmap reader accepts, converted on the way. The stand-in itself draws only
// 24-bit sources (platform/GdiStretch.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/BmpFormat.h"
#include "platform/Gdi.h"

namespace bmp {

// A source picture in any layout a bitmap file may carry: `info` points at the
// info header (whatever its size) and what follows it in the file (bit masks,
// colour table), `infoSize` bytes of it readable; `bits` at the pixel data,
// `bitsSize` bytes readable. Nothing outside these two ranges is ever read.
struct DibBlock {
    const uint8_t* info = nullptr;
    size_t infoSize = 0;
    const uint8_t* bits = nullptr;
    size_t bitsSize = 0;
};

// Reads and checks the info block (header, bit masks, colour table) with
// ReadInfoHeader and BuildFormat. On Ok, `out` describes the source; pixel data
// sizes are checked as well (Truncated). Alpha is not used.
DibStatus ReadFormat(const DibBlock& src, Format& out);

// Converts the source rectangle (xSrc, ySrc, wSrc, hSrc) and copies it, scaled
// when the rectangles differ, into the destination rectangle on `dc`, clipped
// to the target, as gdi::StretchDIBits does for 24-bit sources. On any status
// but Ok, pixels already drawn stay; for Corrupt or Truncated RLE data
// everything decoded before the fault is drawn, and pixels the stream skips
// are black.
DibStatus DrawDib(gdi::HDC dc, int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest,
                  int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc, const DibBlock& src);

} // namespace bmp
