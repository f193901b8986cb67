#include "analysis/SizeSeries.h"

#include <algorithm>
#include <cmath>

namespace {

// round(2^(e / 2)) for e >= 2: for odd e the nearest integer to sqrt(2^e),
// which is never a half (2^e is no square of a half-integer).
int64_t RoundPowerOfRoot2(int e) {
    if (e % 2 == 0) {
        return int64_t{1} << (e / 2);
    }
    const uint64_t target = uint64_t{1} << e; // n^2 near target
    auto n = static_cast<uint64_t>(std::sqrt(static_cast<double>(target)));
    while (n * n > target) {
        --n;
    }
    while ((n + 1) * (n + 1) <= target) {
        ++n;
    }
    // n <= sqrt(target) < n + 1: round up when target > (n + 1/2)^2 = n^2 + n + 1/4.
    return static_cast<int64_t>(target > n * n + n ? n + 1 : n);
}

} // namespace

std::vector<int32_t> DefaultSizeSeries(int32_t width, int32_t height) {
    std::vector<int32_t> out;
    const int64_t limit = std::min<int64_t>(width, height) / 4;
    // N_k = 2 * 2^(k / 2) = 2^((k + 2) / 2).
    for (int k = 0; k + 2 < 60; ++k) {
        const int64_t n = RoundPowerOfRoot2(k + 2);
        if (n > limit) {
            break;
        }
        if (out.empty() || out.back() != n) {
            out.push_back(static_cast<int32_t>(n));
        }
    }
    return out;
}
