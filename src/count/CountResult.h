// What a count of one picture gives back, for every front end: per size the
// counts and the placement statistics, the fit, the lacunarity, and what was
// said about the picture (warnings and notes) or why it failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/BoxGrid.h"
#include "analysis/DimensionFit.h"
#include "analysis/GridPlacements.h"
#include "analysis/Multifractal.h"
#include "analysis/PlaneAnalysis.h"
#include "count/CountRequest.h"
#include "count/MultifractalResult.h"

struct CountNote {
    enum class Kind {
        Warning, // about the picture: damaged data, more than two colours
        Note,    // about the fit: sizes left out
        Remark,  // about the picture, no fault in it: voxels counted as cubes
    };
    Kind kind = Kind::Note;
    std::string text;
};

// Exit statuses a result stands for, as quimbrel-count reports them.
inline constexpr int kStatusCounted = 0;
inline constexpr int kStatusFailed = 1; // not read, or an output not written
inline constexpr int kStatusNoFit = 3;  // fewer than two usable sizes for a fit

struct CountResult {
    // The file name as the system has it (bytes); empty for a picture given
    // in memory.
    std::string file;
    int32_t width = 0;
    int32_t height = 0;
    // The number of slices of a volume; 0 for a picture.
    int32_t depth = 0;
    // Whether only the set's surface voxels were counted (volumes).
    bool surface = false;
    std::vector<int32_t> sizes;
    // The sums of the grid at (0, 0), parallel to `sizes`: the counter's
    // 32-bit sums, or exact ones (`exact`, or whole numbers under
    // EdgeRule::Whole).
    std::vector<BoxSums> sums;
    EdgeRule edge = EdgeRule::Weight;
    bool exact = false;
    // Per size, shown when `showPlacements`: the min, mean and max of each
    // count over the grid placements (counted also when only the cover needs
    // them; then not shown).
    bool showPlacements = false;
    std::vector<PlacementSummary> placements;
    // Per size, shown when `showLacunarity`; empty where undefined.
    bool showLacunarity = false;
    std::vector<std::optional<double>> lacunarity;
    std::optional<double> lacunarityMean;
    // The luminance level the picture was made black and white with; empty
    // for the window's rule. `thresholdAuto`: chosen by Otsu's method.
    std::optional<int> threshold;
    // The level as reported when the picture came at more than 8 bits per
    // sample (T / 257 to two decimals, ThresholdLevel::Reported); else empty
    // and `threshold` is reported.
    std::optional<double> thresholdReported;
    bool thresholdAuto = false;
    FitSet set = FitSet::Black;
    // What the fit used, for outputs that name it.
    std::string origins = "1";
    Cover cover = Cover::Origin;
    // Whether a dimension was asked for; then `fit` when the counts allow one.
    bool dimension = false;
    std::optional<DimensionFit> fit;
    // Which sizes entered the fit.
    FitSelection selection;
    // The points of the plot: the fit's when a dimension was asked for, every
    // counted size's otherwise.
    std::vector<FitPoint> points;
    // Whether the multifractal spectrum was asked for; then the spectrum and
    // its summary when the masses allow one.
    bool multifractal = false;
    std::optional<MultifractalSpectrum> spectrum;
    std::optional<SpectrumSummary> spectrumSummary;
    // In the order they arose.
    std::vector<CountNote> notes;
    // Whether the counts are there to be shown.
    bool counted = false;
    // Why the picture failed (not read, not counted, no fit); empty otherwise.
    std::string error;
    int status = kStatusCounted;
};

// The count the dimension is fitted for: B + BW, White + BlackWhite or
// BlackWhite.
double FitCount(const BoxSums& sums, FitSet set);
