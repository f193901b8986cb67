// Box counts for a whole series of grid sizes from one pass over the picture.
//
// CountBoxes scans every pixel for every grid size. A series instead packs the
// white pixels of the picture once into one bit per pixel, so the picture itself
// can be released after the pass. For a row of boxes N pixels high it needs the
// OR (some pixel white) and the AND (every pixel white) of N packed rows; tables
// of ORs and ANDs over 2, 4, 8, ... rows, built on first need, give both from
// two rows each. A box is then classified by a bit-range test of the two. The
// sums are exactly those of CountBoxes: same classes, same edge weights, added
// in the same order with the same rounding.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/BoxCount.h"

class TBoxSeries {
public:
    // One pass over `bmp`: a pixel is white when its red byte is 255.
    explicit TBoxSeries(const TFastBMP& bmp);

    // The sums CountBoxes(N, ...) gives for the same picture, and the same
    // errors for N < 1. Not for concurrent use (the row tables grow on first
    // need).
    BoxSums Count(int32_t N) const;

    int32_t Width() const { return Width_; }
    int32_t Height() const { return Height_; }

private:
    // The OR and AND of 2^k consecutive packed rows starting at each row.
    struct RowSpan {
        std::vector<uint64_t> any;
        std::vector<uint64_t> all;
    };
    // Makes Spans hold every k up to `level`.
    void GrowSpans(unsigned level) const;

    int32_t Width_ = 0;
    int32_t Height_ = 0;
    size_t WordsPerRow = 0;
    // Row y occupies words [y * WordsPerRow, (y + 1) * WordsPerRow); pixel x is bit
    // x % 64 of word x / 64, set for white. Bits past the last pixel are clear.
    std::vector<uint64_t> White;
    // Spans[k - 1] covers 2^k rows, for the rows y with y + 2^k <= Height.
    mutable std::vector<RowSpan> Spans;
};

// Count(N) for each size in order (duplicates kept).
std::vector<BoxSums> CountSeries(const TFastBMP& bmp, const std::vector<int32_t>& sizes);
