// Which counted sizes a dimension fit takes, and what is said of those it
// leaves out: the one rule the command line, the module and the Series window
// share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/DimensionFit.h"

struct FitSelection {
    // Parallel to the counted sizes: whether each enters the fit.
    std::vector<bool> inFit;
    // Sizes left out because they exceed the picture's shorter side, each once,
    // in the order counted (only when no fit sizes were given).
    std::vector<int32_t> beyondPicture;
    // Fit sizes that are not among those counted, each once, in the order given.
    std::vector<int32_t> fitSizesNotCounted;
    // The picture's shorter side, which the notes name.
    int32_t shorterSide = 0;
    // Set by ApplyAutoFitRange: the range it chose, [rangeFirst, rangeLast]
    // (both 0 when no size was usable), and how many usable sizes it chose
    // among.
    bool autoRange = false;
    int32_t rangeFirst = 0;
    int32_t rangeLast = 0;
    size_t rangeUsable = 0;
};

// The fewest sizes an automatic range takes.
constexpr size_t kAutoRangeSizes = 4;

// The automatic range over `points` (distinct sizes, counts above 0, in any
// order): the sizes in ascending order; among every run of at least four
// consecutive ones, the one whose fit has the highest adjusted R^2,
// 1 - (1 - R^2)(n - 1)/(n - 2), rounded to 3 decimals; on a tie the run with
// more sizes, then the one with the smaller first size. With fewer than four
// sizes, all of them ([0, 0] with none).
struct FitRange {
    int32_t first = 0;
    int32_t last = 0;
};
FitRange AutoFitRange(const std::vector<FitPoint>& points);

// Narrows a selection of `sizes` (SelectFitSizes) to the automatic range of
// its usable points (UsablePoints of the sizes in the fit with `counts`, the
// counts the fit takes, parallel to `sizes`).
void ApplyAutoFitRange(FitSelection& selection, const std::vector<int32_t>& sizes,
                       const std::vector<double>& counts);

// Without `fitSizes`: every counted size up to the shorter of `width` and
// `height`. With them: exactly the counted sizes they list, whatever the
// picture's size.
FitSelection SelectFitSizes(const std::vector<int32_t>& sizes, int32_t width, int32_t height,
                            const std::vector<int32_t>& fitSizes);

// "2, 3, 5".
std::string SizeListText(const std::vector<int32_t>& sizes);

// The notes on the sizes a selection leaves out, one string each (none when
// nothing was left out), beginning with `subject` (the quoted file name, or
// "the picture"); `keepOption` names the front end's way of keeping such
// sizes ("--fit-sizes", "fit_sizes"):
//   'x.bmp': size 400 exceeds the picture's shorter side (243 pixels) and is
//   left out of the fit; --fit-sizes keeps them
//   'x.bmp': fit sizes 7, 9 are not among the sizes counted for it
//   'x.bmp': only 3 sizes with a non-zero count, fewer than the 4 an automatic
//   fit range chooses among; the fit takes all of them
std::vector<std::string> FitSelectionNotes(const FitSelection& selection, std::string_view subject,
                                           std::string_view keepOption);

// Why no dimension can be fitted through `points` usable points (fewer than
// two): "no dimension: 1 size with a non-zero count, a fit needs at least two".
std::string NoFitReason(size_t points);
