// The running total behind each box counter.
//
// The counters add box weights as 32-bit floats: every addition is rounded to
// 32 bits, in box order, so that the totals are those of 32-bit arithmetic
// (26444.7832 rather than the exact 26444.8887 for an all-white 598 x 398
// picture at N = 3). A 32-bit total cannot grow past
// 16,777,216 by adding 1, though, so once a total reaches 2^24 it carries on
// in double precision without that rounding. Below 2^24 the results are
// exactly the 32-bit ones.
#pragma once

#include <cstdint>

class WeightedSum {
public:
    static constexpr double kWideFrom = 16777216.0; // 2^24

    // Adds one box weight.
    void Add(float weight) {
        const double sum = value_ + static_cast<double>(weight);
        value_ = value_ < kWideFrom ? static_cast<double>(static_cast<float>(sum)) : sum;
    }

    // Same result as calling Add(1.0f) `count` times, in a few steps: adding 1
    // is exact until the total crosses a power of two, so only the additions
    // that cross one need rounding.
    void AddOnes(uint64_t count);

    double Value() const { return value_; }

    // Two totals added under the same rule (the "B + BW" counter): rounded to
    // 32 bits while the sum is below 2^24.
    static double Plus(double a, double b) {
        const double sum = a + b;
        return sum < kWideFrom ? static_cast<double>(static_cast<float>(sum)) : sum;
    }

private:
    double value_ = 0;
};

// W / N rounded once to the nearest 32-bit float (ties to even), for
// 0 <= numerator and 1 <= denominator < 2^53.
float Quotient32(int64_t numerator, int64_t denominator);
