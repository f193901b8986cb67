// Least-squares fit of the box-counting dimension, with its uncertainty.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// log(count) = value * log(1 / size) + intercept, natural logarithms.
struct DimensionFit {
    double value = 0;
    double intercept = 0;
    // Standard error of the slope, sqrt(SSR / (n - 2) / Sxx); NaN with two sizes.
    double stdError = 0;
    // 95 % confidence interval value -/+ t(0.975, n - 2) * stdError; NaN with two sizes.
    double ciLow = 0;
    double ciHigh = 0;
    // Coefficient of determination; 1 when every count is the same.
    double r2 = 1;
    // How many distinct sizes the fit used.
    int sizes = 0;
};

// One point per distinct size (its first count), leaving out counts that are not
// above 0. Empty when fewer than two points remain.
struct FitPoint {
    int32_t size = 0;
    double count = 0;
};
std::vector<FitPoint> UsablePoints(const std::vector<int32_t>& sizes,
                                   const std::vector<double>& counts);
std::optional<DimensionFit> FitDimension(const std::vector<FitPoint>& points);

// y = slope * x + intercept by least squares, the fit FitDimension makes on
// (log(1 / size), log(count)).
struct LineFit {
    double slope = 0;
    double intercept = 0;
    // sqrt(SSR / (n - 2) / Sxx); NaN with two points.
    double stdError = 0;
    // Coefficient of determination; 1 when every y is the same.
    double r2 = 1;
};
// Needs as many y as x, at least two points and two distinct x (else
// QuimbrelError, Value).
LineFit FitLine(const std::vector<double>& x, const std::vector<double>& y);

// The means and centred sums a least-squares line through n points is made
// of, point i being (x(i), y(i)), summed in point order: every fit here adds
// them up this one way, so that each gives the same slope to the last bit.
struct LineSums {
    double mx = 0;
    double my = 0;
    double sxx = 0;
    double sxy = 0;
    double syy = 0;

    double Slope() const { return sxy / sxx; }
    // Rounding can carry the ratio a hair past 1.
    double R2() const { return syy > 0 ? std::min(1.0, (sxy * sxy) / (sxx * syy)) : 1.0; }
};

template <class X, class Y> LineSums SumLine(size_t n, X x, Y y) {
    LineSums s;
    for (size_t i = 0; i < n; ++i) {
        s.mx += x(i);
        s.my += y(i);
    }
    s.mx /= static_cast<double>(n);
    s.my /= static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) {
        const double dx = x(i) - s.mx;
        const double dy = y(i) - s.my;
        s.sxx += dx * dx;
        s.sxy += dx * dy;
        s.syy += dy * dy;
    }
    return s;
}

// The slope and R^2 alone of the fit FitDimension makes through log-log
// points (the same values to the last bit), without the error terms: for the
// many fits of an automatic range or of a local-dimension map. `count` >= 2
// points of distinct sizes.
struct SlopeFit {
    double slope = 0;
    double r2 = 1;
};
SlopeFit FitSlope(const FitPoint* points, size_t count);

// The 0.975 quantile of Student's t distribution with `df` >= 1 degrees of freedom.
double StudentT975(int df);
