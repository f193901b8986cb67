// Gliding-box lacunarity of the figure of a bit plane.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bitmap/BitPlane.h"

// Lambda(r) = E[M^2] / E[M]^2, M the number of figure pixels (black ones, or
// white ones with `figureWhite`) in an r x r box, over the (W - r + 1)(H - r + 1)
// positions of the box wholly inside the picture. The sums of M and M^2 are
// exact integers; the ratio is worked out in double precision. Empty when no
// box fits (r > W or r > H, or r < 1) or the figure has no pixel (E[M] = 0).
// One pass over the plane: the counts of the last r rows are kept per column
// and summed along the row (a summed-area table of which only the running
// row is held), so the memory is a few words per column.
std::optional<double> Lacunarity(const BitPlane& plane, int32_t r, bool figureWhite);

// Lacunarity(plane, r, figureWhite) for each size in order.
std::vector<std::optional<double>>
LacunaritySeries(const BitPlane& plane, const std::vector<int32_t>& sizes, bool figureWhite);

// The mean of the defined values; empty when none is.
std::optional<double> MeanLacunarity(const std::vector<std::optional<double>>& values);
