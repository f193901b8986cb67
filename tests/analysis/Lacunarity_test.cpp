/*
 * Checks Lacunarity against a direct evaluation of the gliding-box ratio, the mean of M squared
 * over the square of the mean of M. BruteLacunarity counts the box at every position pixel by
 * pixel, and the first test compares the two on random planes for both colours, including sizes
 * where neither has a value. The second works on figures small enough to do by hand and carries
 * the series on into MeanLacunarity.
 */
#include "analysis/Lacunarity.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The definition, box by box.
std::optional<double> BruteLacunarity(const BitPlane& p, int32_t r, bool white) {
    if (r < 1 || r > p.Width || r > p.Height) {
        return std::nullopt;
    }
    double s1 = 0;
    double s2 = 0;
    double n = 0;
    for (int32_t y0 = 0; y0 + r <= p.Height; ++y0) {
        for (int32_t x0 = 0; x0 + r <= p.Width; ++x0) {
            double m = 0;
            for (int32_t y = y0; y < y0 + r; ++y) {
                for (int32_t x = x0; x < x0 + r; ++x) {
                    m += p.IsWhite(x, y) == white ? 1 : 0;
                }
            }
            s1 += m;
            s2 += m * m;
            n += 1;
        }
    }
    // With no pixel of the colour the mean is 0 and the ratio would be 0 / 0.
    if (s1 == 0) {
        return std::nullopt;
    }
    return (s2 / n) / ((s1 / n) * (s1 / n));
}

TEST(Lacunarity, MatchesTheGlidingBoxDefinition) {
    std::mt19937 rng(5);
    for (const auto& [w, h] : {std::pair{1, 1}, {9, 4}, {33, 17}, {70, 12}, {130, 5}}) {
        // Densities 0 and 100 leave one colour without a pixel, which exercises the missing value;
        // r = 0 and r = 131 exceed the valid range on every plane.
        for (const int density : {0, 10, 50, 100}) {
            BitPlane plane;
            plane.Resize(w, h);
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    plane.SetWhite(x, y, static_cast<int>(rng() % 100) < density);
                }
            }
            for (const bool white : {false, true}) {
                for (const int32_t r : {0, 1, 2, 3, 5, 8, 13, 64, 131}) {
                    const auto got = Lacunarity(plane, r, white);
                    const auto want = BruteLacunarity(plane, r, white);
                    ASSERT_EQ(got.has_value(), want.has_value())
                        << w << "x" << h << " r=" << r << " density " << density;
                    if (want) {
                        EXPECT_NEAR(*got, *want, 1e-12 * *want) << w << "x" << h << " r=" << r;
                    }
                }
            }
        }
    }
}

TEST(Lacunarity, AFullFigureIsOneAndTheMeanSkipsEmptySizes) {
    BitPlane plane;
    plane.Resize(10, 10); // all black
    // All 64 boxes hold 9 pixels, so the ratio is 81 / 81, exact in doubles.
    EXPECT_EQ(Lacunarity(plane, 3, false), 1.0);
    EXPECT_EQ(Lacunarity(plane, 3, true), std::nullopt);
    // One black pixel in the corner of a white 3 x 3 picture: M is 1 in one
    // of the 9, 4 and 1 positions of r = 1, 2, 3, so Lambda = 9, 4, 1; no box of 5 fits.
    plane.Resize(3, 3);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
            plane.SetWhite(x, y, x + y > 0);
        }
    }
    const auto series = LacunaritySeries(plane, {1, 2, 3, 5}, false);
    ASSERT_EQ(series.size(), 4U);
    EXPECT_DOUBLE_EQ(*series[0], 9.0);
    EXPECT_DOUBLE_EQ(*series[1], 4.0);
    EXPECT_DOUBLE_EQ(*series[2], 1.0);
    EXPECT_FALSE(series[3].has_value());
    // The missing size is skipped, not counted as 0, which would give 14 / 4.
    EXPECT_DOUBLE_EQ(*MeanLacunarity(series), 14.0 / 3);
    EXPECT_EQ(MeanLacunarity({std::nullopt}), std::nullopt);
}

} // namespace
