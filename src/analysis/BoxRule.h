// The counting rule as one plain loop: every box of the walk, every pixel of
// it inside the picture, its two flags, its weight, its class total. The fast
// counts (CountBoxes, CountBitPlane) must give exactly these sums; the tests
// hold them to it. Slow: one call per pixel.
#pragma once

#include <cstdint>
#include <functional>

#include "analysis/BoxGrid.h"

struct BitPlane;
class TFastBMP;

// The sums for grid size N of a width x height picture whose pixel (x, y) is
// white when isWhite(x, y). Throws as CheckGridSize.
BoxSums CountByRule(int64_t width, int64_t height, int32_t N,
                    const std::function<bool(int64_t x, int64_t y)>& isWhite);
// A bit plane's pixels, set bits white.
BoxSums CountByRule(const BitPlane& plane, int32_t N);
// A 24-bit picture's pixels, white where the red byte is 255.
BoxSums CountByRule(const TFastBMP& bmp, int32_t N);
