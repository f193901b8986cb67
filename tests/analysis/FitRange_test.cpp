// The automatic fit range on constructed series, and the line fit it and the
// local map use against FitDimension.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/FitSelection.h"
#include "analysis/DimensionFit.h"

namespace {

// Counts c(N) = N^-slope, with each size's factor multiplied in.
std::vector<FitPoint> Series(const std::vector<int32_t>& sizes, const std::vector<double>& slopes,
                             const std::vector<double>& factors = {}) {
    std::vector<FitPoint> out;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const double f = i < factors.size() ? factors[i] : 1.0;
        out.push_back({sizes[i], 1e6 * std::pow(sizes[i], -slopes[i]) * f});
    }
    return out;
}

// The factor that holds N^-1.5 at its value at 32 for the larger sizes.
const double Flat = std::pow(32, -1.5);

struct RangeCase {
    const char* name;
    std::vector<FitPoint> points;
    FitRange want;
};

TEST(FitRange, TheStraightestRunWinsThenTheLongerThenTheFirst) {
    const std::vector<int32_t> sizes{2, 4, 8, 16, 32, 64, 128, 256};
    const std::vector<RangeCase> cases{
        // Straight up to 32, flat after it: [2, 32] fits exactly.
        {"a straight start, then flat",
         Series(sizes, {1.5, 1.5, 1.5, 1.5, 1.5, 0, 0, 0},
                {1, 1, 1, 1, 1, Flat, Flat, Flat}),
         {2, 32}},
        // Every size on one line: all of them (the longest of the ties).
        {"one line", Series(sizes, std::vector<double>(8, 1.7)), {2, 256}},
        // Two exact lines of four sizes each, a bend between: both score 1,
        // the same length: the smaller first size wins.
        {"two lines of four",
         Series(sizes, {1, 1, 1, 1, 2, 2, 2, 2}, {1, 1, 1, 1, 8, 8, 8, 8}),
         {2, 16}},
        // Noise that rounds away (below 0.0005 of adjusted R^2) ties the
        // longer run with its straight part: the longer one wins.
        {"noise below the rounding",
         Series(sizes, std::vector<double>(8, 1.2), {1, 1, 1, 1, 1, 1, 1, 1.0015}),
         {2, 256}},
        // Fewer than four sizes: all of them.
        {"three sizes", Series({3, 9, 27}, {1, 2, 0.5}), {3, 27}},
        {"no size", {}, {0, 0}},
    };
    for (const RangeCase& c : cases) {
        const FitRange got = AutoFitRange(c.points);
        EXPECT_EQ(got.first, c.want.first) << c.name;
        EXPECT_EQ(got.last, c.want.last) << c.name;
    }
}

TEST(FitRange, ABentLastSizeIsLeftOut) {
    // Seven sizes on a line except the last, bent enough to lower the adjusted
    // R^2 of every run that reaches it: the first six.
    const std::vector<int32_t> sizes{2, 3, 4, 6, 8, 11, 16};
    std::vector<FitPoint> points = Series(sizes, std::vector<double>(7, 1.3));
    points.back().count *= 1.5;
    const FitRange got = AutoFitRange(points);
    EXPECT_EQ(got.first, 2);
    EXPECT_EQ(got.last, 11);
    // The order the points come in does not matter.
    std::reverse(points.begin(), points.end());
    EXPECT_EQ(AutoFitRange(points).last, 11);
}

TEST(FitRange, AppliedToASelectionItKeepsTheRangeAndNotesTooFewSizes) {
    const std::vector<int32_t> sizes{2, 4, 8, 16, 32, 600};
    // 600 exceeds the picture; 32 has no count: three usable sizes remain.
    const std::vector<double> counts{1000, 250, 62.5, 15.625, 0, 1};
    FitSelection s = SelectFitSizes(sizes, 500, 400, {});
    ApplyAutoFitRange(s, sizes, {1000, 250, 62.5, 0, 0, 1});
    EXPECT_EQ(s.rangeFirst, 2);
    EXPECT_EQ(s.rangeLast, 8);
    EXPECT_EQ(s.inFit, (std::vector<bool>{true, true, true, false, false, false}));
    const std::vector<std::string> notes = FitSelectionNotes(s, "'x.bmp'", "--fit-sizes");
    ASSERT_EQ(notes.size(), 2U);
    EXPECT_EQ(notes[1], "'x.bmp': only 3 sizes with a non-zero count, fewer than the 4 an "
                        "automatic fit range chooses among; the fit takes all of them");

    FitSelection t = SelectFitSizes(sizes, 500, 400, {});
    ApplyAutoFitRange(t, sizes, counts);
    EXPECT_EQ(t.rangeFirst, 2);
    EXPECT_EQ(t.rangeLast, 16);
    EXPECT_EQ(t.rangeUsable, 4U);
    EXPECT_EQ(FitSelectionNotes(t, "'x.bmp'", "--fit-sizes").size(), 1U);
}

TEST(FitRange, TheLineFitIsFitDimensionsSlopeAndR2ToTheBit) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> count(1, 1e7);
    for (int round = 0; round < 50; ++round) {
        std::vector<FitPoint> points;
        for (int32_t n = 2; n < 2 + 2 + round % 12; ++n) {
            points.push_back({n * 3 - 1, count(rng)});
        }
        const auto fit = FitDimension(points);
        ASSERT_TRUE(fit.has_value());
        const SlopeFit line = FitSlope(points.data(), points.size());
        EXPECT_EQ(line.slope, fit->value) << round;
        EXPECT_EQ(line.r2, fit->r2) << round;
    }
}

} // namespace
