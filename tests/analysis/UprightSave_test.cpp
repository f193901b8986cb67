/*
 * Flips bitmaps upside down and compares them with pictures painted in reversed row order, filler
 * bytes included; a second flip must restore the copy taken before the first. Buffers without
 * pixels must pass through the same call and keep their height.
 */
#include <gtest/gtest.h>

#include <string>

#include "Pictures.h"
#include "analysis/BoxCount.h"

namespace {

// The first byte is the row number, so two rows never match.
Bgr RowColour(int x, int y) {
    return {static_cast<uint8_t>(y), static_cast<uint8_t>(x), static_cast<uint8_t>(x * 7 + y)};
}

class FlipRowsTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(FlipRowsTest, ReversesRowsAndKeepsFiller) {
    const int32_t height = GetParam();
    TFastBMP bmp;
    Paint(bmp, 5, height, RowColour, 0xEE); // width 5: 1 filler byte a row
    TFastBMP original;
    original.CopyFrom(bmp);

    FlipRows(bmp);
    TFastBMP expected;
    Paint(
        expected, 5, height, [&](int x, int y) { return RowColour(x, height - 1 - y); }, 0xEE);
    EXPECT_TRUE(SameBlock(expected, bmp));

    FlipRows(bmp);
    EXPECT_TRUE(SameBlock(original, bmp));
}

INSTANTIATE_TEST_SUITE_P(Heights, FlipRowsTest, ::testing::Values(1, 2, 4, 5));

TEST(FlipRows, EmptyBuffersStayEmpty) {
    TFastBMP bmp;
    FlipRows(bmp);
    bmp.SetDimensions(0, 3);
    FlipRows(bmp);
    EXPECT_EQ(bmp.Height, 3);
}

} // namespace
