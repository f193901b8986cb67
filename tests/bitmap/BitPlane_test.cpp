#include "bitmap/BitPlane.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bitmap/FastBMP.h"

namespace {

// A 67 x 3 picture (a row spans two words) whose pixel (x, y) has red x * 4 + y,
// green and blue 255 - red.
void Ramp(TFastBMP& bmp) {
    bmp.SetDimensions(67, 3);
    for (int32_t y = 0; y < bmp.Height; ++y) {
        for (int32_t x = 0; x < bmp.Width; ++x) {
            const auto red = static_cast<uint8_t>(x * 4 + y);
            bmp.Rows[y][3 * x] = static_cast<uint8_t>(255 - red);
            bmp.Rows[y][3 * x + 1] = static_cast<uint8_t>(255 - red);
            bmp.Rows[y][3 * x + 2] = red;
        }
    }
}

TEST(BitPlane, EveryPixelFollowsTheRuleAndPaddingStaysClear) {
    TFastBMP bmp;
    Ramp(bmp);
    const WhiteRule rules[] = {{},
                               {WhiteRule::Kind::Luminance, 128},
                               {WhiteRule::Kind::Luminance, 0},
                               {WhiteRule::Kind::Luminance, 256}};
    for (const WhiteRule& rule : rules) {
        const BitPlane plane = MakeBitPlane(bmp, rule);
        ASSERT_EQ(plane.Width, 67);
        ASSERT_EQ(plane.Height, 3);
        ASSERT_EQ(plane.WordsPerRow, 2U);
        ASSERT_EQ(plane.Bits.size(), 7U);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 67; ++x) {
                const uint8_t* px = bmp.Rows[y] + 3 * x;
                const uint8_t lum = Luminance(px[0], px[1], px[2]);
                const bool white =
                    rule.kind == WhiteRule::Kind::Red255 ? px[2] == 255 : lum >= rule.level;
                ASSERT_EQ(plane.IsWhite(x, y), white) << "pixel (" << x << ", " << y << ")";
            }
            EXPECT_EQ(plane.Row(y)[1] >> 3, 0U) << "padding of row " << y;
        }
        EXPECT_EQ(plane.Bits.back(), 0U);
    }
}

TEST(BitPlane, LuminanceAndCompositingRoundAsStated) {
    EXPECT_EQ(Luminance(0, 0, 255), 76); // 76245 + 500 = 76745 -> 76
    EXPECT_EQ(Luminance(255, 255, 255), 255);
    EXPECT_EQ(Luminance(1, 1, 1), 1); // 1000 + 500 -> 1
    EXPECT_EQ(Luminance(0, 1, 0), 1); // 587 + 500 -> 1
    EXPECT_EQ(OverWhite(0, 0), 255);
    EXPECT_EQ(OverWhite(0, 255), 0);
    EXPECT_EQ(OverWhite(0, 128), 127); // 255 * 127 = 32385, + 127 -> 127
}

TEST(BitPlane, SetWhiteAndEmptySizes) {
    BitPlane plane;
    plane.Resize(70, 2);
    plane.SetWhite(69, 1, true);
    EXPECT_TRUE(plane.IsWhite(69, 1));
    EXPECT_EQ(plane.Row(1)[1], uint64_t{1} << 5);
    plane.SetWhite(69, 1, false);
    EXPECT_FALSE(plane.IsWhite(69, 1));
    plane.Resize(0, 5);
    EXPECT_EQ(plane.Width, 0);
    EXPECT_EQ(plane.Height, 0);
}

} // namespace

namespace {

// The window's rule on random rows of every width around the 16-pixel steps
// and 64-pixel words, with reds of 254, 255 and 0 and noise in the other bytes:
// the plain loop, the fast one and the sink, bit for bit.
TEST(BitPlane, FastRed255PackingMatchesThePixels) {
    std::mt19937 random(99);
    for (int32_t width = 1; width <= 300; width += (width < 140 ? 1 : 37)) {
        const int32_t height = 3;
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * 3 * height + 5);
        for (uint8_t& b : pixels) {
            const auto r = random() % 4;
            b = r == 0 ? 255 : r == 1 ? 254 : static_cast<uint8_t>(random());
        }
        const size_t stride = static_cast<size_t>(width) * 3;
        const size_t words = (static_cast<size_t>(width) + 63) / 64;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* px = pixels.data() + static_cast<size_t>(y) * stride;
            std::vector<uint64_t> plain(words, ~uint64_t{0});
            std::vector<uint64_t> fast(words, ~uint64_t{0});
            PackRed255RowPlain(px, width, plain.data());
            PackRed255Row(px, width, fast.data());
            for (int32_t x = 0; x < 64 * static_cast<int32_t>(words); ++x) {
                const bool want = x < width && px[3 * x + 2] == 255;
                const auto w = static_cast<size_t>(x / 64);
                const auto bit = static_cast<unsigned>(x % 64);
                ASSERT_EQ(((plain[w] >> bit) & 1) != 0, want)
                    << "plain, width " << width << " x " << x;
                ASSERT_EQ(((fast[w] >> bit) & 1) != 0, want)
                    << "fast, width " << width << " x " << x;
            }
        }
        // The sink, fed one band with a stride.
        BitPlane plane;
        BitPlaneSink sink(plane, WhiteRule{});
        sink.Begin(width, height);
        sink.Rows(0, height, pixels.data(), stride);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                ASSERT_EQ(
                    plane.IsWhite(x, y),
                    pixels[static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(x) + 2] == 255)
                    << "sink, width " << width << " (" << x << ", " << y << ")";
            }
        }
        EXPECT_EQ(plane.Bits.back(), 0U);
    }
}

} // namespace
