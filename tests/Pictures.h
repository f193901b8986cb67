// Small helpers for building test pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap/FastBMP.h"

// The members stand in the order of the bytes in the pixel buffer: blue, green, red.
struct Bgr {
    uint8_t b = 0;
    uint8_t g = 0;
    uint8_t r = 0;
};

inline constexpr Bgr kWhitePixel{255, 255, 255};
inline constexpr Bgr kBlackPixel{0, 0, 0};

// Pixel x starts at byte 3 * x of its row, so x = 5 covers bytes 15 to 17. Nothing checks the
// range: x and y must lie inside the picture.
inline void SetPixel(TFastBMP& bmp, int64_t x, int64_t y, Bgr c) {
    uint8_t* p = bmp.Rows[y] + 3 * x;
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
}

inline Bgr GetPixel(const TFastBMP& bmp, int64_t x, int64_t y) {
    const uint8_t* p = bmp.Rows[y] + 3 * x;
    return {p[0], p[1], p[2]};
}

// A w x h picture with every pixel from `pixel(x, y)`; filler bytes get `filler`.
inline void Paint(TFastBMP& bmp, int32_t w, int32_t h, const std::function<Bgr(int, int)>& pixel,
                  uint8_t filler = 0xA5) {
    bmp.SetDimensions(w, h);
    if (bmp.ImageSize > 0) {
        // Fills the whole block, pixels included; the loop then overwrites the pixels, and only
        // the filler bytes keep this value.
        std::memset(bmp.Bits, filler, static_cast<size_t>(bmp.ImageSize));
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            SetPixel(bmp, x, y, pixel(x, y));
        }
    }
}

// A copy of the whole block, filler bytes included, which stays as it was when the picture changes
// later.
inline std::vector<uint8_t> Block(const TFastBMP& bmp) {
    return bmp.ImageSize == 0 ? std::vector<uint8_t>{}
                              : std::vector<uint8_t>(bmp.Bits, bmp.Bits + bmp.ImageSize);
}

// All four counts equal to the last bit.

// Compares two pixel blocks of the same layout and names the first difference.
inline ::testing::AssertionResult SameBlock(const TFastBMP& expected, const TFastBMP& actual) {
    // Must come first: the loop runs over the size of `expected` and reads `actual` at the same
    // offsets.
    if (expected.Width != actual.Width || expected.Height != actual.Height) {
        return ::testing::AssertionFailure() << "size differs";
    }
    for (int32_t i = 0; i < expected.ImageSize; ++i) {
        if (expected.Bits[i] != actual.Bits[i]) {
            // With width 5 and a stride of 16, byte 23 is row 1, offset 7: pixel 2, byte 1. Byte
            // 31 is offset 15, past the 15 pixel bytes, so it is reported as filler byte 0. Rows
            // count from the start of Bits.
            const int32_t y = i / expected.RowStride;
            const int32_t offset = i % expected.RowStride;
            std::ostringstream where;
            if (offset < 3 * expected.Width) {
                where << "pixel (" << offset / 3 << ", " << y << ") byte " << offset % 3;
            } else {
                where << "filler byte " << offset - 3 * expected.Width << " of row " << y;
            }
            return ::testing::AssertionFailure()
                   << where.str() << ": want " << int{expected.Bits[i]} << ", got "
                   << int{actual.Bits[i]};
        }
    }
    return ::testing::AssertionSuccess();
}
