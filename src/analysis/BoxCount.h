// Box counting: classify every N x N box of a picture as Black, White or
// BlackWhite, add up the weighted counts and paint the switched-on classes.
#pragma once

#include <cstdint>
#include <string>

#include "bitmap/FastBMP.h"

// Colour values are 0x00BBGGRR (red in the low byte).
inline constexpr int32_t kInitialMeshColor = 0x0000FF00;       // lime
inline constexpr int32_t kInitialBlackColor = 0x00FF0000;      // blue
inline constexpr int32_t kInitialWhiteColor = 0x00008000;      // green
inline constexpr int32_t kInitialBlackWhiteColor = 0x0000FFFF; // yellow

// The three paint bytes of a colour value.
struct PaintColor {
    uint8_t PaintRed = 0;
    uint8_t PaintGreen = 0;
    uint8_t PaintBlue = 0;
};
PaintColor SplitColor(int32_t c);

// One class's toggle and swatch colour.
struct ClassPaint {
    bool on = false;
    int32_t color = 0;
};

struct BoxPaintSettings {
    ClassPaint black{true, kInitialBlackColor};
    ClassPaint white{true, kInitialWhiteColor};
    ClassPaint blackWhite{false, kInitialBlackWhiteColor};
};

// The four weighted counts.
struct BoxSums {
    double Black = 0;
    double White = 0;
    double BlackWhite = 0;
    double BPlusBW = 0;
};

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

// Counter text: fixed-point, 4 decimals, at most 12 significant digits, ties away
// from zero, with the given decimal separator.
std::string FormatCounter(double value, const std::string& decimalSeparator = ".");

// One-pixel grid lines at x, y = N, 2N, ... in the given colour; a grid size
// below 1 draws nothing.
void DrawMesh(TFastBMP& bmp, int32_t N, int32_t color);

// Reverses the order of the rows in place (pixel bytes only; filler stays).
void FlipRows(TFastBMP& bmp);

// Writes `bmp` as an upright bitmap file; the buffer ends exactly as it began,
// whether or not the write succeeded.
void SaveUpright(TFastBMP& bmp, const std::string& fileName);
