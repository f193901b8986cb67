#include "analysis/Series.h"

#include <algorithm>
#include <bit>
#include <string>

#include "analysis/WeightedSum.h"
#include "platform/Error.h"

namespace {

constexpr uint64_t kAllBits = ~uint64_t{0};

// Bits [a, b) of a word, 0 <= a < b <= 64.
uint64_t BitRange(unsigned a, unsigned b) {
    const uint64_t upper = b == 64 ? kAllBits : (uint64_t{1} << b) - 1;
    return upper & ~((uint64_t{1} << a) - 1);
}

// The 64 bits of `row` from bit a on. Every row is followed by one readable
// word (the next row's first, or the padding word at the end of each table);
// what comes from it lies past the row's last pixel and is masked off by the
// caller. Without a branch: the double shift is 0 when a is a multiple of 64.
uint64_t Window(const uint64_t* row, size_t a) {
    const size_t w = a / 64;
    const auto s = static_cast<unsigned>(a % 64);
    return (row[w] >> s) | ((row[w + 1] << 1) << (63 - s));
}

// Whether any bit in [a, b) of `row` is set / every bit is set; b - a > 64.
bool AnySet(const uint64_t* row, size_t a, size_t b) {
    const size_t first = a / 64;
    const size_t last = (b - 1) / 64;
    const auto lo = static_cast<unsigned>(a % 64);
    const auto hi = static_cast<unsigned>((b - 1) % 64 + 1);
    if ((row[first] & BitRange(lo, 64)) != 0 || (row[last] & BitRange(0, hi)) != 0) {
        return true;
    }
    return std::any_of(row + first + 1, row + last, [](uint64_t w) { return w != 0; });
}

bool AllSet(const uint64_t* row, size_t a, size_t b) {
    const size_t first = a / 64;
    const size_t last = (b - 1) / 64;
    const uint64_t mFirst = BitRange(static_cast<unsigned>(a % 64), 64);
    const uint64_t mLast = BitRange(0, static_cast<unsigned>((b - 1) % 64 + 1));
    if ((row[first] & mFirst) != mFirst || (row[last] & mLast) != mLast) {
        return false;
    }
    return std::all_of(row + first + 1, row + last, [](uint64_t w) { return w == kAllBits; });
}

enum BoxClass { kBlack = 0, kWhite = 1, kBlackWhite = 2 };

// The class of the box covering columns [a, b) of a row of boxes whose pixel
// rows have the OR `any` and the AND `all`.
BoxClass Classify(const uint64_t* any, const uint64_t* all, size_t a, size_t b) {
    bool hasWhite = false;
    bool allWhite = false;
    if (b - a <= 64) {
        const uint64_t m = b - a == 64 ? kAllBits : (uint64_t{1} << (b - a)) - 1;
        hasWhite = (Window(any, a) & m) != 0;
        allWhite = (Window(all, a) & m) == m;
    } else {
        hasWhite = AnySet(any, a, b);
        allWhite = hasWhite && AllSet(all, a, b);
    }
    return !hasWhite ? kBlack : (allWhite ? kWhite : kBlackWhite);
}

} // namespace

TBoxSeries::TBoxSeries(const TFastBMP& bmp) : Width_(bmp.Width), Height_(bmp.Height) {
    if (Width_ <= 0 || Height_ <= 0) {
        return;
    }
    WordsPerRow = (static_cast<size_t>(Width_) + 63) / 64;
    White.assign(WordsPerRow * static_cast<size_t>(Height_) + 1, 0);
    for (int32_t y = 0; y < Height_; ++y) {
        const uint8_t* px = bmp.Rows[y] + 2;
        uint64_t* out = White.data() + static_cast<size_t>(y) * WordsPerRow;
        int32_t x0 = 0;
        // Whole words first, eight pixels to a byte, so the compiler keeps the
        // shifts constant.
        for (; x0 + 64 <= Width_; x0 += 64) {
            uint64_t word = 0;
            for (unsigned byte = 0; byte < 8; ++byte, px += 24) {
                const unsigned bits = (px[0] == 255 ? 1U : 0U) | (px[3] == 255 ? 2U : 0U) |
                                      (px[6] == 255 ? 4U : 0U) | (px[9] == 255 ? 8U : 0U) |
                                      (px[12] == 255 ? 16U : 0U) | (px[15] == 255 ? 32U : 0U) |
                                      (px[18] == 255 ? 64U : 0U) | (px[21] == 255 ? 128U : 0U);
                word |= static_cast<uint64_t>(bits) << (8 * byte);
            }
            *out++ = word;
        }
        if (x0 < Width_) {
            uint64_t word = 0;
            for (int32_t x = x0; x < Width_; ++x, px += 3) {
                word |= static_cast<uint64_t>(*px == 255) << (x - x0);
            }
            *out = word;
        }
    }
}

void TBoxSeries::GrowSpans(unsigned level) const {
    while (Spans.size() < level) {
        const size_t k = Spans.size() + 1;
        const size_t half = size_t{1} << (k - 1);
        const size_t rows = static_cast<size_t>(Height_) + 1 - 2 * half;
        const uint64_t* prevAny = k == 1 ? White.data() : Spans[k - 2].any.data();
        const uint64_t* prevAll = k == 1 ? White.data() : Spans[k - 2].all.data();
        RowSpan span;
        span.any.resize(rows * WordsPerRow + 1);
        span.all.resize(rows * WordsPerRow + 1);
        for (size_t i = 0; i < rows * WordsPerRow; ++i) {
            span.any[i] = prevAny[i] | prevAny[i + half * WordsPerRow];
            span.all[i] = prevAll[i] & prevAll[i + half * WordsPerRow];
        }
        Spans.push_back(std::move(span));
    }
}

BoxSums TBoxSeries::Count(int32_t N) const {
    if (N == 0) {
        throw QuimbrelError(ErrorKind::Value, "Division by zero");
    }
    if (N < 0) {
        throw QuimbrelError(ErrorKind::Value,
                            "Grid size " + std::to_string(N) + " is not valid: it must be at least 1");
    }
    // Without pixels every visited box is empty and adds nothing.
    if (Width_ <= 0 || Height_ <= 0) {
        return BoxSums{};
    }

    const int64_t W = Width_;
    const int64_t H = Height_;
    const int64_t n = N;
    const int64_t wq = W / n;
    const int64_t hq = H / n;
    const double dw = static_cast<double>(Quotient32(W, n)) - static_cast<double>(wq);
    const double dh = static_cast<double>(Quotient32(H, n)) - static_cast<double>(hq);
    const auto weightRight = static_cast<float>(dw);
    const auto weightBottom = static_cast<float>(dh);
    const auto weightCorner = static_cast<float>(dw * dh);

    // Boxes inside the picture (weight 1) are counted per class and added in
    // bulk (WeightedSum::AddOnes), boxes cut by an edge one by one. Each sum
    // still gets its additions in the walk's order: a row's inner boxes, then
    // its right-hand box; the bottom row's boxes in turn.
    const bool rightEdge = W % n != 0;
    const int64_t innerColumns = wq;
    const int64_t tallest = std::min(n, H);
    GrowSpans(static_cast<unsigned>(std::bit_width(static_cast<uint64_t>(tallest)) - 1));
    std::vector<uint64_t> anyScratch(WordsPerRow + 1);
    std::vector<uint64_t> allScratch(WordsPerRow + 1);
    WeightedSum classSum[3];

    for (int64_t y0 = 0; y0 < H; y0 += n) {
        const int64_t rows = std::min(H, y0 + n) - y0;
        const auto level = static_cast<unsigned>(std::bit_width(static_cast<uint64_t>(rows)) - 1);
        const uint64_t* any = White.data() + static_cast<size_t>(y0) * WordsPerRow;
        const uint64_t* all = any;
        if (level > 0) {
            // Two spans of 2^level rows cover the box rows [y0, y0 + rows).
            const RowSpan& span = Spans[level - 1];
            const size_t a = static_cast<size_t>(y0) * WordsPerRow;
            const size_t b = static_cast<size_t>(y0 + rows - (int64_t{1} << level)) * WordsPerRow;
            for (size_t w = 0; w < WordsPerRow; ++w) {
                anyScratch[w] = span.any[a + w] | span.any[b + w];
                allScratch[w] = span.all[a + w] & span.all[b + w];
            }
            any = anyScratch.data();
            all = allScratch.data();
        }
        const bool outBottom = H < y0 + n;
        if (!outBottom) {
            int64_t inner[3] = {0, 0, 0};
            if (n == 1) {
                // Every pixel is a box of its own: the white ones are the set bits.
                int64_t white = 0;
                for (size_t w = 0; w < WordsPerRow; ++w) {
                    white += std::popcount(any[w]);
                }
                inner[kWhite] = white;
                inner[kBlack] = W - white;
            } else if (n <= 64) {
                // Boxes with some white pixel and boxes with only white ones;
                // the rest are black, and the difference is BlackWhite.
                const uint64_t m = n == 64 ? kAllBits : (uint64_t{1} << n) - 1;
                int64_t someWhite = 0;
                int64_t onlyWhite = 0;
                for (int64_t c = 0; c < innerColumns; ++c) {
                    const auto a = static_cast<size_t>(c * n);
                    someWhite += (Window(any, a) & m) != 0 ? 1 : 0;
                    onlyWhite += (Window(all, a) & m) == m ? 1 : 0;
                }
                inner[kBlack] = innerColumns - someWhite;
                inner[kWhite] = onlyWhite;
                inner[kBlackWhite] = someWhite - onlyWhite;
            } else {
                for (int64_t c = 0; c < innerColumns; ++c) {
                    const auto a = static_cast<size_t>(c * n);
                    ++inner[Classify(any, all, a, a + static_cast<size_t>(n))];
                }
            }
            for (int k = 0; k < 3; ++k) {
                classSum[k].AddOnes(static_cast<uint64_t>(inner[k]));
            }
        } else {
            for (int64_t c = 0; c < innerColumns; ++c) {
                const auto a = static_cast<size_t>(c * n);
                classSum[Classify(any, all, a, a + static_cast<size_t>(n))].Add(weightBottom);
            }
        }
        if (rightEdge) {
            const auto a = static_cast<size_t>(innerColumns * n);
            classSum[Classify(any, all, a, static_cast<size_t>(W))].Add(outBottom ? weightCorner
                                                                                  : weightRight);
        }
    }
    BoxSums sums;
    sums.Black = classSum[kBlack].Value();
    sums.White = classSum[kWhite].Value();
    sums.BlackWhite = classSum[kBlackWhite].Value();
    sums.BPlusBW = WeightedSum::Plus(sums.Black, sums.BlackWhite);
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
