// The local-dimension map: each window against the whole-picture analysis of
// the window cut out, and two pictures whose local dimension is known.
#include "analysis/LocalMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/SizeSeries.h"
#include "platform/Error.h"
#include "platform/ThreadPool.h"

namespace {

// Pixel (x0, y0) becomes (0, 0), so an analysis of the copy lays its boxes from the window's
// corner. The caller keeps the rectangle inside p, as nothing is clipped here.
BitPlane Crop(const BitPlane& p, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    BitPlane out;
    out.Resize(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            out.SetWhite(x, y, p.IsWhite(x0 + x, y0 + y));
        }
    }
    return out;
}

// Blobs of white on black, so that the counts vary from window to window.
BitPlane Blobs(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    BitPlane p;
    p.Resize(w, h);
    for (int i = 0; i < 40; ++i) {
        const int32_t cx = static_cast<int32_t>(rng() % static_cast<uint32_t>(w));
        const int32_t cy = static_cast<int32_t>(rng() % static_cast<uint32_t>(h));
        // Radii run from 2 to 16.
        const int32_t r = 2 + static_cast<int32_t>(rng() % 15);
        // Discs near an edge are clipped to the picture. Leaving out cy + r loses nothing, since
        // the strict comparison below excludes pixels at distance r anyway.
        for (int32_t y = std::max(0, cy - r); y < std::min(h, cy + r); ++y) {
            for (int32_t x = std::max(0, cx - r); x < std::min(w, cx + r); ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) {
                    p.SetWhite(x, y, true);
                }
            }
        }
    }
    // Scattered single pixels, one draw for every 20 pixels of area: 211 x 150 gives 1582 draws,
    // some of which may hit a pixel already white.
    for (int i = 0; i < w * h / 20; ++i) {
        p.SetWhite(static_cast<int32_t>(rng() % static_cast<uint32_t>(w)),
                   static_cast<int32_t>(rng() % static_cast<uint32_t>(h)), true);
    }
    return p;
}

TEST(LocalMap, EachWindowIsTheFitOfTheWindowCutOut) {
    const BitPlane plane = Blobs(211, 150, 3);
    ThreadPool pool(3);
    struct Case {
        const char* name;
        FigureSet set;
        EdgeRule edge;
        bool exact;
    };
    // Between them the cases take each of the three figure sets, both edge rules and both settings
    // of exact.
    for (const Case& c : {Case{"black, window sums", FigureSet::Black, EdgeRule::Weight, false},
                          Case{"white, exact", FigureSet::White, EdgeRule::Weight, true},
                          Case{"boundary, whole boxes", FigureSet::BlackWhite, EdgeRule::Whole,
                               false}}) {
        LocalMapSettings s;
        s.window = 77; // a window that starts mid-word and cuts most sizes' boxes
        s.step = 29;
        // All sizes fit in the window of 77, but 65 and 70 leave room for only one whole box, so
        // the edge rule matters most there.
        s.sizes = {1, 2, 3, 5, 8, 13, 21, 65, 70};
        s.set = c.set;
        s.edge = c.edge;
        s.exact = c.exact;
        const LocalMap map = LocalDimensionMap(plane, s, &pool);
        // 134 / 29 + 1 = 5 columns and 73 / 29 + 1 = 3 rows: the division rounds down, so a last
        // window that would stick out is dropped.
        ASSERT_EQ(map.columns, (211 - 77) / 29 + 1) << c.name;
        ASSERT_EQ(map.rows, (150 - 77) / 29 + 1) << c.name;
        // Must mirror the map's settings field by field, or the two sides would fit different
        // counts.
        AnalysisSettings whole;
        whole.set = c.set;
        whole.edge = c.edge;
        whole.exact = c.exact;
        for (int32_t l = 0; l < map.rows; ++l) {
            for (int32_t k = 0; k < map.columns; ++k) {
                const BitPlane cut = Crop(plane, k * 29, l * 29, 77, 77);
                const PlaneAnalysis a = AnalysePlane(cut, s.sizes, whole);
                ASSERT_TRUE(a.fit.has_value());
                // No tolerance: the map holds floats, so the whole-picture fit is narrowed the
                // same way and the two must then agree exactly.
                EXPECT_EQ(map.At(k, l), static_cast<float>(a.fit->value))
                    << c.name << " window " << k << "," << l;
            }
        }
    }
}

TEST(LocalMap, AHorizontalLineHasDimensionOneInEveryWindowItCrosses) {
    // White, a black line along row 300 of a 1024 x 700 picture; windows of 256
    // every 64 pixels: those over row 300 cross it, the others are all white.
    BitPlane plane;
    plane.Resize(1024, 700);
    for (int32_t y = 0; y < 700; ++y) {
        for (int32_t x = 0; x < 1024; ++x) {
            plane.SetWhite(x, y, y != 300);
        }
    }
    struct Case {
        const char* name;
        std::vector<int32_t> sizes;
        EdgeRule edge;
        bool exact;
        // The line crosses whole rows of boxes of every size in windows whose
        // rows from `wholeBelow` on hold it.
        int32_t wholeBelow;
    };
    // Each power divides 256, so no box is cut. The line then meets 256 / n boxes of size n, and
    // halving n doubles the count, which is dimension 1.
    const std::vector<int32_t> powers{2, 4, 8, 16, 32, 64};
    for (const Case& c : {Case{"powers of two, window sums", powers, EdgeRule::Weight, false, 256},
                          Case{"powers of two, exact", powers, EdgeRule::Weight, true, 256},
                          Case{"powers of two, whole boxes", powers, EdgeRule::Whole, false, 256},
                          // 5 x 45 = 225: below it the boxes of 45 are cut.
                          Case{"default series, exact", {}, EdgeRule::Weight, true, 225}}) {
        LocalMapSettings s;
        s.window = 256;
        s.sizes = c.sizes;
        s.edge = c.edge;
        s.exact = c.exact;
        const LocalMap map = LocalDimensionMap(plane, s);
        // The step was left unset and comes out as a quarter of the window.
        EXPECT_EQ(map.step, 64);
        // An empty list means the default series for the window's sides, not for the picture's.
        EXPECT_EQ(map.sizes, c.sizes.empty() ? DefaultSizeSeries(256, 256) : c.sizes);
        ASSERT_EQ(map.columns, 13);
        ASSERT_EQ(map.rows, 7);
        int crossed = 0;
        for (int32_t l = 0; l < map.rows; ++l) {
            // For l = 0 to 6 this is 300, 236, 172, 108, 44, -20 and -84, so the window rows 1 to
            // 4 hold the line.
            const int32_t local = 300 - l * 64; // the line's row in the window
            for (int32_t k = 0; k < map.columns; ++k) {
                const std::string where =
                    std::string(c.name) + " window " + std::to_string(k) + "," + std::to_string(l);
                if (local < 0 || local >= 256) {
                    // An all-white window has no count above 0, so there is nothing to take a
                    // logarithm of and the map holds NaN.
                    EXPECT_TRUE(std::isnan(map.At(k, l))) << where;
                } else if (local < c.wholeBelow) {
                    // Windows with the line between wholeBelow and 255 get no check at all. With
                    // 225 that is the row l = 1, where the line is at 236.
                    EXPECT_NEAR(map.At(k, l), 1.0, 1e-9) << where;
                    ++crossed;
                }
            }
        }
        // Keeps the loops from passing without having tested anything: the limit of 256 gives 4 x
        // 13 = 52 windows, the limit of 225 gives 39.
        EXPECT_GE(crossed, 2 * 13) << c.name;
    }
}

// The Sierpinski carpet of side 3^levels: black, with the middle ninth of
// every square white at every level.
BitPlane Carpet(int levels) {
    int32_t side = 1;
    for (int i = 0; i < levels; ++i) {
        side *= 3;
    }
    BitPlane p;
    p.Resize(side, side);
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            bool hole = false;
            // Walks the base-3 digits of x and y together; a position where both are 1 lies in a
            // middle ninth. (4, 1) has 1 and 1 in the last digit and is a hole, while (1, 3) has
            // 1, 0 and then 0, 1 and stays black.
            for (int32_t a = x, b = y; a > 0 || b > 0; a /= 3, b /= 3) {
                hole = hole || (a % 3 == 1 && b % 3 == 1);
            }
            p.SetWhite(x, y, hole);
        }
    }
    return p;
}

TEST(LocalMap, TheCarpetHasItsDimensionInEveryAlignedWindowButTheHole) {
    const BitPlane plane = Carpet(6); // 729
    LocalMapSettings s;
    s.window = 243;
    // Window and step are both 3^5, so each window but the centre is a whole carpet of five
    // levels. It has 8 black boxes of 81, 64 of 27 and so on, eight times as many for each third
    // of the size.
    s.step = 243;
    s.sizes = {1, 3, 9, 27, 81};
    ThreadPool pool(4);
    const LocalMap map = LocalDimensionMap(plane, s, &pool);
    ASSERT_EQ(map.columns, 3);
    ASSERT_EQ(map.rows, 3);
    const double d = std::log(8.0) / std::log(3.0);
    for (int32_t l = 0; l < 3; ++l) {
        for (int32_t k = 0; k < 3; ++k) {
            if (k == 1 && l == 1) {
                EXPECT_TRUE(std::isnan(map.At(k, l))); // all white: no count above 0
            } else {
                EXPECT_FLOAT_EQ(map.At(k, l), static_cast<float>(d)) << k << "," << l;
            }
        }
    }
}

TEST(LocalMap, TheFitSizesAndTheStepChooseWhatIsCounted) {
    const BitPlane plane = Blobs(100, 90, 8);
    LocalMapSettings s;
    s.window = 40;
    // 60 is larger than the window and is still accepted, unlike a size of 0, which the next test
    // shows refused.
    s.sizes = {2, 4, 8, 16, 60};
    // The fit is to use these two sizes only, though others are listed for counting.
    s.fitSizes = {2, 4};
    const LocalMap map = LocalDimensionMap(plane, s);
    EXPECT_EQ(map.step, 10);
    EXPECT_EQ(map.columns, 7);
    EXPECT_EQ(map.rows, 6);
    AnalysisSettings a;
    a.fitSizes = s.fitSizes;
    // Window (3, 2) with the step of 10 starts at (30, 20).
    const PlaneAnalysis cut = AnalysePlane(Crop(plane, 30, 20, 40, 40), s.sizes, a);
    ASSERT_TRUE(cut.fit.has_value());
    EXPECT_EQ(cut.fit->sizes, 2);
    EXPECT_EQ(map.At(3, 2), static_cast<float>(cut.fit->value));
}

TEST(LocalMap, BadWindowsStepsAndSizesAreRefused) {
    const BitPlane plane = Blobs(50, 40, 1);
    const auto refuses = [&](int32_t window, int32_t step, std::vector<int32_t> sizes) {
        LocalMapSettings s;
        s.window = window;
        s.step = step;
        s.sizes = std::move(sizes);
        EXPECT_THROW(LocalDimensionMap(plane, s), QuimbrelError)
            << window << " " << step;
    };
    refuses(0, 0, {});
    // One more than the picture's height of 40, though still within its width of 50: the window
    // must fit both ways.
    refuses(41, 0, {});
    refuses(20, -1, {});
    refuses(20, 5, {2, 0});
    LocalMapSettings s;
    s.window = 40;
    // The accepted limit: the window is as tall as the picture and the step passes its end, which
    // leaves 10 / 100 + 1 = 1 column and one row.
    s.step = 100;
    s.sizes = {2, 4};
    const LocalMap one = LocalDimensionMap(plane, s);
    EXPECT_EQ(one.columns, 1);
    EXPECT_EQ(one.rows, 1);
}

} // namespace
