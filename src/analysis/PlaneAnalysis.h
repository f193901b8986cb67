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

struct AnalysisSettings {
    // Where the grids go; one placement at (0, 0) by default.
    OriginChoice origins;
    // Empty: Min when the placements are summarised (SummarisesPlacements),
    // Origin otherwise.
    std::optional<Cover> cover;
    // The fitted set: black pixels (B + BW counts), or white (White + BW).
    bool figureWhite = false;
    bool lacunarity = false;
    // The sizes the fit uses, among those counted; empty: every counted size
    // up to the picture's shorter side.
    std::vector<int32_t> fitSizes;
};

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
    // Which sizes the fit takes (SelectFitSizes); its notes: FitSelectionNotes.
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
// The count a size gives the fit under a cover.
double CoverCount(const SizeAnalysis& size, Cover cover, bool figureWhite);

// `originCounts[i]` is the counter's count for `sizes[i]` at (0, 0) (as
// CountBoxes gives it, e.g. from CountSeries). Sizes must be at least 1. The
// sizes are spread over `pool` (null: the calling thread alone); the result
// does not depend on it.
PlaneAnalysis AnalysePlane(const BitPlane& plane, const std::vector<int32_t>& sizes,
                           const std::vector<BoxSums>& originCounts,
                           const AnalysisSettings& settings, ThreadPool* pool = nullptr);
