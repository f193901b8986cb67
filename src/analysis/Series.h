// Box counts for a whole series of grid sizes from one pass over the picture.
//
// CountBoxes scans every pixel for every grid size. A series instead packs the
// white pixels of the picture once into one bit per pixel and classifies the
// boxes of each size from the packed rows (an OR and an AND over the rows of a
// row of boxes, then a bit-range test per box), so the picture itself can be
// released after the pass and each size costs a word per 64 pixels plus its
// boxes. The sums are exactly those of CountBoxes: same classes, same edge
// weights, added in the same order with the same rounding.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/BoxCount.h"

class TBoxSeries {
public:
    // One pass over `bmp`: a pixel is white when its red byte is 255.
    explicit TBoxSeries(const TFastBMP& bmp);

    // The sums CountBoxes(N, ...) gives for the same picture. N = 0 throws
    // EDivByZero, N < 0 EInvalidValue.
    BoxSums Count(int32_t N) const;

    int32_t Width() const { return Width_; }
    int32_t Height() const { return Height_; }

private:
    int32_t Width_ = 0;
    int32_t Height_ = 0;
    size_t WordsPerRow = 0;
    // Row y occupies words [y * WordsPerRow, (y + 1) * WordsPerRow); pixel x is bit
    // x % 64 of word x / 64, set for white. Bits past the last pixel are clear.
    std::vector<uint64_t> White;
};

// Count(N) for each size in order (duplicates kept).
std::vector<BoxSums> CountSeries(const TFastBMP& bmp, const std::vector<int32_t>& sizes);
