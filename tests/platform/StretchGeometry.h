// The stretch-blit's geometry cases, shared by the stand-in's 24-bit stretch
// and the bitmap layer's any-layout draw: a kW x kH picture, rectangles that
// scale, clip and reach past the picture, and the nearest-pixel rule each
// must follow.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "TestSupport.h"

namespace stretchgeometry {

using testsupport::Bytes;
using testsupport::InfoHeader;
using testsupport::SurfaceIs;
using testsupport::TestSurface;

constexpr int32_t kW = 5; // picture size for the geometry cases
constexpr int32_t kH = 4;

inline uint32_t Pattern(int64_t x, int64_t y) {
    return 0x300000u + static_cast<uint32_t>(x) * 0x100000u + static_cast<uint32_t>(y) * 0x001000u +
           0x07u;
}

// A kW x kH source whose pixel (x, y), y from the top, shows colour(x, y).
struct Picture {
    std::string name;
    Bytes info;
    Bytes bits;
    bool bottomUp;
    std::function<uint32_t(int64_t, int64_t)> colour;
};

inline int32_t FileRow(bool bottomUp, int32_t y) {
    return bottomUp ? kH - 1 - y : y;
}

inline Picture Bgr24(bool bottomUp) {
    Picture p{bottomUp ? "bgr24_bottom_up" : "bgr24_top_down",
              InfoHeader(40, kW, bottomUp ? kH : -kH, 24),
              {},
              bottomUp,
              Pattern};
    for (int32_t r = 0; r < kH; ++r) {
        const int32_t y = FileRow(bottomUp, r);
        for (int32_t x = 0; x < kW; ++x) {
            const uint32_t c = Pattern(x, y);
            p.bits.triple(c);
        }
        p.bits.zeros(1); // 15 bytes padded to 16
    }
    return p;
}

// 8 bits per pixel, one palette entry per pixel.
struct Geometry {
    const char* name;
    int32_t surfaceW, surfaceH;
    int32_t xDest, yDest, wDest, hDest;
    int32_t xSrc, ySrc, wSrc, hSrc;
};

inline const Geometry kGeometries[] = {
    {"whole", 6, 5, 0, 0, kW, kH, 0, 0, kW, kH},
    {"offset", 7, 6, 2, 1, kW, kH, 0, 0, kW, kH},
    {"clipped_left_top", 6, 5, -2, -1, kW, kH, 0, 0, kW, kH},
    {"clipped_right_bottom", 6, 5, 3, 2, kW, kH, 0, 0, kW, kH},
    {"part", 6, 5, 1, 1, 3, 2, 1, 1, 3, 2},
    {"part_odd_column", 6, 5, 0, 0, 3, 3, 3, 0, 3, 3},
    {"source_partly_outside", 6, 5, 0, 0, kW, kH, -2, -1, kW, kH},
    {"source_past_far_edges", 6, 5, 0, 0, kW, kH, 3, 2, kW, kH},
    {"half", 6, 5, 0, 0, 3, 2, 0, 0, kW, kH},
    {"shrink_uneven", 6, 5, 1, 0, 3, 3, 0, 0, kW, kH},
    {"stretch_double", 12, 9, 0, 0, 2 * kW, 2 * kH, 0, 0, kW, kH},
    {"stretch_clipped", 6, 5, -1, -1, 9, 7, 0, 0, kW, kH},
    {"stretch_part", 6, 5, 0, 0, 6, 5, 1, 1, 2, 2},
    {"shrink_source_outside", 6, 5, 0, 0, 3, 2, 2, 1, 6, 6},
    {"dest_far_left", 6, 5, -2000000000, 0, 2000000004, kH, 0, 0, kW, kH},
    {"source_huge", 6, 5, 0, 0, 3, 3, 0, 0, INT32_MAX, INT32_MAX},
    {"source_far_negative", 6, 5, 0, 0, kW, kH, INT32_MIN, INT32_MIN, kW, kH},
    {"empty_dest", 6, 5, 1, 1, 0, 3, 0, 0, kW, kH},
    {"mirrored_not_drawn", 6, 5, 4, 0, -kW, kH, 0, 0, kW, kH},
};

// Destination pixel (xDest + i, yDest + j) shows source pixel
// (xSrc + floor(i * wSrc / wDest), top + floor(j * hSrc / hDest)), where top is ySrc
// for a top-down source and the rectangle's upper edge kH - ySrc - hSrc for a
// bottom-up one; pixels taking a source pixel outside the picture stay as they were.
inline ::testing::AssertionResult ShowsNearestSourcePixel(const TestSurface& s, const Picture& p,
                                                          const Geometry& g) {
    const int64_t top = p.bottomUp ? int64_t{kH} - g.ySrc - g.hSrc : g.ySrc;
    return SurfaceIs(s, [&](int32_t px, int32_t py) {
        const int64_t i = int64_t{px} - g.xDest;
        const int64_t j = int64_t{py} - g.yDest;
        if (g.wDest <= 0 || g.hDest <= 0 || i < 0 || j < 0 || i >= g.wDest || j >= g.hDest) {
            return TestSurface::kSentinel;
        }
        const int64_t sx = g.xSrc + i * g.wSrc / g.wDest;
        const int64_t sy = top + j * g.hSrc / g.hDest;
        if (sx < 0 || sy < 0 || sx >= kW || sy >= kH) {
            return TestSurface::kSentinel;
        }
        return p.colour(sx, sy);
    });
}

} // namespace stretchgeometry
