// The bit-block transfer: plain copies clipped to both surfaces, and copies
// within one surface that overlap themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "TestSupport.h"
#include "platform/Gdi.h"
#include "platform/GdiStretch.h"

namespace {

using testsupport::SurfaceIs;
using testsupport::TestSurface;

// A distinct colour for every pixel of a small surface.
uint32_t Pattern(int32_t x, int32_t y) {
    // Column steps the third byte and row the second, so no two pixels share a colour while x
    // stays below 0xC0 and y below 0x100: (2, 1) gives 0x420121.
    return 0x400000u + static_cast<uint32_t>(x) * 0x010000u + static_cast<uint32_t>(y) * 0x000100u +
           0x21u;
}

void Paint(TestSurface& s) {
    for (int32_t y = 0; y < s.height(); ++y) {
        for (int32_t x = 0; x < s.width(); ++x) {
            s.Set(x, y, Pattern(x, y));
        }
    }
}

struct BlockCase {
    const char* name;
    int32_t x, y, w, h, xSrc, ySrc;
};

// GoogleTest finds this overload by argument type, so a failing case is reported by name instead
// of as raw bytes.
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class BitBltClip : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BitBltClip, CopiesTheOverlapOfBothSurfaces) {
    const BlockCase c = GetParam();
    TestSurface from(4, 3);
    Paint(from);
    TestSurface to(5, 4);
    // Success is expected for every block, also an empty, negative or wholly clipped one, which
    // must simply write nothing.
    EXPECT_TRUE(gdi::BitBlt(to.dc(), c.x, c.y, c.w, c.h, from.dc(), c.xSrc, c.ySrc, gdi::SRCCOPY));
    EXPECT_TRUE(SurfaceIs(to, [&](int32_t px, int32_t py) {
        // Maps a target pixel back to its source pixel. For "target_negative", (0, 0) maps to 0 +
        // 0 + 2 = 2 across and 0 + 0 + 1 = 1 down. The sums are 64-bit because in "far_outside" x
        // + w is 4000000000, past the int32_t range.
        const int64_t sx = int64_t{c.xSrc} + px - c.x;
        const int64_t sy = int64_t{c.ySrc} + py - c.y;
        const bool inBlock =
            px >= c.x && px < int64_t{c.x} + c.w && py >= c.y && py < int64_t{c.y} + c.h;
        // The limits 4 and 3 repeat the size of `from` and must change with it.
        const bool inSource = sx >= 0 && sx < 4 && sy >= 0 && sy < 3;
        return inBlock && inSource ? Pattern(static_cast<int32_t>(sx), static_cast<int32_t>(sy))
                                   : TestSurface::kSentinel;
    }));
}

// "past_both_far_edges" fits both limits at once: target columns 3 to 4 and rows 2 to 3 take
// source columns 2 to 3 and rows 1 to 2. With "negative_size" the right edge, 1 - 2 = -1, lies
// left of x, so no pixel counts as inside the block.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BitBltClip,
    ::testing::Values(BlockCase{"inside", 1, 1, 2, 2, 1, 0},
                      BlockCase{"whole_source", 0, 0, 4, 3, 0, 0},
                      BlockCase{"target_negative", -2, -1, 4, 3, 0, 0},
                      BlockCase{"source_negative", 0, 0, 4, 3, -1, -2},
                      BlockCase{"past_both_far_edges", 3, 2, 10, 10, 2, 1},
                      BlockCase{"larger_than_both", -3, -3, 20, 20, -3, -3},
                      BlockCase{"empty", 1, 1, 0, 2, 0, 0},
                      BlockCase{"negative_size", 1, 1, -2, 2, 0, 0},
                      BlockCase{"far_outside", 2000000000, 0, 2000000000, 1, 0, 0}),
    [](const ::testing::TestParamInfo<BlockCase>& i) { return std::string(i.param.name); });

struct ShiftCase {
    const char* name;
    int32_t dx, dy;
};

void PrintTo(const ShiftCase& c, std::ostream* os) {
    *os << c.name;
}

class BitBltOverlap : public ::testing::TestWithParam<ShiftCase> {};

// A block moved within its own surface ends up as if copied through a
// temporary, whichever way it moves.
TEST_P(BitBltOverlap, MovesBlockWithinOneSurface) {
    const ShiftCase c = GetParam();
    TestSurface s(7, 6);
    Paint(s);
    // The block leaves a one-pixel border, so shifts by one stay on the surface, while the shifts
    // by two are also clipped: "down_left" would reach row 6 of rows 0 to 5.
    const int32_t x0 = 1, y0 = 1, w = 5, h = 4;
    EXPECT_TRUE(gdi::BitBlt(s.dc(), x0 + c.dx, y0 + c.dy, w, h, s.dc(), x0, y0, gdi::SRCCOPY));
    EXPECT_TRUE(SurfaceIs(s, [&](int32_t px, int32_t py) {
        const bool moved =
            px >= x0 + c.dx && px < x0 + c.dx + w && py >= y0 + c.dy && py < y0 + c.dy + h;
        // The expected colours come from the picture before the move, so a source pixel
        // overwritten before it was read shows up. For "right", (3, 1) must hold Pattern(2, 1);
        // copying in place from left to right would smear Pattern(1, 1) along the row. Pixels the
        // block moved away from keep their old colour.
        return moved ? Pattern(px - c.dx, py - c.dy) : Pattern(px, py);
    }));
}

INSTANTIATE_TEST_SUITE_P(
    Shifts, BitBltOverlap,
    ::testing::Values(ShiftCase{"right", 1, 0}, ShiftCase{"left", -1, 0}, ShiftCase{"down", 0, 1},
                      ShiftCase{"up", 0, -1}, ShiftCase{"down_right", 1, 1},
                      ShiftCase{"up_left", -1, -1}, ShiftCase{"down_left", -1, 2},
                      ShiftCase{"up_right", 2, -1}),
    [](const ::testing::TestParamInfo<ShiftCase>& i) { return std::string(i.param.name); });

TEST(BitBlt, RefusesMissingSurfacesAndOtherOperations) {
    TestSurface s(2, 2);
    EXPECT_FALSE(gdi::BitBlt(nullptr, 0, 0, 1, 1, s.dc(), 0, 0, gdi::SRCCOPY));
    EXPECT_FALSE(gdi::BitBlt(s.dc(), 0, 0, 1, 1, nullptr, 0, 0, gdi::SRCCOPY));
    EXPECT_FALSE(gdi::BitBlt(s.dc(), 0, 0, 1, 1, s.dc(), 1, 1, 0x00EE0086));
    // A refused call must leave the target as it was, not just return false.
    EXPECT_TRUE(SurfaceIs(s, [](int32_t, int32_t) { return TestSurface::kSentinel; }));
}

} // namespace
