/*
 * Checks the box-mass histograms of BitPlane pictures against a slow reference count and against
 * sums worked out in place. A histogram holds, for a grid of N x N boxes at an offset, how many
 * whole boxes contain a given number of pixels of the chosen colour. The broad test crosses
 * planes, sizes, offsets, colours and pools, and Histogram turns the returned bins into a map that
 * can be compared with the reference. Later tests take a result counted without a pool as the
 * baseline for pooled and batched counts. The population-count choice is shared state outside the
 * tests, so the test that switches it also puts it back.
 */
#include "analysis/BoxMasses.h"

#include <gtest/gtest.h>

#include <string>

#include "MassReference.h"
#include "ThrownKind.h"
#include "platform/ThreadPool.h"

namespace {

struct NamedPlane {
    std::string name;
    BitPlane plane;
};

// Widths around the 64-bit words (one short of a word, one past, two words
// and a bit) and heights that leave partial rows of boxes.
std::vector<NamedPlane> Planes() {
    std::vector<NamedPlane> planes;
    planes.push_back({"1x1 black", RandomMassPlane(1, 1, 1, 0)});
    planes.push_back({"63x40 sparse white", RandomMassPlane(63, 40, 2, 3)});
    planes.push_back({"65x67 half", RandomMassPlane(65, 67, 3, 50)});
    planes.push_back({"131x77 dense white", RandomMassPlane(131, 77, 4, 95)});
    planes.push_back({"200x129 half", RandomMassPlane(200, 129, 5, 50)});
    // On a one-colour plane every whole box is full: at N = 64 and offset (0, 0), 130x70 holds two
    // boxes of 64 * 64 = 4096 white pixels, so one bin carries the largest mass that size can
    // have.
    BitPlane white;
    white.Resize(130, 70);
    for (int32_t y = 0; y < 70; ++y) {
        for (int32_t x = 0; x < 130; ++x) {
            white.SetWhite(x, y, true);
        }
    }
    planes.push_back({"130x70 all white", white});
    BitPlane black;
    black.Resize(129, 66);
    planes.push_back({"129x66 all black", black});
    return planes;
}

// Assigns rather than adds, so a mass listed twice would keep only its last count. The strictly
// ascending check in the first test is what rules such duplicates out.
std::map<int64_t, int64_t> Histogram(const BoxMasses& masses) {
    std::map<int64_t, int64_t> histogram;
    for (const MassBin& b : masses.bins) {
        histogram[b.mass] = b.boxes;
    }
    return histogram;
}

// Every kernel (N = 1, N = 2, the sliced counters with a histogram and with a
// sort), both population counts, both sets, grids starting on and off word
// boundaries and past the edge, one thread and several: the same histogram as
// the pixel-by-pixel count.
TEST(BoxMasses, EqualTheDefinitionPixelByPixel) {
    // The sizes run past the planes on purpose: at offset (0, 0) the 200x129 plane holds exactly
    // one box of 129 and none of 200.
    const std::vector<int32_t> sizes = {1, 2, 3, 4, 5, 7, 8, 13, 31, 56, 57, 64, 65, 100, 129, 200};
    const std::vector<GridOffset> offsets = {{0, 0}, {1, 0}, {0, 1}, {3, 5}, {63, 2}, {64, 64}, {70, 1}};
    ThreadPool pool(4);
    for (const bool popcount : {true, false}) {
        // The call hands back the previous setting, restored at the end of the round. The checks
        // in between are EXPECT, which do not leave the function on failure, so a mismatch still
        // reaches the restore.
        const bool before = SetMassPopcount(popcount);
        for (const NamedPlane& p : Planes()) {
            for (const int32_t n : sizes) {
                for (const GridOffset& o : offsets) {
                    for (const bool white : {false, true}) {
                        SCOPED_TRACE(p.name + " N=" + std::to_string(n) + " offset (" +
                                     std::to_string(o.x) + ", " + std::to_string(o.y) + ") " +
                                     (white ? "white" : "black") +
                                     (popcount ? "" : " plain population count"));
                        const std::vector<int64_t> want = ReferenceBoxMasses(p.plane, n, o, white);
                        const std::map<int64_t, int64_t> histogram = ReferenceHistogram(want);
                        for (ThreadPool* threads : {static_cast<ThreadPool*>(nullptr), &pool}) {
                            const BoxMasses got = CountBoxMasses(p.plane, n, o, white, threads);
                            EXPECT_EQ(got.size, n);
                            EXPECT_EQ(got.offset, o);
                            EXPECT_EQ(got.boxes, static_cast<int64_t>(want.size()));
                            // Starting from 0 forces the first mass to be at least 1: a box
                            // without a pixel of the set must not get a bin.
                            int64_t last = 0;
                            for (const MassBin& b : got.bins) {
                                EXPECT_GT(b.mass, last) << "masses ascending, above 0";
                                EXPECT_GT(b.boxes, 0);
                                last = b.mass;
                            }
                            EXPECT_EQ(Histogram(got), histogram);
                        }
                    }
                }
            }
        }
        SetMassPopcount(before);
    }
}

// A plane large enough to be cut into many parts, on pools of different
// sizes: every thread count gives the one histogram, which is the definition's.
TEST(BoxMasses, DoNotDependOnTheThreadCount) {
    const BitPlane plane = RandomMassPlane(1000, 997, 11, 40);
    ThreadPool two(2);
    ThreadPool eight(8);
    // The offset (5, 2) leaves 995 x 995 pixels, so the work ranges from 990025 boxes at N = 1
    // down to 10 x 10 at N = 99.
    for (const int32_t n : {1, 2, 3, 6, 64, 99}) {
        SCOPED_TRACE("N=" + std::to_string(n));
        const BoxMasses alone = CountBoxMasses(plane, n, {5, 2}, false);
        EXPECT_EQ(Histogram(alone), ReferenceHistogram(ReferenceBoxMasses(plane, n, {5, 2}, false)));
        for (ThreadPool* pool : {&two, &eight}) {
            const BoxMasses got = CountBoxMasses(plane, n, {5, 2}, false, pool);
            // Compares the bins themselves, order included, so parts finished in a different order
            // must still merge into the same sequence.
            EXPECT_EQ(got.bins, alone.bins);
            EXPECT_EQ(got.boxes, alone.boxes);
        }
    }
}

TEST(BoxMasses, TotalMassIsThePixelsOfTheSetInWholeBoxes) {
    const BitPlane plane = RandomMassPlane(70, 50, 7, 30);
    int64_t black = 0;
    for (int32_t y = 0; y < 50; ++y) {
        for (int32_t x = 0; x < 70; ++x) {
            black += plane.IsWhite(x, y) ? 0 : 1;
        }
    }
    // At size 1 each pixel is its own box and none is cut off at the edge, so the masses of the
    // two colours must add up to all 3500 pixels.
    EXPECT_EQ(CountBoxMasses(plane, 1, {}, false).TotalMass(), black);
    EXPECT_EQ(CountBoxMasses(plane, 1, {}, true).TotalMass(), 70 * 50 - black);
    // Size 20 covers 60 x 40 of the picture.
    int64_t covered = 0;
    for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 60; ++x) {
            covered += plane.IsWhite(x, y) ? 0 : 1;
        }
    }
    EXPECT_EQ(CountBoxMasses(plane, 20, {}, false).TotalMass(), covered);
}

TEST(BoxMasses, GridsPastTheEdgeHoldNoBoxes) {
    const BitPlane plane = RandomMassPlane(40, 30, 8, 50);
    // In turn: too wide, too tall, no column left, one row left for boxes of two, and far outside.
    // In the last case both remainders are negative, -960 and -970; dividing each by 5 and
    // multiplying would give 37248 boxes unless they are clamped first.
    for (const auto& [n, offset] : std::vector<std::pair<int32_t, GridOffset>>{
             {41, {0, 0}}, {31, {0, 0}}, {2, {40, 0}}, {2, {0, 29}}, {5, {1000, 1000}}}) {
        const BoxMasses got = CountBoxMasses(plane, n, offset, false);
        EXPECT_EQ(got.boxes, 0) << "N=" << n;
        EXPECT_TRUE(got.bins.empty()) << "N=" << n;
    }
}

TEST(BoxMasses, ManyGridsAreEachCountedAsAlone) {
    const BitPlane plane = RandomMassPlane(150, 90, 9, 45);
    // Sizes are repeated and unsorted, so results must come back in the order of the request, not
    // grouped by size.
    const std::vector<MassGrid> grids = {{2, {0, 0}}, {2, {1, 1}}, {7, {3, 0}}, {64, {0, 0}}, {3, {0, 0}}};
    ThreadPool pool(3);
    const std::vector<BoxMasses> got = CountBoxMassesOf(plane, grids, true, &pool);
    // Stops here on a mismatch, because the loop indexes the results by grid number.
    ASSERT_EQ(got.size(), grids.size());
    for (size_t i = 0; i < grids.size(); ++i) {
        const BoxMasses alone = CountBoxMasses(plane, grids[i].size, grids[i].offset, true);
        EXPECT_EQ(got[i].size, grids[i].size);
        EXPECT_EQ(got[i].offset, grids[i].offset);
        EXPECT_EQ(got[i].bins, alone.bins) << "grid " << i;
    }
}

TEST(BoxMasses, BadGridsAreValueErrors) {
    const BitPlane plane = RandomMassPlane(10, 10, 10, 50);
    EXPECT_EQ(ThrownKind([&] { CountBoxMasses(plane, 0, {}, false); }), ErrorKind::Value);
    EXPECT_EQ(ThrownKind([&] { CountBoxMasses(plane, -3, {}, false); }), ErrorKind::Value);
    // Negative offsets are errors, while offsets beyond the picture are valid and give no boxes.
    EXPECT_EQ(ThrownKind([&] { CountBoxMasses(plane, 2, {-1, 0}, false); }), ErrorKind::Value);
    EXPECT_EQ(ThrownKind([&] { CountBoxMasses(plane, 2, {0, -1}, false); }), ErrorKind::Value);
    // Checked before anything is counted.
    EXPECT_EQ(ThrownKind([&] { CountBoxMassesOf(plane, {{2, {}}, {0, {}}}, false); }),
              ErrorKind::Value);
}

} // namespace
