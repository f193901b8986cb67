// Everything the box-counting analysis reports for one black-and-white
// picture: per size the count at the origin, the spread over grid placements
// and the lacunarity; and the dimension fitted over a chosen range of sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/BoxGrid.h"
#include "analysis/DimensionFit.h"
#include "analysis/FitSelection.h"
#include "analysis/GridPlacements.h"
#include "bitmap/BitPlane.h"

class ThreadPool;

// Which count of a size the fit uses.
enum class Cover {
    Min,    // the least count over the placements
    Mean,   // the mean count over the placements
    Origin, // the count of the grid at (0, 0), by the counter's rule
};

// The set whose cover the fit takes: the black pixels (B + BW counts), the
// white ones (White + BW), or the boundary between them (BlackWhite alone).
enum class FigureSet { Black, White, BlackWhite };

struct AnalysisSettings {
    // Where the grids go; one placement at (0, 0) by default.
    OriginChoice origins;
    // Empty: Min when the placements are summarised (SummarisesPlacements),
    // Origin otherwise.
    std::optional<Cover> cover;
    // The fitted set: black pixels (B + BW counts), or white (White + BW);
    // only when `set` is empty.
    bool figureWhite = false;
    // The fitted set; empty: by `figureWhite`. The bounding box of `origins`
    // and the lacunarity take the white pixels for White, the black ones
    // otherwise.
    std::optional<FigureSet> set;
    // How boxes cut by the picture's edge count, at (0, 0) and in every
    // placement.
    EdgeRule edge = EdgeRule::Weight;
    // The (0, 0) count in double precision, each cut box weighing exactly its
    // area inside / N^2 (CountPlacement), instead of the window's 32-bit sums.
    // Under EdgeRule::Whole both are the same whole numbers.
    bool exact = false;
    bool lacunarity = false;
    // The sizes the fit uses, among those counted; empty: every counted size
    // up to the picture's shorter side.
    std::vector<int32_t> fitSizes;
    // Narrows the sizes above to the straightest run (ApplyAutoFitRange).
    bool autoFitSizes = false;
    // The most scratch memory (OriginsScratchBytes) the sizes counted side by
    // side may take together: fewer sizes run at once when they need more
    // (one at a time at least), the threads of the pool still sharing the
    // rows of each.
    int64_t scratchBudget = int64_t{2} << 30;
};

// The set the settings fit.
FigureSet FittedSet(const AnalysisSettings& settings);

// Whether the settings ask for more than the single grid at (0, 0): several
// placements, or the grid at the figure's bounding box.
bool SummarisesPlacements(const OriginChoice& origins);
Cover EffectiveCover(const AnalysisSettings& settings);

struct SizeAnalysis {
    int32_t size = 0;
    // The count at (0, 0) as the counter gives it.
    BoxSums origin;
    // Set when the settings summarise placements, or the cover needs them.
    std::optional<PlacementSummary> placements;
    // Set when lacunarity was asked for and is defined at this size.
    std::optional<double> lacunarity;
    // Whether the size is in the fit's range.
    bool inFit = false;
};

struct PlaneAnalysis {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<SizeAnalysis> sizes;
    // The points the fit used (one per distinct size of the range with a count
    // above 0) and the fit, when there are at least two.
    std::vector<FitPoint> points;
    std::optional<DimensionFit> fit;
    // Which sizes the fit takes (SelectFitSizes, then ApplyAutoFitRange with
    // autoFitSizes); its notes: FitSelectionNotes.
    FitSelection selection;
    // Sizes left out of the fit because they exceed the shorter side (only
    // when no fit sizes were given).
    std::vector<int32_t> beyondPicture;
    // Sizes of the fit range that were not counted.
    std::vector<int32_t> fitSizesNotCounted;
    // Mean lacunarity over the sizes where it is defined.
    std::optional<double> lacunarityMean;
};

// The count of the fitted set (B + BW, or White + BW) of one set of sums.
double FittedCount(const BoxSums& sums, bool figureWhite);
// B + BW, White + BW or BlackWhite.
double FittedCount(const BoxSums& sums, FigureSet set);
// The count a size gives the fit under a cover.
double CoverCount(const SizeAnalysis& size, Cover cover, bool figureWhite);
double CoverCount(const SizeAnalysis& size, Cover cover, FigureSet set);

// The (0, 0) count of each size under an edge rule: CountSeries (the window's
// 32-bit sums) for EdgeRule::Weight, CountPlacement at (0, 0) when `exact` or
// under EdgeRule::Whole. Spread over `pool`; the result does not depend on it.
std::vector<BoxSums> CountOriginSeries(const BitPlane& plane, const std::vector<int32_t>& sizes,
                                       EdgeRule edge, bool exact, ThreadPool* pool = nullptr);
// Whether CountOriginSeries is CountSeries under this rule and precision.
bool OriginCountsAreSeries(EdgeRule edge, bool exact);

// `originCounts[i]` is the count for `sizes[i]` at (0, 0) under the settings'
// edge rule and precision, as CountOriginSeries gives it (CountSeries for the
// defaults). Sizes must be at least 1. The
// sizes are spread over `pool` (null: the calling thread alone); the result
// does not depend on it.
PlaneAnalysis AnalysePlane(const BitPlane& plane, const std::vector<int32_t>& sizes,
                           const std::vector<BoxSums>& originCounts,
                           const AnalysisSettings& settings, ThreadPool* pool = nullptr);
// The same, the (0, 0) counts worked out with CountOriginSeries.
PlaneAnalysis AnalysePlane(const BitPlane& plane, const std::vector<int32_t>& sizes,
                           const AnalysisSettings& settings, ThreadPool* pool = nullptr);

// Whether the settings ask for nothing beyond the (0, 0) counts (one grid at
// the origin, its count the fitted one, no lacunarity): then AnalyseCounts
// gives what AnalysePlane gives, without the plane.
bool AnalysesCountsAlone(const AnalysisSettings& settings);
// AnalysePlane of a width x height plane from its (0, 0) counts alone; throws
// std::logic_error unless AnalysesCountsAlone(settings).
PlaneAnalysis AnalyseCounts(int32_t width, int32_t height, const std::vector<int32_t>& sizes,
                            const std::vector<BoxSums>& originCounts,
                            const AnalysisSettings& settings);
// The fit of an analysis whose sizes are counted: the selection of the fitted
// sizes, the points and the fit, and the lacunarity's mean.
void FinishAnalysis(PlaneAnalysis& out, const std::vector<int32_t>& sizes,
                    const AnalysisSettings& settings);
