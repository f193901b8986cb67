// The research options of the count layer: their parsers and checks, the
// boundary set, exact counts and the automatic range through CountPlane and
// the formatters, and the local map's request.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "count/CountFormat.h"
#include "count/CountRequest.h"
#include "count/CountRun.h"
#include "count/LocalMapRun.h"
#include "platform/Error.h"

namespace {

// Usage errors and their messages, one row each.
struct Refusal {
    const char* name;
    // Several calls capture requests of the test by reference, so a row must be run while those
    // locals still live.
    std::function<void()> call;
    const char* message;
};

// Runs the row's call and wants a QuimbrelError of kind Usage whose text is the row's message,
// character for character. A call that returns is recorded with ADD_FAILURE, which does not stop
// the test, so the rows after it still run. An exception of another type is not caught here.
void ExpectUsage(const Refusal& row) {
    try {
        row.call();
        ADD_FAILURE() << row.name << ": no error";
    } catch (const QuimbrelError& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Usage) << row.name;
        EXPECT_EQ(std::string(e.what()), row.message) << row.name;
    }
}

// The picture depends on the seed and on the order of the loops: one draw a pixel, row by row. A
// draw divisible by 5 gives black, so about four pixels in five are white.
BitPlane RandomPlane(int32_t w, int32_t h, uint32_t seed) {
    BitPlane plane;
    plane.Resize(w, h);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            plane.SetWhite(x, y, random() % 5 != 0);
        }
    }
    return plane;
}

// Starts from a fresh result on each call, so nothing of an earlier count can leak into a
// comparison. The null stands where other callers hand over a thread pool.
CountResult Counted(const BitPlane& plane, const CountRequest& request) {
    CountResult result;
    CountPlane(plane, request, result, nullptr);
    return result;
}

} // namespace

TEST(ResearchRequest, ParsersTakeTheNewWords) {
    EXPECT_EQ(ParseSet("blackwhite"), FitSet::BlackWhite);
    EXPECT_STREQ(SetName(FitSet::BlackWhite), "blackwhite");
    EXPECT_EQ(FigureSetOf(FitSet::BlackWhite), FigureSet::BlackWhite);
    EXPECT_EQ(FigureSetOf(FitSet::White), FigureSet::White);
    EXPECT_EQ(ParseEdge("weight"), EdgeRule::Weight);
    EXPECT_EQ(ParseEdge("whole"), EdgeRule::Whole);
    // Blanks around the word must not turn it into a malformed list item.
    EXPECT_TRUE(ParseFitSizes(" auto ").automatic);
    const FitSizesChoice list = ParseFitSizes("2-4,9");
    EXPECT_FALSE(list.automatic);
    // A range takes in both of its ends: 2-4 becomes 2, 3, 4, and the single 9 follows.
    EXPECT_EQ(list.sizes, (std::vector<int32_t>{2, 3, 4, 9}));
    EXPECT_EQ(ParseMapLength("256", "--window"), 256);
    // The largest int32_t is still taken; the refusals of the next test begin one above it.
    EXPECT_EQ(ParseMapLength("2147483647", "--step"), 2147483647);
}

TEST(ResearchRequest, RefusedWithTheOptionAndTheValue) {
    CountRequest autoWithoutFit;
    autoWithoutFit.autoFitSizes = true;
    LocalMapRequest autoMap;
    autoMap.window = 64;
    autoMap.count.autoFitSizes = true;
    // With the dimension asked for, the complaint that auto needs --dimension cannot come first
    // and hide the map's own refusal.
    autoMap.count.dimension = true;
    LocalMapRequest noWindow;
    LocalMapRequest oneSize;
    oneSize.window = 64;
    // Two entries but one distinct size: a check of the list's length alone would let this
    // through, and one size gives no slope to fit.
    oneSize.count.sizes = {4, 4};
    oneSize.count.sizesGiven = true;
    // The second argument of ParseMapLength is put into the message as it is, which is why one row
    // reads "--window" and another plain "window".
    const Refusal rows[] = {
        {"set", [] { ParseSet("boundary"); }, "unknown set 'boundary' (black, white or blackwhite)"},
        {"edge", [] { ParseEdge("cut"); }, "unknown edge rule 'cut' (weight or whole)"},
        {"fit list", [] { ParseFitSizes("autox"); }, "malformed size list item 'autox'"},
        {"window 0", [] { ParseMapLength("0", "--window"); },
         "--window '0' is not valid: it must be a whole number from 1 to 2147483647"},
        {"negative step", [] { ParseMapLength("-4", "--step"); },
         "--step '-4' is not valid: it must be a whole number from 1 to 2147483647"},
        {"too large", [] { ParseMapLength("2147483648", "--window"); },
         "--window '2147483648' is not valid: it must be a whole number from 1 to 2147483647"},
        {"empty", [] { ParseMapLength("", "window"); },
         "window '' is not valid: it must be a whole number from 1 to 2147483647"},
        {"auto without a fit", [&] { CheckRequest(autoWithoutFit); },
         "--fit-sizes auto picks the sizes of the fit: it needs --dimension"},
        {"auto in a map", [&] { CheckLocalMapRequest(autoMap); },
         "--fit-sizes auto is not taken by the local map: each window's fit takes the sizes "
         "given"},
        {"map without a window", [&] { CheckLocalMapRequest(noWindow); },
         "the local map needs a window"},
        {"map of one size", [&] { CheckLocalMapRequest(oneSize); },
         "--dimension needs at least two distinct sizes"},
    };
    for (const Refusal& row : rows) {
        ExpectUsage(row);
    }
}

TEST(ResearchCount, BlackWhiteFitsTheBlackWhiteColumn) {
    // 97 is prime, so each of the sizes below leaves a cut row of boxes at the edge.
    const BitPlane plane = RandomPlane(150, 97, 5);
    CountRequest request;
    request.sizes = {2, 3, 5, 8, 13};
    request.sizesGiven = true;
    request.dimension = true;
    request.set = FitSet::BlackWhite;
    const CountResult r = Counted(plane, request);
    ASSERT_TRUE(r.fit);
    // The expected fit is rebuilt from the BlackWhite sums of the result itself. Equality then
    // proves that the set decides which sums are fitted, and not just which word the outputs
    // print.
    std::vector<FitPoint> points;
    for (size_t i = 0; i < r.sizes.size(); ++i) {
        points.push_back({r.sizes[i], r.sums[i].BlackWhite});
    }
    EXPECT_DOUBLE_EQ(r.fit->value, FitDimension(points)->value);
    EXPECT_NE(FormatTable(r, false).find("set: blackwhite"), std::string::npos);
    EXPECT_NE(SummaryRow(r).find(",blackwhite,"), std::string::npos);
    // The same through a refit of a count for the black set.
    request.set = FitSet::Black;
    CountResult refit = Counted(plane, request);
    // The refit is handed the result and no plane, so it must work from the sums already counted.
    // It changes the result in place; the empty list names no fit sizes.
    RefitCountResult(refit, FitSet::BlackWhite, {}, FrontEndWords{});
    EXPECT_DOUBLE_EQ(refit.fit->value, r.fit->value);
}

TEST(ResearchCount, ExactCountsOfAnAllBlackPicture) {
    // 5000 / 3 leaves a cut column and row: the window's 32-bit sums drift,
    // the exact count is (5000 / 3)^2.
    BitPlane plane;
    // Nothing is set white after the resize, so the plane is black throughout; the White sums of 0
    // below rest on that.
    plane.Resize(5000, 5000);
    CountRequest request;
    request.sizes = {3, 7};
    request.sizesGiven = true;
    request.dimension = true;
    const CountResult window = Counted(plane, request);
    // Set only after the first count, so that the two results differ in this one option.
    request.exact = true;
    const CountResult exact = Counted(plane, request);
    for (size_t i = 0; i < 2; ++i) {
        const double n = request.sizes[i];
        // n is a double, so the quotient keeps its fraction: for N = 3 it is 1666.67 and its
        // square about 2777777.8. A cut box thus counts by the share of it that lies in the
        // picture.
        const double want = (5000 / n) * (5000 / n);
        EXPECT_NEAR(exact.sums[i].Black, want, 1e-6) << n;
        EXPECT_EQ(exact.sums[i].White, 0);
    }
    // Guards the comparison itself: if the option were ignored, both counts would agree and this
    // line would fail.
    EXPECT_GT(std::abs(window.sums[0].Black - 5000.0 / 3 * 5000 / 3), 1);
    // Counts of (5000 / N)^2 lie on a straight line of slope -2 in logarithms, so two sizes
    // already give 2 up to rounding.
    EXPECT_NEAR(exact.fit->value, 2.0, 1e-12);
    // The key is written for an exact count and left out otherwise, rather than written as false.
    EXPECT_TRUE(ResultJson(exact).Indented().find("\"exact\": true") != std::string::npos);
    EXPECT_TRUE(ResultJson(window).Indented().find("exact") == std::string::npos);
}

TEST(ResearchCount, AutomaticRangeInEveryOutput) {
    // A black disc on white: its cover bends from area (D = 2) at small sizes
    // to a handful of boxes at large ones.
    BitPlane plane;
    plane.Resize(400, 400);
    for (int32_t y = 0; y < 400; ++y) {
        for (int32_t x = 0; x < 400; ++x) {
            // The disc has radius 150 about (200, 200). The comparison is strict, so a pixel at
            // distance 150 exactly, such as (350, 200), is black.
            plane.SetWhite(x, y, (x - 200) * (x - 200) + (y - 200) * (y - 200) > 150 * 150);
        }
    }
    CountRequest request;
    // The sizes grow by a factor of roughly 1.4 for the most part, which spaces them about evenly
    // on the logarithmic axis of the fit.
    request.sizes = {1, 2, 3, 4, 6, 8, 11, 16, 23, 32, 45, 64, 91, 128};
    request.sizesGiven = true;
    request.dimension = true;
    request.autoFitSizes = true;
    const CountResult r = Counted(plane, request);
    ASSERT_TRUE(r.fit);
    ASSERT_TRUE(r.selection.autoRange);
    // The range is read from the result instead of being fixed here. The test holds the outputs to
    // whatever was chosen, so a different choice of range does not by itself break it.
    const int32_t first = r.selection.rangeFirst;
    const int32_t last = r.selection.rangeLast;
    EXPECT_LT(first, last);
    const std::string range = std::to_string(first) + "-" + std::to_string(last);
    EXPECT_NE(FormatTable(r, false).find("  fit range: " + range + " (auto)\n"),
              std::string::npos)
        << FormatTable(r, false);
    // The line breaks and blanks belong to the text searched for, so a change of the JSON's
    // indentation fails here too.
    EXPECT_NE(ResultJson(r).Indented().find("\"fit_range\": [\n            " +
                                            std::to_string(first) + ",\n            " +
                                            std::to_string(last) + "\n        ]"),
              std::string::npos)
        << ResultJson(r).Indented();
    // The summary's fit_range column is the 18th.
    const std::string row = SummaryRow(r);
    size_t at = 0;
    // Each pass moves to the character after the next comma, so 17 passes end at the start of the
    // 18th field. This holds as long as no field before it contains a comma.
    for (int comma = 0; comma < 17; ++comma) {
        at = row.find(',', at) + 1;
    }
    EXPECT_EQ(row.substr(at, row.find(',', at) - at), range) << row;
    // The fit is the one over exactly the chosen sizes.
    CountRequest given = request;
    given.autoFitSizes = false;
    given.fitSizes.clear();
    // Both ends belong to the range. With auto switched off, the same sizes given by hand must
    // lead to the same fit.
    for (const int32_t n : request.sizes) {
        if (n >= first && n <= last) {
            given.fitSizes.push_back(n);
        }
    }
    const CountResult fixed = Counted(plane, given);
    EXPECT_DOUBLE_EQ(fixed.fit->value, r.fit->value);
    EXPECT_EQ(SummaryRow(fixed).find(range + ",,"), std::string::npos);
}
