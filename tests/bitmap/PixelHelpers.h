// Small helpers for building pictures and comparing them pixel by pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "bitmap/FastBMP.h"

namespace pixeltest {

struct Pixel {
    uint8_t b = 0;
    uint8_t g = 0;
    uint8_t r = 0;
    bool operator==(const Pixel&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Pixel& p) {
    return os << "(b " << int{p.b} << ", g " << int{p.g} << ", r " << int{p.r} << ")";
}

inline Pixel Get(const TFastRGB& bmp, int32_t x, int32_t y) {
    const uint8_t* p = bmp.Rows[y] + 3 * x;
    return {p[0], p[1], p[2]};
}

inline void Put(TFastRGB& bmp, int32_t x, int32_t y, Pixel px) {
    uint8_t* p = bmp.Rows[y] + 3 * x;
    p[0] = px.b;
    p[1] = px.g;
    p[2] = px.r;
}

// Sets every byte of the block, filler bytes included.
inline void FillBytes(TFastRGB& bmp, uint8_t value) {
    if (bmp.ImageSize > 0) {
        std::memset(bmp.Bits, value, static_cast<size_t>(bmp.ImageSize));
    }
}

// Pixel (x, y) of a numbered picture holds x + y * Width as a 24-bit number,
// blue lowest, so that a copied pixel tells where it came from.
inline uint32_t Number(Pixel p) {
    return uint32_t{p.b} | (uint32_t{p.g} << 8) | (uint32_t{p.r} << 16);
}

inline Pixel NumberPixel(uint32_t n) {
    return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16)};
}

// A w x h numbered picture; filler bytes are 0xFF.
inline void MakeNumbered(TFastBMP& bmp, int32_t w, int32_t h) {
    bmp.SetDimensions(w, h);
    FillBytes(bmp, 0xFF);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            Put(bmp, x, y, NumberPixel(static_cast<uint32_t>(x + y * w)));
        }
    }
}

inline std::vector<uint8_t> Snapshot(const TFastRGB& bmp) {
    return {bmp.Bits, bmp.Bits + bmp.ImageSize};
}

// Compares the whole block with `want` (same layout) and names the first
// differing pixel, or filler byte, of each differing row.
inline ::testing::AssertionResult SameBlock(const TFastRGB& bmp, const std::vector<uint8_t>& want) {
    if (want.size() != static_cast<size_t>(bmp.ImageSize)) {
        return ::testing::AssertionFailure()
               << "block is " << bmp.ImageSize << " bytes, want " << want.size();
    }
    auto failure = ::testing::AssertionFailure();
    bool differs = false;
    for (int32_t y = 0; y < bmp.Height; ++y) {
        const size_t rowStart = static_cast<size_t>(y) * static_cast<size_t>(bmp.RowStride);
        for (int32_t i = 0; i < bmp.RowStride; ++i) {
            const uint8_t got = bmp.Rows[y][i];
            const uint8_t expected = want[rowStart + static_cast<size_t>(i)];
            if (got == expected) {
                continue;
            }
            differs = true;
            if (i < 3 * bmp.Width) {
                failure << "pixel (" << i / 3 << ", " << y << ") byte " << i % 3 << " is "
                        << int{got} << ", want " << int{expected} << "\n";
            } else {
                failure << "filler byte " << i - 3 * bmp.Width << " of row " << y << " is "
                        << int{got} << ", want " << int{expected} << "\n";
            }
            break;
        }
    }
    return differs ? failure : ::testing::AssertionSuccess();
}

} // namespace pixeltest
