#include "analysis/GridPlacements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "analysis/BitPlaneCount.h"
#include "bitmap/BitPlane.h"
#include "bitmap/FastBMP.h"
#include "platform/Error.h"

namespace {

// A w x h plane of random rectangles over a random background, so that boxes
// of every class occur at every size.
BitPlane RandomPlane(int32_t w, int32_t h, uint32_t seed, int density = 50) {
    std::mt19937 rng(seed);
    BitPlane plane;
    plane.Resize(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            plane.SetWhite(x, y, static_cast<int>(rng() % 100) < density);
        }
    }
    const int rects = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < rects; ++i) {
        const int32_t x0 = static_cast<int32_t>(rng() % static_cast<uint32_t>(w));
        const int32_t y0 = static_cast<int32_t>(rng() % static_cast<uint32_t>(h));
        const int32_t x1 = std::min(w, x0 + 1 + static_cast<int32_t>(rng() % 20));
        const int32_t y1 = std::min(h, y0 + 1 + static_cast<int32_t>(rng() % 20));
        const bool white = (rng() & 1U) != 0;
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                plane.SetWhite(x, y, white);
            }
        }
    }
    return plane;
}

// The rule, pixel by pixel: the boxes of the grid with lines at x = ox, y = oy
// (mod N), each clipped to the picture, weighing inside area / N^2. The areas
// are summed as integers, as the definition asks for an exact sum.
struct BruteAreas {
    int64_t black = 0, white = 0, blackWhite = 0;
};
BruteAreas BruteForce(const BitPlane& p, int32_t N, int32_t ox, int32_t oy) {
    BruteAreas a;
    const int64_t W = p.Width;
    const int64_t H = p.Height;
    for (int64_t by = oy - N; by < H; by += N) {
        for (int64_t bx = ox - N; bx < W; bx += N) {
            bool hasWhite = false;
            bool hasBlack = false;
            int64_t area = 0;
            for (int64_t y = by; y < by + N; ++y) {
                for (int64_t x = bx; x < bx + N; ++x) {
                    if (x < 0 || y < 0 || x >= W || y >= H) {
                        continue;
                    }
                    ++area;
                    (p.IsWhite(static_cast<int32_t>(x), static_cast<int32_t>(y)) ? hasWhite
                                                                                 : hasBlack) = true;
                }
            }
            if (area == 0) {
                continue;
            }
            if (hasWhite && hasBlack) {
                a.blackWhite += area;
            } else if (hasWhite) {
                a.white += area;
            } else {
                a.black += area;
            }
        }
    }
    return a;
}

BoxSums ToSums(const BruteAreas& a, int32_t N) {
    const double n2 = static_cast<double>(N) * N;
    return {static_cast<double>(a.black) / n2, static_cast<double>(a.white) / n2,
            static_cast<double>(a.blackWhite) / n2,
            static_cast<double>(a.black + a.blackWhite) / n2};
}

void ExpectSums(const BoxSums& got, const BoxSums& want, const std::string& where) {
    EXPECT_EQ(got.Black, want.Black) << where;
    EXPECT_EQ(got.White, want.White) << where;
    EXPECT_EQ(got.BlackWhite, want.BlackWhite) << where;
    EXPECT_EQ(got.BPlusBW, want.BPlusBW) << where;
}

// Min, mean and max of every quantity over the given placements, by brute force.
PlacementSummary BruteSummary(const BitPlane& p, int32_t N, const std::vector<GridOffset>& offs) {
    PlacementSummary s;
    s.placements = static_cast<int64_t>(offs.size());
    const double n2 = static_cast<double>(N) * N;
    const double inf = std::numeric_limits<double>::infinity();
    s.min = {inf, inf, inf, inf};
    s.max = {-inf, -inf, -inf, -inf};
    // Means from exact integer totals, divided as the definition says.
    int64_t tb = 0, tw = 0, tbw = 0;
    for (const GridOffset& o : offs) {
        const BruteAreas a = BruteForce(p, N, o.x, o.y);
        const BoxSums v = ToSums(a, N);
        s.min = {std::min(s.min.Black, v.Black), std::min(s.min.White, v.White),
                 std::min(s.min.BlackWhite, v.BlackWhite), std::min(s.min.BPlusBW, v.BPlusBW)};
        s.max = {std::max(s.max.Black, v.Black), std::max(s.max.White, v.White),
                 std::max(s.max.BlackWhite, v.BlackWhite), std::max(s.max.BPlusBW, v.BPlusBW)};
        tb += a.black;
        tw += a.white;
        tbw += a.blackWhite;
    }
    const auto n = static_cast<double>(offs.size());
    s.mean = {static_cast<double>(tb) / n2 / n, static_cast<double>(tw) / n2 / n,
              static_cast<double>(tbw) / n2 / n, static_cast<double>(tb + tbw) / n2 / n};
    return s;
}

void ExpectSummary(const PlacementSummary& got, const PlacementSummary& want,
                   const std::string& where) {
    EXPECT_EQ(got.placements, want.placements) << where;
    ExpectSums(got.min, want.min, where + " min");
    ExpectSums(got.max, want.max, where + " max");
    // The means of the fold and of the brute force come from the same integer
    // totals, yet the fold groups them differently before the division.
    EXPECT_DOUBLE_EQ(got.mean.Black, want.mean.Black) << where << " mean";
    EXPECT_DOUBLE_EQ(got.mean.White, want.mean.White) << where << " mean";
    EXPECT_DOUBLE_EQ(got.mean.BlackWhite, want.mean.BlackWhite) << where << " mean";
    EXPECT_DOUBLE_EQ(got.mean.BPlusBW, want.mean.BPlusBW) << where << " mean";
}

std::vector<GridOffset> EveryOffset(int32_t N) {
    std::vector<GridOffset> all;
    for (int32_t y = 0; y < N; ++y) {
        for (int32_t x = 0; x < N; ++x) {
            all.push_back({x, y});
        }
    }
    return all;
}

struct Shape {
    int32_t w, h;
};
// Odd sizes, rows of one word and of several, one-pixel strips.
const Shape kShapes[] = {{1, 1}, {7, 5}, {13, 1}, {1, 11}, {23, 17}, {64, 9}, {70, 33}, {131, 6}};

TEST(GridPlacements, EveryPlacementMatchesTheBoxByBoxRule) {
    uint32_t seed = 1;
    for (const Shape& s : kShapes) {
        const BitPlane plane = RandomPlane(s.w, s.h, seed++);
        for (const int32_t N : {1, 2, 3, 5, 8, 16, 40, 65, 200}) {
            for (const GridOffset o : {GridOffset{0, 0}, GridOffset{N - 1, 0}, GridOffset{0, N - 1},
                                       GridOffset{N / 2, N / 3}, GridOffset{N - 1, N - 1}}) {
                const std::string where = std::to_string(s.w) + "x" + std::to_string(s.h) +
                                          " N=" + std::to_string(N) + " at (" +
                                          std::to_string(o.x) + "," + std::to_string(o.y) + ")";
                ExpectSums(CountPlacement(plane, N, o), ToSums(BruteForce(plane, N, o.x, o.y), N),
                           where);
            }
        }
    }
}

// Weights of cut boxes on each edge: an all-white 10 x 7 picture, N = 4, grid
// at (1, 2): columns cut 1 | 4 | 4 | 1, rows 2 | 4 | 1; every box is White.
TEST(GridPlacements, CutBoxesWeighTheirInsideArea) {
    BitPlane plane;
    plane.Resize(10, 7);
    for (int32_t y = 0; y < 7; ++y) {
        for (int32_t x = 0; x < 10; ++x) {
            plane.SetWhite(x, y, true);
        }
    }
    const BoxSums s = CountPlacement(plane, 4, {1, 2});
    // The weights add up to the picture's area over N^2 whatever the placement.
    EXPECT_EQ(s.White, 70.0 / 16);
    EXPECT_EQ(s.Black, 0.0);
    EXPECT_EQ(s.BlackWhite, 0.0);
    // One black pixel in the top-left corner box (1 x 2 inside) makes it Black
    // only there: 2 pixels of area move from White to Black; a black pixel at
    // (9, 6), the bottom-right box (1 x 1 inside), likewise.
    plane.SetWhite(0, 0, false);
    plane.SetWhite(0, 1, false);
    plane.SetWhite(9, 6, false);
    const BoxSums t = CountPlacement(plane, 4, {1, 2});
    EXPECT_EQ(t.Black, 3.0 / 16);
    EXPECT_EQ(t.White, 67.0 / 16);
    EXPECT_EQ(t.BPlusBW, 3.0 / 16);
}

TEST(GridPlacements, AllPlacementsInOnePassMatchEveryPlacementCountedAlone) {
    uint32_t seed = 100;
    for (const Shape& s : kShapes) {
        for (const int density : {0, 3, 50, 97, 100}) {
            const BitPlane plane = RandomPlane(s.w, s.h, seed++, density);
            for (const int32_t N : {1, 2, 3, 4, 7, 9, 12, 25}) {
                const std::string where = std::to_string(s.w) + "x" + std::to_string(s.h) +
                                          " density " + std::to_string(density) +
                                          " N=" + std::to_string(N);
                ExpectSummary(CountAllPlacements(plane, N), BruteSummary(plane, N, EveryOffset(N)),
                              where);
            }
        }
    }
}

// Sizes of a word and more, where stretches of 64 positions share a word.
TEST(GridPlacements, AllPlacementsOfSizesOfAWordAndMore) {
    const BitPlane plane = RandomPlane(130, 40, 21);
    for (const int32_t N : {63, 64, 65, 97, 131}) {
        ExpectSummary(CountAllPlacements(plane, N), BruteSummary(plane, N, EveryOffset(N)),
                      "N=" + std::to_string(N));
    }
}

// Sizes far beyond the picture: placements past the picture's extent are
// folded together, yet count as N^2 placements.
TEST(GridPlacements, AllPlacementsOfAGridLargerThanThePicture) {
    const BitPlane plane = RandomPlane(5, 3, 7);
    for (const int32_t N : {6, 31}) {
        ExpectSummary(CountAllPlacements(plane, N), BruteSummary(plane, N, EveryOffset(N)),
                      "N=" + std::to_string(N));
    }
    // Chosen placements past the picture's extent, folded (many of them) too.
    std::vector<GridOffset> chosen = EveryOffset(31);
    chosen.erase(chosen.begin(), chosen.begin() + 100);
    ExpectSummary(CountPlacements(plane, 31, chosen), BruteSummary(plane, 31, chosen), "chosen");
    const PlacementSummary big = CountAllPlacements(plane, 1 << 20);
    EXPECT_EQ(big.placements, int64_t{1} << 40);
}

TEST(GridPlacements, ChosenPlacementsCountedOneByOneOrFoldedAgree) {
    const BitPlane plane = RandomPlane(45, 38, 9);
    for (const int32_t N : {3, 6, 11, 50}) {
        for (const int64_t k : {1, 2, 5, 16, 60}) {
            const std::vector<GridOffset> offs = PlacementOffsets(N, k);
            ExpectSummary(CountPlacements(plane, N, offs), BruteSummary(plane, N, offs),
                          "N=" + std::to_string(N) + " K=" + std::to_string(k));
        }
    }
    // A placement given twice counts twice.
    const std::vector<GridOffset> twice{{1, 2}, {1, 2}, {0, 0}};
    ExpectSummary(CountPlacements(plane, 5, twice), BruteSummary(plane, 5, twice), "twice");
    // Many placements go through the fold: the same as one by one.
    std::vector<GridOffset> many = EveryOffset(7);
    many.resize(40);
    ExpectSummary(CountPlacements(plane, 7, many), BruteSummary(plane, 7, many), "many");
}

TEST(GridPlacements, TheOriginPlacementIsTheCounterWhereNoBoxIsCut) {
    TFastBMP bmp;
    bmp.SetDimensions(48, 36);
    std::mt19937 rng(3);
    for (int32_t y = 0; y < 36; ++y) {
        for (int32_t x = 0; x < 48; ++x) {
            const uint8_t red = (rng() % 3 == 0 || (x / 5 + y / 7) % 2 == 0) ? 255 : 0;
            bmp.Rows[y][3 * x] = 0;
            bmp.Rows[y][3 * x + 1] = 0;
            bmp.Rows[y][3 * x + 2] = red;
        }
    }
    const BitPlane plane = MakeBitPlane(bmp);
    for (const int32_t N : {1, 2, 3, 4, 6, 12}) {
        ExpectSums(CountPlacement(plane, N, {0, 0}), CountBitPlane(plane, N),
                   "N=" + std::to_string(N));
    }
}

// The radical inverse, by the textbook's floating-point loop.
double RadicalInverse(uint64_t i, double base) {
    double f = 1;
    double r = 0;
    while (i > 0) {
        f /= base;
        r += f * static_cast<double>(i % static_cast<uint64_t>(base));
        i /= static_cast<uint64_t>(base);
    }
    return r;
}

TEST(GridPlacements, OffsetsStartAtTheOriginFollowHaltonAndAreDistinct) {
    for (const int32_t N : {1, 2, 3, 7, 16, 243}) {
        const int64_t all = int64_t{N} * N;
        for (const int64_t k : {int64_t{1}, int64_t{2}, int64_t{16}, all - 1, all, all + 5}) {
            if (k < 1) {
                continue;
            }
            const std::vector<GridOffset> offs = PlacementOffsets(N, k);
            ASSERT_EQ(static_cast<int64_t>(offs.size()), std::min(k, all));
            EXPECT_EQ(offs[0], (GridOffset{0, 0}));
            std::set<std::pair<int, int>> seen;
            for (const GridOffset& o : offs) {
                EXPECT_TRUE(o.x >= 0 && o.x < N && o.y >= 0 && o.y < N);
                EXPECT_TRUE(seen.insert({o.x, o.y}).second) << "N=" << N << " K=" << k;
            }
            EXPECT_EQ(PlacementOffsets(N, k), offs);
        }
    }
    // Where the sequence meets no repeat, the offsets are its points in order
    // (N = 100: no point of the first 16 lies on a multiple of 1/100, where the
    // floating-point loop could round below it).
    const std::vector<GridOffset> offs = PlacementOffsets(100, 16);
    for (size_t i = 1; i < offs.size(); ++i) {
        EXPECT_EQ(offs[i].x, static_cast<int32_t>(100 * RadicalInverse(i, 2))) << i;
        EXPECT_EQ(offs[i].y, static_cast<int32_t>(100 * RadicalInverse(i, 3))) << i;
    }
}

std::optional<GridOffset> BruteCorner(const BitPlane& plane, bool white) {
    std::optional<GridOffset> corner;
    for (int32_t y = 0; y < plane.Height; ++y) {
        for (int32_t x = 0; x < plane.Width; ++x) {
            if (plane.IsWhite(x, y) == white) {
                corner = corner ? GridOffset{std::min(corner->x, x), std::min(corner->y, y)}
                                : GridOffset{x, y};
            }
        }
    }
    return corner;
}

TEST(GridPlacements, BoundingBoxCornerAndItsPlacement) {
    for (uint32_t seed = 0; seed < 20; ++seed) {
        // Mostly white with 0 to 3 black dots: black's box is small or absent.
        BitPlane plane = RandomPlane(77, 19, seed, 100);
        std::mt19937 rng(seed);
        const int dots = static_cast<int>(rng() % 4);
        for (int i = 0; i < dots; ++i) {
            plane.SetWhite(static_cast<int32_t>(rng() % 77), static_cast<int32_t>(rng() % 19),
                           false);
        }
        for (const bool white : {false, true}) {
            const std::optional<GridOffset> want = BruteCorner(plane, white);
            EXPECT_EQ(FigureCorner(plane, white), want) << seed;
            const GridOffset at = want.value_or(GridOffset{});
            const PlacementSummary s =
                CountOrigins(plane, 6, {OriginChoice::Kind::BoundingBox, 1}, white);
            EXPECT_EQ(s.placements, 1);
            ExpectSums(s.min, ToSums(BruteForce(plane, 6, at.x % 6, at.y % 6), 6), "bbox");
            ExpectSums(s.max, s.min, "bbox");
        }
    }
}

TEST(GridPlacements, BadSizesAndOffsetsAreRefused) {
    const BitPlane plane = RandomPlane(9, 9, 1);
    for (const int32_t N : {0, -3}) {
        try {
            CountAllPlacements(plane, N);
            ADD_FAILURE() << N;
        } catch (const QuimbrelError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::Value);
        }
    }
    EXPECT_THROW(CountPlacement(plane, 4, {4, 0}), QuimbrelError);
    EXPECT_THROW(CountPlacement(plane, 4, {0, -1}), QuimbrelError);
}

TEST(GridPlacements, EmptyPictureCountsNothingAtEveryPlacement) {
    const BitPlane plane;
    const PlacementSummary s = CountAllPlacements(plane, 3);
    EXPECT_EQ(s.placements, 9);
    ExpectSums(s.max, BoxSums{}, "empty");
}

} // namespace
