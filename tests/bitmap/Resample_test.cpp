/*
 * Checks scaling one 24-bit picture into another whose size is already set, by nearest neighbour
 * and by bilinear blending. Many sources are numbered, so a destination pixel tells which source
 * pixel it came from, and destinations are usually filled with kStale first so that unwritten
 * pixels and touched filler show up. Expected results come from tables of source columns and rows,
 * from worked weights, or from a second blend computed pixel by pixel. Equal sizes, empty pictures
 * and one-pixel-wide sources follow rules of their own and are tested apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "PixelHelpers.h"
#include "bitmap/FastBMP.h"
#include "platform/Error.h"

using namespace pixeltest;

namespace {

// Three of these bytes read as a pixel number give 15658734, beyond the numbers in the
// nearest-neighbour tests, so a stale pixel cannot pass for a copied one.
constexpr uint8_t kStale = 0xEE;

// Every filler byte of every row still holds `value`.
::testing::AssertionResult FillerKept(const TFastRGB& bmp, uint8_t value) {
    for (int32_t y = 0; y < bmp.Height; ++y) {
        // Filler starts after 3 * Width bytes. A width divisible by 4 has none, so such a picture
        // passes without a comparison.
        for (int32_t i = 3 * bmp.Width; i < bmp.RowStride; ++i) {
            if (bmp.Rows[y][i] != value) {
                return ::testing::AssertionFailure()
                       << "filler byte " << i - 3 * bmp.Width << " of row " << y << " changed";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// --- Nearest neighbour -------------------------------------------------------

// Nearest neighbour is separable: destination pixel (c, r) is source pixel
// (cols[c], rows[r]).
struct NearestCase {
    std::string name;
    int32_t w, h, destW, destH;
    std::vector<int32_t> cols, rows;
};

// GoogleTest finds PrintTo by argument-dependent lookup and shows the name in failure messages
// instead of dumping the struct's bytes.
void PrintTo(const NearestCase& c, std::ostream* os) {
    *os << c.name;
}

class NearestTest : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestTest, TakesTheExpectedSourcePixels) {
    const NearestCase& c = GetParam();
    // Guards the table itself: the loops below index cols and rows by destination position, so a
    // short list would be read out of bounds.
    ASSERT_EQ(c.cols.size(), static_cast<size_t>(c.destW));
    ASSERT_EQ(c.rows.size(), static_cast<size_t>(c.destH));
    TFastBMP src;
    MakeNumbered(src, c.w, c.h);
    TFastBMP dest;
    dest.SetDimensions(c.destW, c.destH);
    FillBytes(dest, kStale);

    src.ResampleNearest(dest);

    for (int32_t r = 0; r < c.destH; ++r) {
        for (int32_t col = 0; col < c.destW; ++col) {
            // Uses the numbering of MakeNumbered: in Halve4x4, destination (1, 1) wants column 2
            // of row 2, which is 2 + 2 * 4 = 10.
            const uint32_t want = static_cast<uint32_t>(c.cols[static_cast<size_t>(col)] +
                                                        c.rows[static_cast<size_t>(r)] * c.w);
            const uint32_t got = Number(Get(dest, col, r));
            EXPECT_EQ(got, want) << "pixel (" << col << ", " << r << ") came from source ("
                                 << got % static_cast<uint32_t>(c.w) << ", "
                                 << got / static_cast<uint32_t>(c.w) << ")";
        }
    }
    EXPECT_TRUE(FillerKept(dest, kStale));
}

// The lists give the source index for each destination position. Shrinking 5 rows to 3 steps by
// 5/3 and drops the fraction: 0, 1.67 and 3.33 become 0, 1 and 3. Enlarging 3 to 7 starts the
// source pixels at 0, 2 and 4 (from 0, 2.33 and 4.67), each one overwriting the tail of the one
// before.
INSTANTIATE_TEST_SUITE_P(
    Sizes, NearestTest,
    ::testing::Values(
        NearestCase{"Halve4x4", 4, 4, 2, 2, {0, 2}, {0, 2}},
        NearestCase{"Double2x2", 2, 2, 4, 4, {0, 0, 1, 1}, {0, 0, 1, 1}},
        // Factor 3 repeats 4 times; the next pixel overwrites the overlap.
        NearestCase{"Triple2x2", 2, 2, 6, 6, {0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}},
        // Narrower but taller: the fixed-point path serves both directions.
        NearestCase{"NarrowerTaller", 4, 2, 2, 4, {0, 2}, {0, 0, 1, 1}},
        NearestCase{"ShrinkRowsOnly", 5, 5, 5, 3, {0, 1, 2, 3, 4}, {0, 1, 3}},
        NearestCase{"ShrinkColumnsEnlargeRows", 3, 1, 2, 5, {0, 1}, {0, 0, 0, 0, 0}},
        // 3 * 1.6666666 (10/6 as a 32-bit float) is 4.99999988 exactly, so the
        // fourth source pixel starts at column 4.
        NearestCase{"ExactProduct6To10", 6, 1, 10, 1, {0, 1, 1, 2, 3, 3, 4, 4, 5, 5}, {0}},
        NearestCase{"Factor7Over3", 3, 3, 7, 7, {0, 0, 1, 1, 2, 2, 2}, {0, 0, 1, 1, 2, 2, 2}},
        NearestCase{"SinglePixel", 1, 1, 3, 2, {0, 0, 0}, {0, 0}},
        // 40000 << 16 does not fit 32 bits.
        NearestCase{"WideShrink", 40000, 1, 3, 1, {0, 13333, 26666}, {0}}),
    [](const auto& p) { return p.param.name; });

// Sizes for which the 32-bit factor falls just below the true ratio, so that
// no source pixel reaches the last destination column (or row).
struct UnreachedCase {
    std::string name;
    int32_t w, h, destW, destH;
};

void PrintTo(const UnreachedCase& c, std::ostream* os) {
    *os << c.name;
}

class NearestUnreachedTest : public ::testing::TestWithParam<UnreachedCase> {};

// Returns one past the last position that the last source pixel fills when the edge gets no
// special handling. For 2930 to 8789, 2929 times the rounded factor falls just short of 8786, so
// the pixel starts at 8785, repeats 3 times and leaves position 8788 unfilled.
int64_t LastReached(int32_t size, int32_t destSize) {
    const auto scale = static_cast<float>(static_cast<double>(destSize) / size);
    // In the default rounding mode nearbyint takes halves to the even number: factor 3 gives 3.5
    // and so 4 repeats, factor 2 gives 2.5 and so 2.
    const auto repeat = static_cast<int64_t>(std::nearbyint(double{scale} + 0.5));
    return static_cast<int64_t>((size - 1) * double{scale}) + repeat;
}

TEST_P(NearestUnreachedTest, EdgeTakesTheLastSourcePixel) {
    const UnreachedCase& c = GetParam();
    // The case must really leave the edge unreached.
    ASSERT_LT(std::min(LastReached(c.w, c.destW) - c.destW, LastReached(c.h, c.destH) - c.destH),
              0);
    TFastBMP src;
    MakeNumbered(src, c.w, c.h);
    TFastBMP dest;
    dest.SetDimensions(c.destW, c.destH);
    FillBytes(dest, kStale);

    src.ResampleNearest(dest);

    // The pictures are one pixel thick, so the corner is also the unreached edge and must hold the
    // last source pixel, number 2929.
    const uint32_t lastSource = static_cast<uint32_t>(c.w * c.h - 1);
    EXPECT_EQ(Number(Get(dest, c.destW - 1, c.destH - 1)), lastSource);
    for (int32_t y = 0; y < c.destH; ++y) {
        for (int32_t x = 0; x < c.destW; ++x) {
            ASSERT_NE(Get(dest, x, y), (Pixel{kStale, kStale, kStale}))
                << "pixel (" << x << ", " << y << ") kept stale memory";
        }
    }
    EXPECT_TRUE(FillerKept(dest, kStale));
}

INSTANTIATE_TEST_SUITE_P(Sizes, NearestUnreachedTest,
                         ::testing::Values(UnreachedCase{"LastColumn", 2930, 1, 8789, 1},
                                           UnreachedCase{"LastRow", 1, 2930, 1, 8789}),
                         [](const auto& p) { return p.param.name; });

TEST(ResampleNearest, EmptySourceIntoPicturesFailsBeforeTouchingIt) {
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{3, 0}, std::pair{0, 3}}) {
        SCOPED_TRACE("source " + std::to_string(w) + " x " + std::to_string(h));
        TFastBMP src;
        src.SetDimensions(w, h);
        TFastBMP dest;
        dest.SetDimensions(4, 2);
        FillBytes(dest, kStale);
        const std::vector<uint8_t> before = Snapshot(dest);
        // Control has to leave through the catch. The snapshot comparison after it shows that the
        // error came before the first write, filler included.
        try {
            src.ResampleNearest(dest);
            ADD_FAILURE() << "no exception";
        } catch (const QuimbrelError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::Value);
            EXPECT_STREQ(e.what(), "Floating point division by zero");
        }
        EXPECT_TRUE(SameBlock(dest, before));
    }
}

TEST(ResampleNearest, EmptyDestinationIsANoOpEvenForAnEmptySource) {
    TFastBMP empty;
    TFastBMP dest;
    EXPECT_NO_THROW(empty.ResampleNearest(dest));
    // 0 x 3 differs from the 0 x 0 source, so an equal-size copy cannot explain the silence here:
    // the empty destination has to win over the division error.
    dest.SetDimensions(0, 3);
    EXPECT_NO_THROW(empty.ResampleNearest(dest));
    EXPECT_NO_THROW(empty.ResampleBilinear(dest));
}

// --- Equal sizes -------------------------------------------------------------

class EqualSizeTest : public ::testing::TestWithParam<void (TFastRGB::*)(TFastRGB&)> {};

// The parameter is a pointer to member function, so one body serves both resamplers. The source's
// filler bytes hold 106, 218 and 74, none equal to kStale, so filler left uncopied would be
// noticed.
TEST_P(EqualSizeTest, CopiesTheWholeBlockWithFillerBytes) {
    TFastBMP src;
    src.SetDimensions(5, 3); // 1 filler byte per row
    for (int32_t i = 0; i < src.ImageSize; ++i) {
        src.Bits[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    TFastBMP dest;
    dest.SetDimensions(5, 3);
    FillBytes(dest, kStale);
    (src.*GetParam())(dest);
    EXPECT_TRUE(SameBlock(dest, Snapshot(src)));
}

INSTANTIATE_TEST_SUITE_P(BothResamplers, EqualSizeTest,
                         ::testing::Values(&TFastRGB::ResampleNearest,
                                           &TFastRGB::ResampleBilinear));

// --- Bilinear ----------------------------------------------------------------

TEST(ResampleBilinear, BlackToWhiteRowInQuarterSteps) {
    TFastBMP src;
    src.SetDimensions(2, 1);
    Put(src, 0, 0, {0, 0, 0});
    Put(src, 1, 0, {255, 255, 255});
    TFastBMP dest;
    dest.SetDimensions(4, 1);
    src.ResampleBilinear(dest);
    // The step is (1 << 15) / 4 = 0x2000, a quarter of a pixel, and fractions are dropped: 63.75
    // becomes 63. The last position stands at three quarters, so full white is not reached.
    const uint8_t want[] = {0, 63, 127, 191};
    for (int32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(Get(dest, x, 0), (Pixel{want[x], want[x], want[x]})) << "x " << x;
    }
}

// Blue runs left to right, green top to bottom, red is only in the top-left
// corner: each channel shows a different weight. Steps are 0x4000 across and
// 0x2000 down.
TEST(ResampleBilinear, WeightsOfAllFourNeighbours) {
    TFastBMP src;
    src.SetDimensions(2, 2);
    Put(src, 0, 0, {0, 0, 255});
    Put(src, 1, 0, {255, 0, 0});
    Put(src, 0, 1, {0, 255, 0});
    Put(src, 1, 1, {255, 255, 0});
    TFastBMP dest;
    dest.SetDimensions(2, 4);
    FillBytes(dest, kStale);
    src.ResampleBilinear(dest);
    // Pixel (1, 1) has fractions 0x4000 across and 0x2000 down, giving weights 0x3000 for each
    // upper neighbour and 0x1000 for each lower one. Red comes only from the top left: 255 *
    // 0x3000 >> 15 = 95.
    const Pixel want[4][2] = {
        {{0, 0, 255}, {127, 0, 127}},
        {{0, 63, 191}, {127, 63, 95}},
        {{0, 127, 127}, {127, 127, 63}},
        {{0, 191, 63}, {127, 191, 31}},
    };
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 2; ++x) {
            EXPECT_EQ(Get(dest, x, y), want[y][x]) << "pixel (" << x << ", " << y << ")";
        }
    }
    EXPECT_TRUE(FillerKept(dest, kStale));
}

// Steps land on whole source pixels here, so the numbered pixels come through
// unblended; (70000 << 15) does not fit 32 bits.
TEST(ResampleBilinear, LargeSourcesKeepExactSteps) {
    struct Case {
        int32_t w, h, destW, destH, x, y;
        uint32_t want;
    };
    // 70000 << 15 is 2293760000, above the signed 32-bit limit; half of it is exactly 35000 source
    // pixels. In the tall case that is row 35000 of a picture 2 wide, whose first pixel has number
    // 70000.
    for (const Case& c : {Case{70001, 1, 2, 1, 1, 0, 35000}, Case{2, 70001, 1, 2, 0, 1, 70000}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        TFastBMP src;
        MakeNumbered(src, c.w, c.h);
        TFastBMP dest;
        dest.SetDimensions(c.destW, c.destH);
        src.ResampleBilinear(dest);
        EXPECT_EQ(Number(Get(dest, 0, 0)), 0u);
        EXPECT_EQ(Number(Get(dest, c.x, c.y)), c.want);
    }
}

// The blend written out per pixel, positions by multiplication rather than by
// stepping: y * yInc and x * xInc are where the accumulators stand.
std::vector<uint8_t> BilinearReference(const TFastRGB& src, const TFastRGB& dest) {
    // Starting from the destination's present bytes puts its filler into the expected block, so
    // comparing whole blocks also checks that filler is not written.
    std::vector<uint8_t> out = Snapshot(dest);
    // Dividing the distance Width - 1 by the destination width keeps each position short of the
    // last source pixel, so the right neighbour u[3] stays inside the row. This needs a source at
    // least 2 pixels wide.
    const int64_t xInc = (int64_t{src.Width - 1} << 15) / dest.Width;
    const int64_t yInc = (int64_t{src.Height - 1} << 15) / dest.Height;
    for (int64_t y = 0; y < dest.Height; ++y) {
        const int64_t row = (y * yInc) >> 15;
        // Takes effect only for a source one row high; with more rows, the position stops at
        // Height - 2 at the latest.
        const int64_t below = row + 1 < src.Height ? row + 1 : row;
        const int64_t fy = (y * yInc) & 0x7FFF;
        const int64_t gy = 0x8000 - fy;
        for (int64_t x = 0; x < dest.Width; ++x) {
            const int64_t sx = (x * xInc) >> 15;
            const int64_t fx = (x * xInc) & 0x7FFF;
            const int64_t wTR = (fx * gy) >> 15;
            const int64_t wBR = (fx * fy) >> 15;
            // Subtracting, rather than multiplying again, makes the four weights add up to exactly
            // 0x8000 despite truncation, so a flat area of 255 stays 255.
            const int64_t wTL = gy - wTR;
            const int64_t wBL = fy - wBR;
            for (int64_t c = 0; c < 3; ++c) {
                const uint8_t* u = src.Rows[row] + 3 * sx + c;
                const uint8_t* l = src.Rows[below] + 3 * sx + c;
                out[static_cast<size_t>(y * dest.RowStride + 3 * x + c)] =
                    static_cast<uint8_t>((u[0] * wTL + u[3] * wTR + l[0] * wBL + l[3] * wBR) >> 15);
            }
        }
    }
    return out;
}

TEST(ResampleBilinear, MatchesPerPixelReferenceOnRandomSizes) {
    // The fixed seed lets a failing round be repeated with the same build.
    std::mt19937 rng(77);
    auto in = [&rng](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
    for (int round = 0; round < 400; ++round) {
        TFastBMP src;
        // Width starts at 2 because the reference reads a right neighbour; height may be 1.
        src.SetDimensions(in(2, 19), in(1, 19));
        for (int32_t i = 0; i < src.ImageSize; ++i) {
            src.Bits[i] = static_cast<uint8_t>(rng());
        }
        TFastBMP dest;
        dest.SetDimensions(in(1, 45), in(1, 30));
        if (dest.Width == src.Width && dest.Height == src.Height) {
            continue; // the whole-block copy, tested on its own
        }
        FillBytes(dest, kStale);
        SCOPED_TRACE(std::to_string(src.Width) + " x " + std::to_string(src.Height) + " to " +
                     std::to_string(dest.Width) + " x " + std::to_string(dest.Height));
        // Has to be computed before the call, while the destination still holds its untouched
        // filler.
        const std::vector<uint8_t> want = BilinearReference(src, dest);
        src.ResampleBilinear(dest);
        ASSERT_TRUE(SameBlock(dest, want));
    }
}

// A source one pixel wide has no right neighbour to blend with, and the result must equal nearest
// neighbour even where the height changes. The sizes cover growing, shrinking and equal heights,
// and 1 x 6 to 1 x 6 is the whole-block copy.
TEST(ResampleBilinear, OnePixelWideSourceMatchesNearest) {
    struct Case {
        int32_t h, destW, destH;
    };
    for (const Case& c :
         {Case{1, 3, 2}, Case{4, 2, 7}, Case{5, 1, 2}, Case{3, 4, 3}, Case{6, 1, 6}}) {
        SCOPED_TRACE("1 x " + std::to_string(c.h) + " to " + std::to_string(c.destW) + " x " +
                     std::to_string(c.destH));
        TFastBMP src;
        MakeNumbered(src, 1, c.h);
        TFastBMP nearest;
        TFastBMP bilinear;
        nearest.SetDimensions(c.destW, c.destH);
        bilinear.SetDimensions(c.destW, c.destH);
        FillBytes(nearest, kStale);
        FillBytes(bilinear, kStale);
        src.ResampleNearest(nearest);
        src.ResampleBilinear(bilinear);
        EXPECT_TRUE(SameBlock(bilinear, Snapshot(nearest)));
    }
}

// Where ResampleNearest raises a division error, the bilinear call must return quietly and write
// nothing. That includes 1 x 0, although one-pixel-wide sources otherwise match nearest neighbour.
TEST(ResampleBilinear, EmptySourceLeavesTheDestinationAlone) {
    for (const auto& [w, h] :
         {std::pair{0, 0}, std::pair{1, 0}, std::pair{5, 0}, std::pair{0, 4}}) {
        SCOPED_TRACE("source " + std::to_string(w) + " x " + std::to_string(h));
        TFastBMP src;
        src.SetDimensions(w, h);
        TFastBMP dest;
        dest.SetDimensions(3, 2);
        FillBytes(dest, kStale);
        EXPECT_NO_THROW(src.ResampleBilinear(dest));
        EXPECT_TRUE(
            SameBlock(dest, std::vector<uint8_t>(static_cast<size_t>(dest.ImageSize), kStale)));
    }
}

} // namespace
