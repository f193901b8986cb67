// Counting on the bit plane: the row kernels against the plain box-by-box
// classification, and the whole count against the stated rule (BoxRule.h), on
// random planes of odd sizes, for many grid sizes and thread counts.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analysis/BitPlaneCount.h"
#include "analysis/BoxRowKernels.h"
#include "analysis/BoxRule.h"
#include "platform/ThreadPool.h"
#include "platform/Error.h"

namespace {

void ExpectSameSums(const BoxSums& want, const BoxSums& got, const std::string& what) {
    EXPECT_EQ(want.Black, got.Black) << "Black, " << what;
    EXPECT_EQ(want.White, got.White) << "White, " << what;
    EXPECT_EQ(want.BlackWhite, got.BlackWhite) << "BlackWhite, " << what;
    EXPECT_EQ(want.BPlusBW, got.BPlusBW) << "B + BW, " << what;
}

// A w x h plane white with probability `white`, in cells of `grain` x `grain`
// pixels so that boxes of every size meet all three classes.
BitPlane RandomPlane(int32_t w, int32_t h, double white, int32_t grain, uint32_t seed) {
    BitPlane plane;
    plane.Resize(w, h);
    std::mt19937 random(seed);
    std::bernoulli_distribution isWhite(white);
    const int32_t cols = (w + grain - 1) / grain;
    std::vector<char> cells(static_cast<size_t>(cols) *
                            static_cast<size_t>((h + grain - 1) / grain));
    for (char& c : cells) {
        c = isWhite(random) ? 1 : 0;
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t cell = static_cast<size_t>(y / grain) * static_cast<size_t>(cols) +
                                static_cast<size_t>(x / grain);
            // Single pixels of the other kind inside the cells, now and then.
            plane.SetWhite(x, y, (cells[cell] != 0) != (random() % 23 == 0));
        }
    }
    return plane;
}

std::string Named(const BoxRowCounts& r) {
    return std::to_string(r.whole[kBlackBox]) + " black, " + std::to_string(r.whole[kWhiteBox]) +
           " white, " + std::to_string(r.whole[kBlackWhiteBox]) + " mixed, last " +
           std::to_string(static_cast<int>(r.last));
}

// ClassOfColumns against a bit-by-bit look at the columns.
TEST(BoxRowKernels, ClassOfColumnsReadsEveryColumn) {
    std::mt19937_64 random(11);
    for (const int64_t width : {1, 2, 63, 64, 65, 130, 300}) {
        const size_t words = static_cast<size_t>((width + 63) / 64) + 1;
        for (int round = 0; round < 20; ++round) {
            std::vector<uint64_t> any(words);
            std::vector<uint64_t> all(words);
            for (size_t w = 0; w + 1 < words; ++w) {
                // Sparse and dense words, so that long runs of one kind occur.
                const uint64_t a = round % 3 == 0 ? random() & random() & random() : random();
                any[w] = a | (round % 4 == 1 ? ~uint64_t{0} : 0);
                all[w] = any[w] & (round % 5 == 2 ? ~uint64_t{0} : random() | random());
            }
            // Bits past the width are garbage here: the kernels must not look.
            any[words - 1] = random();
            all[words - 1] = random();
            for (int64_t a = 0; a < width; ++a) {
                for (int64_t b = a + 1; b <= width; b += 1 + (b - a) / 7) {
                    bool hasWhite = false;
                    bool onlyWhite = true;
                    for (int64_t x = a; x < b; ++x) {
                        const auto i = static_cast<size_t>(x / 64);
                        const auto bit = static_cast<unsigned>(x % 64);
                        hasWhite = hasWhite || ((any[i] >> bit) & 1) != 0;
                        onlyWhite = onlyWhite && ((all[i] >> bit) & 1) != 0;
                    }
                    const BoxClass want =
                        onlyWhite ? kWhiteBox : (hasWhite ? kBlackWhiteBox : kBlackBox);
                    ASSERT_EQ(ClassOfColumns(any.data(), all.data(), a, b), want)
                        << "columns [" << a << ", " << b << ") of " << width;
                }
            }
        }
    }
}

// Every kernel against the box-by-box classification, on rows of random bits
// (the OR and AND of a few random rows), for every N up to past the word.
TEST(BoxRowKernels, EveryKernelClassifiesLikeBoxByBox) {
    std::mt19937_64 random(5);
    for (const int32_t width : {1, 5, 63, 64, 65, 127, 128, 129, 333, 1000}) {
        const size_t words = static_cast<size_t>((width + 63) / 64);
        const uint64_t lastMask =
            width % 64 == 0 ? ~uint64_t{0} : (uint64_t{1} << (width % 64)) - 1;
        for (int round = 0; round < 8; ++round) {
            std::vector<uint64_t> any(words + 1, 0);
            std::vector<uint64_t> all(words + 1, 0);
            for (size_t w = 0; w < words; ++w) {
                uint64_t orBits = 0;
                uint64_t andBits = ~uint64_t{0};
                for (int r = 0; r < 1 + round % 3; ++r) {
                    const uint64_t row = round % 2 == 0 ? random() | random() : random() & random();
                    orBits |= row;
                    andBits &= row;
                }
                any[w] = orBits;
                all[w] = andBits;
            }
            any[words - 1] &= lastMask; // a plane keeps the bits past its width clear
            all[words - 1] &= lastMask;
            for (int32_t n = 1; n <= 140; ++n) {
                const BoxGrid grid(width, 1000, n);
                // A box row of N = 1 is one pixel high: its OR and AND are the row.
                const uint64_t* rowAll = n == 1 ? any.data() : all.data();
                const BoxRowCounts want = ClassifyRowByBoxes(any.data(), rowAll, grid);
                const std::string what = "N = " + std::to_string(n) + ", width " +
                                         std::to_string(width) + ", want " + Named(want);
                const BoxRowCounts chosen = ClassifyRow(any.data(), rowAll, grid);
                ASSERT_EQ(chosen.whole, want.whole) << what << ", got " << Named(chosen);
                ASSERT_EQ(chosen.last, want.last) << what;
                if (n <= 64) {
                    const BoxRowCounts fields = ClassifyRowByFields(any.data(), rowAll, grid);
                    ASSERT_EQ(fields.whole, want.whole) << what << ", got " << Named(fields);
                    ASSERT_EQ(fields.last, want.last) << what;
                }
                if (n == 1) {
                    const BoxRowCounts bits = ClassifyRowOfPixels(any.data(), grid);
                    ASSERT_EQ(bits.whole, want.whole) << what << ", got " << Named(bits);
                }
            }
        }
    }
}

struct PlaneCase {
    const char* name;
    int32_t width;
    int32_t height;
    double white;
    int32_t grain;
};

class CountBitPlaneByRule : public testing::TestWithParam<PlaneCase> {};

TEST_P(CountBitPlaneByRule, EverySizeEveryThreadCount) {
    const PlaneCase& c = GetParam();
    const BitPlane plane = RandomPlane(c.width, c.height, c.white, c.grain,
                                       static_cast<uint32_t>(c.width * 131 + c.height));
    std::vector<int32_t> sizes;
    for (int32_t n = 1; n <= 70; ++n) {
        sizes.push_back(n);
    }
    for (const int32_t n : {99, 127, 128, 129, 200, 255, 256, 257, 1000, 65536, 2147483647}) {
        sizes.push_back(n);
    }
    std::vector<BoxSums> want;
    for (const int32_t n : sizes) {
        want.push_back(CountByRule(plane, n));
    }
    for (const unsigned threads : {1U, 3U, 8U}) {
        ThreadPool pool(threads);
        const std::vector<BoxSums> series = CountSeries(plane, sizes, &pool);
        ASSERT_EQ(series.size(), sizes.size());
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string what =
                "N = " + std::to_string(sizes[i]) + ", " + std::to_string(threads) + " threads";
            ExpectSameSums(want[i], CountBitPlane(plane, sizes[i], &pool), what);
            ExpectSameSums(want[i], series[i], what + ", series");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Planes, CountBitPlaneByRule,
    testing::Values(PlaneCase{"OnePixel", 1, 1, 0.5, 1}, PlaneCase{"OneRow", 301, 1, 0.5, 2},
                    PlaneCase{"OneColumn", 1, 257, 0.5, 3}, PlaneCase{"AllWhite", 45, 30, 1.0, 1},
                    PlaneCase{"AllBlack", 129, 67, 0.0, 1}, PlaneCase{"Noise", 197, 131, 0.5, 1},
                    PlaneCase{"Word", 64, 64, 0.9, 3}, PlaneCase{"PastTheWord", 65, 63, 0.1, 2},
                    PlaneCase{"Cells", 517, 389, 0.5, 9}, PlaneCase{"BigCells", 1001, 77, 0.7, 60}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CountBitPlane, SeriesKeepsOrderAndDuplicates) {
    const BitPlane plane = RandomPlane(90, 70, 0.5, 4, 5);
    const std::vector<int32_t> sizes{9, 2, 9, 41, 1, 2};
    ThreadPool pool(4);
    const std::vector<BoxSums> got = CountSeries(plane, sizes, &pool);
    ASSERT_EQ(got.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        ExpectSameSums(CountByRule(plane, sizes[i]), got[i], "N = " + std::to_string(sizes[i]));
    }
    EXPECT_TRUE(CountSeries(plane, {}, &pool).empty());
}

// 2^24 boxes of one class and more: the totals leave 32-bit steps there, and
// cut-off boxes keep adding their weights one by one.
TEST(CountBitPlane, SumsBeyondTwoToTheTwentyFour) {
    BitPlane plane;
    plane.Resize(4099, 4097);
    std::fill(plane.Bits.begin(), plane.Bits.end() - 1, ~uint64_t{0});
    for (int32_t y = 0; y < plane.Height; ++y) {
        plane.Row(y)[plane.WordsPerRow - 1] &= (uint64_t{1} << (4099 % 64)) - 1;
    }
    plane.SetWhite(0, 0, false);
    plane.SetWhite(4098, 4096, false);
    ThreadPool pool(8);
    for (const int32_t n : {1, 2, 3}) {
        ExpectSameSums(CountByRule(plane, n), CountBitPlane(plane, n, &pool),
                       "N = " + std::to_string(n));
    }
    EXPECT_EQ(CountBitPlane(plane, 1, &pool).White, 4099.0 * 4097.0 - 2);
}

// The messages the window shows for a bad grid size, from every count.
std::string Refusal(const std::function<void()>& count) {
    try {
        count();
    } catch (const QuimbrelError& e) {
        return e.Kind() == ErrorKind::Value ? e.what() : "not a value error";
    }
    return "counted";
}

TEST(CountBitPlane, GridSizesBelowOne) {
    const BitPlane plane = RandomPlane(10, 10, 0.5, 1, 1);
    const std::string zero = "Division by zero";
    const std::string minusFive = "Grid size -5 is not valid: it must be at least 1";
    EXPECT_EQ(Refusal([&] { CountBitPlane(plane, 0); }), zero);
    EXPECT_EQ(Refusal([&] { CountBitPlane(BitPlane{}, 0); }), zero);
    EXPECT_EQ(Refusal([&] { CountByRule(plane, 0); }), zero);
    EXPECT_EQ(Refusal([&] { CountBitPlane(plane, -5); }), minusFive);
    EXPECT_EQ(Refusal([&] { CountByRule(plane, -5); }), minusFive);
    EXPECT_EQ(Refusal([&] { CountBitPlane(plane, -2147483647 - 1); }),
              "Grid size -2147483648 is not valid: it must be at least 1");
    // A series checks every size before counting any.
    EXPECT_EQ(Refusal([&] { CountSeries(plane, {3, 2, -5, 0}); }), minusFive);
    EXPECT_EQ(Refusal([&] { CountSeries(plane, {3, 0, -5}); }), zero);
}

TEST(CountBitPlane, EmptyPlaneCountsNothing) {
    for (const int32_t n : {1, 20, 2147483647}) {
        ExpectSameSums(BoxSums{}, CountBitPlane(BitPlane{}, n), "N = " + std::to_string(n));
        ExpectSameSums(BoxSums{}, CountByRule(BitPlane{}, n), "rule, N = " + std::to_string(n));
    }
}

} // namespace
