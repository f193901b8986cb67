// The 24-bit stretch-blit (nearest-pixel scaling, clipping), the placement
// it shares with the bitmap layer's any-layout draw, and the bit-block transfer.
#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/GdiInternal.h"
#include "platform/GdiPlace.h"
#include "platform/GdiStretch.h"

namespace gdi {

Span Preimage(int64_t a, int64_t b, int64_t lo, int64_t hi) {
    // i < b, so floor(i * a / b) < a: clamping keeps the products below 2^62.
    lo = std::max<int64_t>(lo, 0);
    hi = std::min(hi, a);
    if (lo >= hi) {
        return {};
    }
    // floor(i*a/b) >= lo  <=>  i*a >= lo*b;  floor(i*a/b) < hi  <=>  i*a <= hi*b - 1.
    const int64_t begin = (lo * b + a - 1) / a;
    const int64_t end = std::min((hi * b - 1) / a + 1, b);
    return {begin, end};
}

Span Intersect(Span s, int64_t begin, int64_t end) {
    Span r{std::max(s.begin, begin), std::min(s.end, end)};
    if (r.empty()) {
        return {};
    }
    return r;
}

Placement Place(int64_t width, int64_t height, bool bottomUp, const SurfaceView& target,
                int64_t xDest, int64_t yDest, int64_t wDest, int64_t hDest, int64_t xSrc,
                int64_t ySrc, int64_t wSrc, int64_t hSrc) {
    Placement p;
    p.target = target;
    // Mirroring (negative extents) is not offered: such rectangles draw nothing.
    if (wDest <= 0 || hDest <= 0 || wSrc <= 0 || hSrc <= 0) {
        return p;
    }
    p.xDest = xDest;
    p.yDest = yDest;
    p.wDest = wDest;
    p.hDest = hDest;
    p.xSrc = xSrc;
    p.wSrc = wSrc;
    p.hSrc = hSrc;
    // A bottom-up source counts ySrc from its bottom row, as the platform does;
    // the rectangle is still shown upright.
    p.ySrcTop = bottomUp ? height - ySrc - hSrc : ySrc;

    const Span cols =
        Intersect(Preimage(wSrc, wDest, -xSrc, width - xSrc), -xDest, target.width - xDest);
    const Span rows = Intersect(Preimage(hSrc, hDest, -p.ySrcTop, height - p.ySrcTop), -yDest,
                                target.height - yDest);
    if (cols.empty() || rows.empty()) {
        return p;
    }
    p.cols = cols;
    p.rows = rows;
    if (p.scaledX()) {
        p.colMap.resize(static_cast<size_t>(cols.end - cols.begin));
        for (int64_t i = cols.begin; i < cols.end; ++i) {
            p.colMap[static_cast<size_t>(i - cols.begin)] =
                static_cast<int32_t>(xSrc + i * wSrc / wDest);
        }
    }
    return p;
}

namespace {

// The visible rows of a 24-bit source: spans as they are stored, single
// pixels where the columns are scaled; a row repeated by stretching is copied
// from the row it repeats.
void DrawRows24(const uint8_t* bits, int64_t height, int64_t stride, bool bottomUp,
                const Placement& p) {
    if (p.empty()) {
        return;
    }
    const int64_t n = p.cols.end - p.cols.begin;
    const size_t bytes = static_cast<size_t>(n) * 3;
    int64_t previousRow = -1;
    const uint8_t* previous = nullptr;
    for (int64_t j = p.rows.begin; j < p.rows.end; ++j) {
        const int64_t t = p.SourceRowTop(j);
        uint8_t* out = p.TargetAt(j, p.cols.begin);
        if (t == previousRow) {
            std::memcpy(out, previous, bytes);
            continue;
        }
        const int64_t fileRow = bottomUp ? height - 1 - t : t;
        const uint8_t* row = bits + fileRow * stride;
        if (p.scaledX()) {
            for (int64_t i = 0; i < n; ++i, out += 3) {
                const uint8_t* px = row + 3 * int64_t{p.colMap[static_cast<size_t>(i)]};
                out[0] = px[0];
                out[1] = px[1];
                out[2] = px[2];
            }
        } else {
            // memmove: a buffer may be drawn onto its own context.
            std::memmove(out, row + 3 * (p.xSrc + p.cols.begin), bytes);
        }
        previousRow = t;
        previous = p.TargetAt(j, p.cols.begin);
    }
}

} // namespace

const char* StretchStatusText(StretchStatus s) {
    switch (s) {
    case StretchStatus::Ok:
        return "no error";
    case StretchStatus::Unsupported:
        return "unsupported source or operation";
    case StretchStatus::BadTarget:
        return "no drawing target";
    }
    return "unknown error";
}

StretchStatus StretchDIBits(HDC dc, int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest,
                            int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc,
                            const void* bits, const BITMAPINFO* info, unsigned usage,
                            uint32_t rop) {
    const SurfaceView target = Surface(dc);
    if (target.bits == nullptr) {
        return StretchStatus::BadTarget;
    }
    if (usage != DIB_RGB_COLORS || rop != SRCCOPY || info == nullptr || bits == nullptr) {
        return StretchStatus::Unsupported;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize != kInfoHeaderSize || h.biBitCount != 24 || h.biPlanes != 1 ||
        h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == std::numeric_limits<int32_t>::min()) {
        return StretchStatus::Unsupported;
    }
    const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
    const bool bottomUp = h.biHeight > 0;
    const Placement p = Place(h.biWidth, height, bottomUp, target, xDest, yDest, wDest, hDest,
                              xSrc, ySrc, wSrc, hSrc);
    const int64_t stride = ((int64_t{h.biWidth} * 24 + 31) >> 5) << 2;
    DrawRows24(static_cast<const uint8_t*>(bits), height, stride, bottomUp, p);
    return StretchStatus::Ok;
}

bool BitBlt(HDC dst, int32_t x, int32_t y, int32_t w, int32_t h, HDC src, int32_t xSrc,
            int32_t ySrc, uint32_t rop) {
    const SurfaceView to = Surface(dst);
    const SurfaceView from = Surface(src);
    if (to.bits == nullptr || from.bits == nullptr || rop != SRCCOPY) {
        return false;
    }
    // Clip the block to both surfaces: k counts pixels from the block's edge.
    const int64_t i0 = std::max({int64_t{0}, -int64_t{x}, -int64_t{xSrc}});
    const int64_t i1 = std::min({int64_t{w}, int64_t{to.width} - x, int64_t{from.width} - xSrc});
    const int64_t j0 = std::max({int64_t{0}, -int64_t{y}, -int64_t{ySrc}});
    const int64_t j1 = std::min({int64_t{h}, int64_t{to.height} - y, int64_t{from.height} - ySrc});
    if (i0 >= i1 || j0 >= j1) {
        return true;
    }
    const size_t bytes = static_cast<size_t>(i1 - i0) * 3;
    auto target = [&](int64_t j) { return to.bits + (y + j) * int64_t{to.stride} + (x + i0) * 3; };
    auto source = [&](int64_t j) {
        return from.bits + (ySrc + j) * int64_t{from.stride} + (xSrc + i0) * 3;
    };
    // Within a row memmove copes with overlap; across rows, copy a block that moves
    // down from its last row up so that no source row is overwritten before it is read.
    if (reinterpret_cast<uintptr_t>(target(j0)) > reinterpret_cast<uintptr_t>(source(j0))) {
        for (int64_t j = j1 - 1; j >= j0; --j) {
            std::memmove(target(j), source(j), bytes);
        }
    } else {
        for (int64_t j = j0; j < j1; ++j) {
            std::memmove(target(j), source(j), bytes);
        }
    }
    return true;
}

} // namespace gdi
