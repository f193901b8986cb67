// The slope and R^2 of the least-squares line through log-log points, worked
// out exactly as FitDimension works them out (the same values to the last
// bit), without the error terms, which cost far more: for the many fits of an
// automatic range or of a local-dimension map.
#pragma once

#include <cstddef>

#include "analysis/DimensionFit.h"

struct SlopeFit {
    double slope = 0;
    double r2 = 1;
};

// The points [points, points + count), count >= 2, distinct sizes.
SlopeFit FitSlope(const FitPoint* points, size_t count);
