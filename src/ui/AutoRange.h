// "Auto range": which rows of a series the fit should take, chosen from the
// counts alone by the rule of "--fit-sizes auto" (AutoFitRange in
// analysis/FitSelection.h).
#pragma once

#include <optional>
#include <vector>

#include "ui/CountSeries.h"

// The usable rows (a count above 0 and a size the fit selection takes, i.e.
// not one it left out) in order of size; among every run of at least
// kMinAutoRangeSizes consecutive ones, the one whose fit has the highest
// adjusted R², rounded to three decimals; a tie goes to the run with more
// sizes, then to the one that starts at the smaller size. A row with a count
// of 0 is no point of the fit and so no break in a run. The ticks are parallel
// to series.Rows(): exactly the usable rows of that run ticked. Nothing with
// fewer than kMinAutoRangeSizes usable rows.
std::optional<std::vector<bool>> AutoRangeTicks(const TCountSeries& series, SeriesSet set);

inline constexpr size_t kMinAutoRangeSizes = 4;

// 1 - (1 - R²)(n - 1)/(n - 2) for a fit through n >= 3 points.
double AdjustedR2(double r2, int n);
