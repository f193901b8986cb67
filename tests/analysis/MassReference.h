// The box masses by their definition, pixel by pixel, for the tests of the
// mass kernels and of the spectrum built on them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "analysis/GridPlacements.h"
#include "bitmap/BitPlane.h"

// The mass of every box wholly inside the picture whose corner is at
// (ox + kN, oy + lN), row by row: its pixels of the set (white with `white`).
inline std::vector<int64_t> ReferenceBoxMasses(const BitPlane& p, int32_t N, GridOffset offset,
                                               bool white) {
    std::vector<int64_t> masses;
    for (int64_t by = offset.y; by + N <= p.Height; by += N) {
        for (int64_t bx = offset.x; bx + N <= p.Width; bx += N) {
            int64_t mass = 0;
            for (int64_t y = by; y < by + N; ++y) {
                for (int64_t x = bx; x < bx + N; ++x) {
                    mass += p.IsWhite(static_cast<int32_t>(x), static_cast<int32_t>(y)) == white;
                }
            }
            masses.push_back(mass);
        }
    }
    return masses;
}

// The masses above 0 with their numbers of boxes.
inline std::map<int64_t, int64_t> ReferenceHistogram(const std::vector<int64_t>& masses) {
    std::map<int64_t, int64_t> histogram;
    for (const int64_t m : masses) {
        if (m > 0) {
            ++histogram[m];
        }
    }
    return histogram;
}

// A w x h plane with `percent` % white pixels at random and a few solid
// rectangles of either colour, so that boxes of many masses occur, and full and
// empty ones too.
inline BitPlane RandomMassPlane(int32_t w, int32_t h, uint32_t seed, int percent) {
    std::mt19937 rng(seed);
    BitPlane plane;
    plane.Resize(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            plane.SetWhite(x, y, static_cast<int>(rng() % 100) < percent);
        }
    }
    for (int i = 0; i < 3; ++i) {
        const auto x0 = static_cast<int32_t>(rng() % static_cast<uint32_t>(w));
        const auto y0 = static_cast<int32_t>(rng() % static_cast<uint32_t>(h));
        const int32_t x1 = std::min(w, x0 + 1 + static_cast<int32_t>(rng() % 40));
        const int32_t y1 = std::min(h, y0 + 1 + static_cast<int32_t>(rng() % 40));
        const bool white = (rng() & 1U) != 0;
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                plane.SetWhite(x, y, white);
            }
        }
    }
    return plane;
}
