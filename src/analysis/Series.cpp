#include "analysis/Series.h"

#include <algorithm>
#include <string>

#include "platform/Errors.h"

namespace {

constexpr double kFloatSumLimit = 16777216.0; // 2^24

// Adds a box weight to a sum as CountBoxes does: rounded to float while the sum
// is below 2^24 (where float steps are still below 1), in double from then on.
void AddWeight(double& sum, float weight) {
    const double exact = sum + static_cast<double>(weight);
    sum = sum < kFloatSumLimit ? static_cast<double>(static_cast<float>(exact)) : exact;
}

double RoundedSum(double a, double b) {
    const double exact = a + b;
    return exact < kFloatSumLimit ? static_cast<double>(static_cast<float>(exact)) : exact;
}

// Bits [a, b) of a word, 0 <= a < b <= 64.
uint64_t BitRange(unsigned a, unsigned b) {
    const uint64_t upper = b == 64 ? ~uint64_t{0} : (uint64_t{1} << b) - 1;
    return upper & ~((uint64_t{1} << a) - 1);
}

// Whether any bit in [a, b) of `row` is set.
bool AnySet(const uint64_t* row, size_t a, size_t b) {
    const size_t first = a / 64;
    const size_t last = (b - 1) / 64;
    const auto lo = static_cast<unsigned>(a % 64);
    const auto hi = static_cast<unsigned>((b - 1) % 64 + 1);
    if (first == last) {
        return (row[first] & BitRange(lo, hi)) != 0;
    }
    if ((row[first] & BitRange(lo, 64)) != 0 || (row[last] & BitRange(0, hi)) != 0) {
        return true;
    }
    for (size_t w = first + 1; w < last; ++w) {
        if (row[w] != 0) {
            return true;
        }
    }
    return false;
}

// Whether every bit in [a, b) of `row` is set.
bool AllSet(const uint64_t* row, size_t a, size_t b) {
    const size_t first = a / 64;
    const size_t last = (b - 1) / 64;
    const auto lo = static_cast<unsigned>(a % 64);
    const auto hi = static_cast<unsigned>((b - 1) % 64 + 1);
    if (first == last) {
        const uint64_t m = BitRange(lo, hi);
        return (row[first] & m) == m;
    }
    const uint64_t mFirst = BitRange(lo, 64);
    const uint64_t mLast = BitRange(0, hi);
    if ((row[first] & mFirst) != mFirst || (row[last] & mLast) != mLast) {
        return false;
    }
    for (size_t w = first + 1; w < last; ++w) {
        if (row[w] != ~uint64_t{0}) {
            return false;
        }
    }
    return true;
}

} // namespace

TBoxSeries::TBoxSeries(const TFastBMP& bmp) : Width_(bmp.Width), Height_(bmp.Height) {
    if (Width_ <= 0 || Height_ <= 0) {
        return;
    }
    WordsPerRow = (static_cast<size_t>(Width_) + 63) / 64;
    White.assign(WordsPerRow * static_cast<size_t>(Height_), 0);
    for (int32_t y = 0; y < Height_; ++y) {
        const uint8_t* px = bmp.Rows[y] + 2;
        uint64_t* out = White.data() + static_cast<size_t>(y) * WordsPerRow;
        for (int32_t x = 0; x < Width_; ++x, px += 3) {
            if (*px == 255) {
                out[static_cast<size_t>(x) / 64] |= uint64_t{1} << (static_cast<unsigned>(x) % 64);
            }
        }
    }
}

BoxSums TBoxSeries::Count(int32_t N) const {
    if (N == 0) {
        throw EDivByZero();
    }
    if (N < 0) {
        throw EInvalidValue("grid size " + std::to_string(N) + " is below 1");
    }
    BoxSums sums;
    // Without pixels every visited box is empty and adds nothing.
    if (Width_ <= 0 || Height_ <= 0) {
        return sums;
    }

    const int64_t W = Width_;
    const int64_t H = Height_;
    const int64_t n = N;
    const int64_t wq = W / n;
    const int64_t hq = H / n;
    const auto wf = static_cast<float>(static_cast<double>(W) / static_cast<double>(n));
    const auto hf = static_cast<float>(static_cast<double>(H) / static_cast<double>(n));
    const double dw = static_cast<double>(wf) - static_cast<double>(wq);
    const double dh = static_cast<double>(hf) - static_cast<double>(hq);
    const float weightInside = 1.0F;
    const auto weightRight = static_cast<float>(dw);
    const auto weightBottom = static_cast<float>(dh);
    const auto weightCorner = static_cast<float>(dw * dh);

    std::vector<uint64_t> anyWhite(WordsPerRow);
    std::vector<uint64_t> allWhite(WordsPerRow);
    for (int64_t y0 = 0; y0 < H; y0 += n) {
        const int64_t y1 = std::min(H, y0 + n);
        const uint64_t* first = White.data() + static_cast<size_t>(y0) * WordsPerRow;
        const uint64_t* any = first;
        const uint64_t* all = first;
        if (y1 - y0 > 1) {
            std::copy(first, first + WordsPerRow, anyWhite.begin());
            std::copy(first, first + WordsPerRow, allWhite.begin());
            for (int64_t y = y0 + 1; y < y1; ++y) {
                const uint64_t* row = White.data() + static_cast<size_t>(y) * WordsPerRow;
                for (size_t w = 0; w < WordsPerRow; ++w) {
                    anyWhite[w] |= row[w];
                    allWhite[w] &= row[w];
                }
            }
            any = anyWhite.data();
            all = allWhite.data();
        }
        const bool outBottom = H < y0 + n;
        for (int64_t x0 = 0; x0 < W; x0 += n) {
            const auto a = static_cast<size_t>(x0);
            const auto b = static_cast<size_t>(std::min(W, x0 + n));
            const bool hasWhite = AnySet(any, a, b);
            const bool hasBlack = !AllSet(all, a, b);
            const bool outRight = W < x0 + n;
            const float weight = outRight ? (outBottom ? weightCorner : weightRight)
                                          : (outBottom ? weightBottom : weightInside);
            if (hasBlack && !hasWhite) {
                AddWeight(sums.Black, weight);
            } else if (hasWhite && !hasBlack) {
                AddWeight(sums.White, weight);
            } else {
                AddWeight(sums.BlackWhite, weight);
            }
        }
    }
    sums.BPlusBW = RoundedSum(sums.Black, sums.BlackWhite);
    return sums;
}

std::vector<BoxSums> CountSeries(const TFastBMP& bmp, const std::vector<int32_t>& sizes) {
    const TBoxSeries series(bmp);
    std::vector<BoxSums> out;
    out.reserve(sizes.size());
    for (const int32_t n : sizes) {
        out.push_back(series.Count(n));
    }
    return out;
}
