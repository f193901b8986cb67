/*
 * Estimates a box-counting dimension as the slope of the line through log(count) against log(1 /
 * size). UsablePoints picks the points, and FitDimension relies on that choice: it takes
 * logarithms unchecked and tests only how many points there are.
 */
#include "DimensionFit.h"

#include <algorithm>
#include <cmath>
#include <set>

std::vector<FitPoint> UsablePoints(const std::vector<int32_t>& sizes,
                                   const std::vector<double>& counts) {
    std::vector<FitPoint> points;
    std::set<int32_t> seen;
    for (size_t i = 0; i < sizes.size() && i < counts.size(); ++i) {
        // The size is marked as seen before its count is tested, so sizes 2, 2 with counts 0, 5
        // give no point.
        if (seen.insert(sizes[i]).second && counts[i] > 0) {
            points.push_back({sizes[i], counts[i]});
        }
    }
    return points;
}

std::optional<DimensionFit> FitDimension(const std::vector<FitPoint>& points) {
    // Two different sizes are the least that keep `sxx` above 0 for the division below.
    if (points.size() < 2) {
        return std::nullopt;
    }
    const auto n = static_cast<double>(points.size());
    double mx = 0;
    double my = 0;
    for (const FitPoint& p : points) {
        mx += -std::log(static_cast<double>(p.size));
        my += std::log(p.count);
    }
    mx /= n;
    my /= n;
    double sxx = 0;
    double sxy = 0;
    double syy = 0;
    for (const FitPoint& p : points) {
        const double dx = -std::log(static_cast<double>(p.size)) - mx;
        const double dy = std::log(p.count) - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    DimensionFit fit;
    // Counts 16 at size 1 and 4 at size 2 give ln 4 / ln 2 = 2.
    fit.value = sxy / sxx;
    fit.intercept = my - fit.value * mx;
    // Rounding can carry the ratio a hair past 1.
    fit.r2 = syy > 0 ? std::min(1.0, (sxy * sxy) / (sxx * syy)) : 1.0;
    fit.sizes = static_cast<int>(points.size());
    return fit;
}
