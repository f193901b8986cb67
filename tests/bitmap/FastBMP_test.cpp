/*
 * Pins down how TFastBMP lays out, clears, copies and replaces its 24-bit pixel block.
 * SetDimensions sets size, stride, filler and row pointers together, and the tests read those
 * public fields straight after the call. The section stays when the size does not change, comes
 * back zero-filled when it does, and is left alone when a request is refused. CopyFrom between
 * equal sizes also keeps the target's section and row table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "bitmap/FastBMP.h"

static_assert(std::is_abstract_v<TFastRGB>, "a bare TFastRGB must not be constructible");
// Lets a derived buffer be deleted through a TFastRGB pointer, which would otherwise be undefined
// behaviour.
static_assert(std::has_virtual_destructor_v<TFastRGB>);

namespace {

struct StrideCase {
    int32_t width;
    int32_t stride;
    int32_t padding;
};

class StrideTest : public ::testing::TestWithParam<StrideCase> {};

// A row is 3 bytes per pixel rounded up to a multiple of 4: width 598 needs 1794 bytes, so it gets
// 2 bytes of filler and a stride of 1796.
TEST_P(StrideTest, RowLayoutFollowsWidth) {
    const StrideCase c = GetParam();
    TFastBMP bmp;
    bmp.SetDimensions(c.width, 3);
    EXPECT_EQ(bmp.RowStride, c.stride);
    EXPECT_EQ(bmp.RowPadding, c.padding);
    EXPECT_EQ(bmp.ImageSize, c.stride * 3);
    ASSERT_NE(bmp.Bits, nullptr);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(bmp.Rows[y], bmp.Bits + y * c.stride) << "row " << y;
    }
    EXPECT_EQ(bmp.Info.bmiHeader.biWidth, c.width);
    // A negative biHeight marks a top-down DIB, which agrees with Rows[0] pointing at the first
    // byte of Bits.
    EXPECT_EQ(bmp.Info.bmiHeader.biHeight, -3);
}

INSTANTIATE_TEST_SUITE_P(Widths, StrideTest,
                         ::testing::Values(StrideCase{1, 4, 1}, StrideCase{2, 8, 2},
                                           StrideCase{3, 12, 3}, StrideCase{4, 12, 0},
                                           StrideCase{598, 1796, 2}, StrideCase{600, 1800, 0}));

TEST(FastBMP, NewBufferIsEmpty) {
    TFastBMP bmp;
    EXPECT_EQ(bmp.Width, 0);
    EXPECT_EQ(bmp.Height, 0);
    EXPECT_EQ(bmp.ImageSize, 0);
    EXPECT_EQ(bmp.Bits, nullptr);
    EXPECT_EQ(bmp.Rows, nullptr);
    EXPECT_EQ(bmp.DibHandle, nullptr);
    EXPECT_NE(bmp.MemDC, nullptr);
    EXPECT_EQ(bmp.Info.bmiHeader.biSize, 40u);
    EXPECT_EQ(bmp.Info.bmiHeader.biBitCount, 24);
    TFastBMP other;
    other.CopyFrom(bmp); // nothing to copy
    EXPECT_EQ(other.ImageSize, 0);
}

TEST(FastBMP, NewSectionIsZeroFilledAndResizeDiscardsPixels) {
    TFastBMP bmp;
    bmp.SetDimensions(5, 4);
    for (int32_t i = 0; i < bmp.ImageSize; ++i) {
        ASSERT_EQ(bmp.Bits[i], 0) << "byte " << i;
    }
    std::memset(bmp.Bits, 0xAB, static_cast<size_t>(bmp.ImageSize));
    uint8_t* before = bmp.Bits;
    bmp.SetDimensions(5, 4); // same size: untouched
    EXPECT_EQ(bmp.Bits, before);
    EXPECT_EQ(bmp.Bits[bmp.ImageSize - 1], 0xAB);
    // 5 x 4 takes 64 bytes and 4 x 5 takes 60, so a block that was merely reused would still show
    // 0xAB below.
    bmp.SetDimensions(4, 5);
    for (int32_t i = 0; i < bmp.ImageSize; ++i) {
        ASSERT_EQ(bmp.Bits[i], 0) << "byte " << i;
    }
}

TEST(FastBMP, CopyFromEqualSizeKeepsSectionAndCopiesFiller) {
    TFastBMP src;
    TFastBMP dst;
    src.SetDimensions(3, 2);
    dst.SetDimensions(3, 2);
    // The 24 bytes run from 1 to 162 without a zero, so a byte that is not copied, filler
    // included, differs from the zero-filled target.
    for (int32_t i = 0; i < src.ImageSize; ++i) {
        src.Bits[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    gdi::HBITMAP section = dst.DibHandle;
    uint8_t** rows = dst.Rows;
    dst.CopyFrom(src);
    EXPECT_EQ(dst.DibHandle, section);
    EXPECT_EQ(dst.Rows, rows);
    EXPECT_EQ(std::memcmp(dst.Bits, src.Bits, static_cast<size_t>(src.ImageSize)), 0);

    TFastBMP fresh;
    fresh.CopyFrom(src);
    EXPECT_EQ(fresh.Width, 3);
    EXPECT_EQ(fresh.Height, 2);
    EXPECT_EQ(std::memcmp(fresh.Bits, src.Bits, static_cast<size_t>(src.ImageSize)), 0);
}

TEST(FastBMP, FailedAllocationLeavesBufferAsItWas) {
    TFastBMP bmp;
    bmp.SetDimensions(2, 2);
    bmp.Bits[0] = 42;
    uint8_t* bits = bmp.Bits;
    auto refusal = [&](int32_t w, int32_t h) {
        try {
            bmp.SetDimensions(w, h);
        } catch (const QuimbrelError& e) {
            return std::make_pair(e.Kind(), std::string(e.what()));
        }
        ADD_FAILURE() << w << " x " << h << " was accepted";
        // Reached only when nothing was thrown. Malformed matches neither expected kind, so the
        // caller's comparison fails as well.
        return std::make_pair(ErrorKind::Malformed, std::string());
    };
    // One row would take 210000 bytes and the block 14700000000, far more than 32 bits can count.
    const auto [tooLarge, tooLargeText] = refusal(70000, 70000);
    EXPECT_EQ(tooLarge, ErrorKind::Unsupported);
    EXPECT_NE(tooLargeText.find("70000 x 70000"), std::string::npos) << tooLargeText;
    EXPECT_EQ(refusal(-1, 5).first, ErrorKind::Value);
    EXPECT_EQ(bmp.Width, 2);
    EXPECT_EQ(bmp.Height, 2);
    EXPECT_EQ(bmp.Bits, bits);
    EXPECT_EQ(bmp.Bits[0], 42);
}

TEST(FastBMP, ZeroSizeHasNoPixelsAndRecovers) {
    TFastBMP bmp;
    bmp.SetDimensions(4, 4);
    bmp.SetDimensions(0, 3);
    EXPECT_EQ(bmp.Bits, nullptr);
    EXPECT_EQ(bmp.DibHandle, nullptr);
    EXPECT_EQ(bmp.ImageSize, 0);
    bmp.SetDimensions(2, 1);
    ASSERT_NE(bmp.Bits, nullptr);
    EXPECT_EQ(bmp.ImageSize, 8);
}

} // namespace
