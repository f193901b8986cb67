// The stretch-blit (format conversion, nearest-pixel scaling, clipping) and the
// bit-block transfer.
#include <algorithm>
#include <cstring>

#include "platform/GdiDib.h"
#include "platform/GdiInternal.h"
#include "platform/GdiStretch.h"

namespace gdi {

namespace dib {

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

namespace {

Placement Place(const Format& f, const SurfaceView& target, int64_t xDest, int64_t yDest,
                int64_t wDest, int64_t hDest, int64_t xSrc, int64_t ySrc, int64_t wSrc,
                int64_t hSrc) {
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
    p.ySrcTop = f.bottomUp ? f.height - ySrc - hSrc : ySrc;

    const Span cols =
        Intersect(Preimage(wSrc, wDest, -xSrc, f.width - xSrc), -xDest, target.width - xDest);
    const Span rows = Intersect(Preimage(hSrc, hDest, -p.ySrcTop, f.height - p.ySrcTop), -yDest,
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

} // namespace

} // namespace dib

const char* StretchStatusText(StretchStatus s) {
    switch (s) {
    case StretchStatus::Ok:
        return "no error";
    case StretchStatus::Unsupported:
        return "unsupported bitmap layout";
    case StretchStatus::Malformed:
        return "malformed bitmap header";
    case StretchStatus::Truncated:
        return "pixel data is truncated";
    case StretchStatus::Corrupt:
        return "corrupt compressed data";
    case StretchStatus::BadTarget:
        return "no drawing target";
    }
    return "unknown error";
}

StretchStatus StretchDIBits(HDC dc, int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest,
                            int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc,
                            const DibSource& src, unsigned usage, uint32_t rop) {
    const SurfaceView target = Surface(dc);
    if (target.bits == nullptr) {
        return StretchStatus::BadTarget;
    }
    if (usage != DIB_RGB_COLORS || rop != SRCCOPY) {
        return StretchStatus::Unsupported;
    }
    dib::Format format;
    if (const StretchStatus s = dib::ReadFormat(src, format); s != StretchStatus::Ok) {
        return s;
    }
    const dib::Placement placement =
        dib::Place(format, target, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc);
    if (dib::IsRle(format.encoding)) {
        // Decoded even when nothing is visible, so that a fault is always reported.
        return dib::DecodeRle(format, src.bits, src.bitsSize, placement);
    }
    dib::DrawRows(format, src.bits, placement);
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
