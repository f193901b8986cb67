#include "bitmap/BitPlane.h"

#include <algorithm>

#include "bitmap/FastBMP.h"

void BitPlane::Resize(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) {
        w = h = 0;
    }
    const size_t words = (static_cast<size_t>(w) + 63) / 64;
    std::vector<uint64_t> bits(words * static_cast<size_t>(h) + 1, 0);
    Bits.swap(bits);
    Width = w;
    Height = h;
    WordsPerRow = words;
}

void BitPlane::SetWhite(int32_t x, int32_t y, bool white) {
    uint64_t& word = Row(y)[static_cast<size_t>(x) / 64];
    const uint64_t bit = uint64_t{1} << (static_cast<unsigned>(x) % 64);
    word = white ? (word | bit) : (word & ~bit);
}

bool WhiteRule::IsWhite(uint8_t blue, uint8_t green, uint8_t red) const {
    if (kind == Kind::Red255) {
        return red == 255;
    }
    return Luminance(blue, green, red) >= level;
}

void BitPlaneSink::Begin(int32_t width, int32_t height) {
    Plane.Resize(width, height);
}

void BitPlaneSink::Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) {
    for (int32_t r = 0; r < count; ++r, pixels += stride) {
        uint64_t* row = Plane.Row(y + r);
        const uint8_t* px = pixels;
        for (size_t w = 0; w < Plane.WordsPerRow; ++w) {
            const auto n = static_cast<unsigned>(
                std::min<size_t>(64, static_cast<size_t>(Plane.Width) - w * 64));
            uint64_t word = 0;
            for (unsigned b = 0; b < n; ++b, px += 3) {
                word |= static_cast<uint64_t>(Rule.IsWhite(px[0], px[1], px[2])) << b;
            }
            row[w] = word;
        }
    }
}

BitPlane MakeBitPlane(const TFastBMP& bmp, WhiteRule rule) {
    BitPlane plane;
    BitPlaneSink sink(plane, rule);
    if (bmp.Width <= 0 || bmp.Height <= 0) {
        return plane;
    }
    sink.Begin(bmp.Width, bmp.Height);
    for (int32_t y = 0; y < bmp.Height; ++y) {
        sink.Rows(y, 1, bmp.Rows[y], 0);
    }
    return plane;
}
