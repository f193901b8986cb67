// The sizes typed for "Count all sizes" (GoogleTest, no display).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Error.h"
#include "ui/AutoRange.h"
#include "ui/CountSeries.h"

#include <cmath>

namespace {

std::vector<int32_t> Range(int32_t from, int32_t to, int32_t step = 1) {
    std::vector<int32_t> sizes;
    for (int32_t n = from; n <= to; n += step) {
        sizes.push_back(n);
    }
    return sizes;
}

TEST(SeriesSizes, ListsAndRanges) {
    const struct {
        const char* text;
        std::vector<int32_t> sizes;
    } cases[] = {
        {"", Range(2, 100)},
        {"  ", Range(2, 100)},
        {"20", {20}},
        {"3, 9, 27", {3, 9, 27}},
        {" 2-8 ", Range(2, 8)},
        {"27,3,9,3", {3, 9, 27}},
        {"2-10:4", {2, 6, 10}},
        {"1-5,4-6", Range(1, 6)},
        {"2147483647", {2147483647}},
        {"2147483640-2147483647:7", {2147483640, 2147483647}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseSeriesSizes(c.text), c.sizes) << "'" << c.text << "'";
    }
}

TEST(SeriesSizes, RefusedWithTheTextAndTheReason) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"abc", "malformed size list item 'abc'"},
        {"3 9 27", "malformed size list item '3 9 27'"},
        {"0", "below 1"},
        {"-5", "malformed size list item '-5'"},
        {"2147483648", "at most 2147483647"},
        {"10-2", "runs backwards"},
        {"2-x", "malformed size list item '2-x'"},
        {"2-10:0", "below 1"},
        {"3:2", "a step needs a range"},
        {"1-200000", "more than 100000 sizes"},
        {"1-60000,60001-120000", "more than 100000 sizes"},
    };
    for (const auto& c : cases) {
        try {
            ParseSeriesSizes(c.text);
            ADD_FAILURE() << "'" << c.text << "' was taken";
        } catch (const QuimbrelError& e) {
            const std::string message = e.what();
            EXPECT_EQ(e.Kind(), ErrorKind::Value);
            EXPECT_EQ(message.rfind("'" + std::string(c.text) + "'", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
}

TEST(SeriesSizes, ASizeCountedAgainReplacesItsRow) {
    TCountSeries series;
    series.Record(30, {1, 2, 3, 4});
    series.Record(10, {5, 6, 7, 8});
    series.Record(30, {1, 2, 3, 9});
    ASSERT_EQ(series.Rows().size(), 2u);
    EXPECT_EQ(series.Rows()[0].size, 10);
    EXPECT_EQ(series.Rows()[1].sums.BPlusBW, 9);
    EXPECT_EQ(SetCount(series.Rows()[1].sums, SeriesSet::WhitePlusBW), 2 + 3);
    series.SetCurrent(30);
    series.Clear();
    EXPECT_TRUE(series.Rows().empty());
    EXPECT_FALSE(series.Current().has_value());
}

} // namespace

namespace {

// A series whose B + BW count is `count(size)` for each size, on a picture
// of 1000 x 1000 pixels.
template <class Count> TCountSeries MadeSeries(const std::vector<int32_t>& sizes, Count count) {
    TCountSeries series;
    series.SetPictureSize(1000, 1000);
    for (const int32_t n : sizes) {
        BoxSums sums;
        sums.BPlusBW = count(n);
        series.Record(n, sums);
    }
    return series;
}

std::vector<int32_t> Ticked(const TCountSeries& series, const std::vector<bool>& ticks) {
    std::vector<int32_t> sizes;
    for (size_t i = 0; i < ticks.size(); ++i) {
        if (ticks[i]) {
            sizes.push_back(series.Rows()[i].size);
        }
    }
    return sizes;
}

} // namespace

TEST(AutoRange, TheStraightestRunOfAtLeastFourSizes) {
    const auto power = [](int32_t n) { return 1e6 * std::pow(n, -1.5); };
    // An exact power law over 2..5, then counts that bend away.
    const TCountSeries bent = MadeSeries({2, 3, 4, 5, 8, 16, 32}, [&](int32_t n) {
        return n <= 5 ? power(n) : power(n) * (1 + 0.3 * n);
    });
    const auto ticks = AutoRangeTicks(bent, SeriesSet::BlackPlusBW);
    ASSERT_TRUE(ticks.has_value());
    EXPECT_EQ(Ticked(bent, *ticks), (std::vector<int32_t>{2, 3, 4, 5}));

    // Equally straight everywhere: the run with more sizes wins.
    const TCountSeries straight = MadeSeries({2, 3, 4, 5, 6, 7}, power);
    EXPECT_EQ(Ticked(straight, *AutoRangeTicks(straight, SeriesSet::BlackPlusBW)),
              (std::vector<int32_t>{2, 3, 4, 5, 6, 7}));

    // An empty count is no point of the fit and no break in the run: the one
    // power law on both sides of it is taken whole, the empty row unticked.
    const TCountSeries split = MadeSeries({2, 3, 4, 5, 6, 7, 8, 9, 10},
                                          [&](int32_t n) { return n == 6 ? 0.0 : power(n); });
    EXPECT_EQ(Ticked(split, *AutoRangeTicks(split, SeriesSet::BlackPlusBW)),
              (std::vector<int32_t>{2, 3, 4, 5, 7, 8, 9, 10}));

    // Two power laws of different slopes: the longer exact one wins, on either
    // side of where they meet.
    const TCountSeries knee = MadeSeries({2, 3, 4, 5, 6, 8, 11, 16, 23, 32}, [&](int32_t n) {
        return n <= 5 ? 1e6 * std::pow(n, -1.9) : 1e6 * std::pow(5, 0.6) * std::pow(n, -2.5);
    });
    EXPECT_EQ(Ticked(knee, *AutoRangeTicks(knee, SeriesSet::BlackPlusBW)),
              (std::vector<int32_t>{5, 6, 8, 11, 16, 23, 32}));

    // Sizes beyond the picture are no part of a run; three sizes are too few.
    const TCountSeries beyond = MadeSeries({100, 200, 400, 2000}, power);
    EXPECT_FALSE(AutoRangeTicks(beyond, SeriesSet::BlackPlusBW).has_value());
    EXPECT_FALSE(beyond.Rows().back().inFit);
    EXPECT_NE(beyond.Rows().back().leftOut.find("2000 exceeds"), std::string::npos);
}

TEST(AutoRange, AdjustedR2) {
    EXPECT_DOUBLE_EQ(AdjustedR2(1.0, 4), 1.0);
    EXPECT_DOUBLE_EQ(AdjustedR2(0.9, 4), 1 - 0.1 * 3 / 2);
}
