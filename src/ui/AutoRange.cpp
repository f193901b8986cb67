/*
 * Gathers a series' usable rows as fit points, lets AutoFitRange choose a span of sizes, and turns
 * that span back into one tick per row.
 */
#include "ui/AutoRange.h"

#include "analysis/DimensionFit.h"
#include "analysis/FitSelection.h"

static_assert(kMinAutoRangeSizes == kAutoRangeSizes,
              "the window's button and the fit's automatic range take the same fewest sizes");

double AdjustedR2(double r2, int n) {
    // R² = 0.99 with n = 5 gives 1 - 0.01 * 4 / 3, about 0.987; n = 2 would divide by zero.
    return 1 - (1 - r2) * (n - 1) / (n - 2);
}

std::optional<std::vector<bool>> AutoRangeTicks(const TCountSeries& series, SeriesSet set) {
    const std::vector<SeriesRow>& rows = series.Rows();
    const auto usable = [&](size_t i) {
        return rows[i].leftOut.empty() && SetCount(rows[i].sums, set) > 0;
    };
    std::vector<FitPoint> points;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (usable(i)) {
            points.push_back({rows[i].size, SetCount(rows[i].sums, set)});
        }
    }
    // The core takes every usable size when there are fewer than four; the
    // window asks for a run to choose among instead.
    if (points.size() < kMinAutoRangeSizes) {
        return std::nullopt;
    }
    const FitRange range = AutoFitRange(points);
    std::vector<bool> ticks(rows.size(), false);
    for (size_t i = 0; i < rows.size(); ++i) {
        // The range is given in sizes, both ends included, so an unusable row can lie inside it
        // and has to be tested again.
        ticks[i] = usable(i) && rows[i].size >= range.first && rows[i].size <= range.last;
    }
    return ticks;
}
