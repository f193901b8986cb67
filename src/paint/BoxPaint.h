// The colours boxes are painted in: the class toggles and swatch colours, and
// the three paint bytes of a colour value.
#pragma once

#include <cstdint>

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
