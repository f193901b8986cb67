// The local box-counting dimension: D in every W x W window of a picture, laid
// at x = k S, y = l S while the window fits, each window counted as a picture
// of its own (its grid at its top-left corner, its edges cut the boxes) and
// fitted through the one fit selection (FitSelection.h).
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/GridPlacements.h"
#include "analysis/PlaneAnalysis.h"
#include "bitmap/BitPlane.h"

class ThreadPool;

struct LocalMapSettings {
    // The window's side W, at least 1 and at most the picture's shorter side.
    int32_t window = 0;
    // The step S between windows; 0: W / 4 (at least 1).
    int32_t step = 0;
    // The sizes counted in each window; empty: DefaultSizeSeries(W, W), the
    // default series up to W / 4.
    std::vector<int32_t> sizes;
    // Which counted sizes enter each window's fit, as AnalysisSettings::fitSizes
    // (empty: every size up to W).
    std::vector<int32_t> fitSizes;
    FigureSet set = FigureSet::Black;
    EdgeRule edge = EdgeRule::Weight;
    // As AnalysisSettings::exact.
    bool exact = false;
};

struct LocalMap {
    int32_t window = 0;
    int32_t step = 0;
    // Windows across and down: floor((width - W) / S) + 1 and the same for
    // the height.
    int32_t columns = 0;
    int32_t rows = 0;
    // The sizes counted in every window.
    std::vector<int32_t> sizes;
    // columns x rows values, row by row: the window at (k S, l S) is
    // values[l * columns + k]; NaN where its fit has fewer than two points.
    std::vector<float> values;

    float At(int32_t k, int32_t l) const {
        return values[static_cast<size_t>(l) * static_cast<size_t>(columns) +
                      static_cast<size_t>(k)];
    }
};

// Each window's value is the dimension AnalysePlane fits for the window cut
// out as a picture of its own, with the same set, edge rule, precision and
// sizes at the grid's (0, 0) (its value rounded to float). Throws QuimbrelError
// (Value) for a window below 1 or beyond the picture's shorter side, a step
// below 0, or a size below 1. The windows are spread over `pool`; the result
// does not depend on it.
LocalMap LocalDimensionMap(const BitPlane& plane, const LocalMapSettings& settings,
                           ThreadPool* pool = nullptr);
