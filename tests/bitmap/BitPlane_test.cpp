#include "bitmap/BitPlane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/FastBMP.h"

namespace {

// A 67 x 3 picture (a row spans two words) whose pixel (x, y) has red x * 4 + y,
// green and blue 255 - red.
void Ramp(TFastBMP& bmp) {
    bmp.SetDimensions(67, 3);
    for (int32_t y = 0; y < bmp.Height; ++y) {
        for (int32_t x = 0; x < bmp.Width; ++x) {
            const auto red = static_cast<uint8_t>(x * 4 + y);
            bmp.Rows[y][3 * x] = static_cast<uint8_t>(255 - red);
            bmp.Rows[y][3 * x + 1] = static_cast<uint8_t>(255 - red);
            bmp.Rows[y][3 * x + 2] = red;
        }
    }
}

TEST(BitPlane, EveryPixelFollowsTheRuleAndPaddingStaysClear) {
    TFastBMP bmp;
    Ramp(bmp);
    const WhiteRule rules[] = {{},
                               {WhiteRule::Kind::Luminance, 128},
                               {WhiteRule::Kind::Luminance, 0},
                               {WhiteRule::Kind::Luminance, 256}};
    for (const WhiteRule& rule : rules) {
        const BitPlane plane = MakeBitPlane(bmp, rule);
        ASSERT_EQ(plane.Width, 67);
        ASSERT_EQ(plane.Height, 3);
        ASSERT_EQ(plane.WordsPerRow, 2U);
        ASSERT_EQ(plane.Bits.size(), 7U);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 67; ++x) {
                const uint8_t* px = bmp.Rows[y] + 3 * x;
                const uint8_t lum = Luminance(px[0], px[1], px[2]);
                const bool white =
                    rule.kind == WhiteRule::Kind::Red255 ? px[2] == 255 : lum >= rule.level;
                ASSERT_EQ(plane.IsWhite(x, y), white) << "pixel (" << x << ", " << y << ")";
            }
            EXPECT_EQ(plane.Row(y)[1] >> 3, 0U) << "padding of row " << y;
        }
        EXPECT_EQ(plane.Bits.back(), 0U);
    }
}

TEST(BitPlane, LuminanceAndCompositingRoundAsStated) {
    EXPECT_EQ(Luminance(0, 0, 255), 76); // 76245 + 500 = 76745 -> 76
    EXPECT_EQ(Luminance(255, 255, 255), 255);
    EXPECT_EQ(Luminance(1, 1, 1), 1); // 1000 + 500 -> 1
    EXPECT_EQ(Luminance(0, 1, 0), 1); // 587 + 500 -> 1
    EXPECT_EQ(OverWhite(0, 0), 255);
    EXPECT_EQ(OverWhite(0, 255), 0);
    EXPECT_EQ(OverWhite(0, 128), 127); // 255 * 127 = 32385, + 127 -> 127
}

TEST(BitPlane, SetWhiteAndEmptySizes) {
    BitPlane plane;
    plane.Resize(70, 2);
    plane.SetWhite(69, 1, true);
    EXPECT_TRUE(plane.IsWhite(69, 1));
    EXPECT_EQ(plane.Row(1)[1], uint64_t{1} << 5);
    plane.SetWhite(69, 1, false);
    EXPECT_FALSE(plane.IsWhite(69, 1));
    plane.Resize(0, 5);
    EXPECT_EQ(plane.Width, 0);
    EXPECT_EQ(plane.Height, 0);
}

} // namespace

namespace {

// The window's rule on random rows of every width around the 16-pixel steps
// and 64-pixel words, with reds of 254, 255 and 0 and noise in the other bytes:
// the plain loop, the fast one and the sink, bit for bit.
TEST(BitPlane, FastRed255PackingMatchesThePixels) {
    std::mt19937 random(99);
    for (int32_t width = 1; width <= 300; width += (width < 140 ? 1 : 37)) {
        const int32_t height = 3;
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * 3 * height + 5);
        for (uint8_t& b : pixels) {
            const auto r = random() % 4;
            b = r == 0 ? 255 : r == 1 ? 254 : static_cast<uint8_t>(random());
        }
        const size_t stride = static_cast<size_t>(width) * 3;
        const size_t words = (static_cast<size_t>(width) + 63) / 64;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* px = pixels.data() + static_cast<size_t>(y) * stride;
            std::vector<uint64_t> plain(words, ~uint64_t{0});
            std::vector<uint64_t> fast(words, ~uint64_t{0});
            PackRed255RowPlain(px, width, plain.data());
            PackRed255Row(px, width, fast.data());
            for (int32_t x = 0; x < 64 * static_cast<int32_t>(words); ++x) {
                const bool want = x < width && px[3 * x + 2] == 255;
                const auto w = static_cast<size_t>(x / 64);
                const auto bit = static_cast<unsigned>(x % 64);
                ASSERT_EQ(((plain[w] >> bit) & 1) != 0, want)
                    << "plain, width " << width << " x " << x;
                ASSERT_EQ(((fast[w] >> bit) & 1) != 0, want)
                    << "fast, width " << width << " x " << x;
            }
        }
        // The sink, fed one band with a stride.
        BitPlane plane;
        BitPlaneSink sink(plane, WhiteRule{});
        sink.Begin(width, height);
        sink.Rows(0, height, pixels.data(), stride);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                ASSERT_EQ(
                    plane.IsWhite(x, y),
                    pixels[static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(x) + 2] == 255)
                    << "sink, width " << width << " (" << x << ", " << y << ")";
            }
        }
        EXPECT_EQ(plane.Bits.back(), 0U);
    }
}

} // namespace

namespace {

// Pins the packing functions to one form for a scope.
class PinnedForm {
public:
    explicit PinnedForm(PackingForm form) : Runs(UsePackingForm(form)) {}
    ~PinnedForm() { UsePackingForm(PackingForm::Fastest); }
    PinnedForm(const PinnedForm&) = delete;
    PinnedForm& operator=(const PinnedForm&) = delete;
    const bool Runs;
};

const char* FormName(PackingForm form) {
    switch (form) {
    case PackingForm::Fastest:
        return "fastest";
    case PackingForm::Plain:
        return "plain";
    case PackingForm::Ssse3:
        return "SSSE3";
    case PackingForm::Avx2:
        return "AVX2";
    }
    return "?";
}

constexpr PackingForm kForms[] = {PackingForm::Plain, PackingForm::Ssse3, PackingForm::Avx2};

// Bit x of a packed row, x below 64 * words.
bool BitAt(const std::vector<uint64_t>& row, int32_t x) {
    return ((row[static_cast<size_t>(x) / 64] >> (static_cast<unsigned>(x) % 64)) & 1U) != 0;
}

uint32_t ColourOf(const uint8_t* px) {
    return uint32_t{px[0]} | (uint32_t{px[1]} << 8) | (uint32_t{px[2]} << 16);
}

void PutColour(uint8_t* px, uint32_t c) {
    px[0] = static_cast<uint8_t>(c);
    px[1] = static_cast<uint8_t>(c >> 8);
    px[2] = static_cast<uint8_t>(c >> 16);
}

// Every form of the luminance rule on all 2^24 colours, 4096 rows of 4096
// (each row packed into words it must overwrite entirely), at the levels
// where the rule is all, none or cuts the colours; and at every level from
// -1 to 257 on the greys, the ramps of each channel and random colours in
// rows of every width around the 16-pixel steps and 64-pixel words.
TEST(PackingForms, LuminanceKernelsKeepThePlainRuleOnEveryColour) {
    constexpr int32_t kSide = 4096;
    std::vector<uint8_t> rows(size_t{3} << 24);
    std::vector<uint8_t> lum(size_t{1} << 24);
    for (uint32_t c = 0; c < (uint32_t{1} << 24); ++c) {
        PutColour(rows.data() + 3 * size_t{c}, c);
        lum[c] = Luminance(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                           static_cast<uint8_t>(c >> 16));
    }
    for (const PackingForm form : kForms) {
        const PinnedForm pin(form);
        if (!pin.Runs) {
            continue;
        }
        for (const int level : {0, 1, 76, 128, 255, 256}) {
            std::vector<uint64_t> row(kSide / 64);
            for (int32_t y = 0; y < kSide; ++y) {
                std::fill(row.begin(), row.end(), 0xA5A5A5A5A5A5A5A5ULL);
                PackLuminanceRow(rows.data() + size_t{3} * kSide * static_cast<size_t>(y), kSide,
                                 level, row.data());
                for (int32_t x = 0; x < kSide; ++x) {
                    const size_t c = static_cast<size_t>(y) * kSide + static_cast<size_t>(x);
                    ASSERT_EQ(BitAt(row, x), lum[c] >= level)
                        << FormName(form) << ", level " << level << ": colour 0x" << std::hex
                        << c << " (luminance " << std::dec << int{lum[c]} << ")";
                }
            }
        }
    }

    std::mt19937 rng(23);
    std::vector<std::vector<uint8_t>> samples;
    for (int channel = -1; channel < 3; ++channel) { // greys, then ramps of blue, green, red
        std::vector<uint8_t> px(3 * 256);
        for (int v = 0; v < 256; ++v) {
            for (int k = 0; k < 3; ++k) {
                px[static_cast<size_t>(3 * v + k)] =
                    channel < 0 || channel == k ? static_cast<uint8_t>(v) : uint8_t{0};
            }
        }
        samples.push_back(px);
    }
    for (const int32_t width : {1, 15, 16, 17, 63, 64, 65, 100, 127, 128, 129, 200}) {
        std::vector<uint8_t> px(3 * static_cast<size_t>(width));
        for (uint8_t& b : px) {
            b = static_cast<uint8_t>(rng());
        }
        samples.push_back(px);
    }
    for (const PackingForm form : kForms) {
        const PinnedForm pin(form);
        if (!pin.Runs) {
            continue;
        }
        for (const auto& px : samples) {
            const auto width = static_cast<int32_t>(px.size() / 3);
            for (int level = -1; level <= 257; ++level) {
                std::vector<uint64_t> row((static_cast<size_t>(width) + 63) / 64, ~uint64_t{0});
                PackLuminanceRow(px.data(), width, level, row.data());
                for (int32_t x = 0; x < 64 * static_cast<int32_t>(row.size()); ++x) {
                    const uint8_t* p = px.data() + 3 * static_cast<size_t>(x);
                    const bool want = x < width && Luminance(p[0], p[1], p[2]) >= level;
                    ASSERT_EQ(BitAt(row, x), want) << FormName(form) << ", width " << width
                                                   << ", level " << level << ", x " << x;
                }
            }
        }
    }
}

// Every form of the window's rule, of the one-bit packer and of the window's
// rule with the two-colour check, against the pixels, on rows of every width
// around the steps and words: random bytes for the first two; for the check,
// rows of two colours (differing in red, only in green, only in blue, in
// every byte) with no other colour, or with one pixel anywhere that mixes
// their bytes or is new.
TEST(PackingForms, WindowAndOneBitKernelsKeepThePlainRule) {
    std::mt19937 rng(31);
    struct Pair {
        const char* name;
        uint32_t a, b;
    };
    const Pair pairs[] = {{"black and white", 0x000000, 0xFFFFFF},
                          {"white and black", 0xFFFFFF, 0x000000},
                          {"reds only apart", 0x12FF34, 0x120034},
                          {"greens only apart", 0xFF1234, 0xFF1334},
                          {"blues only apart", 0x123456, 0x123457},
                          {"every byte apart", 0x0180FF, 0xFE7F00}};
    for (const PackingForm form : kForms) {
        const PinnedForm pin(form);
        if (!pin.Runs) {
            continue;
        }
        for (int32_t width = 1; width <= 300; width += (width < 140 ? 1 : 23)) {
            const auto words = (static_cast<size_t>(width) + 63) / 64;
            std::vector<uint8_t> px(3 * static_cast<size_t>(width));
            for (uint8_t& b : px) {
                const auto r = rng() % 4;
                b = r == 0 ? 255 : r == 1 ? 254 : static_cast<uint8_t>(rng());
            }
            std::vector<uint64_t> row(words, ~uint64_t{0});
            PackRed255Row(px.data(), width, row.data());
            for (int32_t x = 0; x < 64 * static_cast<int32_t>(words); ++x) {
                ASSERT_EQ(BitAt(row, x), x < width && px[3 * static_cast<size_t>(x) + 2] == 255)
                    << FormName(form) << ", red 255, width " << width << ", x " << x;
            }

            // One bit per pixel, the bytes past the width random too.
            std::vector<uint8_t> bits((static_cast<size_t>(width) + 7) / 8 + 16);
            for (uint8_t& b : bits) {
                b = static_cast<uint8_t>(rng());
            }
            std::fill(row.begin(), row.end(), ~uint64_t{0});
            PackOneBitRow(bits.data(), width, row.data());
            for (int32_t x = 0; x < 64 * static_cast<int32_t>(words); ++x) {
                const unsigned byte = bits[static_cast<size_t>(x) / 8];
                const bool set = x < width && ((byte >> (7U - static_cast<unsigned>(x) % 8U)) & 1U) != 0;
                ASSERT_EQ(BitAt(row, x), set)
                    << FormName(form) << ", one bit, width " << width << ", x " << x;
            }

            for (const Pair& pair : pairs) {
                for (int c = 0; c < width; ++c) {
                    PutColour(px.data() + 3 * static_cast<size_t>(c), rng() % 2 ? pair.a : pair.b);
                }
                // No intruder, then one at the first, a random and the last pixel,
                // its bytes taken from both colours or all new.
                const int32_t places[] = {-1, 0, static_cast<int32_t>(rng() % static_cast<uint32_t>(width)),
                                          width - 1};
                for (const int32_t at : places) {
                    for (const uint32_t intruder :
                         {(pair.a & 0x00FFFF) | (pair.b & 0xFF0000),
                          (pair.a & 0xFF00FF) | (pair.b & 0x00FF00),
                          (pair.a & 0xFFFF00) | (pair.b & 0x0000FF), 0x808080U}) {
                        std::vector<uint8_t> line = px;
                        if (at >= 0) {
                            PutColour(line.data() + 3 * static_cast<size_t>(at), intruder);
                        }
                        bool want = true;
                        for (int32_t x = 0; x < width; ++x) {
                            const uint32_t c = ColourOf(line.data() + 3 * static_cast<size_t>(x));
                            want = want && (c == pair.a || c == pair.b);
                        }
                        std::fill(row.begin(), row.end(), ~uint64_t{0});
                        const bool two =
                            PackRed255RowOfTwo(line.data(), width, row.data(), pair.a, pair.b);
                        ASSERT_EQ(two, want) << FormName(form) << ", " << pair.name << ", width "
                                             << width << ", intruder at " << at;
                        for (int32_t x = 0; x < 64 * static_cast<int32_t>(words); ++x) {
                            ASSERT_EQ(BitAt(row, x),
                                      x < width && line[3 * static_cast<size_t>(x) + 2] == 255)
                                << FormName(form) << ", " << pair.name << ", width " << width
                                << ", x " << x;
                        }
                    }
                }
            }
        }
    }
}

// A plane made where a filled one was is black again, and one big enough to
// be mapped afresh too.
TEST(BitPlane, ResizedPlanesAreBlackWithoutAPassOverThem) {
    for (const int32_t side : {70, 4096}) {
        BitPlane plane;
        plane.Resize(side, side);
        std::fill(plane.Bits.begin(), plane.Bits.end(), ~uint64_t{0});
        plane.Resize(side, side);
        ASSERT_EQ(plane.Bits.size(), plane.WordsPerRow * static_cast<size_t>(side) + 1);
        EXPECT_TRUE(std::all_of(plane.Bits.begin(), plane.Bits.end(),
                                [](uint64_t w) { return w == 0; }))
            << side;
    }
}

// Bands filled by parts on threads of their own, each part's rows interleaved
// with the others', into a plane made without a pass over its words: every
// pixel as the rule has it, the bits past the width clear in every row and
// the word after the last row clear, from 24-bit rows and from one-bit rows
// with random bits past the width and a table that inverts them.
TEST(BitPlane, BandsFilledOnThreadsLeavePaddingAndTheLastWordClear) {
    std::mt19937 rng(41);
    for (const int32_t width : {1, 63, 64, 65, 1000, 4100}) {
        const int32_t height = width > 1000 ? 2100 : 97; // the large one is mapped
        const auto stride24 = 3 * static_cast<size_t>(width);
        const auto stride1 = (static_cast<size_t>(width) + 7) / 8 + 3;
        std::vector<uint8_t> px(stride24 * static_cast<size_t>(height));
        std::vector<uint8_t> bits(stride1 * static_cast<size_t>(height));
        for (uint8_t& b : px) {
            b = rng() % 2 ? 255 : static_cast<uint8_t>(rng());
        }
        for (uint8_t& b : bits) {
            b = static_cast<uint8_t>(rng());
        }
        const uint8_t inverted[2][3] = {{255, 255, 255}, {0, 0, 0}};
        for (const bool oneBit : {false, true}) {
            BitPlane plane;
            BitPlaneSink sink(plane, WhiteRule{});
            sink.Begin(width, height);
            constexpr int kParts = 4;
            std::vector<std::unique_ptr<IRowSink>> parts;
            for (int p = 0; p < kParts; ++p) {
                parts.push_back(sink.Part());
            }
            std::vector<std::thread> threads;
            for (int p = 0; p < kParts; ++p) {
                threads.emplace_back([&, p] {
                    for (int32_t y = p; y < height; y += kParts) { // bands of one row
                        if (oneBit) {
                            parts[static_cast<size_t>(p)]->OneBitRows(
                                y, 1, bits.data() + stride1 * static_cast<size_t>(y), stride1,
                                inverted);
                        } else {
                            parts[static_cast<size_t>(p)]->Rows(
                                y, 1, px.data() + stride24 * static_cast<size_t>(y), stride24);
                        }
                    }
                });
            }
            for (std::thread& t : threads) {
                t.join();
            }
            for (const auto& part : parts) {
                sink.Join(*part);
            }
            const std::string what = std::to_string(width) + (oneBit ? ", one bit" : ", 24-bit");
            const auto tail = static_cast<unsigned>(width % 64);
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    const bool white =
                        oneBit ? ((static_cast<unsigned>(bits[stride1 * static_cast<size_t>(y) +
                                                              static_cast<size_t>(x) / 8]) >>
                                   (7U - static_cast<unsigned>(x) % 8U)) & 1U) == 0
                               : px[stride24 * static_cast<size_t>(y) + 3 * static_cast<size_t>(x) + 2] == 255;
                    ASSERT_EQ(plane.IsWhite(x, y), white) << what << " (" << x << ", " << y << ")";
                }
                if (tail != 0) {
                    ASSERT_EQ(plane.Row(y)[plane.WordsPerRow - 1] >> tail, 0U)
                        << what << ": padding of row " << y;
                }
            }
            EXPECT_EQ(plane.Bits.size(), plane.WordsPerRow * static_cast<size_t>(height) + 1);
            EXPECT_EQ(plane.Bits.back(), 0U) << what;
        }
    }
}

} // namespace
