// The 24-bit, top-down pixel buffer: layout and the ten operations every
// concrete buffer provides.
#pragma once

#include <cstdint>

#include "platform/Gdi.h"

class TFastRGB {
public:
    // Filler bytes after the last pixel of each row (Width mod 4).
    int32_t RowPadding = 0;
    // Bytes from one row to the next, a multiple of 4.
    int32_t RowStride = 0;
    // RowStride * Height: the byte size of the whole pixel block.
    int32_t ImageSize = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    // Rows[y] is the address of row y; row 0 is the top row. Null while Height is 0.
    uint8_t** Rows = nullptr;
    // First byte of the pixel block.
    uint8_t* Bits = nullptr;

    TFastRGB() = default;
    TFastRGB(const TFastRGB&) = delete;
    TFastRGB& operator=(const TFastRGB&) = delete;
    virtual ~TFastRGB() = default;

    // Size: a new, zero-filled pixel block of w x h pixels
    virtual void SetDimensions(int32_t w, int32_t h) = 0;
    // Drawing the buffer onto a drawing context
    virtual void DrawAt(gdi::HDC dc, int32_t x, int32_t y) = 0;
    virtual void DrawScaled(gdi::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h) = 0;
    virtual void DrawPart(gdi::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX,
                          int32_t srcY) = 0;
    virtual void DrawPartScaled(gdi::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h,
                                int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH) = 0;
    virtual void DrawTiled(gdi::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h) = 0;
    // Buffer to buffer: resampling, copying and tiling into `dest`
    virtual void ResampleNearest(TFastRGB& dest) = 0;
    virtual void ResampleBilinear(TFastRGB& dest) = 0;
    virtual void CopyBlock(TFastRGB& dest, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX,
                           int32_t srcY) = 0;
    virtual void FillTiled(TFastRGB& dest) = 0;
};
