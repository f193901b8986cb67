// The sizes typed for "Count all sizes" (GoogleTest, no display).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Error.h"
#include "ui/CountSeries.h"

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
