// The box counter's kernel for boxes of at most 56 pixels across: the column
// flags of a row of boxes read 56 bits at a time, each box a field of N bits,
// every field of a window classified at once with word arithmetic, and the
// switched-on boxes handed to the class paint (whole windows of one class as
// spans, the others box by box).
#pragma once

#include <array>
#include <cstdint>

#include "paint/BoxRowPaint.h"

class TFieldWindows {
public:
    explicit TFieldWindows(int64_t n);

    // Whether N is narrow enough for this kernel.
    bool Fits() const { return perWindow_ > 0; }

    // The `whole` boxes of a row of boxes (those not cut by the right edge),
    // from the column flags `hasWhite` and `hasBlack` (one bit per pixel
    // column, the word after the last one readable): their classes added to
    // `counts` (by BoxClass), the switched-on ones painted with `paint`.
    void Count(const uint64_t* hasWhite, const uint64_t* hasBlack, int64_t whole,
               std::array<uint64_t, 4>& counts, TBoxRowPaint& paint) const;

private:
    // The position of the first set bit at or after `pos`, or `limit` when
    // there is none before it (limit <= the bits in use).
    static int64_t NextFlag(const uint64_t* words, int64_t pos, int64_t limit);

    int64_t fieldBits_;                  // N
    int64_t perWindow_;                  // boxes per window of flags (0: boxes wider than 56)
    uint64_t windowTops_ = 0;            // the top bit of each field of a window
    uint64_t windowUnits_ = 0;           // the low bit of each field
    std::array<uint8_t, 64> boxOfBit_{}; // the field a window bit lies in
};
