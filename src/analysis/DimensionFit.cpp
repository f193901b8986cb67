/*
 * Fits least-squares lines and reads a dimension off as the slope of ln(count) against -ln(size).
 * UsablePoints comes first, as it drops the counts that have no logarithm. FitDimension then takes
 * logs, calls FitLine and widens the slope into a 95% interval with StudentT975, which inverts the
 * t distribution through the incomplete beta function. FitSlope gives the slope and R2 alone,
 * straight from the points.
 */
#include "analysis/DimensionFit.h"

#include <math.h> // lgamma_r

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "platform/Error.h"

namespace {

// Continued fraction of the regularized incomplete beta function (modified Lentz).
double BetaFraction(double a, double b, double x) {
    // Stands in for a denominator that is nearly zero, so that no step divides by zero.
    constexpr double kTiny = 1e-300;
    constexpr double kEps = 1e-16;
    double c = 1;
    double d = 1 - (a + b) * x / (a + 1);
    d = 1 / (std::abs(d) < kTiny ? kTiny : d);
    double h = d;
    for (int m = 1; m <= 1000; ++m) {
        const double m2 = 2.0 * m;
        for (int step = 0; step < 2; ++step) {
            // Each m supplies two terms of the fraction, the even one and then the odd one;
            // convergence is tested only after the pair.
            const double num = step == 0 ? m * (b - m) * x / ((a + m2 - 1) * (a + m2))
                                         : -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1));
            d = 1 + num * d;
            d = 1 / (std::abs(d) < kTiny ? kTiny : d);
            c = 1 + num / c;
            c = std::abs(c) < kTiny ? kTiny : c;
            h *= d * c;
            // Doubles just below 1 lie about 1.1e-16 apart, so this holds only once the factor
            // rounds to exactly 1. Failing that, the loop ends after 1000 pairs with the value
            // reached.
            if (step == 1 && std::abs(d * c - 1) < kEps) {
                return h;
            }
        }
    }
    return h;
}

// ln Γ(v) for v > 0. std::lgamma stores the sign in the global `signgam`, a
// data race when fits run on several threads; lgamma_r keeps it local.
double LogGamma(double v) {
    int sign = 0;
    return ::lgamma_r(v, &sign);
}

// I_x(a, b).
double RegularizedBeta(double a, double b, double x) {
    if (x <= 0) {
        return 0;
    }
    if (x >= 1) {
        return 1;
    }
    // Worked out in logarithms because the gamma values themselves overflow for large arguments;
    // log1p keeps the digits of a small x.
    const double front = std::exp(LogGamma(a + b) - LogGamma(a) - LogGamma(b) +
                                  a * std::log(x) + b * std::log1p(-x));
    // The fraction converges fast only below this bound. Above it the identity I_x(a, b) = 1 -
    // I_(1-x)(b, a) is used, and `front` serves both sides because it is symmetric under that
    // swap.
    if (x < (a + 1) / (a + b + 2)) {
        return front * BetaFraction(a, b, x) / a;
    }
    return 1 - front * BetaFraction(b, a, 1 - x) / b;
}

// P(T <= t) for t >= 0 and `df` degrees of freedom.
double StudentCdf(double t, double df) {
    // For t = 1 and df = 1, x is 0.5, the beta value is 0.5 and the result is 0.75.
    const double x = df / (df + t * t);
    return 1 - 0.5 * RegularizedBeta(df / 2, 0.5, x);
}

} // namespace

double StudentT975(int df) {
    // Bisection on the distribution function: monotone, and 200 halvings of
    // [0, 64] reach the last bit of a double. t(0.975, 1) = 12.706 is the largest.
    double lo = 0;
    double hi = 64;
    for (int i = 0; i < 200 && hi - lo > 0; ++i) {
        const double mid = (lo + hi) / 2;
        // No double is left between the two ends.
        if (mid == lo || mid == hi) {
            break;
        }
        (StudentCdf(mid, df) < 0.975 ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

std::vector<FitPoint> UsablePoints(const std::vector<int32_t>& sizes,
                                   const std::vector<double>& counts) {
    std::vector<FitPoint> points;
    std::set<int32_t> seen;
    for (size_t i = 0; i < sizes.size() && i < counts.size(); ++i) {
        // A size is recorded before its count is looked at, so its first entry decides: sizes 2, 2
        // with counts 0, 5 give no point.
        if (seen.insert(sizes[i]).second && counts[i] > 0) {
            points.push_back({sizes[i], counts[i]});
        }
    }
    return points;
}

LineFit FitLine(const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() != y.size() || x.size() < 2) {
        throw QuimbrelError(ErrorKind::Value, "a line fit needs two points or more, as many y as x");
    }
    const LineSums sums = SumLine(
        x.size(), [&x](size_t i) { return x[i]; }, [&y](size_t i) { return y[i]; });
    // Written as a negation so that a NaN spread is refused too.
    if (!(sums.sxx > 0)) {
        throw QuimbrelError(ErrorKind::Value, "a line fit needs two distinct x");
    }
    LineFit fit;
    fit.slope = sums.Slope();
    fit.intercept = sums.my - fit.slope * sums.mx;
    fit.r2 = sums.R2();
    // Two points leave no residual degrees of freedom, and the division by size - 2 would be by
    // zero.
    if (x.size() >= 3) {
        double ssr = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double r = y[i] - (fit.intercept + fit.slope * x[i]);
            ssr += r * r;
        }
        fit.stdError = std::sqrt(ssr / static_cast<double>(x.size() - 2) / sums.sxx);
    } else {
        fit.stdError = std::numeric_limits<double>::quiet_NaN();
    }
    return fit;
}

std::optional<DimensionFit> FitDimension(const std::vector<FitPoint>& points) {
    if (points.size() < 2) {
        return std::nullopt;
    }
    std::vector<double> x;
    std::vector<double> y;
    x.reserve(points.size());
    y.reserve(points.size());
    for (const FitPoint& p : points) {
        // The minus sign makes the slope itself the dimension: sizes 1, 2, 4 with counts 16, 4, 1
        // give 2.
        x.push_back(-std::log(static_cast<double>(p.size)));
        y.push_back(std::log(p.count));
    }
    const LineFit line = FitLine(x, y);
    DimensionFit fit;
    fit.value = line.slope;
    fit.intercept = line.intercept;
    fit.r2 = line.r2;
    fit.stdError = line.stdError;
    fit.sizes = static_cast<int>(points.size());
    if (points.size() >= 3) {
        // Three points leave one degree of freedom, so the half-width is 12.706 standard errors.
        const double half = StudentT975(fit.sizes - 2) * fit.stdError;
        fit.ciLow = fit.value - half;
        fit.ciHigh = fit.value + half;
    } else {
        fit.ciLow = fit.ciHigh = std::numeric_limits<double>::quiet_NaN();
    }
    return fit;
}

// Checks nothing itself: the caller passes counts above 0 and at least two distinct sizes.
SlopeFit FitSlope(const FitPoint* points, size_t count) {
    const LineSums sums = SumLine(
        count, [points](size_t i) { return -std::log(static_cast<double>(points[i].size)); },
        [points](size_t i) { return std::log(points[i].count); });
    return {sums.Slope(), sums.R2()};
}
