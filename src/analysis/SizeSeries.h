// The grid sizes counted when none are given.
#pragma once

#include <cstdint>
#include <vector>

// N_k = round(2 * 2^(k / 2)) for k = 0, 1, 2, ... while N_k <= floor(min(W, H) / 4),
// duplicates left out: 2, 3, 4, 6, 8, 11, 16, 23, 32, 45, 64, ... Empty when
// min(W, H) < 8. Worked out in integers (N_k for even k is 2^(k/2 + 1), for odd
// k the nearest integer to 2^((k + 3) / 2) / sqrt(2)), so no rounding of the
// platform's pow decides a size.
std::vector<int32_t> DefaultSizeSeries(int32_t width, int32_t height);
