/*
 * Checks TFastBMP's CopyBlock and FillTiled against results worked out one pixel at a time. Each
 * copy test builds the expected bytes from the pictures before it calls CopyBlock, then compares
 * the whole destination, so a stray write shows up as well as a missing one. Clipping is covered
 * by a table of hand-worked blocks, overlap by moves within one picture, and the rest by random
 * blocks from a fixed seed. The fill tests look up each destination pixel in the source by
 * remainder.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "PixelHelpers.h"
#include "bitmap/FastBMP.h"

using namespace pixeltest;

namespace {

// Destinations are filled with this value beforehand, so a byte that should stay untouched has a
// known value to be checked against.
constexpr uint8_t kStale = 0xEE;
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// `x`, `y` is the corner in the destination and `srcX`, `srcY` the one in the source, in the order
// CopyBlock takes them. Corners may lie outside the pictures, and a width or height of zero or
// less means an empty block.
struct Block {
    int32_t x, y, w, h, srcX, srcY;
};

// The destination block as it should be after copying `b` from `src`, pixel by
// pixel: every block pixel whose source and destination positions both lie
// inside their pictures is copied, nothing else changes. `src` is read as it
// was before the copy.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& src, int32_t srcW, int32_t srcH,
                               int32_t srcStride, std::vector<uint8_t> dest, int32_t destW,
                               int32_t destH, int32_t destStride, const Block& b) {
    // The 64-bit counters make the sums below 64-bit too, so extreme corners cannot overflow. A
    // negative width or height runs no iteration and returns `dest` unchanged.
    for (int64_t j = 0; j < b.h; ++j) {
        for (int64_t i = 0; i < b.w; ++i) {
            const int64_t sx = b.srcX + i;
            const int64_t sy = b.srcY + j;
            const int64_t dx = b.x + i;
            const int64_t dy = b.y + j;
            if (sx < 0 || sy < 0 || sx >= srcW || sy >= srcH || dx < 0 || dy < 0 || dx >= destW ||
                dy >= destH) {
                continue;
            }
            for (int64_t c = 0; c < 3; ++c) {
                dest[static_cast<size_t>(dy * destStride + 3 * dx + c)] =
                    src[static_cast<size_t>(sy * srcStride + 3 * sx + c)];
            }
        }
    }
    return dest;
}

std::string Describe(const Block& b) {
    return "block x " + std::to_string(b.x) + " y " + std::to_string(b.y) + " w " +
           std::to_string(b.w) + " h " + std::to_string(b.h) + " srcX " + std::to_string(b.srcX) +
           " srcY " + std::to_string(b.srcY);
}

void FillRandom(TFastBMP& bmp, std::mt19937& rng) {
    for (int32_t i = 0; i < bmp.ImageSize; ++i) {
        bmp.Bits[i] = static_cast<uint8_t>(rng());
    }
}

// --- Clipping ------------------------------------------------------------------

// A 5 x 4 numbered source into a 6 x 5 destination; `clipped` is the block that
// should actually move (w = 0: nothing).
struct ClipCase {
    std::string name;
    Block asked;
    // Cutting the left or top edge moves both corners by the same amount: asked x -3, w 5, srcX 0
    // becomes x 0, w 2, srcX 3.
    Block clipped;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const ClipCase& c, std::ostream* os) {
    *os << c.name;
}

class CopyBlockClipTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(CopyBlockClipTest, MovesOnlyTheClippedBlock) {
    const ClipCase& c = GetParam();
    TFastBMP src;
    MakeNumbered(src, 5, 4);
    TFastBMP dest;
    dest.SetDimensions(6, 5);
    FillBytes(dest, kStale);

    std::vector<uint8_t> want = Snapshot(dest);
    const Block& k = c.clipped;
    for (int32_t j = 0; j < k.h; ++j) {
        for (int32_t i = 0; i < k.w; ++i) {
            const Pixel p = Get(src, k.srcX + i, k.srcY + j);
            // Steps by RowStride, not 3 * Width, because rows may end in filler bytes, which have
            // to stay stale as well.
            uint8_t* q = want.data() + (k.y + j) * dest.RowStride + 3 * (k.x + i);
            q[0] = p.b;
            q[1] = p.g;
            q[2] = p.r;
        }
    }

    const Block& a = c.asked;
    src.CopyBlock(dest, a.x, a.y, a.w, a.h, a.srcX, a.srcY);
    EXPECT_TRUE(SameBlock(dest, want));
}

// With no width or height the loops that build `want` do not run, so the destination is expected
// to stay entirely stale.
constexpr Block kNothing{0, 0, 0, 0, 0, 0};

// NegativeXAndSrcX shows both cuts at once: x -1 rules out the first column and srcX -2 the first
// two, so the larger cut wins and columns 2 and 3 land at x 1 and 2. In ExtremeX the block ends at
// kMin + kMax = -1, left of the picture. In ExtremeSize the source has 4 x 3 pixels left from (1,
// 1) and the destination 4 x 4 from (2, 1), so 4 x 3 move. The names become test names and must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyBlockClipTest,
    ::testing::Values(ClipCase{"Inside", {1, 1, 2, 2, 2, 1}, {1, 1, 2, 2, 2, 1}},
                      // x = -3 copies from srcX + 3, three pixels shorter.
                      ClipCase{"NegativeX", {-3, 0, 5, 2, 0, 0}, {0, 0, 2, 2, 3, 0}},
                      ClipCase{"NegativeY", {0, -2, 2, 3, 0, 0}, {0, 0, 2, 1, 0, 2}},
                      ClipCase{"NegativeSrcX", {0, 0, 3, 2, -2, 0}, {2, 0, 1, 2, 0, 0}},
                      ClipCase{"NegativeSrcY", {1, 1, 2, 3, 0, -1}, {1, 2, 2, 2, 0, 0}},
                      ClipCase{"NegativeXAndSrcX", {-1, 0, 4, 1, -2, 0}, {1, 0, 2, 1, 0, 0}},
                      ClipCase{"SrcXPastSource", {0, 0, 2, 2, 5, 0}, kNothing},
                      ClipCase{"SrcYPastSource", {0, 0, 2, 2, 0, 4}, kNothing},
                      ClipCase{"CutBySourceEdges", {0, 0, 10, 10, 3, 2}, {0, 0, 2, 2, 3, 2}},
                      ClipCase{"CutByDestinationEdges", {4, 3, 5, 5, 0, 0}, {4, 3, 2, 2, 0, 0}},
                      ClipCase{"XPastDestination", {6, 0, 2, 2, 0, 0}, kNothing},
                      ClipCase{"ZeroWidth", {0, 0, 0, 2, 0, 0}, kNothing},
                      ClipCase{"NegativeHeight", {0, 0, 2, -1, 0, 0}, kNothing},
                      // Sums of these would overflow 32 bits.
                      ClipCase{"ExtremeX", {kMin, 0, kMax, 1, 0, 0}, kNothing},
                      ClipCase{"ExtremeSrcX", {0, 0, kMax, 1, kMin, 0}, kNothing},
                      ClipCase{"ExtremeSize", {2, 1, kMax, kMax, 1, 1}, {2, 1, 4, 3, 1, 1}}),
    [](const auto& p) { return p.param.name; });

TEST(CopyBlock, EmptySourceCopiesNothing) {
    TFastBMP src;
    TFastBMP dest;
    dest.SetDimensions(3, 3);
    FillBytes(dest, kStale);
    const std::vector<uint8_t> before = Snapshot(dest);
    src.CopyBlock(dest, 0, 0, 3, 3, 0, 0);
    // A width of zero with a height that is not zero is empty too. One comparison after both calls
    // is enough, as neither may change a byte.
    src.SetDimensions(0, 3);
    src.CopyBlock(dest, 0, 0, 3, 3, 0, 0);
    EXPECT_TRUE(SameBlock(dest, before));
}

// Within one picture the block arrives as it was before the copy, whichever
// way it moves over itself.
TEST(CopyBlock, OverlappingMoveWithinOnePicture) {
    // The blocks move down, up, right and left, so no single copying order suits them all. In the
    // first, rows 0 to 2 go to rows 2 to 4: copied top down, row 2 would be overwritten before it
    // is read for row 4.
    for (const Block& b :
         {Block{1, 2, 4, 3, 0, 0}, Block{0, 1, 4, 3, 2, 2}, Block{2, 1, 3, 2, 0, 1},
          Block{0, 1, 3, 2, 2, 1}, Block{0, 1, 6, 4, 0, 0}, Block{1, 0, 5, 5, 0, 0}}) {
        SCOPED_TRACE(Describe(b));
        TFastBMP bmp;
        MakeNumbered(bmp, 6, 5);
        const std::vector<uint8_t> want =
            Reference(Snapshot(bmp), bmp.Width, bmp.Height, bmp.RowStride, Snapshot(bmp), bmp.Width,
                      bmp.Height, bmp.RowStride, b);
        bmp.CopyBlock(bmp, b.x, b.y, b.w, b.h, b.srcX, b.srcY);
        EXPECT_TRUE(SameBlock(bmp, want));
    }
}

TEST(CopyBlock, MatchesPerPixelReferenceOnRandomBlocks) {
    // The fixed seed repeats the same rounds on every run of a build, so a failure can be
    // reproduced.
    std::mt19937 rng(20261222);
    auto in = [&rng](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
    for (int round = 0; round < 3000; ++round) {
        TFastBMP src;
        TFastBMP other;
        src.SetDimensions(in(0, 9), in(0, 9));
        FillRandom(src, rng);
        // Every fourth round, 750 of the 3000, copies a picture onto itself, where source and
        // destination blocks may overlap.
        const bool samePicture = round % 4 == 0;
        if (!samePicture) {
            other.SetDimensions(in(0, 11), in(0, 11));
            FillRandom(other, rng);
        }
        TFastBMP& dest = samePicture ? src : other;
        // The ranges reach past every edge of pictures at most 9 and 11 pixels wide, and include
        // empty and negative sizes.
        const Block b{in(-12, 14), in(-12, 14), in(-3, 14), in(-3, 14), in(-12, 12), in(-12, 12)};
        SCOPED_TRACE(Describe(b) + " from " + std::to_string(src.Width) + " x " +
                     std::to_string(src.Height) + " into " + std::to_string(dest.Width) + " x " +
                     std::to_string(dest.Height) + (samePicture ? " (same picture)" : ""));
        // Takes two separate snapshots even when both are the same picture, so pixels already
        // written are not read back as source.
        const std::vector<uint8_t> want =
            Reference(Snapshot(src), src.Width, src.Height, src.RowStride, Snapshot(dest),
                      dest.Width, dest.Height, dest.RowStride, b);
        src.CopyBlock(dest, b.x, b.y, b.w, b.h, b.srcX, b.srcY);
        ASSERT_TRUE(SameBlock(dest, want));
    }
}

// --- Tiled fill ----------------------------------------------------------------

// Every pixel is source pixel (x mod W, y mod H); filler bytes stay as they were.
::testing::AssertionResult Tiled(const TFastRGB& dest, const TFastRGB& src, uint8_t filler) {
    for (int32_t y = 0; y < dest.Height; ++y) {
        for (int32_t x = 0; x < dest.Width; ++x) {
            // The source must have at least one row and one column, or the remainder would divide
            // by zero.
            const Pixel want = Get(src, x % src.Width, y % src.Height);
            if (Get(dest, x, y) != want) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                                     << Get(dest, x, y) << ", want " << want;
            }
        }
        for (int32_t i = 3 * dest.Width; i < dest.RowStride; ++i) {
            if (dest.Rows[y][i] != filler) {
                return ::testing::AssertionFailure() << "filler byte of row " << y << " changed";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(FillTiled, ThreeByTwoIntoTenByFive) {
    TFastBMP src;
    MakeNumbered(src, 3, 2);
    TFastBMP dest;
    dest.SetDimensions(10, 5);
    FillBytes(dest, kStale);
    src.FillTiled(dest);
    EXPECT_TRUE(Tiled(dest, src, kStale));
    // Tiles start at x = 0, 3, 6, 9 and y = 0, 2, 4; the last ones are cut.
    EXPECT_EQ(Number(Get(dest, 9, 4)), 0u);
    // Pixel (8, 3) is source pixel (8 mod 3, 3 mod 2) = (2, 1), number 1 * 3 + 2 = 5; (9, 4) above
    // falls on (0, 0). These fixed numbers check the result without relying on the arithmetic in
    // Tiled.
    EXPECT_EQ(Number(Get(dest, 8, 3)), 5u);
}

TEST(FillTiled, MatchesPerPixelReferenceOnRandomSizes) {
    std::mt19937 rng(5);
    auto in = [&rng](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
    for (int round = 0; round < 500; ++round) {
        TFastBMP src;
        // Sizes start at 1 because Tiled cannot check an empty source; the test below covers that
        // case. The destination may be smaller than one tile or many tiles wide.
        src.SetDimensions(in(1, 9), in(1, 9));
        FillRandom(src, rng);
        TFastBMP dest;
        dest.SetDimensions(in(1, 70), in(1, 40));
        FillBytes(dest, kStale);
        SCOPED_TRACE(std::to_string(src.Width) + " x " + std::to_string(src.Height) + " into " +
                     std::to_string(dest.Width) + " x " + std::to_string(dest.Height));
        src.FillTiled(dest);
        ASSERT_TRUE(Tiled(dest, src, kStale));
    }
}

TEST(FillTiled, EmptySourceOrDestinationIsANoOp) {
    TFastBMP src;
    TFastBMP dest;
    dest.SetDimensions(4, 3);
    FillBytes(dest, kStale);
    const std::vector<uint8_t> before = Snapshot(dest);
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{2, 0}, std::pair{0, 2}}) {
        src.SetDimensions(w, h);
        src.FillTiled(dest);
        EXPECT_TRUE(SameBlock(dest, before)) << "source " << w << " x " << h;
    }
    src.SetDimensions(2, 2);
    TFastBMP empty;
    // An empty destination has no pixels to compare, so the check is only that the call returns
    // without throwing.
    EXPECT_NO_THROW(src.FillTiled(empty));
}

} // namespace
