// What a count is asked to do, as every front end (the command line, the Python
// module, the Series window) states it, and the parsers of the texts they share.
// Every parser throws QuimbrelError (Usage) with a message naming the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/GridPlacements.h"
#include "analysis/PlaneAnalysis.h"
#include "bitmap/BmpDecode.h"

// How pixels are made white: the window's rule (red 255), a luminance level,
// or Otsu's level for each picture.
enum class ThresholdMode { Window, Level, Auto };
// Which counts the dimension is fitted for: Black + BlackWhite, White +
// BlackWhite, or BlackWhite alone (the boundary between the two).
enum class FitSet { Black, White, BlackWhite };

// The most sizes one size list may expand to.
inline constexpr size_t kMaxSizes = 1000000;
// The most placements origins K may ask for.
inline constexpr int64_t kMaxOrigins = 1000000;
// The most threads one count may use.
inline constexpr unsigned kMaxJobs = 1024;

// How a front end names its own options in the messages the core writes for
// it: the command line's by default.
struct FrontEndWords {
    // "--dimension needs at least two distinct sizes".
    std::string dimension = "--dimension";
    // "... is left out of the fit; --fit-sizes keeps them".
    std::string fitSizes = "--fit-sizes";
    // "fit size 7 is not among the counted sizes (--sizes)".
    std::string countedSizes = "counted sizes (--sizes)";
    // "... --threshold auto or --threshold V makes it black and white by luminance".
    std::string thresholds = "--threshold auto or --threshold V";
    // "... (raise it with --max-pixels N)".
    std::string maxPixels = "--max-pixels N";
    // "--surface counts the surface of a volume: it needs --stack".
    std::string stack = "--stack";
    std::string surface = "--surface";
    std::string lacunarity = "--lacunarity";
    // "--multifractal needs at least two distinct sizes".
    std::string multifractal = "--multifractal";
    // "--origins all cannot be combined with --multifractal".
    std::string originsAll = "--origins all";
};

struct CountRequest {
    // The sizes counted, in order, duplicates kept, when `sizesGiven` or not
    // `defaultSeries`.
    std::vector<int32_t> sizes{20};
    bool sizesGiven = false;
    // Without given sizes: whether each picture's default series
    // (DefaultSizeSeries) is counted instead of `sizes`.
    bool defaultSeries = false;
    // Where the grids go; {Count, 1} is the single grid at (0, 0).
    OriginChoice origins;
    // Empty: min when placements are summarised, origin otherwise.
    std::optional<Cover> cover;
    ThresholdMode threshold = ThresholdMode::Window;
    int thresholdLevel = 0; // for ThresholdMode::Level, 0 to 255
    FitSet set = FitSet::Black;
    // Whether the dimension is fitted.
    bool dimension = false;
    // The sizes the fit uses, among those counted; empty: every counted size
    // up to the picture's shorter side.
    std::vector<int32_t> fitSizes;
    // The fit takes the straightest run of the sizes above (AutoFitRange).
    bool autoFitSizes = false;
    // How boxes cut by the picture's edge count, at (0, 0) and in every
    // placement.
    EdgeRule edge = EdgeRule::Weight;
    // The (0, 0) counts in double precision, each cut box weighing exactly its
    // area inside / N^2, instead of the window's 32-bit sums.
    bool exact = false;
    bool lacunarity = false;
    // Whether the multifractal spectrum is worked out (count/MultifractalRun.h),
    // for the moments `q` (ParseQList's values; empty: kDefaultQList).
    bool multifractal = false;
    std::vector<double> q;
    // Pictures of more pixels are refused; 0: no limit.
    int64_t maxPixels = kDefaultMaxPixels;
    // Threads counting at once.
    unsigned jobs = 1;
    // Whether a file is a multi-page TIFF counted as a volume of its pages
    // (VolumeRun.h), and whether only the surface voxels of the set are counted.
    bool stack = false;
    bool surface = false;
    FrontEndWords words;
};

// The one size-list grammar: items N, A-B or A-B:STEP separated by commas,
// with optional spaces around each item ("3, 9, 27", "2-64:2,100"); order and
// duplicates kept; each size from 1 to 2147483647; at most `maxSizes` sizes.
std::vector<int32_t> ParseSizeList(std::string_view text, size_t maxSizes = kMaxSizes);

// "all" or a whole number from 1 to kMaxOrigins; `option` names the option in
// the message ("--origins", "origins").
OriginChoice ParseOrigins(std::string_view text, std::string_view option = "--origins");

struct ThresholdChoice {
    ThresholdMode mode = ThresholdMode::Window;
    int level = 0;
};
// "window", "auto" or a level 0 to 255.
ThresholdChoice ParseThreshold(std::string_view text, std::string_view option = "--threshold");
// min, mean or origin.
Cover ParseCover(std::string_view text);
// black, white or blackwhite.
FitSet ParseSet(std::string_view text);
// weight or whole.
EdgeRule ParseEdge(std::string_view text);

// A fit-size list, or "auto": the straightest run of the counted sizes.
struct FitSizesChoice {
    bool automatic = false;
    std::vector<int32_t> sizes;
};
FitSizesChoice ParseFitSizes(std::string_view text);
// A decimal number from 1 to kMaxJobs.
unsigned ParseJobs(std::string_view text, std::string_view option = "--jobs");
// Every processor thread, at most kMaxJobs.
unsigned DefaultJobs();

// The placement's text in outputs: "1", "16", "all", "bbox".
std::string OriginsName(const OriginChoice& origins);
const char* CoverName(Cover cover);
const char* SetName(FitSet set);
const char* EdgeName(EdgeRule edge);
// The analysis layer's name of a fitted set.
FigureSet FigureSetOf(FitSet set);
// Whether the distinct sizes number at least two.
bool HasTwoDistinctSizes(const std::vector<int32_t>& sizes);

// What no picture can change about a request for a dimension: given sizes
// with fewer than two distinct, fit sizes without a dimension (or spectrum),
// with fewer than two distinct or not among the given sizes; a surface
// without a stack, lacunarity of a stack; and what CheckSpectrumRequest
// refuses. Throws Usage.
void CheckRequest(const CountRequest& request);

// The settings of the per-picture analysis for a request.
AnalysisSettings AnalysisSettingsOf(const CountRequest& request);

// The version of the program that counted, as outputs record it.
const char* CountVersion();
