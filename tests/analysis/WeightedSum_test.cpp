#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/WeightedSum.h"

namespace {

// Starting totals, each built from a few additions: small, fractional, just
// below a power of two, around 2^24 and past it with a fraction.
const std::vector<std::vector<float>> kStarts = {
    {},
    {0.1f},
    {3.375f, 0.0078125f},
    {8388600.5f},
    {16777215.0f},
    {16777200.0f, 0.75f},
    {16777216.0f, 0.375f},
    {33554430.0f, 0.125f, 0.0009765625f},
};

TEST(WeightedSum, AddOnesEqualsAddingOneAtATime) {
    for (const auto& start : kStarts) {
        for (const uint64_t count : {1ull, 2ull, 9ull, 100000ull, 20000000ull}) {
            WeightedSum fast;
            WeightedSum slow;
            for (const float w : start) {
                fast.Add(w);
                slow.Add(w);
            }
            fast.AddOnes(count);
            for (uint64_t i = 0; i < count; ++i) {
                slow.Add(1.0f);
            }
            EXPECT_EQ(fast.Value(), slow.Value())
                << "start " << (start.empty() ? 0.0 : start[0]) << ", " << count << " ones";
        }
    }
}

TEST(WeightedSum, RoundsTo32BitsBelowTwoTo24Only) {
    WeightedSum s;
    s.Add(8388608.0f); // 2^23: the 32-bit grid is 1 here
    s.Add(0.5f);       // tie: stays on the even value
    EXPECT_EQ(s.Value(), 8388608.0);
    s.Add(8388607.0f);
    s.Add(1.0f);
    EXPECT_EQ(s.Value(), 16777216.0);
    s.Add(1.0f);
    s.Add(0.5f);
    EXPECT_EQ(s.Value(), 16777217.5);
}

// The extended-precision quotient rounded to 32 bits, as the counters have
// always computed it.
float ExtendedQuotient(int64_t a, int64_t b) {
    return static_cast<float>(static_cast<long double>(a) / static_cast<long double>(b));
}

TEST(Quotient32, MatchesTheExtendedPrecisionQuotient) {
    if (std::numeric_limits<long double>::digits < 64) {
        GTEST_SKIP() << "no extended precision to compare with";
    }
    std::mt19937_64 rng(12345);
    std::uniform_int_distribution<int64_t> side(0, 2147483647);
    std::uniform_int_distribution<int64_t> grid(1, 2147483647);
    for (int i = 0; i < 200000; ++i) {
        const int64_t a = side(rng) >> (i % 31);
        const int64_t b = std::max<int64_t>(1, grid(rng) >> (i % 29));
        ASSERT_EQ(Quotient32(a, b), ExtendedQuotient(a, b)) << a << " / " << b;
    }

    // Quotients within 2^-55 of a point halfway between two floats: the
    // double quotient lands exactly on that point, and rounding it again to
    // 32 bits would go the wrong way half the time. a * 2^25 - M * b = +-1, M odd.
    int landedOnHalfway = 0;
    for (int64_t b = 2147483647; b > 2147483647 - 400; b -= 2) {
        for (const int64_t sign : {1, -1}) {
            // M = -sign / b modulo 2^25, by Newton's iteration for the inverse.
            uint64_t inverse = static_cast<uint64_t>(b);
            for (int k = 0; k < 5; ++k) {
                inverse *= 2 - static_cast<uint64_t>(b) * inverse;
            }
            const uint64_t m = (static_cast<uint64_t>(-sign) * inverse) & ((1u << 25) - 1);
            if (m < (1u << 24)) {
                continue; // halfway points in [0.5, 1) are M / 2^25 with M of 25 bits
            }
            const auto product = static_cast<int64_t>(m) * b + sign;
            ASSERT_EQ(product % (int64_t{1} << 25), 0);
            const int64_t a = product >> 25;
            const double d = static_cast<double>(a) / static_cast<double>(b);
            if (d == static_cast<double>(m) / 33554432.0) {
                ++landedOnHalfway;
            }
            ASSERT_EQ(Quotient32(a, b), ExtendedQuotient(a, b)) << a << " / " << b;
        }
    }
    EXPECT_GT(landedOnHalfway, 0);
}

} // namespace
