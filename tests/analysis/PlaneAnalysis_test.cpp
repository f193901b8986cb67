/*
 * Runs AnalysePlane with origin counts handed in by the caller and checks which of them reach the
 * fit. The first test follows sizes from the list into `points`, or into the lists of those left
 * out. The second compares the least and mean counts with a loop over every placement and the
 * lacunarity with direct calls.
 */
#include "analysis/PlaneAnalysis.h"

#include <gtest/gtest.h>

#include <random>

#include "analysis/Lacunarity.h"

namespace {

BitPlane Noise(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    BitPlane plane;
    plane.Resize(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            plane.SetWhite(x, y, rng() % 4 != 0);
        }
    }
    return plane;
}

// Stand-in origin counts, different from every placement count, so that a
// mix-up of the two shows.
std::vector<BoxSums> FakeOrigins(const std::vector<int32_t>& sizes) {
    std::vector<BoxSums> out;
    for (const int32_t n : sizes) {
        out.push_back({1000.0 + n, 2000.0 + n, 3000.0 + n, 4000.0 + n});
    }
    return out;
}

TEST(PlaneAnalysis, FitRangeLeavesOutSizesBeyondThePictureUnlessListed) {
    const BitPlane plane = Noise(40, 25, 1);
    // The shorter side is 25, so 25 still fits and 26 does not. The 3 given twice makes one point,
    // which leaves 2, 3, 5 and 25; the last count, 4000 + 25, is the B + BW field, as the default
    // set is black.
    const std::vector<int32_t> sizes{2, 3, 5, 25, 26, 64, 3};
    AnalysisSettings settings;
    const PlaneAnalysis a = AnalysePlane(plane, sizes, FakeOrigins(sizes), settings);
    ASSERT_EQ(a.sizes.size(), sizes.size());
    EXPECT_EQ(a.beyondPicture, (std::vector<int32_t>{26, 64}));
    // Origin cover: the counter's counts, one point per distinct size.
    ASSERT_EQ(a.points.size(), 4U);
    EXPECT_EQ(a.points[3].size, 25);
    EXPECT_EQ(a.points[3].count, 4025.0);
    EXPECT_FALSE(a.sizes[0].placements.has_value());

    // An explicit list lifts the picture limit, so 64 is fitted, while 7 was never counted and is
    // reported instead.
    settings.fitSizes = {3, 64, 7};
    const PlaneAnalysis b = AnalysePlane(plane, sizes, FakeOrigins(sizes), settings);
    EXPECT_TRUE(b.beyondPicture.empty());
    EXPECT_EQ(b.fitSizesNotCounted, (std::vector<int32_t>{7}));
    ASSERT_EQ(b.points.size(), 2U);
    EXPECT_EQ(b.points[0].size, 3);
    EXPECT_EQ(b.points[1].size, 64);
    ASSERT_TRUE(b.fit.has_value());
    EXPECT_EQ(b.fit->sizes, 2);
}

TEST(PlaneAnalysis, CoverPicksTheLeastOrMeanCountOfTheFittedSet) {
    const BitPlane plane = Noise(50, 41, 2);
    const std::vector<int32_t> sizes{2, 4, 7};
    for (const bool white : {false, true}) {
        AnalysisSettings settings;
        settings.origins = {OriginChoice::Kind::All, 0};
        settings.figureWhite = white;
        settings.lacunarity = true;
        const PlaneAnalysis a = AnalysePlane(plane, sizes, FakeOrigins(sizes), settings);
        for (size_t i = 0; i < sizes.size(); ++i) {
            // Min of the fitted set over every placement, one by one.
            double least = 1e300;
            double sum = 0;
            for (int32_t y = 0; y < sizes[i]; ++y) {
                for (int32_t x = 0; x < sizes[i]; ++x) {
                    const double c = FittedCount(CountPlacement(plane, sizes[i], {x, y}), white);
                    least = std::min(least, c);
                    sum += c;
                }
            }
            ASSERT_TRUE(a.sizes[i].placements.has_value());
            // The minimum is one of the counts itself and must match exactly. The mean is summed
            // and divided in another order, so the next line allows for rounding.
            EXPECT_EQ(a.points[i].count, least) << sizes[i];
            EXPECT_DOUBLE_EQ(CoverCount(a.sizes[i], Cover::Mean, white), sum / sizes[i] / sizes[i]);
            EXPECT_EQ(CoverCount(a.sizes[i], Cover::Origin, white),
                      FittedCount(FakeOrigins(sizes)[i], white));
            EXPECT_EQ(a.sizes[i].lacunarity, Lacunarity(plane, sizes[i], white));
        }
        EXPECT_EQ(a.lacunarityMean, MeanLacunarity(LacunaritySeries(plane, sizes, white)));
    }
}

} // namespace
