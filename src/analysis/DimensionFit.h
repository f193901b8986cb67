// Least-squares fit of the box-counting dimension, with its uncertainty.
#pragma once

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

// The 0.975 quantile of Student's t distribution with `df` >= 1 degrees of freedom.
double StudentT975(int df);
