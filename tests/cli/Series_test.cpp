// Counting on the bit plane against CountBoxes: identical sums, bit for bit,
// whatever the number of threads.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "ThrownKind.h"
#include "analysis/BitPlaneCount.h"
#include "paint/BoxCount.h"
#include "platform/ThreadPool.h"

namespace {

// A picture of w x h whose pixels are white with probability `white`, in
// squares of `grain` pixels so that boxes of every size see all three classes.
void RandomPicture(TFastBMP& bmp, int32_t w, int32_t h, double white, int32_t grain,
                   uint32_t seed) {
    // The rows must exist at this size before the loops below write through them.
    bmp.SetDimensions(w, h);
    std::mt19937 random(seed);
    std::bernoulli_distribution isWhite(white);
    // Rounded up, so a last cell cut by the edge still has an entry: 77 pixels in grains of 2 need
    // 39 cells, the last one pixel wide.
    const int32_t cols = (w + grain - 1) / grain;
    const int32_t rows = (h + grain - 1) / grain;
    std::vector<char> cell(static_cast<size_t>(cols) * static_cast<size_t>(rows));
    for (char& c : cell) {
        c = isWhite(random) ? 1 : 0;
    }
    // Stops at 254, so a pixel meant to be black can never draw the 255 that means white. The type
    // is int because the distribution is not defined for 8-bit types.
    std::uniform_int_distribution<int> other(0, 254);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = bmp.Rows[y] + 3 * x;
            const bool on = cell[static_cast<size_t>(y / grain) * static_cast<size_t>(cols) +
                                 static_cast<size_t>(x / grain)] != 0;
            // Only the red byte decides; the others are noise.
            px[0] = static_cast<uint8_t>(other(random));
            px[1] = static_cast<uint8_t>(other(random));
            // Red is the third byte of a pixel. 255 makes it white, and any lower value black.
            px[2] = on ? 255 : static_cast<uint8_t>(other(random));
        }
    }
}

// Exact comparison on purpose: the two ways of counting must give the same bits, so a tolerance
// would hide the very difference these tests look for.
void ExpectSameSums(const BoxSums& want, const BoxSums& got, int32_t n) {
    EXPECT_EQ(want.Black, got.Black) << "Black at N = " << n;
    EXPECT_EQ(want.White, got.White) << "White at N = " << n;
    EXPECT_EQ(want.BlackWhite, got.BlackWhite) << "BlackWhite at N = " << n;
    EXPECT_EQ(want.BPlusBW, got.BPlusBW) << "B + BW at N = " << n;
}

// Width, height, share of white, grain.
using PictureCase = std::tuple<int32_t, int32_t, double, int32_t>;

// Carries only the parameter; each PictureCase below runs the test body once.
class SeriesMatchesCountBoxes : public testing::TestWithParam<PictureCase> {};

TEST_P(SeriesMatchesCountBoxes, ForEverySize) {
    const auto [w, h, white, grain] = GetParam();
    TFastBMP in;
    // The seed comes from the case itself, so a failing case can be run again on the same picture:
    // 64 x 64 with grain 3 gives 508803. The share of white is not part of it.
    RandomPicture(in, w, h, white, grain, static_cast<uint32_t>(w * 7919 + h * 31 + grain));
    TFastBMP out;
    out.CopyFrom(in);
    const BoxPaintSettings paintNothing{{false, 0}, {false, 0}, {false, 0}};
    const BitPlane plane = MakeBitPlane(in);
    ThreadPool pool(8);
    // Three sizes past the longer side, so the run crosses the point from which a single box
    // covers the picture.
    const int32_t largest = std::max(w, h) + 3;
    std::vector<int32_t> sizes;
    for (int32_t n = 1; n <= largest; ++n) {
        sizes.push_back(n);
    }
    // Far beyond the picture: one box, weight (W/N)(H/N).
    for (const int32_t n : {1000, 65537, 2147483647}) {
        // 2147483647 is the largest int32_t, so a position plus this size no longer fits in 32
        // bits.
        sizes.push_back(n);
    }
    // The whole list goes through the pool in one call, while the loop counts each size again
    // without a pool; both are held to the same CountBoxes result.
    const std::vector<BoxSums> series = CountSeries(plane, sizes, &pool);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int32_t n = sizes[i];
        const BoxSums want = CountBoxes(n, in, out, paintNothing);
        ExpectSameSums(want, CountBitPlane(plane, n), n);
        ExpectSameSums(want, series[i], n);
    }
}

// Widths around the 64-pixel words of the packed rows, odd edges, thin pictures.
INSTANTIATE_TEST_SUITE_P(Pictures, SeriesMatchesCountBoxes,
                         testing::Values(PictureCase{1, 1, 0.5, 1}, PictureCase{1, 77, 0.5, 1},
                                         PictureCase{77, 1, 0.5, 2}, PictureCase{45, 30, 1.0, 1},
                                         PictureCase{45, 30, 0.0, 1}, PictureCase{63, 65, 0.5, 1},
                                         PictureCase{64, 64, 0.9, 3}, PictureCase{65, 63, 0.1, 2},
                                         PictureCase{127, 129, 0.5, 5},
                                         PictureCase{128, 40, 0.97, 1},
                                         PictureCase{200, 133, 0.5, 7},
                                         PictureCase{301, 199, 0.6, 13}));

TEST(Series, CountSeriesKeepsOrderAndDuplicates) {
    TFastBMP in;
    RandomPicture(in, 90, 70, 0.5, 4, 5);
    TFastBMP out;
    out.CopyFrom(in);
    // Unsorted and with 9 twice: each result must stand at its size's own index, and the repeated
    // size must get its own entry.
    const std::vector<int32_t> sizes{9, 2, 9, 41, 1};
    const std::vector<BoxSums> got = CountSeries(MakeBitPlane(in), sizes);
    ASSERT_EQ(got.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        ExpectSameSums(CountBoxes(sizes[i], in, out, BoxPaintSettings{}), got[i], sizes[i]);
    }
}

TEST(Series, EmptyPictureCountsNothing) {
    // A default plane has no pixels. A valid size on it gives zeros, not an exception.
    const BitPlane empty;
    const BoxSums s = CountBitPlane(empty, 20);
    EXPECT_EQ(s.Black, 0);
    EXPECT_EQ(s.White, 0);
    EXPECT_EQ(s.BlackWhite, 0);
    EXPECT_EQ(s.BPlusBW, 0);
}

TEST(Series, RefusesSizesBelowOne) {
    TFastBMP in;
    RandomPicture(in, 10, 10, 0.5, 1, 1);
    const BitPlane plane = MakeBitPlane(in);
    // The last value is the smallest int32_t, written as a difference because 2147483648 does not
    // fit an int literal.
    for (const int32_t n : {0, -1, -2147483647 - 1}) {
        EXPECT_EQ(ThrownKind([&] { CountBitPlane(plane, n); }), ErrorKind::Value) << "N = " << n;
        // The size is checked even when there is nothing to count, so an empty plane does not turn
        // a bad size into zeros.
        EXPECT_EQ(ThrownKind([&] { CountBitPlane(BitPlane{}, n); }), ErrorKind::Value)
            << "empty, N = " << n;
    }
}

// Past 2^24 boxes of one class the sums leave float steps: both must agree there.
TEST(Series, SumsBeyondTwoToTheTwentyFour) {
    TFastBMP in;
    // 4097 x 4097 = 16785409 pixels, just over 2^24 = 16777216, so at size 1 the white boxes alone
    // pass the limit.
    in.SetDimensions(4097, 4097);
    for (int32_t y = 0; y < in.Height; ++y) {
        std::fill(in.Rows[y], in.Rows[y] + 3 * in.Width, uint8_t{255});
    }
    // Clears the red byte of the top-left pixel, the one black pixel in the picture.
    in.Rows[0][2] = 0;
    TFastBMP out;
    out.CopyFrom(in);
    const BoxPaintSettings paintNothing{{false, 0}, {false, 0}, {false, 0}};
    const BitPlane plane = MakeBitPlane(in);
    ThreadPool pool(8);
    // 4097 is not divisible by 2 or 3, so those sizes also leave cut boxes along the edges.
    for (const int32_t n : {1, 2, 3}) {
        ExpectSameSums(CountBoxes(n, in, out, paintNothing), CountBitPlane(plane, n, &pool), n);
    }
    // Agreement alone could hide a shared error, so the size 1 sum is also checked against the
    // known number: all pixels but one, 16785408.
    EXPECT_EQ(CountBitPlane(plane, 1, &pool).White, 4097.0 * 4097.0 - 1);
}

} // namespace
