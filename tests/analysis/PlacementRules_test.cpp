// The placements under both edge rules and for each fitted set, against the
// counting rule written out pixel by pixel, over a table of pictures, sizes
// and placement kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>

#include "analysis/GridPlacements.h"
#include "analysis/PlaneAnalysis.h"
#include "bitmap/BitPlane.h"
#include "platform/ThreadPool.h"

namespace {

// The seed fixes the random sequence, so a failing case comes back with the same pixels. The
// blocks are written last and replace the noise under them, 23 wide and 17 high unless the right
// or bottom edge cuts them, so the share of white only comes near whitePercent. w and h must be
// above 0, as both serve as divisors when a block's corner is drawn.
BitPlane RandomPlane(int32_t w, int32_t h, uint32_t seed, int whitePercent) {
    std::mt19937 rng(seed);
    BitPlane plane;
    plane.Resize(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            plane.SetWhite(x, y, static_cast<int>(rng() % 100) < whitePercent);
        }
    }
    // A few solid blocks, so that whole boxes of one colour occur at every size.
    for (int i = 0; i < 3; ++i) {
        const auto x0 = static_cast<int32_t>(rng() % static_cast<uint32_t>(w));
        const auto y0 = static_cast<int32_t>(rng() % static_cast<uint32_t>(h));
        const bool white = (rng() & 1U) != 0;
        for (int32_t y = y0; y < std::min(h, y0 + 17); ++y) {
            for (int32_t x = x0; x < std::min(w, x0 + 23); ++x) {
                plane.SetWhite(x, y, white);
            }
        }
    }
    return plane;
}

// One placement by the rule: every box of the grid with lines at x = ox,
// y = oy (mod N) with a pixel inside; it weighs its inside area, or 1 under
// the whole-box rule. The tallies in the unit of that weight.
struct Brute {
    int64_t black = 0, white = 0, blackWhite = 0;
};
// Needs 0 <= o.x, o.y < N: the scan starts one box before the offset, just far enough to take in
// row and column 0. With a width of 5, N = 3 and o.x = 1 the boxes start at -2, 1 and 4 and have
// 1, 3 and 1 columns inside. Under the weight rule the three tallies therefore add up to Width *
// Height at every such offset.
Brute BruteForce(const BitPlane& p, int32_t N, GridOffset o, EdgeRule edge) {
    Brute b;
    for (int64_t by = o.y - N; by < p.Height; by += N) {
        for (int64_t bx = o.x - N; bx < p.Width; bx += N) {
            int64_t area = 0;
            bool hasWhite = false;
            bool hasBlack = false;
            for (int64_t y = std::max<int64_t>(0, by); y < std::min<int64_t>(p.Height, by + N); ++y) {
                for (int64_t x = std::max<int64_t>(0, bx); x < std::min<int64_t>(p.Width, bx + N);
                     ++x) {
                    ++area;
                    (p.IsWhite(static_cast<int32_t>(x), static_cast<int32_t>(y)) ? hasWhite
                                                                                 : hasBlack) = true;
                }
            }
            // At offset 0 the first row and column of boxes lie wholly outside the picture. They
            // have to weigh 0, because the next line files a box in which no pixel was seen under
            // black, and the whole-box rule would otherwise count it as 1.
            const int64_t weight = area == 0 ? 0 : edge == EdgeRule::Whole ? 1 : area;
            (hasWhite && hasBlack ? b.blackWhite : hasWhite ? b.white : b.black) += weight;
        }
    }
    return b;
}

// The five quantities of a placement: Black, White, BlackWhite, B + BW, White + BW.
std::array<int64_t, 5> Quantities(const Brute& b) {
    return {b.black, b.white, b.blackWhite, b.black + b.blackWhite, b.white + b.blackWhite};
}

// min / mean / max of each quantity over `offsets`, divided as the rule says.
PlacementSummary BruteSummary(const BitPlane& p, int32_t N, const std::vector<GridOffset>& offsets,
                              EdgeRule edge) {
    // Under the weight rule a full box has tallied N * N pixels, so dividing by that turns pixels
    // into boxes: at N = 3 a box with 2 pixels inside counts 2/9. The tallies stay integers until
    // this division, so the order of the offsets cannot change a result.
    const double d = edge == EdgeRule::Whole ? 1.0 : static_cast<double>(N) * N;
    std::array<int64_t, 5> lo{}, hi{}, sum{};
    // Start values that the first offset replaces. An empty list would leave them standing and
    // make the mean 0 / 0, so at least one offset is needed.
    lo.fill(std::numeric_limits<int64_t>::max());
    hi.fill(std::numeric_limits<int64_t>::min());
    for (const GridOffset& o : offsets) {
        const auto q = Quantities(BruteForce(p, N, o, edge));
        for (size_t i = 0; i < 5; ++i) {
            lo[i] = std::min(lo[i], q[i]);
            hi[i] = std::max(hi[i], q[i]);
            sum[i] += q[i];
        }
    }
    const auto n = static_cast<double>(offsets.size());
    const auto v = [d](int64_t x) { return static_cast<double>(x) / d; };
    // Divides by the box area first and by the number of placements second. The comparison in
    // ExpectSummary has no tolerance, so the other order could round differently and fail in the
    // last bit.
    const auto m = [d, n](int64_t x) { return static_cast<double>(x) / d / n; };
    PlacementSummary s;
    s.placements = static_cast<int64_t>(offsets.size());
    s.min = {v(lo[0]), v(lo[1]), v(lo[2]), v(lo[3])};
    s.max = {v(hi[0]), v(hi[1]), v(hi[2]), v(hi[3])};
    s.mean = {m(sum[0]), m(sum[1]), m(sum[2]), m(sum[3])};
    // White + BW has a minimum of its own, because the least White and the least BlackWhite can
    // come from different placements. With (White, BW) = (1, 4) and (3, 1) the sums are 5 and 4,
    // so the minimum is 4, while adding the separate minima would give 2.
    s.minWhitePlusBW = v(lo[4]);
    s.maxWhitePlusBW = v(hi[4]);
    s.meanWhitePlusBW = m(sum[4]);
    return s;
}

// EXPECT_EQ on doubles asks for the very same value, not a close one. It also lets the test run
// on, so one failing case shows each field that differs.
void ExpectSums(const BoxSums& got, const BoxSums& want, const std::string& where) {
    EXPECT_EQ(got.Black, want.Black) << where << " Black";
    EXPECT_EQ(got.White, want.White) << where << " White";
    EXPECT_EQ(got.BlackWhite, want.BlackWhite) << where << " BlackWhite";
    EXPECT_EQ(got.BPlusBW, want.BPlusBW) << where << " B + BW";
}

void ExpectSummary(const PlacementSummary& got, const PlacementSummary& want,
                   const std::string& where) {
    EXPECT_EQ(got.placements, want.placements) << where;
    ExpectSums(got.min, want.min, where + " min");
    ExpectSums(got.mean, want.mean, where + " mean");
    ExpectSums(got.max, want.max, where + " max");
    EXPECT_EQ(got.minWhitePlusBW, want.minWhitePlusBW) << where;
    EXPECT_EQ(got.meanWhitePlusBW, want.meanWhitePlusBW) << where;
    EXPECT_EQ(got.maxWhitePlusBW, want.maxWhitePlusBW) << where;
}

// These N * N offsets are all the distinct grids, since moving a grid by N in either direction
// gives the same lines again.
std::vector<GridOffset> EveryOffset(int32_t N) {
    std::vector<GridOffset> out;
    for (int32_t y = 0; y < N; ++y) {
        for (int32_t x = 0; x < N; ++x) {
            out.push_back({x, y});
        }
    }
    return out;
}

struct Picture {
    const char* name;
    BitPlane plane;
};

std::vector<Picture> Pictures() {
    std::vector<Picture> out;
    out.push_back({"noise 37x29", RandomPlane(37, 29, 1, 50)});
    out.push_back({"sparse white 130x70", RandomPlane(130, 70, 2, 3)});
    out.push_back({"sparse black 67x66", RandomPlane(67, 66, 3, 97)});
    // Only 3 rows high, so from N = 5 on no box fits inside and every one is cut at the top or the
    // bottom.
    out.push_back({"strip 200x3", RandomPlane(200, 3, 4, 40)});
    return out;
}

const char* EdgeName(EdgeRule e) {
    return e == EdgeRule::Whole ? "whole" : "weight";
}

TEST(PlacementRules, EveryPlacementKindMatchesTheRuleUnderBothEdgeRules) {
    ThreadPool pool(4);
    for (const Picture& pic : Pictures()) {
        const BitPlane& plane = pic.plane;
        for (const EdgeRule edge : {EdgeRule::Weight, EdgeRule::Whole}) {
            // At N = 1 a box is a single pixel and BlackWhite has to be 0. At N = 250 a box is
            // larger than any of the pictures, so no box lies wholly inside.
            for (const int32_t N : {1, 2, 3, 5, 8, 13, 64, 65, 71, 250}) {
                const std::string where = std::string(pic.name) + " " + EdgeName(edge) +
                                          " N=" + std::to_string(N);
                // Single placements, the thread pool's bands or not.
                for (const GridOffset o : {GridOffset{0, 0}, GridOffset{N - 1, 0},
                                           GridOffset{N / 2, N - 1}, GridOffset{N / 3, N / 2}}) {
                    // Over a single offset min, mean and max are the same count, so min serves as
                    // the divided tally of that placement.
                    const BoxSums want = BruteSummary(plane, N, {o}, edge).min;
                    const std::string at =
                        where + " at " + std::to_string(o.x) + "," + std::to_string(o.y);
                    ExpectSums(CountPlacement(plane, N, o, edge), want, at);
                    ExpectSums(CountPlacement(plane, N, o, edge, &pool), want, at + " pool");
                }
                // Sampled placements: one by one and, for many, folded.
                for (const int64_t k : {int64_t{3}, int64_t{16}, int64_t{N} * N - 1}) {
                    // N = 1 makes the last K equal to 1 * 1 - 1 = 0, which is no sample at all.
                    if (k < 1) {
                        continue;
                    }
                    // The expected side uses the same PlacementOffsets as its list, so this checks
                    // the counting and folding over those offsets, not which offsets are chosen.
                    const std::vector<GridOffset> offsets = PlacementOffsets(N, k);
                    ExpectSummary(CountOrigins(plane, N, {OriginChoice::Kind::Count, k}, false,
                                               edge, &pool),
                                  BruteSummary(plane, N, offsets, edge),
                                  where + " K=" + std::to_string(k));
                }
                // Every offset means N * N full scans of the picture on the brute-force side, 5041
                // of them at N = 71. Sizes 64, 65 and 250 are covered by the single and sampled
                // placements above.
                if (N <= 13 || N == 71) {
                    ExpectSummary(CountOrigins(plane, N, {OriginChoice::Kind::All, 0}, false, edge),
                                  BruteSummary(plane, N, EveryOffset(N), edge), where + " all");
                }
                for (const bool white : {false, true}) {
                    // Without a pixel of the wanted colour there is no corner, and the expected
                    // grid starts at (0, 0). The corner is taken mod N below because BruteForce
                    // needs an offset under N: at N = 13 a corner at x = 70 becomes 5, which gives
                    // the same grid lines.
                    const GridOffset c = FigureCorner(plane, white).value_or(GridOffset{});
                    EXPECT_EQ(FigureCorner(plane, white, &pool), FigureCorner(plane, white));
                    ExpectSummary(CountOrigins(plane, N, {OriginChoice::Kind::BoundingBox, 1},
                                               white, edge, &pool),
                                  BruteSummary(plane, N, {{c.x % N, c.y % N}}, edge),
                                  where + " bbox " + (white ? "white" : "black"));
                }
            }
        }
    }
}

// The count of a box-counting tool that lays its grid from the corner of the
// figure's bounding box and counts every box holding a figure pixel once.
int64_t BoxesFromCorner(const BitPlane& p, int32_t N, bool white) {
    // The grid starts at the corner itself, not a box earlier as in BruteForce, since no figure
    // pixel lies to the left of the bounding box or above it. A picture without the figure gives 0
    // boxes: the scan from (0, 0) finds no matching pixel.
    const GridOffset c = FigureCorner(p, white).value_or(GridOffset{});
    int64_t boxes = 0;
    for (int64_t by = c.y; by < p.Height; by += N) {
        for (int64_t bx = c.x; bx < p.Width; bx += N) {
            bool figure = false;
            // Both loops also stop on `figure`, so the first matching pixel settles the box and
            // later pixels cannot reset the flag.
            for (int64_t y = by; y < std::min<int64_t>(p.Height, by + N) && !figure; ++y) {
                for (int64_t x = bx; x < std::min<int64_t>(p.Width, bx + N) && !figure; ++x) {
                    figure = p.IsWhite(static_cast<int32_t>(x), static_cast<int32_t>(y)) == white;
                }
            }
            boxes += figure ? 1 : 0;
        }
    }
    return boxes;
}

TEST(PlacementRules, WholeBoxesOnTheBoundingBoxGridCountEveryBoxWithAFigurePixel) {
    for (const Picture& pic : Pictures()) {
        const std::vector<int32_t> sizes{2, 3, 4, 6, 8, 12, 16, 32, 64};
        for (const FigureSet set : {FigureSet::Black, FigureSet::White}) {
            AnalysisSettings settings;
            settings.origins = {OriginChoice::Kind::BoundingBox, 1};
            settings.edge = EdgeRule::Whole;
            settings.set = set;
            const PlaneAnalysis a = AnalysePlane(pic.plane, sizes, settings);
            const bool white = set == FigureSet::White;
            for (size_t i = 0; i < sizes.size(); ++i) {
                // The bounding box gives one placement, so its minimum is simply its count. For
                // black that is B + BW and for white White + BW, the boxes with at least one
                // figure pixel, whether the rest of the box has the other colour or not.
                EXPECT_EQ(CoverCount(a.sizes[i], Cover::Min, set),
                          static_cast<double>(BoxesFromCorner(pic.plane, sizes[i], white)))
                    << pic.name << " N=" << sizes[i] << (white ? " white" : " black");
            }
        }
    }
}

TEST(PlacementRules, EachSetTakesItsOwnCountUnderEveryCover) {
    const BitPlane plane = RandomPlane(45, 38, 7, 60);
    const std::vector<int32_t> sizes{2, 3, 5, 9};
    ThreadPool pool(3);
    for (const EdgeRule edge : {EdgeRule::Weight, EdgeRule::Whole}) {
        AnalysisSettings settings;
        settings.origins = {OriginChoice::Kind::Count, 6};
        settings.edge = edge;
        // The (0, 0) count exact too, as the rule below gives it.
        settings.exact = true;
        for (const FigureSet set : {FigureSet::Black, FigureSet::White, FigureSet::BlackWhite}) {
            settings.set = set;
            for (const Cover cover : {Cover::Min, Cover::Mean, Cover::Origin}) {
                settings.cover = cover;
                const PlaneAnalysis a = AnalysePlane(plane, sizes, settings, &pool);
                for (size_t i = 0; i < sizes.size(); ++i) {
                    const int32_t N = sizes[i];
                    const PlacementSummary s =
                        BruteSummary(plane, N, PlacementOffsets(N, 6), edge);
                    const BoxSums origin = BruteSummary(plane, N, {{0, 0}}, edge).min;
                    // `s` covers the six sampled offsets and `origin` only (0, 0), so taking the
                    // wrong source for a cover shows as a different count.
                    const BoxSums& pick = cover == Cover::Min    ? s.min
                                          : cover == Cover::Mean ? s.mean
                                                                 : origin;
                    // BlackWhite counts the mixed boxes alone, while black and white each include
                    // them. For white the least cover needs the joint minimum, not the sum of two
                    // minima. The mean cover is expected as the sum of two means already rounded,
                    // again compared exactly.
                    const double want = set == FigureSet::BlackWhite ? pick.BlackWhite
                                        : set == FigureSet::Black    ? pick.BPlusBW
                                        : cover == Cover::Min        ? s.minWhitePlusBW
                                                                     : pick.White + pick.BlackWhite;
                    const std::string where = std::string(EdgeName(edge)) + " set " +
                                              std::to_string(static_cast<int>(set)) + " cover " +
                                              std::to_string(static_cast<int>(cover)) +
                                              " N=" + std::to_string(N);
                    // points[i] belongs to sizes[i] only because the sizes are distinct, ascending
                    // and no larger than the picture; a size left out of the fit would shift the
                    // points after it.
                    EXPECT_EQ(a.points[i].count, want) << where;
                    EXPECT_EQ(a.sizes[i].inFit, true) << where;
                }
            }
        }
    }
}

TEST(PlacementRules, TheOldBooleanStillChoosesBetweenBlackAndWhite) {
    const BitPlane plane = RandomPlane(40, 40, 9, 50);
    const std::vector<int32_t> sizes{2, 4, 8};
    AnalysisSettings settings;
    settings.figureWhite = true;
    EXPECT_EQ(FittedSet(settings), FigureSet::White);
    const PlaneAnalysis a = AnalysePlane(plane, sizes, settings);
    settings.set = FigureSet::White;
    const PlaneAnalysis b = AnalysePlane(plane, sizes, settings);
    ASSERT_TRUE(a.fit && b.fit);
    EXPECT_EQ(a.fit->value, b.fit->value);
    settings.set = FigureSet::BlackWhite;
    // figureWhite is still true here, so a set given explicitly has to win over the boolean.
    EXPECT_EQ(FittedSet(settings), FigureSet::BlackWhite);
    // Black 1, White 2, BlackWhite 3, B + BW 4. The three sets then give 4, 2 + 3 = 5 and 3, all
    // different, so a mixed-up field cannot pass.
    const BoxSums s{1, 2, 3, 4};
    EXPECT_EQ(FittedCount(s, true), 5);
    EXPECT_EQ(FittedCount(s, FigureSet::BlackWhite), 3);
    EXPECT_EQ(FittedCount(s, FigureSet::Black), 4);
}

TEST(PlacementRules, ExactOriginCountsWeighCutBoxesByTheirAreaInDoublePrecision) {
    // All black, 5000 x 5000, N = 3: 1666 whole boxes and a cut one per row;
    // the window's 32-bit sums drift, the exact count is 5000^2 / 9.
    BitPlane plane;
    plane.Resize(5000, 5000);
    const std::vector<int32_t> sizes{3, 7};
    const std::vector<BoxSums> window = CountOriginSeries(plane, sizes, EdgeRule::Weight, false);
    const std::vector<BoxSums> exact = CountOriginSeries(plane, sizes, EdgeRule::Weight, true);
    EXPECT_EQ(exact[0].Black, 25e6 / 9);
    EXPECT_EQ(exact[1].BPlusBW, 25e6 / 49);
    // Pins down that the default path really is less precise: more than one whole box off in about
    // 2.78 million. Making those sums more accurate would fail this line.
    EXPECT_GT(std::abs(window[0].Black - 25e6 / 9), 1.0);
    AnalysisSettings settings;
    settings.exact = true;
    const PlaneAnalysis a = AnalysePlane(plane, sizes, settings);
    ASSERT_TRUE(a.fit.has_value());
    // Each exact count is 5000^2 / N^2, so the logarithm of the count falls by exactly 2 for each
    // unit of log N and the dimension is 2 up to rounding.
    EXPECT_NEAR(a.fit->value, 2.0, 1e-12);
    EXPECT_EQ(a.sizes[0].origin.Black, 25e6 / 9);
    // Under the whole-box rule the count is a number of boxes, exact either way.
    const std::vector<BoxSums> whole = CountOriginSeries(plane, sizes, EdgeRule::Whole, false);
    // 5000 = 1666 * 3 + 2 = 714 * 7 + 2, so the cut box adds one to each row and column: 1667 and
    // 715.
    EXPECT_EQ(whole[0].Black, 1667.0 * 1667.0);
    EXPECT_EQ(whole[1].BPlusBW, 715.0 * 715.0);
}

TEST(PlacementRules, ThePoolAndTheMemoryGuardLeaveTheResultAsItIs) {
    const BitPlane plane = RandomPlane(300, 200, 11, 45);
    const std::vector<int32_t> sizes{2, 3, 7, 16, 40, 100, 300};
    for (const OriginChoice origins :
         {OriginChoice{OriginChoice::Kind::All, 0}, OriginChoice{OriginChoice::Kind::Count, 16},
          OriginChoice{OriginChoice::Kind::BoundingBox, 1}}) {
        AnalysisSettings settings;
        settings.origins = origins;
        settings.edge = EdgeRule::Whole;
        // The reference runs without a pool and before scratchBudget is changed. The comparison
        // below is exact, so neither the split among threads nor the number of sizes held at once
        // may alter a single bit.
        const PlaneAnalysis alone = AnalysePlane(plane, sizes, settings);
        for (const unsigned threads : {2U, 7U}) {
            ThreadPool pool(threads);
            // No limit, room for two sizes at once, one at a time.
            for (const int64_t budget : {int64_t{1} << 40, int64_t{40000}, int64_t{1}}) {
                settings.scratchBudget = budget;
                const PlaneAnalysis spread = AnalysePlane(plane, sizes, settings, &pool);
                for (size_t i = 0; i < sizes.size(); ++i) {
                    // Dereferences `placements` unchecked, so it must be filled for each size,
                    // also for 300, which is more than the picture's height.
                    ExpectSummary(*spread.sizes[i].placements, *alone.sizes[i].placements,
                                  "N=" + std::to_string(sizes[i]) + " threads " +
                                      std::to_string(threads) + " budget " +
                                      std::to_string(budget));
                }
            }
        }
    }
}

} // namespace
