/*
 * Checks box counting and painting on bitmaps against a slow reference. ReferenceCount walks a
 * picture box by box, classes each box by the red bytes of its pixels, paints it and adds its
 * weight to a total; the library's counts must give the same sums and, where they paint, the same
 * pixels. Pictures come either from small formulas with expected counter texts or from MakeRandom,
 * whose fixed seeds make a failure repeatable. The wide-vector setting outlives a single call, so
 * tests that switch it first create a KeepWideVectors. The failure tests check what a refused call
 * leaves in the output picture.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Pictures.h"
#include "ThrownKind.h"
#include "analysis/BitPlaneCount.h"
#include "paint/BoxCount.h"
#include "analysis/BoxRule.h"
#include "paint/CounterText.h"
#include "paint/Mesh.h"
#include "paint/VectorScan.h"

namespace {
// Compares the doubles exactly, with no tolerance, because the rounding at each addition is part
// of the rule under test.
void ExpectSameSums(const BoxSums& got, const BoxSums& want) {
    EXPECT_EQ(got.Black, want.Black);
    EXPECT_EQ(got.White, want.White);
    EXPECT_EQ(got.BlackWhite, want.BlackWhite);
    EXPECT_EQ(got.BPlusBW, want.BPlusBW);
}
} // namespace


namespace {

// The counting rule spelled out pixel by pixel and box by box, with the
// quotients and weights in extended precision and each total rounded to 32
// bits per addition while it is below 2^24.
void AddRounded(double& total, float weight) {
    // A 32-bit float holds every integer only up to 2^24 = 16777216, where adding 1 rounds back to
    // the same value. From there on the total is kept in double, so a count of 25000000
    // single-pixel boxes can be reached.
    total = total < 16777216.0 ? static_cast<float>(total + weight) : total + weight;
}

// N must be at least 1, since it divides the sides and advances both loops. `in` and `out` may be
// the same picture: a box is read completely before it is painted and boxes do not overlap, so no
// painted pixel is read afterwards.
BoxSums ReferenceCount(int32_t N, const TFastBMP& in, TFastBMP& out,
                       const BoxPaintSettings& paint) {
    // The 64-bit sides and positions keep sums such as x0 + N in range even for a grid size of
    // INT_MAX.
    const int64_t W = in.Width;
    const int64_t H = in.Height;
    // Whole boxes per side. The part of wf and hf beyond these quotients is the share of a box
    // that hangs over the right or bottom edge.
    const int64_t wq = W / N;
    const int64_t hq = H / N;
    // Divided in extended precision and then rounded once to float, so the edge weights carry that
    // rounding: 598 / 3 becomes the float nearest 199.333.
    const auto wf = static_cast<float>(static_cast<long double>(W) / N);
    const auto hf = static_cast<float>(static_cast<long double>(H) / N);
    BoxSums s;
    int64_t y0 = 0;
    // Both loops run at least once, even for an empty picture. That single box has no pixels, so
    // neither flag is set and all totals stay 0.
    do {
        int64_t x0 = 0;
        do {
            bool hasBlack = false;
            bool hasWhite = false;
            // The bounds cut the box off at the picture's edge, so a partial box is classed only
            // by the pixels it really has.
            for (int64_t i = 0; i < N && y0 + i <= H - 1; ++i) {
                for (int64_t j = 0; j < N && x0 + j <= W - 1; ++j) {
                    // Offset 2 is the red byte of a 3-byte blue, green, red pixel. Only the exact
                    // value 255 counts as white; blue and green have no say.
                    if (in.Rows[y0 + i][3 * (x0 + j) + 2] == 255) {
                        hasWhite = true;
                    } else {
                        hasBlack = true;
                    }
                }
            }
            // The colour keeps red in its lowest byte: 0x00123456 paints blue 0x12, green 0x34 and
            // red 0x56.
            auto paintBox = [&](int32_t c) {
                for (int64_t i = 0; i < N && y0 + i <= H - 1; ++i) {
                    for (int64_t j = 0; j < N && x0 + j <= W - 1; ++j) {
                        SetPixel(out, x0 + j, y0 + i,
                                 Bgr{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                     static_cast<uint8_t>(c)});
                    }
                }
            };
            if (paint.black.on && hasBlack && !hasWhite) {
                paintBox(paint.black.color);
            }
            if (paint.white.on && hasWhite && !hasBlack) {
                paintBox(paint.white.color);
            }
            if (paint.blackWhite.on && hasBlack && hasWhite) {
                paintBox(paint.blackWhite.color);
            }
            // True only when the box reaches past the edge. If the side is a multiple of N the
            // last box ends exactly on it, the comparison is false and the box keeps weight 1
            // instead of taking a fraction of 0.
            const bool right = W < x0 + N;
            const bool bottom = H < y0 + N;
            const long double dw = static_cast<long double>(wf) - wq;
            const long double dh = static_cast<long double>(hf) - hq;
            // For 45 x 30 with N = 20 the quotients are 2.25 and 1.5, so dw = 0.25 and dh = 0.5.
            // Two whole boxes add 2, the right one 0.25, the two at the bottom 0.5 each and the
            // corner 0.125, which makes 3.375.
            float weight = 1.0f;
            if (right && bottom) {
                weight = static_cast<float>(dw * dh);
            } else if (right) {
                weight = static_cast<float>(dw);
            } else if (bottom) {
                weight = static_cast<float>(dh);
            }
            if (hasBlack && !hasWhite) {
                AddRounded(s.Black, weight);
            }
            if (hasWhite && !hasBlack) {
                AddRounded(s.White, weight);
            }
            if (hasBlack && hasWhite) {
                AddRounded(s.BlackWhite, weight);
            }
            // Recomputed from the running totals after each box, so the value that stays is the
            // one from the last box. It gets its own rounding to 32 bits and need not equal a sum
            // accumulated box by box.
            const double both = s.Black + s.BlackWhite;
            s.BPlusBW = both < 16777216.0 ? static_cast<float>(both) : both;
            x0 += N;
        } while (x0 <= W - 1);
        y0 += N;
    } while (y0 <= H - 1);
    return s;
}

// The order has to match the `counters` lists of the examples, which are compared element by
// element.
std::vector<std::string> Counters(const BoxSums& s) {
    return {FormatCounter(s.Black), FormatCounter(s.White), FormatCounter(s.BlackWhite),
            FormatCounter(s.BPlusBW)};
}

// ---- The worked examples -------------------------------------------------

struct Example {
    const char* name;
    int32_t width;
    int32_t height;
    std::function<Bgr(int, int)> pixel;
    int32_t N;
    std::vector<std::string> counters; // Black, White, BlackWhite, B + BW
};

// GoogleTest finds this overload by argument lookup and prints the name in place of the raw bytes
// of the parameter.
void PrintTo(const Example& c, std::ostream* os) {
    *os << c.name;
}

Bgr AllWhite(int, int) {
    return kWhitePixel;
}
Bgr AllBlack(int, int) {
    return kBlackPixel;
}
// The edge at x = 20 falls on a box border for N = 20, so no box is mixed. With N = 30 the first
// box spans x = 0 to 29 and holds both kinds.
Bgr LeftHalfBlack(int x, int) {
    return x < 20 ? kBlackPixel : kWhitePixel;
}

class ExampleTest : public ::testing::TestWithParam<Example> {};

TEST_P(ExampleTest, CountersRead) {
    const Example& e = GetParam();
    TFastBMP in;
    TFastBMP out;
    Paint(in, e.width, e.height, e.pixel);
    // The copy gives the output the input's size, which CountBoxes requires.
    out.CopyFrom(in);
    EXPECT_EQ(Counters(CountBoxes(e.N, in, out, BoxPaintSettings{})), e.counters);
    // The stated rule and the bit-plane count read the same.
    EXPECT_EQ(Counters(CountByRule(in, e.N)), e.counters);
    EXPECT_EQ(Counters(CountBitPlane(MakeBitPlane(in), e.N)), e.counters);
}

// In HalvesN30 each side is 1.3333 boxes. The left boxes are mixed and weigh 1 + 0.3333 = 1.3333;
// the right ones are white and weigh 0.3333 + 0.1111 = 0.4444. In the last example only the white
// total passes 2^24: 1000 x 5000 pixels are black and 4000 x 5000 white.
INSTANTIATE_TEST_SUITE_P(
    Pictures, ExampleTest,
    ::testing::Values(
        Example{"White45x30N20", 45, 30, AllWhite, 20, {"0.0000", "3.3750", "0.0000", "0.0000"}},
        Example{"HalvesN20", 40, 40, LeftHalfBlack, 20, {"2.0000", "2.0000", "0.0000", "2.0000"}},
        Example{"HalvesN30", 40, 40, LeftHalfBlack, 30, {"0.0000", "0.4444", "1.3333", "1.3333"}},
        // 32-bit totals: exact arithmetic would give 26444.8887.
        Example{
            "White598x398N3", 598, 398, AllWhite, 3, {"0.0000", "26444.7832", "0.0000", "0.0000"}},
        // One box larger than the picture: (10/16) x (6/16).
        Example{
            "BoxLargerThanPicture", 10, 6, AllBlack, 16, {"0.2344", "0.0000", "0.0000", "0.2344"}},
        Example{
            "SidesMultiplesOfN", 40, 60, AllWhite, 20, {"0.0000", "6.0000", "0.0000", "0.0000"}},
        Example{"PureRedIsWhite",
                1,
                1,
                [](int, int) {
                    // Blue and green are 0, yet the pixel counts as white because its red byte is
                    // 255.
                    return Bgr{0, 0, 255};
                },
                1,
                {"0.0000", "1.0000", "0.0000", "0.0000"}},
        Example{"Red254IsBlack",
                1,
                1,
                [](int, int) {
                    // The counterpart: nearly white to the eye, but a red byte of 254 makes it
                    // black.
                    return Bgr{255, 255, 254};
                },
                1,
                {"1.0000", "0.0000", "0.0000", "1.0000"}},
        Example{"Empty", 0, 0, AllWhite, 20, {"0.0000", "0.0000", "0.0000", "0.0000"}},
        // A 32-bit total would stop at 16777216.
        Example{"PastTwoTo24",
                5000,
                5000,
                AllWhite,
                1,
                {"0.0000", "25000000.0000", "0.0000", "0.0000"}},
        Example{"PastTwoTo24BothClasses",
                5000,
                5000,
                [](int x, int) { return x < 1000 ? kBlackPixel : kWhitePixel; },
                1,
                {"5000000.0000", "20000000.0000", "0.0000", "5000000.0000"}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Against the literal rule -------------------------------------------

struct Toggles {
    const char* name;
    bool black;
    bool white;
    bool blackWhite;
};

// CountBoxesLarge picks the first two entries by index, so their places matter.
constexpr Toggles kToggles[] = {{"default", true, true, false}, {"all", true, true, true},
                                {"none", false, false, false},  {"blackWhite", false, false, true},
                                {"white", false, true, false},  {"black", true, false, false}};

// The toggles, with a distinct colour for each class.
BoxPaintSettings PaintFor(const Toggles& t) {
    BoxPaintSettings paint;
    paint.black = {t.black, 0x00123456};
    paint.white = {t.white, 0x00FFEEDD};
    paint.blackWhite = {t.blackWhite, 0x0000FF7F};
    return paint;
}

// The sizes sit on and beside 8 and 64, and the last three exceed both sides of the random
// pictures, leaving a single partial box. For 1 << 30 even the byte width of a box, 3 * N, no
// longer fits in a signed 32-bit integer.
constexpr int32_t kGridSizes[] = {1,  2,  3,  4,  5,  7,   8,   9,    16,    20,      31,
                                  56, 57, 63, 64, 65, 100, 130, 1000, 65536, 1 << 30, INT_MAX};

struct RandomPicture {
    const char* name;
    int32_t width;
    int32_t height;
    // For tiled pictures the kind of each tile is drawn evenly from three, whatever this share is;
    // the share then applies to the pixels inside mixed tiles.
    double whiteShare; // per pixel, or per tile for tiled pictures
    int tile;          // 0: independent pixels; otherwise tiles of tile x (tile - 2)
};

void PrintTo(const RandomPicture& c, std::ostream* os) {
    *os << c.name;
}

// Pixels whose bytes sit near 255 in every channel, so that only the red
// byte can decide the kind.
Bgr RandomPixel(std::mt19937& rng, bool white) {
    static constexpr uint8_t kNear[] = {0, 1, 127, 128, 129, 254, 255};
    std::uniform_int_distribution<int> any(0, 255);
    std::uniform_int_distribution<int> near(0, 6);
    // About half the bytes come from the boundary list and the rest from the whole range, which
    // may hit the same values again.
    auto channel = [&] {
        return static_cast<uint8_t>(any(rng) < 128 ? kNear[near(rng)] : any(rng));
    };
    // Braced initializers are evaluated from left to right, so the draws land in the channels in a
    // fixed order and the seed decides the picture. The red drawn here is thrown away below.
    const Bgr p{channel(), channel(), channel()};
    if (white) {
        return Bgr{p.b, p.g, 255};
    }
    uint8_t red = channel();
    // A drawn 255 is lowered to 254; otherwise a pixel meant to be black would count as white.
    return Bgr{p.b, p.g, red == 255 ? uint8_t{254} : red};
}

// Draws from the caller's generator and advances it, so two calls in a row with the same
// description give different pictures. The order of calls in a test is therefore part of what its
// seed determines.
void MakeRandom(const RandomPicture& p, TFastBMP& bmp, std::mt19937& rng) {
    std::bernoulli_distribution white(p.whiteShare);
    std::uniform_int_distribution<int> kind(0, 2); // tile: all black, all white, mixed
    const int tw = p.tile;
    // Tiles are usually not square: 7 gives 7 x 5. Widths of 3 or less give a height of 1, so that
    // y / th never divides by zero.
    const int th = p.tile > 2 ? p.tile - 2 : 1;
    std::vector<int> kinds;
    if (p.tile > 0) {
        // The extra column and row cover the tiles cut off at the edges. For 129 x 77 with 7 x 5
        // tiles that is 19 x 16 = 304 kinds, and x = 128 falls in column 18, the last one.
        for (int i = 0; i < (p.width / tw + 1) * (p.height / th + 1); ++i) {
            kinds.push_back(kind(rng));
        }
    }
    std::uniform_int_distribution<int> filler(0, 255);
    Paint(
        bmp, p.width, p.height,
        [&](int x, int y) {
            // Independent pixels have to leave here, since tw is 0 and `kinds` is empty for them.
            if (p.tile == 0) {
                return RandomPixel(rng, white(rng));
            }
            const int k =
                kinds[static_cast<size_t>(y / th) * static_cast<size_t>(p.width / tw + 1) +
                      static_cast<size_t>(x / tw)];
            // Kind 0 is all black, 1 all white and 2 mixed, with each pixel drawn separately.
            return RandomPixel(rng, k == 2 ? white(rng) : k == 1);
        },
        static_cast<uint8_t>(filler(rng)));
}

class AgainstReference : public ::testing::TestWithParam<RandomPicture> {};

TEST_P(AgainstReference, SameSumsAndSamePaint) {
    const RandomPicture& p = GetParam();
    std::mt19937 rng(static_cast<unsigned>(p.width * 7919 + p.height));
    TFastBMP in;
    MakeRandom(p, in, rng);
    // Random contents unrelated to `in` reveal a box that is painted although its class is
    // switched off, or left alone although it is on.
    TFastBMP background; // what the output holds before the call
    MakeRandom(p, background, rng);
    for (const int32_t N : kGridSizes) {
        for (const Toggles& t : kToggles) {
            SCOPED_TRACE("N = " + std::to_string(N) + ", toggles " + t.name);
            const BoxPaintSettings paint = PaintFor(t);
            TFastBMP expected;
            TFastBMP actual;
            expected.CopyFrom(background);
            actual.CopyFrom(background);
            const BoxSums want = ReferenceCount(N, in, expected, paint);
            const BoxSums got = CountBoxes(N, in, actual, paint);
            ExpectSameSums(got, want);
            // Fatal, unlike the comparison of the sums, so one wrong picture ends the test instead
            // of failing again for the remaining combinations of 22 grid sizes and 6 toggles.
            ASSERT_TRUE(SameBlock(expected, actual));
        }
        // The rule as the library states it (BoxRule.h) agrees with this one.
        ExpectSameSums(CountByRule(in, N), ReferenceCount(N, in, in, BoxPaintSettings{{}, {}, {}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, AgainstReference,
                         ::testing::Values(RandomPicture{"OnePixel", 1, 1, 0.5, 0},
                                           RandomPicture{"OneRow", 77, 1, 0.5, 0},
                                           RandomPicture{"OneColumn", 1, 53, 0.5, 0},
                                           RandomPicture{"Odd13x9", 13, 9, 0.5, 0},
                                           RandomPicture{"MostlyWhite", 63, 65, 0.995, 0},
                                           RandomPicture{"MostlyBlack", 65, 64, 0.005, 0},
                                           RandomPicture{"Tiles", 129, 77, 0.5, 7},
                                           RandomPicture{"BigTiles", 333, 111, 0.5, 45},
                                           RandomPicture{"WideTiles", 1001, 3, 0.7, 60},
                                           RandomPicture{"TallTiles", 5, 301, 0.3, 3}),
                         [](const auto& row) { return std::string(row.param.name); });

// With one object as input and output, CountBoxes must finish reading a pixel before it paints
// over it. The reference reads the untouched original, so a read that comes too late shows in the
// sums or the picture.
TEST(CountBoxesInPlace, PaintsTheInputItself) {
    const RandomPicture p{"InPlace", 203, 97, 0.6, 9};
    std::mt19937 rng(203);
    TFastBMP original;
    MakeRandom(p, original, rng);
    for (const int32_t N : {1, 2, 5, 20}) {
        SCOPED_TRACE("N = " + std::to_string(N));
        BoxPaintSettings paint;
        paint.blackWhite.on = true;
        TFastBMP expected;
        expected.CopyFrom(original);
        const BoxSums want = ReferenceCount(N, original, expected, paint);
        TFastBMP both;
        both.CopyFrom(original);
        const BoxSums got = CountBoxes(N, both, both, paint);
        ExpectSameSums(got, want);
        ASSERT_TRUE(SameBlock(expected, both));
    }
}

// `bmp` becomes a copy of `start` painted by the rule for the boxes of `in`.
BoxSums PaintByRule(TFastBMP& bmp, const TFastBMP& start, int32_t N, const TFastBMP& in,
                    const BoxPaintSettings& paint) {
    bmp.CopyFrom(start);
    return ReferenceCount(N, in, bmp, paint);
}

// Puts the wide-vector setting back as it was, however the test ends.
class KeepWideVectors {
public:
    // Creating the object also switches wide vectors on; a test that needs them off has to say so
    // afterwards.
    KeepWideVectors() : before_(SetWideVectors(true)) {}
    ~KeepWideVectors() { SetWideVectors(before_); }
    // A copy would put the setting back a second time, possibly after other code had changed it.
    KeepWideVectors(const KeepWideVectors&) = delete;
    KeepWideVectors& operator=(const KeepWideVectors&) = delete;

private:
    bool before_;
};

// Where the processor has 256-bit vectors, the rows are read 32 pixels a
// step (and 2 x 2 boxes classified and painted that way too); elsewhere the
// general loops do it. Both against the rule, at widths around the steps,
// for the count, in place and in the refresh.
TEST(CountBoxesVectors, BothPathsFollowTheRule) {
    // Must come before the first switch in the loop. ASSERT_TRUE returns from the test on failure,
    // and the destructor then still restores the setting for the tests that follow.
    const KeepWideVectors keep;
    for (const bool vectors : {true, false}) {
        SetWideVectors(vectors);
        for (const int32_t N : {2, 3, 7}) {
            // One pixel below, at and above one, two and three steps of 32, then 161 = 5 x 32 + 1,
            // so that the leftover after the last full step varies. The odd heights leave a
            // partial bottom row for N = 2.
            for (const int32_t width : {31, 32, 33, 63, 64, 65, 95, 96, 97, 161}) {
                for (const int32_t height : {1, 2, 3, 6, 9}) {
                    // Independent pixels (mostly black-and-white boxes), and
                    // tiles of 4 x 2 that fall on whole boxes of one kind.
                    for (const int tile : {0, 4}) {
                        SCOPED_TRACE(std::string(vectors ? "vectors" : "no vectors") + ", N = " +
                                     std::to_string(N) + ", " + std::to_string(width) + " x " +
                                     std::to_string(height) + ", tile " + std::to_string(tile));
                        std::mt19937 rng(static_cast<unsigned>(width * 131 + height * 7 + tile));
                        TFastBMP in;
                        MakeRandom(RandomPicture{"pairs", width, height, 0.6, tile}, in, rng);
                        TFastBMP background;
                        MakeRandom(RandomPicture{"background", width, height, 0.5, 0}, background,
                                   rng);
                        for (const Toggles& t : kToggles) {
                            SCOPED_TRACE(t.name);
                            const BoxPaintSettings paint = PaintFor(t);
                            TFastBMP expected;
                            // The sums depend only on `in`, so `want` also serves the in-place and
                            // refresh checks below.
                            const BoxSums want = PaintByRule(expected, background, N, in, paint);
                            TFastBMP actual;
                            actual.CopyFrom(background);
                            ExpectSameSums(CountBoxes(N, in, actual, paint), want);
                            ASSERT_TRUE(SameBlock(expected, actual));

                            // In place; and the refresh, from another picture.
                            PaintByRule(expected, in, N, in, paint);
                            actual.CopyFrom(in);
                            ExpectSameSums(CountBoxes(N, actual, actual, paint), want);
                            ASSERT_TRUE(SameBlock(expected, actual));
                            // `expected` already holds `in` painted by the rule, so adding the
                            // mesh turns it into what the refresh should give.
                            DrawMesh(expected, N, 0x00ABCDEF);
                            // The refresh starts from foreign contents and has to replace every
                            // pixel, including those in boxes that are not painted.
                            actual.CopyFrom(background);
                            ExpectSameSums(RefreshBoxes(N, in, actual, paint, true, 0x00ABCDEF),
                                           want);
                            ASSERT_TRUE(SameBlock(expected, actual));
                        }
                    }
                }
            }
        }
    }
}

// Pictures far larger than the caches are painted with other stores.
TEST(CountBoxesLarge, SameSumsAndSamePaint) {
    // Wider than one stretch of the interleaved read and paint.
    const RandomPicture p{"Large", 8231, 1399, 0.5, 45};
    std::mt19937 rng(8231);
    TFastBMP in;
    MakeRandom(p, in, rng);
    // Guards the purpose of the test: 8231 pixels of 3 bytes over 1399 rows are at least 34545507
    // bytes, just above the 33554432 asked for. A smaller picture would fail here rather than
    // quietly skip the large case.
    ASSERT_GE(in.ImageSize, 32 << 20);
    struct Case {
        int32_t N;
        bool vectors;
    };
    // Built once, because the plane does not depend on the grid size and serves all the counts
    // below.
    const BitPlane plane = MakeBitPlane(in);
    const KeepWideVectors keep;
    for (const Case c : {Case{1, true}, Case{2, true}, Case{2, false}, Case{3, true},
                         Case{3, false}, Case{20, true}, Case{20, false}, Case{64, true}}) {
        const int32_t N = c.N;
        SetWideVectors(c.vectors);
        for (const Toggles& t : {kToggles[0], kToggles[1]}) {
            SCOPED_TRACE("N = " + std::to_string(N) + (c.vectors ? ", vectors" : "") +
                         ", toggles " + t.name);
            const BoxPaintSettings paint = PaintFor(t);
            TFastBMP expected;
            TFastBMP actual;
            expected.CopyFrom(in);
            actual.CopyFrom(in);
            const BoxSums want = ReferenceCount(N, in, expected, paint);
            const BoxSums got = CountBoxes(N, in, actual, paint);
            ExpectSameSums(got, want);
            ExpectSameSums(CountBitPlane(plane, N), want);
            ASSERT_TRUE(SameBlock(expected, actual));
        }
    }
}

// ---- The refresh ---------------------------------------------------------

// What RefreshBoxes stands for: copy, count and paint, mesh.
BoxSums RefreshInSteps(int32_t N, const TFastBMP& loaded, TFastBMP& work,
                       const BoxPaintSettings& paint, bool meshOn, int32_t meshColor) {
    // The order matters. The copy comes first and also settles the size, the count reads `loaded`
    // and not the picture being painted, and the mesh goes on last so that its lines lie over the
    // paint. A bad N throws in CountBoxes, when the copy is already done.
    work.CopyFrom(loaded);
    const BoxSums sums = CountBoxes(N, loaded, work, paint);
    if (meshOn) {
        DrawMesh(work, N, meshColor);
    }
    return sums;
}

class RefreshAgainstSteps : public ::testing::TestWithParam<RandomPicture> {};

TEST_P(RefreshAgainstSteps, SameSumsAndSamePicture) {
    const RandomPicture& p = GetParam();
    std::mt19937 rng(static_cast<unsigned>(p.width * 31 + p.height));
    TFastBMP loaded;
    MakeRandom(p, loaded, rng);
    // The work picture starts with other contents, and for some pictures
    // another size.
    TFastBMP background;
    MakeRandom(RandomPicture{"other", p.width, p.height, 0.5, 0}, background, rng);
    TFastBMP otherSize;
    // Three pixels wider than the loaded picture, so the size differs in each case, even for 1 x
    // 1, which gives 4 x 1.
    MakeRandom(RandomPicture{"otherSize", p.width + 3, p.height / 2 + 1, 0.5, 0}, otherSize, rng);
    for (const int32_t N : kGridSizes) {
        for (const Toggles& t : kToggles) {
            for (const bool mesh : {false, true}) {
                SCOPED_TRACE("N = " + std::to_string(N) + ", toggles " + t.name +
                             (mesh ? ", mesh" : ", no mesh"));
                const BoxPaintSettings paint = PaintFor(t);
                TFastBMP expected;
                TFastBMP actual;
                expected.CopyFrom(background);
                // The grid size decides the start: N = 2 begins with the other size, N = 3 with
                // the same size and other contents.
                actual.CopyFrom(N % 2 == 0 ? otherSize : background);
                const BoxSums want = RefreshInSteps(N, loaded, expected, paint, mesh, 0x00ABCDEF);
                const BoxSums got = RefreshBoxes(N, loaded, actual, paint, mesh, 0x00ABCDEF);
                ExpectSameSums(got, want);
                ASSERT_TRUE(SameBlock(expected, actual));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, RefreshAgainstSteps,
                         ::testing::Values(RandomPicture{"OnePixel", 1, 1, 0.5, 0},
                                           RandomPicture{"OneRow", 77, 1, 0.5, 0},
                                           RandomPicture{"OneColumn", 1, 53, 0.5, 0},
                                           RandomPicture{"Odd13x9", 13, 9, 0.5, 0},
                                           RandomPicture{"MostlyWhite", 63, 65, 0.995, 0},
                                           RandomPicture{"Tiles", 129, 77, 0.5, 7},
                                           RandomPicture{"SmallTiles", 250, 41, 0.5, 3},
                                           RandomPicture{"BigTiles", 333, 111, 0.5, 45},
                                           RandomPicture{"WideTiles", 1001, 3, 0.7, 60},
                                           RandomPicture{"TallTiles", 5, 301, 0.3, 3}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(RefreshBoxes, LargePictureLikeTheSteps) {
    const RandomPicture p{"Large", 4099, 2801, 0.5, 45};
    std::mt19937 rng(4099);
    TFastBMP loaded;
    MakeRandom(p, loaded, rng);
    for (const int32_t N : {1, 2, 3, 20, 64}) {
        SCOPED_TRACE("N = " + std::to_string(N));
        const BoxPaintSettings paint;
        // Both start without any contents, so RefreshBoxes has to give the work picture its size
        // as well as its pixels.
        TFastBMP expected;
        TFastBMP actual;
        const BoxSums want = RefreshInSteps(N, loaded, expected, paint, true, kInitialMeshColor);
        const BoxSums got = RefreshBoxes(N, loaded, actual, paint, true, kInitialMeshColor);
        ExpectSameSums(got, want);
        ASSERT_TRUE(SameBlock(expected, actual));
    }
}

// A bad grid size still leaves the work picture a copy of the loaded one.
TEST(RefreshBoxes, BadGridSizesLeaveAPlainCopy) {
    TFastBMP loaded;
    TFastBMP work;
    Paint(loaded, 9, 7, AllWhite);
    Paint(work, 4, 3, AllBlack);
    // The work picture starts with another size here and with the same size in the second call, so
    // the copy must take place either way.
    EXPECT_EQ(ThrownKind([&] { RefreshBoxes(0, loaded, work, BoxPaintSettings{}, true, 0); }),
              ErrorKind::Value);
    EXPECT_TRUE(SameBlock(loaded, work));
    Paint(work, 9, 7, AllBlack);
    EXPECT_EQ(ThrownKind([&] { RefreshBoxes(-5, loaded, work, BoxPaintSettings{}, true, 0); }),
              ErrorKind::Value);
    EXPECT_TRUE(SameBlock(loaded, work));
}

// ---- Failures ------------------------------------------------------------

TEST(CountBoxesFailures, BadGridSizesPaintNothing) {
    TFastBMP in;
    TFastBMP out;
    Paint(in, 9, 7, AllWhite);
    Paint(out, 9, 7, AllBlack);
    const std::vector<uint8_t> before = Block(out);
    // Caught by hand because the message is checked as well as the kind. ADD_FAILURE reports a
    // call that returns without throwing.
    try {
        CountBoxes(0, in, out, BoxPaintSettings{});
        ADD_FAILURE() << "N = 0 accepted";
    } catch (const QuimbrelError& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Value);
        EXPECT_STREQ(e.what(), "Division by zero");
    }
    // INT_MIN is the extreme case: its absolute value does not fit in an int32_t, yet the message
    // has to show it in full.
    const std::pair<int32_t, const char*> negatives[] = {
        {-5, "Grid size -5 is not valid: it must be at least 1"},
        {INT_MIN, "Grid size -2147483648 is not valid: it must be at least 1"}};
    for (const auto& [n, message] : negatives) {
        try {
            CountBoxes(n, in, out, BoxPaintSettings{});
            ADD_FAILURE() << "N = " << n << " accepted";
        } catch (const QuimbrelError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::Value);
            EXPECT_STREQ(e.what(), message);
        }
    }
    EXPECT_EQ(Block(out), before);
}

// 9 x 7 and 7 x 9 both have 63 pixels, so comparing pixel counts alone would miss the difference.
TEST(CountBoxesFailures, OutputOfAnotherSizeIsRefused) {
    TFastBMP in;
    TFastBMP out;
    Paint(in, 9, 7, AllWhite);
    Paint(out, 7, 9, AllBlack);
    const std::vector<uint8_t> before = Block(out);
    EXPECT_EQ(ThrownKind([&] { CountBoxes(2, in, out, BoxPaintSettings{}); }), ErrorKind::Value);
    EXPECT_EQ(Block(out), before);
}

TEST(SplitColor, TakesTheThreeLowBytesAsRemainders) {
    const PaintColor c = SplitColor(0x00336699);
    EXPECT_EQ(c.PaintRed, 0x99);
    EXPECT_EQ(c.PaintGreen, 0x66);
    EXPECT_EQ(c.PaintBlue, 0x33);
    // Negative values: truncating division, remainders with the dividend's sign.
    const PaintColor n = SplitColor(-1);
    // -1 % 256 is -1, stored as 0xFF, and -1 / 256 is 0, which leaves nothing for green and blue.
    // Shifting and masking would give 0xFF three times.
    EXPECT_EQ(n.PaintRed, 0xFF);
    EXPECT_EQ(n.PaintGreen, 0);
    EXPECT_EQ(n.PaintBlue, 0);
    // -66051 % 256 is -3 and the quotient is -258; that leaves -2 and a quotient of -1. As bytes
    // these are 0xFD, 0xFE and 0xFF.
    const PaintColor m = SplitColor(-0x10203); // -66051: red -3, green -2, blue -1
    EXPECT_EQ(m.PaintRed, 0xFD);
    EXPECT_EQ(m.PaintGreen, 0xFE);
    EXPECT_EQ(m.PaintBlue, 0xFF);
}

} // namespace
