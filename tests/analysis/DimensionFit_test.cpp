/*
 * Checks the Student t quantile and the least-squares line through log count against log size,
 * whose slope is the dimension. Expected values come from tabulated quantiles, a separate
 * calculation of the fit, and small inputs with known slopes.
 */
#include "analysis/DimensionFit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(StudentT975, MatchesPublishedQuantiles) {
    const struct {
        int df;
        double t;
    } rows[] = {{1, 12.706204736}, {2, 4.302652730}, {3, 3.182446305}, {5, 2.570581836},
                {10, 2.228138852}, {30, 2.042272456}, {100, 1.983971519}, {1000, 1.962339081}};
    for (const auto& r : rows) {
        EXPECT_NEAR(StudentT975(r.df), r.t, 1e-8) << "df " << r.df;
    }
}

// The slope and its error worked out by the other textbook form,
// SE^2 = (Syy - b Sxy) / ((n - 2) Sxx), on points that do not lie on a line.
TEST(FitDimension, StandardErrorAndIntervalFromTheResiduals) {
    const std::vector<FitPoint> points{{2, 900}, {4, 260}, {8, 61}, {16, 17}, {32, 4}};
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    for (const FitPoint& p : points) {
        // Negating log(size) makes the slope positive when counts fall as boxes grow.
        const double x = -std::log(double(p.size)), y = std::log(p.count);
        sx += x, sy += y, sxx += x * x, sxy += x * y, syy += y * y;
    }
    const double n = 5;
    const double Sxx = sxx - sx * sx / n, Sxy = sxy - sx * sy / n, Syy = syy - sy * sy / n;
    const double b = Sxy / Sxx;
    const double se = std::sqrt((Syy - b * Sxy) / (n - 2) / Sxx);

    const auto fit = FitDimension(points);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->value, b, 1e-12);
    EXPECT_NEAR(fit->stdError, se, 1e-12);
    // Five points leave 5 - 2 = 3 degrees of freedom, hence the quantile for df 3. It is rounded
    // to nine decimals, so the tolerance is wider than 1e-12.
    EXPECT_NEAR(fit->ciLow, b - 3.182446305 * se, 1e-8);
    EXPECT_NEAR(fit->ciHigh, b + 3.182446305 * se, 1e-8);
    EXPECT_NEAR(fit->r2, Sxy * Sxy / (Sxx * Syy), 1e-12);
    EXPECT_EQ(fit->sizes, 5);
}

TEST(FitDimension, TwoSizesHaveNoUncertaintyAndOneNoFit) {
    // Doubling the size quarters the count: log 4 / log 2 = 2. With n - 2 = 0 the error is
    // undefined, hence NaN.
    const auto two = FitDimension({{2, 100}, {4, 25}});
    ASSERT_TRUE(two);
    EXPECT_DOUBLE_EQ(two->value, 2.0);
    EXPECT_TRUE(std::isnan(two->stdError));
    EXPECT_TRUE(std::isnan(two->ciLow));
    EXPECT_FALSE(FitDimension({{2, 100}}));
    // An exact power law has no residuals.
    const auto exact = FitDimension({{3, 32768}, {9, 4096}, {27, 512}});
    ASSERT_TRUE(exact);
    EXPECT_NEAR(exact->stdError, 0, 1e-12);
}

} // namespace
