#include "analysis/Threshold.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "analysis/SizeSeries.h"
#include "bitmap/BitPlane.h"
#include "bitmap/BmpDecode.h"
#include "bitmap/FastBMP.h"

namespace {

// Otsu by the book: the between-class variance of every level from the
// histogram afresh, in long double; the lowest level of the best, moved to the
// middle of the levels after it that split the pixels the same way.
int BruteOtsu(const LuminanceHistogram& h) {
    int occupied = 0;
    for (const uint64_t c : h) {
        occupied += c != 0 ? 1 : 0;
    }
    if (occupied < 2) {
        return 128;
    }
    std::vector<long double> var(256, -1);
    for (int v = 1; v <= 255; ++v) {
        long double n0 = 0, s0 = 0, n1 = 0, s1 = 0;
        for (int i = 0; i < 256; ++i) {
            (i < v ? n0 : n1) += static_cast<long double>(h[static_cast<size_t>(i)]);
            (i < v ? s0 : s1) += static_cast<long double>(i) * h[static_cast<size_t>(i)];
        }
        if (n0 > 0 && n1 > 0) {
            const long double d = s0 / n0 - s1 / n1;
            var[static_cast<size_t>(v)] = n0 * n1 * d * d;
        }
    }
    int best = 1;
    for (int v = 1; v <= 255; ++v) {
        // Equal within rounding counts as equal only for the same split, handled below.
        if (var[static_cast<size_t>(v)] > var[static_cast<size_t>(best)] * (1 + 1e-12L)) {
            best = v;
        }
    }
    int last = best;
    while (last < 255 && h[static_cast<size_t>(last)] == 0) {
        ++last;
    }
    return best + (last - best) / 2;
}

TEST(Otsu, TwoValuedPicturesGetTheMiddleOfTheGap) {
    LuminanceHistogram h{};
    h[0] = 10;
    h[255] = 3;
    EXPECT_EQ(OtsuLevel(h), 128);
    h = {};
    h[40] = 5;
    h[60] = 500;
    EXPECT_EQ(OtsuLevel(h), 50);
    h = {};
    h[254] = 1;
    h[255] = 1;
    EXPECT_EQ(OtsuLevel(h), 255);
    h = {};
    h[0] = 1;
    h[1] = 1;
    EXPECT_EQ(OtsuLevel(h), 1);
    h = {};
    EXPECT_EQ(OtsuLevel(h), 128);
    h[77] = 9;
    EXPECT_EQ(OtsuLevel(h), 128);
}

TEST(Otsu, MatchesTheBookOnRandomHistograms) {
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
        LuminanceHistogram h{};
        // Two noisy peaks, like a compressed black-and-white scan.
        const int a = static_cast<int>(rng() % 128);
        const int b = 128 + static_cast<int>(rng() % 128);
        const int spread = 1 + static_cast<int>(rng() % 40);
        const int pixels = 10 + static_cast<int>(rng() % 5000);
        std::normal_distribution<double> pa(a, spread);
        std::normal_distribution<double> pb(b, spread);
        for (int p = 0; p < pixels; ++p) {
            const double v = (rng() % 3 == 0) ? pa(rng) : pb(rng);
            ++h[static_cast<size_t>(std::clamp(static_cast<int>(v), 0, 255))];
        }
        EXPECT_EQ(OtsuLevel(h), BruteOtsu(h)) << "case " << i;
    }
}

TEST(ColourCounter, CountsDistinctColoursExactly) {
    std::mt19937 rng(2);
    for (const int palette : {1, 2, 3, 17, 5000}) {
        std::vector<uint8_t> px;
        std::set<uint32_t> want;
        std::vector<uint32_t> colours;
        for (int i = 0; i < palette; ++i) {
            colours.push_back(rng() & 0xFFFFFFU);
        }
        for (int i = 0; i < 20000; ++i) {
            const uint32_t c = colours[rng() % colours.size()];
            px.push_back(static_cast<uint8_t>(c));
            px.push_back(static_cast<uint8_t>(c >> 8));
            px.push_back(static_cast<uint8_t>(c >> 16));
            want.insert(c);
        }
        ColourCounter counter;
        // In uneven pieces, as rows arrive.
        for (size_t at = 0; at < px.size() / 3;) {
            const size_t n = std::min<size_t>(1 + rng() % 700, px.size() / 3 - at);
            counter.Add(px.data() + 3 * at, n);
            at += n;
        }
        EXPECT_EQ(counter.Count(), want.size()) << palette;
    }
}

// Black and white in random order with one pixel of a third colour anywhere,
// in stretches where the two known colours are checked all at once.
TEST(ColourCounter, FindsALoneThirdColourAmongTwo) {
    std::mt19937 rng(3);
    for (const size_t lone :
         {size_t{0}, size_t{2}, size_t{63}, size_t{64}, size_t{65}, size_t{4095}, size_t{4999}}) {
        // Grey shares no byte with black or white; green shares each of its
        // bytes with one of them.
        for (const std::array<uint8_t, 3> third :
             {std::array<uint8_t, 3>{0x80, 0x80, 0x80}, std::array<uint8_t, 3>{0, 255, 0}}) {
            std::vector<uint8_t> px;
            for (size_t i = 0; i < 5000; ++i) {
                if (i == lone) {
                    px.insert(px.end(), third.begin(), third.end());
                } else {
                    const auto v = static_cast<uint8_t>(rng() % 2 == 0 ? 0 : 255);
                    px.insert(px.end(), {v, v, v});
                }
            }
            for (const size_t piece : {size_t{5000}, size_t{100}, size_t{1}}) {
                ColourCounter counter;
                for (size_t at = 0; at < 5000; at += piece) {
                    counter.Add(px.data() + 3 * at, std::min(piece, 5000 - at));
                }
                EXPECT_EQ(counter.Count(), 3U)
                    << "third colour " << int{third[1]} << " at " << lone << ", pieces " << piece;
            }
        }
    }
}

// A run of one colour (rows of white above a figure) with a second colour
// anywhere in it, also one that shares bytes with the first, in stretches
// where the one known colour is checked all at once.
TEST(ColourCounter, FindsASecondColourInARunOfOne) {
    for (const size_t lone : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17},
                              size_t{4096}, size_t{4999}}) {
        for (const std::array<uint8_t, 3> second :
             {std::array<uint8_t, 3>{0, 0, 0}, std::array<uint8_t, 3>{255, 0, 255}}) {
            std::vector<uint8_t> px(3 * 5000, 255);
            std::copy(second.begin(), second.end(), px.begin() + static_cast<ptrdiff_t>(3 * lone));
            for (const size_t piece : {size_t{5000}, size_t{100}, size_t{1}}) {
                ColourCounter counter;
                for (size_t at = 0; at < 5000; at += piece) {
                    counter.Add(px.data() + 3 * at, std::min(piece, 5000 - at));
                }
                EXPECT_EQ(counter.Count(), 2U)
                    << "second colour " << int{second[1]} << " at " << lone << ", pieces " << piece;
            }
        }
    }
}

// Counters that saw parts of a picture, merged in any order, count what one
// counter of the whole picture counts: few colours into few, few into a set,
// a set into few and a set into a set.
TEST(ColourCounter, MergedCountersCountTheUnion) {
    std::mt19937 rng(5);
    for (const int palette : {1, 2, 3, 4, 300}) {
        std::vector<uint32_t> colours;
        for (int i = 0; i < palette; ++i) {
            colours.push_back(rng() & 0xFFFFFFU);
        }
        std::vector<ColourCounter> parts(4);
        std::set<uint32_t> want;
        for (size_t p = 0; p < parts.size(); ++p) {
            // Part p sees only colours p .. p + 1 for the small palettes.
            for (int i = 0; i < 500; ++i) {
                const uint32_t c =
                    colours[palette <= 4 ? (p + static_cast<size_t>(i % 2)) % colours.size()
                                         : rng() % colours.size()];
                const uint8_t px[3] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                       static_cast<uint8_t>(c >> 16)};
                parts[p].Add(px, 1);
                want.insert(c);
            }
        }
        for (const std::vector<size_t>& order :
             {std::vector<size_t>{0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 3, 1}}) {
            ColourCounter all;
            for (const size_t p : order) {
                all.Merge(parts[p]);
            }
            EXPECT_EQ(all.Count(), want.size()) << palette;
            ColourCounter intoPart = parts[order[0]];
            for (size_t i = 1; i < order.size(); ++i) {
                intoPart.Merge(parts[order[i]]);
            }
            EXPECT_EQ(intoPart.Count(), want.size()) << palette;
        }
    }
}

// The histogram and colours of parts joined back are those of the whole.
TEST(HistogramSink, PartsJoinedGiveTheWhole) {
    HistogramSink whole;
    HistogramSink joined;
    whole.Begin(2, 2);
    joined.Begin(2, 2);
    const uint8_t rows[] = {0, 0, 255, 255, 255, 255, 10, 20, 30, 10, 20, 30};
    whole.Rows(0, 2, rows, 6);
    std::unique_ptr<IRowSink> top = joined.Part();
    std::unique_ptr<IRowSink> bottom = joined.Part();
    top->Rows(0, 1, rows, 6);
    bottom->Rows(1, 1, rows + 6, 6);
    joined.Join(*bottom);
    joined.Join(*top);
    EXPECT_EQ(joined.Histogram(), whole.Histogram());
    EXPECT_EQ(joined.Colours(), 3U);
}

TEST(HistogramSink, TakesLuminanceOfEveryRow) {
    HistogramSink sink;
    sink.Begin(2, 2);
    const uint8_t rows[] = {0, 0, 255, 255, 255, 255, 9, 9, // row 0 + filler
                            0, 0, 255, 10,  20,  30,  9, 9};
    sink.Rows(0, 2, rows, 8);
    EXPECT_EQ(sink.Histogram()[Luminance(0, 0, 255)], 2U);
    EXPECT_EQ(sink.Histogram()[255], 1U);
    EXPECT_EQ(sink.Histogram()[Luminance(10, 20, 30)], 1U);
    EXPECT_EQ(sink.Colours(), 3U);
}

TEST(DefaultSizeSeries, RoundedPowersOfRootTwoUpToAQuarterOfTheShorterSide) {
    for (const auto& [w, h] : {std::pair{4096, 5000}, {243, 243}, {8, 100}, {7, 7}, {1000, 33}}) {
        std::vector<int32_t> want;
        const int32_t limit = std::min(w, h) / 4;
        for (int k = 0;; ++k) {
            const auto n = static_cast<int32_t>(std::lround(2 * std::pow(2.0, k / 2.0)));
            if (n > limit) {
                break;
            }
            if (want.empty() || want.back() != n) {
                want.push_back(n);
            }
        }
        EXPECT_EQ(DefaultSizeSeries(w, h), want) << w << "x" << h;
    }
    const std::vector<int32_t> head{2, 3, 4, 6, 8, 11, 16, 23, 32, 45, 64};
    const std::vector<int32_t> s = DefaultSizeSeries(256, 300);
    EXPECT_EQ(s, head);
    EXPECT_TRUE(DefaultSizeSeries(7, 100).empty());
    EXPECT_EQ(DefaultSizeSeries(1 << 30, 1 << 30).back(), 1 << 28);
}

} // namespace

// ------------------------------------------------ one-bit files as stored

namespace {

// An uncompressed one-bit file of random pixels with the colour table given
// (0xRRGGBB entries, one or two).
std::vector<uint8_t> OneBitFile(int32_t w, int32_t h, bool topDown,
                                const std::vector<uint32_t>& table, std::mt19937& rng) {
    const auto stride = static_cast<size_t>(((w + 31) / 32) * 4);
    const size_t off = 14 + 40 + 4 * table.size();
    std::vector<uint8_t> f(off + stride * static_cast<size_t>(h));
    auto put = [&f](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    f[0] = 'B';
    f[1] = 'M';
    put(2, static_cast<uint32_t>(f.size()), 4);
    put(10, static_cast<uint32_t>(off), 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(w), 4);
    put(22, static_cast<uint32_t>(topDown ? -h : h), 4);
    put(26, 1, 2);
    put(28, 1, 2);
    put(46, static_cast<uint32_t>(table.size()), 4);
    for (size_t i = 0; i < table.size(); ++i) {
        put(54 + 4 * i, table[i], 3); // blue, green, red
    }
    for (size_t i = off; i < f.size(); ++i) {
        f[i] = static_cast<uint8_t>(rng()); // the row padding too
    }
    return f;
}

// Runs the jobs on the calling thread, last first, as if on `threads` threads.
JobRunner Backwards(unsigned threads) {
    return {threads, [](size_t count, const std::function<void(size_t)>& job) {
                for (size_t i = count; i-- > 0;) {
                    job(i);
                }
            }};
}

} // namespace

// A one-bit file handed on as stored gives the plane, the colour count and
// the histogram that its 24-bit load gives, whatever its table: white on
// black, black on white, two whites, one colour twice, a table of one entry
// (index 1 then black); odd widths, both row orders, in order and in parts.
TEST(OneBitRows, GiveWhatTheWidenedPictureGives) {
    std::mt19937 rng(13);
    const std::vector<std::vector<uint32_t>> tables = {{0x000000, 0xFFFFFF},
                                                       {0xFFFFFF, 0x000000},
                                                       {0xFF0000, 0xFF8040},
                                                       {0x123456, 0x123456},
                                                       {0xFFFFFF}};
    const JobRunner parts = Backwards(4);
    for (const auto& table : tables) {
        for (const int32_t w : {1, 63, 64, 65, 1001}) {
            for (const bool topDown : {false, true}) {
                const int32_t h = 300;
                const std::vector<uint8_t> file = OneBitFile(w, h, topDown, table, rng);
                TFastBMP bmp;
                bmp.LoadBmpMemory(file.data(), file.size(), "t.bmp");
                ColourCounter colours;
                HistogramSink wantHistogram;
                wantHistogram.Begin(w, h);
                for (int32_t y = 0; y < h; ++y) {
                    colours.Add(bmp.Rows[y], static_cast<size_t>(w));
                    wantHistogram.Rows(y, 1, bmp.Rows[y], 0);
                }
                for (const WhiteRule rule :
                     {WhiteRule{}, WhiteRule{WhiteRule::Kind::Luminance, 100}}) {
                    const BitPlane want = MakeBitPlane(bmp, rule);
                    for (const JobRunner* jobs : {static_cast<const JobRunner*>(nullptr), &parts}) {
                        const std::string what = std::to_string(table[0]) + " w " +
                                                 std::to_string(w) + (topDown ? " top" : "") +
                                                 (jobs != nullptr ? " parts" : "");
                        BitPlane plane;
                        BitPlaneSink planeSink(plane, rule);
                        ColourCountSink colourSink;
                        TeeSink both(planeSink, colourSink);
                        ASSERT_TRUE(both.TakesOneBitRows());
                        BmpDecoder::OpenMemory(file.data(), file.size(), "t.bmp", 0)
                            ->Decode(both, jobs);
                        EXPECT_EQ(plane.Bits, want.Bits) << what;
                        EXPECT_EQ(colourSink.Colours(), colours.Count()) << what;
                        if (rule.kind == WhiteRule::Kind::Red255) {
                            // The plane and the census in one pass.
                            BitPlane fused;
                            WindowPlaneSink window(fused);
                            BmpDecoder::OpenMemory(file.data(), file.size(), "t.bmp", 0)
                                ->Decode(window, jobs);
                            EXPECT_EQ(fused.Bits, want.Bits) << what;
                            EXPECT_EQ(window.Colours(), colours.Count()) << what;
                            EXPECT_EQ(window.BothClasses(), colourSink.BothClasses()) << what;
                            EXPECT_EQ(window.AnyWhite(), colourSink.AnyWhite()) << what;
                        }
                        HistogramSink histogram;
                        BmpDecoder::OpenMemory(file.data(), file.size(), "t.bmp", 0)
                            ->Decode(histogram, jobs);
                        EXPECT_EQ(histogram.Histogram(), wantHistogram.Histogram()) << what;
                        EXPECT_EQ(histogram.Colours(), colours.Count()) << what;
                    }
                }
            }
        }
    }
}

namespace {

// A named picture for the census: `w` x `h` pixels of `palette` colours at
// random, and then `late` (when not ~0) at pixel `lateAt` (counted across
// the rows).
struct CensusCase {
    const char* name;
    std::vector<uint32_t> palette;
    uint32_t late = ~0U;
    size_t lateAt = 0;
};

std::vector<uint8_t> CensusPixels(const CensusCase& c, int32_t w, int32_t h, std::mt19937& rng) {
    std::vector<uint8_t> px(3 * static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < px.size() / 3; ++i) {
        uint32_t colour = c.palette[rng() % c.palette.size()];
        if (c.late != ~0U && i == std::min(c.lateAt, px.size() / 3 - 1)) {
            colour = c.late;
        }
        px[3 * i] = static_cast<uint8_t>(colour);
        px[3 * i + 1] = static_cast<uint8_t>(colour >> 8);
        px[3 * i + 2] = static_cast<uint8_t>(colour >> 16);
    }
    return px;
}

} // namespace

// The plane and the census taken in one pass give what the plane sink and
// the separate census give, whole and in parts (every third row to each of
// three parts, joined last first), by every packing form: one colour, black
// and white, two colours of one class, colours that share bytes, a third
// colour that mixes their bytes in the last pixel or in one part only, a
// third colour in the first row, and many colours.
TEST(WindowPlaneSink, CountsWhatTheSeparateCensusCounts) {
    std::mt19937 rng(17);
    std::vector<uint32_t> many;
    for (int i = 0; i < 1000; ++i) {
        many.push_back(rng() & 0xFFFFFFU);
    }
    const std::vector<CensusCase> cases = {
        {"one colour", {0x336699}},
        {"one white", {0xFF0000}},
        {"black and white", {0x000000, 0xFFFFFF}},
        {"two whites", {0xFF0000, 0xFF8040}},
        {"two blacks", {0x000000, 0x00FF00}},
        {"sharing red and green", {0xFF1234, 0xFF1235}},
        {"sharing red and blue", {0x00FF00, 0x000100}},
        {"mixed bytes last", {0x000000, 0xFFFFFF}, 0x00FFFF, ~size_t{0}},
        {"mixed bytes mid-row", {0xFF0000, 0x0000FF}, 0xFF00FF, 777},
        {"third in the first row", {0x000000, 0xFFFFFF}, 0x808080, 5},
        {"many colours", many},
    };
    for (const PackingForm form : {PackingForm::Fastest, PackingForm::Plain}) {
        ASSERT_TRUE(UsePackingForm(form));
        for (const CensusCase& c : cases) {
            for (const int32_t w : {1, 17, 64, 100, 333}) {
                const int32_t h = 31;
                const std::vector<uint8_t> px = CensusPixels(c, w, h, rng);
                const size_t stride = 3 * static_cast<size_t>(w);
                BitPlane want;
                BitPlaneSink planeSink(want, WhiteRule{});
                ColourCountSink census;
                TeeSink both(planeSink, census);
                both.Begin(w, h);
                both.Rows(0, h, px.data(), stride);
                std::set<uint32_t> distinct;
                for (size_t i = 0; i < px.size(); i += 3) {
                    distinct.insert(uint32_t{px[i]} | (uint32_t{px[i + 1]} << 8) |
                                    (uint32_t{px[i + 2]} << 16));
                }
                ASSERT_EQ(census.Colours(), distinct.size()) << c.name << ", width " << w;
                for (const bool inParts : {false, true}) {
                    const std::string what = std::string(c.name) + ", width " +
                                             std::to_string(w) + (inParts ? ", in parts" : "") +
                                             (form == PackingForm::Plain ? ", plain" : "");
                    BitPlane plane;
                    WindowPlaneSink sink(plane);
                    sink.Begin(w, h);
                    if (inParts) {
                        std::vector<std::unique_ptr<IRowSink>> parts;
                        for (int p = 0; p < 3; ++p) {
                            parts.push_back(sink.Part());
                        }
                        for (int32_t y = 0; y < h; ++y) {
                            parts[static_cast<size_t>(y % 3)]->Rows(
                                y, 1, px.data() + stride * static_cast<size_t>(y), stride);
                        }
                        for (size_t p = parts.size(); p-- > 0;) {
                            sink.Join(*parts[p]);
                        }
                    } else {
                        sink.Rows(0, h, px.data(), stride);
                    }
                    EXPECT_EQ(plane.Bits, want.Bits) << what;
                    EXPECT_EQ(sink.Colours(), census.Colours()) << what;
                    EXPECT_EQ(sink.BothClasses(), census.BothClasses()) << what;
                    EXPECT_EQ(sink.AnyWhite(), census.AnyWhite()) << what;
                }
            }
        }
    }
    UsePackingForm(PackingForm::Fastest);
}

// The 16-bit level: the middle of the gap between two luminances, reported
// as T / 257 to two decimals; one luminance cannot be split.
TEST(Threshold, SixteenBitOtsuLevelAndItsReport) {
    std::vector<uint64_t> histogram(65536, 0);
    histogram[1000] = 5;
    histogram[3000] = 5;
    EXPECT_EQ(OtsuLevel16(histogram), 2000U);
    ThresholdLevel level;
    level.level16 = 25800;
    level.deep = true;
    EXPECT_DOUBLE_EQ(level.Reported(), 100.39);
    level.deep = false;
    level.level8 = 100;
    EXPECT_DOUBLE_EQ(level.Reported(), 100.0);
    std::vector<uint64_t> flat(65536, 0);
    flat[12345] = 7;
    EXPECT_EQ(OtsuLevel16(flat), 128U * 257);
    EXPECT_THROW(OtsuLevel16(std::vector<uint64_t>(256, 0)), std::invalid_argument);
}
