#include "bitmap/BitPlane.h"

#include <gtest/gtest.h>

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
    const WhiteRule rules[] = {{}, {WhiteRule::Kind::Luminance, 128},
                               {WhiteRule::Kind::Luminance, 0}, {WhiteRule::Kind::Luminance, 256}};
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
    EXPECT_EQ(Luminance(0, 0, 255), 76);   // 76245 + 500 = 76745 -> 76
    EXPECT_EQ(Luminance(255, 255, 255), 255);
    EXPECT_EQ(Luminance(1, 1, 1), 1);      // 1000 + 500 -> 1
    EXPECT_EQ(Luminance(0, 1, 0), 1);      // 587 + 500 -> 1
    EXPECT_EQ(OverWhite(0, 0), 255);
    EXPECT_EQ(OverWhite(0, 255), 0);
    EXPECT_EQ(OverWhite(0, 128), 127);     // 255 * 127 = 32385, + 127 -> 127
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
