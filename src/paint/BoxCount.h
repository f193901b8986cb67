// Box counting: classify every N x N box of a picture as Black, White or
// BlackWhite, add up the weighted counts and paint the switched-on classes.
#pragma once

#include <cstdint>

#include "analysis/BoxGrid.h"
#include "paint/BoxPaint.h"
#include "bitmap/FastBMP.h"

// Counts the boxes of `in` for grid size N and paints the switched-on classes
// into `out`, which must have the same size and may be `in` itself.
// N = 0 throws QuimbrelError (Value) "Division by zero", N < 0 and pictures of
// different sizes QuimbrelError (Value), all before anything is painted.
BoxSums CountBoxes(int32_t N, const TFastBMP& in, TFastBMP& out, const BoxPaintSettings& paint);

// One refresh of the work picture: `work` becomes a copy of `loaded` with the
// switched-on boxes painted and, when `meshOn`, the mesh drawn in `meshColor`;
// picture and sums are those of work.CopyFrom(loaded), CountBoxes(N, loaded,
// work, paint) and DrawMesh(work, N, meshColor) one after the other, errors
// too (for N < 1 `work` is left a plain copy), but each row of boxes is
// copied, counted, painted and meshed while it is in the caches.
BoxSums RefreshBoxes(int32_t N, const TFastBMP& loaded, TFastBMP& work,
                     const BoxPaintSettings& paint, bool meshOn, int32_t meshColor);
