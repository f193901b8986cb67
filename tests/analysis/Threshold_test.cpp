#include "analysis/Threshold.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "analysis/SizeSeries.h"
#include "bitmap/BitPlane.h"

namespace {

// Otsu by the book: the between-class variance of every level from the
// histogram afresh, in long double; the lowest level of the best, moved to the
// middle of the levels after it that split the pixels the same way.
int BruteOtsu(const LuminanceHistogram& h) {
    int occupied = 0;
    for (const uint64_t c : h) {
        occupied += c != 0 ? 1 : 0;
    }
    if (occupied < 2) {
        return 128;
    }
    std::vector<long double> var(256, -1);
    for (int v = 1; v <= 255; ++v) {
        long double n0 = 0, s0 = 0, n1 = 0, s1 = 0;
        for (int i = 0; i < 256; ++i) {
            (i < v ? n0 : n1) += static_cast<long double>(h[static_cast<size_t>(i)]);
            (i < v ? s0 : s1) += static_cast<long double>(i) * h[static_cast<size_t>(i)];
        }
        if (n0 > 0 && n1 > 0) {
            const long double d = s0 / n0 - s1 / n1;
            var[static_cast<size_t>(v)] = n0 * n1 * d * d;
        }
    }
    int best = 1;
    for (int v = 1; v <= 255; ++v) {
        // Equal within rounding counts as equal only for the same split, handled below.
        if (var[static_cast<size_t>(v)] > var[static_cast<size_t>(best)] * (1 + 1e-12L)) {
            best = v;
        }
    }
    int last = best;
    while (last < 255 && h[static_cast<size_t>(last)] == 0) {
        ++last;
    }
    return best + (last - best) / 2;
}

TEST(Otsu, TwoValuedPicturesGetTheMiddleOfTheGap) {
    LuminanceHistogram h{};
    h[0] = 10;
    h[255] = 3;
    EXPECT_EQ(OtsuLevel(h), 128);
    h = {};
    h[40] = 5;
    h[60] = 500;
    EXPECT_EQ(OtsuLevel(h), 50);
    h = {};
    h[254] = 1;
    h[255] = 1;
    EXPECT_EQ(OtsuLevel(h), 255);
    h = {};
    h[0] = 1;
    h[1] = 1;
    EXPECT_EQ(OtsuLevel(h), 1);
    h = {};
    EXPECT_EQ(OtsuLevel(h), 128);
    h[77] = 9;
    EXPECT_EQ(OtsuLevel(h), 128);
}

TEST(Otsu, MatchesTheBookOnRandomHistograms) {
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
        LuminanceHistogram h{};
        // Two noisy peaks, like a compressed black-and-white scan.
        const int a = static_cast<int>(rng() % 128);
        const int b = 128 + static_cast<int>(rng() % 128);
        const int spread = 1 + static_cast<int>(rng() % 40);
        const int pixels = 10 + static_cast<int>(rng() % 5000);
        std::normal_distribution<double> pa(a, spread);
        std::normal_distribution<double> pb(b, spread);
        for (int p = 0; p < pixels; ++p) {
            const double v = (rng() % 3 == 0) ? pa(rng) : pb(rng);
            ++h[static_cast<size_t>(std::clamp(static_cast<int>(v), 0, 255))];
        }
        EXPECT_EQ(OtsuLevel(h), BruteOtsu(h)) << "case " << i;
    }
}

TEST(ColourCounter, CountsDistinctColoursExactly) {
    std::mt19937 rng(2);
    for (const int palette : {1, 2, 3, 17, 5000}) {
        std::vector<uint8_t> px;
        std::set<uint32_t> want;
        std::vector<uint32_t> colours;
        for (int i = 0; i < palette; ++i) {
            colours.push_back(rng() & 0xFFFFFFU);
        }
        for (int i = 0; i < 20000; ++i) {
            const uint32_t c = colours[rng() % colours.size()];
            px.push_back(static_cast<uint8_t>(c));
            px.push_back(static_cast<uint8_t>(c >> 8));
            px.push_back(static_cast<uint8_t>(c >> 16));
            want.insert(c);
        }
        ColourCounter counter;
        // In uneven pieces, as rows arrive.
        for (size_t at = 0; at < px.size() / 3;) {
            const size_t n = std::min<size_t>(1 + rng() % 700, px.size() / 3 - at);
            counter.Add(px.data() + 3 * at, n);
            at += n;
        }
        EXPECT_EQ(counter.Count(), want.size()) << palette;
    }
}

TEST(HistogramSink, TakesLuminanceOfEveryRow) {
    HistogramSink sink;
    sink.Begin(2, 2);
    const uint8_t rows[] = {0, 0, 255, 255, 255, 255, 9, 9, // row 0 + filler
                            0, 0, 255, 10,  20,  30,  9, 9};
    sink.Rows(0, 2, rows, 8);
    EXPECT_EQ(sink.Histogram()[Luminance(0, 0, 255)], 2U);
    EXPECT_EQ(sink.Histogram()[255], 1U);
    EXPECT_EQ(sink.Histogram()[Luminance(10, 20, 30)], 1U);
    EXPECT_EQ(sink.Colours(), 3U);
}

TEST(DefaultSizeSeries, RoundedPowersOfRootTwoUpToAQuarterOfTheShorterSide) {
    for (const auto& [w, h] : {std::pair{4096, 5000}, {243, 243}, {8, 100}, {7, 7}, {1000, 33}}) {
        std::vector<int32_t> want;
        const int32_t limit = std::min(w, h) / 4;
        for (int k = 0;; ++k) {
            const auto n = static_cast<int32_t>(std::lround(2 * std::pow(2.0, k / 2.0)));
            if (n > limit) {
                break;
            }
            if (want.empty() || want.back() != n) {
                want.push_back(n);
            }
        }
        EXPECT_EQ(DefaultSizeSeries(w, h), want) << w << "x" << h;
    }
    const std::vector<int32_t> head{2, 3, 4, 6, 8, 11, 16, 23, 32, 45, 64};
    const std::vector<int32_t> s = DefaultSizeSeries(256, 300);
    EXPECT_EQ(s, head);
    EXPECT_TRUE(DefaultSizeSeries(7, 100).empty());
    EXPECT_EQ(DefaultSizeSeries(1 << 30, 1 << 30).back(), 1 << 28);
}

} // namespace
