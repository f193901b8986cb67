// Least-squares fit of the box-counting dimension.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// log(count) = value * log(1 / size) + intercept, natural logarithms.
struct DimensionFit {
    double value = 0;
    double intercept = 0;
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
