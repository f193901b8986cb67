// "Auto range": which rows of a series the fit should take, chosen from the
// counts alone. The window's one call point for the rule; the command line's
// "--fit-sizes auto" is to take the same rule from the analysis layer, and
// this function then becomes a call of it.
#pragma once

#include <optional>
#include <vector>

#include "ui/CountSeries.h"

// The rule: among the runs of at least kMinAutoRangeSizes consecutive usable
// rows (a count above 0 and a size the fit selection takes, i.e. not one it
// left out), the one whose fit has the highest adjusted R², rounded to three
// decimals; a tie goes to the run with more sizes, then to the one that starts
// at the smaller size. The ticks are parallel to series.Rows(): exactly that
// run's rows ticked. Nothing when no run is long enough.
std::optional<std::vector<bool>> AutoRangeTicks(const TCountSeries& series, SeriesSet set);

inline constexpr size_t kMinAutoRangeSizes = 4;

// 1 - (1 - R²)(n - 1)/(n - 2) for a fit through n >= 3 points.
double AdjustedR2(double r2, int n);
