// A bitmap's alpha channel: composited over white by the decoder that the
// command line and the module read through (BmpAlpha::OverWhite, the default),
// dropped by the window's load, and used only where the header declares it
// and some pixel is not fully transparent.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "BmpTestUtil.h"
#include "bitmap/BmpDecode.h"
#include "bitmap/FastBMP.h"

namespace {

using bmptest::BmpLayout;
using bmptest::CollectSink;
using bmptest::Color;

constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;
constexpr uint32_t kR8 = 0x00FF0000, kG8 = 0x0000FF00, kB8 = 0x000000FF, kA8 = 0xFF000000;

// Three 32-bit pixels, blue-green-red-alpha: transparent black, opaque
// 0x102030, red at alpha 128.
const std::vector<uint8_t> kBgra = {0x00, 0x00, 0x00, 0x00, 0x30, 0x20, 0x10, 0xFF,
                                    0x00, 0x00, 0xFF, 0x80};
// The same with every alpha byte 0, as writers that know nothing of alpha store it.
const std::vector<uint8_t> kBgrZero = {0x00, 0x00, 0x00, 0x00, 0x30, 0x20, 0x10, 0x00,
                                       0x00, 0x00, 0xFF, 0x00};
// Over white: red 255, green and blue (0 * 128 + 255 * 127 + 127) / 255 = 127.
constexpr Color kHalfRed = 0xFF7F7F;

struct AlphaCase {
    std::string name;
    BmpLayout layout;
    std::vector<Color> plane;  // the decoder's default reading, alpha over white
    std::vector<Color> window; // the window's load, alpha dropped
};

void PrintTo(const AlphaCase& c, std::ostream* os) {
    *os << c.name;
}

BmpLayout Layout32(uint32_t headerSize, uint32_t compression, std::vector<uint32_t> masks,
               std::vector<uint8_t> pixels) {
    BmpLayout s;
    s.headerSize = headerSize;
    s.width = 3;
    s.height = 1;
    s.bitCount = 32;
    s.compression = compression;
    s.masks = std::move(masks);
    s.pixels = std::move(pixels);
    return s;
}

std::vector<AlphaCase> Cases() {
    const std::vector<Color> asStored = {0x000000, 0x102030, 0xFF0000};
    const std::vector<Color> overWhite = {0xFFFFFF, 0x102030, kHalfRed};
    std::vector<AlphaCase> c;
    c.push_back({"v5_bitfields_alpha_mask", Layout32(124, kBitFields, {kR8, kG8, kB8, kA8}, kBgra),
                 overWhite, asStored});
    c.push_back({"v4_bitfields_alpha_mask", Layout32(108, kBitFields, {kR8, kG8, kB8, kA8}, kBgra),
                 overWhite, asStored});
    c.push_back({"v3_bitfields_alpha_mask", Layout32(56, kBitFields, {kR8, kG8, kB8, kA8}, kBgra),
                 overWhite, asStored});
    c.push_back({"alphabitfields_after_40_byte_header",
                 Layout32(40, kAlphaBitFields, {kR8, kG8, kB8, kA8}, kBgra), overWhite, asStored});
    // What a common converter writes for a picture with transparency.
    c.push_back({"v5_rgb_declares_alpha", Layout32(124, 0, {kR8, kG8, kB8, kA8}, kBgra), overWhite,
                 asStored});
    // Every alpha byte 0: opaque, not transparent throughout.
    c.push_back({"v5_rgb_alpha_all_zero", Layout32(124, 0, {kR8, kG8, kB8, kA8}, kBgrZero),
                 asStored, asStored});
    c.push_back({"v5_bitfields_alpha_all_zero",
                 Layout32(124, kBitFields, {kR8, kG8, kB8, kA8}, kBgrZero), asStored, asStored});
    // No declaration, no alpha: the fourth byte of a plain 32-bit file is unused.
    c.push_back({"info_header_rgb_32", Layout32(40, 0, {}, kBgra), asStored, asStored});
    c.push_back({"v5_rgb_no_alpha_mask", Layout32(124, 0, {kR8, kG8, kB8, 0}, kBgra), asStored,
                 asStored});
    c.push_back({"v2_bitfields_has_no_alpha_field", Layout32(52, kBitFields, {kR8, kG8, kB8}, kBgra),
                 asStored, asStored});
    // An alpha mask on a colour's bits is no alpha channel: read as before.
    c.push_back({"v5_alpha_mask_overlaps_red",
                 Layout32(124, kBitFields, {kR8, kG8, kB8, 0x00FF0000}, kBgra), asStored, asStored});
    c.push_back({"v5_rgb_other_alpha_mask", Layout32(124, 0, {kR8, kG8, kB8, 0x0F000000}, kBgra),
                 asStored, asStored});
    {
        // 1-5-5-5: transparent black, opaque red, transparent red.
        BmpLayout s;
        s.headerSize = 108;
        s.width = 3;
        s.height = 1;
        s.bitCount = 16;
        s.compression = kBitFields;
        s.masks = {0x7C00, 0x03E0, 0x001F, 0x8000};
        s.pixels = {0x00, 0x00, 0x00, 0xFC, 0x00, 0x7C, 0x00, 0x00};
        c.push_back({"v4_16_bits_alpha_mask", s, {0xFFFFFF, 0xFF0000, 0xFFFFFF},
                     {0x000000, 0xFF0000, 0xFF0000}});
        s.compression = kAlphaBitFields;
        s.headerSize = 40;
        c.push_back({"alphabitfields_16_bits", s, {0xFFFFFF, 0xFF0000, 0xFFFFFF},
                     {0x000000, 0xFF0000, 0xFF0000}});
    }
    return c;
}

std::string Pixels(const std::vector<Color>& got, const std::vector<Color>& want) {
    std::string report;
    for (size_t x = 0; x < want.size(); ++x) {
        if (x >= got.size() || got[x] != want[x]) {
            char text[96];
            std::snprintf(text, sizeof text, " pixel at (%zu, 0): want %06x, got %06x;", x, want[x],
                          x < got.size() ? got[x] : 0xFFFFFFFFu);
            report += text;
        }
    }
    return report;
}

std::vector<Color> RowOf(const CollectSink& sink) {
    std::vector<Color> row;
    for (int32_t x = 0; x < sink.width_; ++x) {
        const uint8_t* p = sink.Row(0) + 3 * x;
        row.push_back((Color{p[2]} << 16) | (Color{p[1]} << 8) | p[0]);
    }
    return row;
}

class AlphaTest : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(AlphaTest, PlaneCompositesOverWhiteAndWindowDropsAlpha) {
    const AlphaCase& c = GetParam();
    const std::vector<uint8_t> file = bmptest::BuildBmp(c.layout);

    CollectSink plane;
    DecodeBmpMemory(file.data(), file.size(), "a.bmp", plane, kDefaultMaxPixels);
    ASSERT_EQ(plane.Problems(), "");
    EXPECT_EQ(Pixels(RowOf(plane), c.plane), "");

    TFastBMP bmp;
    bmp.LoadBmpMemory(file.data(), file.size(), "a.bmp");
    std::vector<Color> window;
    for (int x = 0; x < bmp.Width; ++x) {
        window.push_back(bmptest::PixelAt(bmp, x, 0));
    }
    EXPECT_EQ(Pixels(window, c.window), "");

    CollectSink ignored;
    DecodeBmpMemory(file.data(), file.size(), "a.bmp", ignored, kDefaultMaxPixels,
                    BmpAlpha::Ignore);
    EXPECT_EQ(ignored.Differences(bmp), "") << "Ignore reads as the window does";
}

INSTANTIATE_TEST_SUITE_P(Layouts, AlphaTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<AlphaCase>& i) {
                             return i.param.name;
                         });

// Whether alpha is in use is decided over the whole file before a row is
// delivered: one non-zero alpha in the last band (read from the file, on
// several threads) turns the transparent pixels of the first band white.
TEST(BmpAlpha, NonZeroAlphaInLastBandCountsForEveryRow) {
    constexpr int32_t kRows = 70000; // more than one band of 4-byte rows
    BmpLayout s = Layout32(124, 0, {kR8, kG8, kB8, kA8}, {});
    s.width = 1;
    s.height = -kRows; // top-down: the last file row is the picture's bottom row
    s.pixels.assign(size_t{4} * kRows, 0);
    s.pixels[s.pixels.size() - 1] = 0xFF; // the bottom pixel: opaque black
    bmptest::TempDir dir;
    bmptest::WriteAll(dir / "tall.bmp", bmptest::BuildBmp(s));
    const JobRunner jobs = OwnThreads(4);
    CollectSink sink;
    DecodeBmpFile(dir / "tall.bmp", sink, kDefaultMaxPixels, &jobs);
    ASSERT_EQ(sink.Problems(), "");
    const uint8_t* top = sink.Row(0);
    const uint8_t* bottom = sink.Row(kRows - 1);
    EXPECT_EQ(top[0] + top[1] + top[2], 3 * 255) << "transparent over white";
    EXPECT_EQ(bottom[0] + bottom[1] + bottom[2], 0) << "opaque black";
}

} // namespace
