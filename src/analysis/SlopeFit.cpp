/*
 * Fits a least-squares line to ln(count) against -ln(size), taking the means in a first pass and
 * the centred sums in a second.
 */
#include "analysis/SlopeFit.h"

#include <algorithm>
#include <cmath>

SlopeFit FitSlope(const FitPoint* points, size_t count) {
    // The same sums in the same order as FitDimension.
    const auto n = static_cast<double>(count);
    double mx = 0;
    double my = 0;
    for (size_t i = 0; i < count; ++i) {
        mx += -std::log(static_cast<double>(points[i].size));
        my += std::log(points[i].count);
    }
    mx /= n;
    my /= n;
    double sxx = 0;
    double sxy = 0;
    double syy = 0;
    for (size_t i = 0; i < count; ++i) {
        const double dx = -std::log(static_cast<double>(points[i].size)) - mx;
        const double dy = std::log(points[i].count) - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    SlopeFit fit;
    fit.slope = sxy / sxx;
    // Equal counts make syy 0, where the quotient would be 0/0; min() trims rounding above 1.
    fit.r2 = syy > 0 ? std::min(1.0, (sxy * sxy) / (sxx * syy)) : 1.0;
    return fit;
}
