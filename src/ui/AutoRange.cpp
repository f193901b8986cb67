#include "ui/AutoRange.h"

#include <cmath>

#include "analysis/DimensionFit.h"

double AdjustedR2(double r2, int n) {
    return 1 - (1 - r2) * (n - 1) / (n - 2);
}

std::optional<std::vector<bool>> AutoRangeTicks(const TCountSeries& series, SeriesSet set) {
    const std::vector<SeriesRow>& rows = series.Rows();
    const auto usable = [&](size_t i) {
        return rows[i].leftOut.empty() && SetCount(rows[i].sums, set) > 0;
    };
    struct Best {
        size_t first = 0;
        size_t count = 0;
        double score = 0;
    };
    std::optional<Best> best;
    for (size_t first = 0; first < rows.size(); ++first) {
        std::vector<FitPoint> points;
        for (size_t last = first; last < rows.size() && usable(last); ++last) {
            points.push_back({rows[last].size, SetCount(rows[last].sums, set)});
            if (points.size() < kMinAutoRangeSizes) {
                continue;
            }
            const std::optional<DimensionFit> fit = FitDimension(points);
            if (!fit) {
                continue;
            }
            const double score =
                std::round(AdjustedR2(fit->r2, static_cast<int>(points.size())) * 1000) / 1000;
            // Rows run by size: an earlier start is the smaller size, so a
            // later window wins only with a higher score or more sizes.
            if (!best || score > best->score ||
                (score == best->score && points.size() > best->count)) {
                best = Best{first, points.size(), score};
            }
        }
    }
    if (!best) {
        return std::nullopt;
    }
    std::vector<bool> ticks(rows.size(), false);
    for (size_t i = best->first; i < best->first + best->count; ++i) {
        ticks[i] = true;
    }
    return ticks;
}
