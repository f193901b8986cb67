// Which counted sizes a dimension fit takes, and what is said of those it
// leaves out: the one rule the command line, the module and the Series window
// share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
};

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
std::vector<std::string> FitSelectionNotes(const FitSelection& selection, std::string_view subject,
                                           std::string_view keepOption);

// Why no dimension can be fitted through `points` usable points (fewer than
// two): "no dimension: 1 size with a non-zero count, a fit needs at least two".
std::string NoFitReason(size_t points);
