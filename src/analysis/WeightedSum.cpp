#include "analysis/WeightedSum.h"

#include <cmath>
#include <limits>

void WeightedSum::AddOnes(uint64_t count) {
    while (count > 0) {
        if (!(value_ >= 1.0)) {
            // Below 1 (or negative, which only absurdly wide pictures can
            // produce) take single steps until the total is at least 1.
            Add(1.0f);
            --count;
            continue;
        }
        // value_ lies in [2^(e-1), 2^e); there both precisions have a grid of
        // at most 1, so value_ + j is exact for every j while it stays below 2^e.
        int e = 0;
        std::frexp(value_, &e);
        const double nextPower = std::ldexp(1.0, e);
        const auto steps = static_cast<uint64_t>(std::ceil(nextPower - value_)); // exact difference
        if (steps > count) {
            value_ += static_cast<double>(count);
            return;
        }
        value_ += static_cast<double>(steps - 1);
        Add(1.0f); // the one addition that crosses 2^e and may round
        count -= steps;
    }
}

float Quotient32(int64_t numerator, int64_t denominator) {
    const auto a = static_cast<double>(numerator);
    const auto b = static_cast<double>(denominator);
    const double d = a / b; // correctly rounded to 53 bits
    const auto f = static_cast<float>(d);
    if (static_cast<double>(f) == d) {
        return f;
    }
    // Rounding d again to 24 bits gives the correctly rounded quotient unless d
    // fell exactly halfway between two floats while a / b itself is not there.
    const float other = static_cast<double>(f) < d
                            ? std::nextafter(f, std::numeric_limits<float>::infinity())
                            : std::nextafter(f, -std::numeric_limits<float>::infinity());
    const double halfway = (static_cast<double>(f) + static_cast<double>(other)) / 2;
    if (d != halfway) {
        return f;
    }
    const double residual = std::fma(d, b, -a); // d * b - a, exact
    if (residual == 0) {
        return f; // a true tie: f is the even one
    }
    const float below = f < other ? f : other;
    const float above = f < other ? other : f;
    return residual > 0 ? below : above;
}
