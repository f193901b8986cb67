// The stretch-blit's geometry: nearest-pixel scaling that drops or repeats rows
// and columns, source rectangles counted as the platform counts them, and
// clipping to the target and to the source picture, for every kind of source.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Gdi.h"
#include "platform/GdiStretch.h"

namespace {

using gdi::StretchStatus;
using testsupport::Bytes;
using testsupport::ExactSource;
using testsupport::InfoHeader;
using testsupport::SurfaceIs;
using testsupport::TestSurface;

constexpr int32_t kW = 5; // picture size for the geometry cases
constexpr int32_t kH = 4;

uint32_t Pattern(int64_t x, int64_t y) {
    return 0x300000u + static_cast<uint32_t>(x) * 0x100000u + static_cast<uint32_t>(y) * 0x001000u +
           0x07u;
}

// A kW x kH source whose pixel (x, y), y from the top, shows colour(x, y).
struct Picture {
    std::string name;
    Bytes info;
    Bytes bits;
    bool bottomUp;
    std::function<uint32_t(int64_t, int64_t)> colour;
};

int32_t FileRow(bool bottomUp, int32_t y) {
    return bottomUp ? kH - 1 - y : y;
}

Picture Bgr24(bool bottomUp) {
    Picture p{bottomUp ? "bgr24_bottom_up" : "bgr24_top_down",
              InfoHeader(40, kW, bottomUp ? kH : -kH, 24),
              {},
              bottomUp,
              Pattern};
    for (int32_t r = 0; r < kH; ++r) {
        const int32_t y = FileRow(bottomUp, r);
        for (int32_t x = 0; x < kW; ++x) {
            const uint32_t c = Pattern(x, y);
            p.bits.triple(c);
        }
        p.bits.zeros(1); // 15 bytes padded to 16
    }
    return p;
}

// 8 bits per pixel, one palette entry per pixel.
Picture Pal8() {
    Picture p{"pal8_bottom_up", InfoHeader(40, kW, kH, 8, gdi::BI_RGB, kW * kH), {}, true, Pattern};
    for (int32_t k = 0; k < kW * kH; ++k) {
        p.info.quad(Pattern(k % kW, k / kW));
    }
    for (int32_t r = 0; r < kH; ++r) {
        const int32_t y = FileRow(true, r);
        for (int32_t x = 0; x < kW; ++x) {
            p.bits.u8(static_cast<uint8_t>(y * kW + x));
        }
        p.bits.zeros(3);
    }
    return p;
}

// 4 bits per pixel: index (x + 3y) mod 16.
Picture Pal4() {
    auto index = [](int64_t x, int64_t y) { return static_cast<uint32_t>((x + 3 * y) % 16); };
    Picture p{"pal4_top_down",
              InfoHeader(40, kW, -kH, 4, gdi::BI_RGB, 16),
              {},
              false,
              [index](int64_t x, int64_t y) { return Pattern(index(x, y) % 5, index(x, y) / 5); }};
    for (uint32_t k = 0; k < 16; ++k) {
        p.info.quad(Pattern(k % 5, k / 5));
    }
    for (int32_t y = 0; y < kH; ++y) {
        uint8_t row[4] = {};
        for (int32_t x = 0; x < kW; ++x) {
            row[x / 2] = static_cast<uint8_t>(row[x / 2] | (index(x, y) << (x % 2 == 0 ? 4 : 0)));
        }
        p.bits.bytes({row[0], row[1], row[2], row[3]});
    }
    return p;
}

// 1 bit per pixel, a checkerboard of two colours.
Picture Pal1() {
    auto colour = [](int64_t x, int64_t y) { return (x + y) % 2 == 0 ? 0x0000C0u : 0xF0F000u; };
    Picture p{"pal1_bottom_up", InfoHeader(40, kW, kH, 1, gdi::BI_RGB, 2), {}, true, colour};
    p.info.quad(0x0000C0).quad(0xF0F000);
    for (int32_t r = 0; r < kH; ++r) {
        const int32_t y = FileRow(true, r);
        uint8_t b = 0;
        for (int32_t x = 0; x < kW; ++x) {
            b = static_cast<uint8_t>(b | (((x + y) % 2) << (7 - x)));
        }
        p.bits.bytes({b, 0, 0, 0});
    }
    return p;
}

// RLE8: each row one absolute run of its palette indices, then end of line.
Picture Rle8() {
    Picture p = Pal8();
    p.name = "rle8";
    p.info.set32(16, gdi::BI_RLE8); // biCompression
    p.bits = Bytes{};
    for (int32_t r = 0; r < kH; ++r) {
        p.bits.u8(0).u8(kW); // absolute run of kW
        for (int32_t x = 0; x < kW; ++x) {
            p.bits.u8(static_cast<uint8_t>(r * kW + x)); // file row r is picture row kH-1-r
        }
        p.bits.u8(0);       // padding to an even length
        p.bits.u8(0).u8(0); // end of line
    }
    p.bits.u8(0).u8(1); // end of bitmap
    // Pal8 put index y*kW + x at picture row y; here file row r holds r*kW + x.
    p.colour = [](int64_t x, int64_t y) {
        const int64_t k = (kH - 1 - y) * kW + x;
        return Pattern(k % kW, k / kW);
    };
    return p;
}

// RLE4: each row as encoded runs of two pixels.
Picture Rle4() {
    auto index = [](int64_t x, int64_t y) { return static_cast<uint32_t>((2 * x + y) % 16); };
    Picture p{"rle4",
              InfoHeader(40, kW, kH, 4, gdi::BI_RLE4, 16),
              {},
              true,
              [index](int64_t x, int64_t y) { return Pattern(index(x, y) % 5, index(x, y) / 5); }};
    for (uint32_t k = 0; k < 16; ++k) {
        p.info.quad(Pattern(k % 5, k / 5));
    }
    for (int32_t r = 0; r < kH; ++r) {
        const int32_t y = FileRow(true, r);
        for (int32_t x = 0; x < kW; x += 2) {
            const int32_t n = x + 1 < kW ? 2 : 1;
            const uint32_t hi = index(x, y);
            const uint32_t lo = n == 2 ? index(x + 1, y) : 0;
            p.bits.u8(static_cast<uint8_t>(n)).u8(static_cast<uint8_t>((hi << 4) | lo));
        }
        p.bits.u8(0).u8(0);
    }
    p.bits.u8(0).u8(1);
    return p;
}

// 16 bits, 5-5-5: channel values chosen to widen exactly (v * 255 / 31 for v = 0, 31)
// or to known values.
Picture Rgb16() {
    auto widen = [](uint32_t v) { return (v * 510 + 31) / 62; };
    auto value = [](int64_t x, int64_t y) {
        return static_cast<uint32_t>(((x * 6 + 1) << 10) | ((y * 9 + 2) << 5) | 31);
    };
    Picture p{"rgb16_bottom_up", InfoHeader(40, kW, kH, 16), {}, true, [=](int64_t x, int64_t y) {
                  const uint32_t v = value(x, y);
                  return (widen(v >> 10) << 16) | (widen((v >> 5) & 31) << 8) | widen(v & 31);
              }};
    for (int32_t r = 0; r < kH; ++r) {
        for (int32_t x = 0; x < kW; ++x) {
            p.bits.u16(static_cast<uint16_t>(value(x, FileRow(true, r))));
        }
        p.bits.zeros(2);
    }
    return p;
}

// 32 bits with red in the low byte and blue in the third.
Picture Masked32() {
    Picture p{"rgb32_bitfields_top_down",
              InfoHeader(40, kW, -kH, 32, gdi::BI_BITFIELDS),
              {},
              false,
              Pattern};
    p.info.u32(0x000000FF).u32(0x0000FF00).u32(0x00FF0000); // red, green, blue masks
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            const uint32_t c = Pattern(x, y);
            p.bits.u8(static_cast<uint8_t>(c >> 16)).u8(static_cast<uint8_t>(c >> 8));
            p.bits.u8(static_cast<uint8_t>(c)).u8(0xFF);
        }
    }
    return p;
}

std::vector<Picture> Pictures() {
    return {Bgr24(false), Bgr24(true), Pal8(), Pal4(), Pal1(), Rle8(), Rle4(), Rgb16(), Masked32()};
}

struct Geometry {
    const char* name;
    int32_t surfaceW, surfaceH;
    int32_t xDest, yDest, wDest, hDest;
    int32_t xSrc, ySrc, wSrc, hSrc;
};

const Geometry kGeometries[] = {
    {"whole", 6, 5, 0, 0, kW, kH, 0, 0, kW, kH},
    {"offset", 7, 6, 2, 1, kW, kH, 0, 0, kW, kH},
    {"clipped_left_top", 6, 5, -2, -1, kW, kH, 0, 0, kW, kH},
    {"clipped_right_bottom", 6, 5, 3, 2, kW, kH, 0, 0, kW, kH},
    {"part", 6, 5, 1, 1, 3, 2, 1, 1, 3, 2},
    {"part_odd_column", 6, 5, 0, 0, 3, 3, 3, 0, 3, 3},
    {"source_partly_outside", 6, 5, 0, 0, kW, kH, -2, -1, kW, kH},
    {"source_past_far_edges", 6, 5, 0, 0, kW, kH, 3, 2, kW, kH},
    {"half", 6, 5, 0, 0, 3, 2, 0, 0, kW, kH},
    {"shrink_uneven", 6, 5, 1, 0, 3, 3, 0, 0, kW, kH},
    {"stretch_double", 12, 9, 0, 0, 2 * kW, 2 * kH, 0, 0, kW, kH},
    {"stretch_clipped", 6, 5, -1, -1, 9, 7, 0, 0, kW, kH},
    {"stretch_part", 6, 5, 0, 0, 6, 5, 1, 1, 2, 2},
    {"shrink_source_outside", 6, 5, 0, 0, 3, 2, 2, 1, 6, 6},
    {"dest_far_left", 6, 5, -2000000000, 0, 2000000004, kH, 0, 0, kW, kH},
    {"source_huge", 6, 5, 0, 0, 3, 3, 0, 0, INT32_MAX, INT32_MAX},
    {"source_far_negative", 6, 5, 0, 0, kW, kH, INT32_MIN, INT32_MIN, kW, kH},
    {"empty_dest", 6, 5, 1, 1, 0, 3, 0, 0, kW, kH},
    {"mirrored_not_drawn", 6, 5, 4, 0, -kW, kH, 0, 0, kW, kH},
};

struct ScaleCase {
    Picture picture;
    Geometry g;
};

void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << c.picture.name << "/" << c.g.name;
}

std::vector<ScaleCase> ScaleCases() {
    std::vector<ScaleCase> cases;
    for (const Picture& p : Pictures()) {
        for (const Geometry& g : kGeometries) {
            cases.push_back({p, g});
        }
    }
    return cases;
}

class StretchGeometry : public ::testing::TestWithParam<ScaleCase> {};

// Destination pixel (xDest + i, yDest + j) shows source pixel
// (xSrc + floor(i * wSrc / wDest), top + floor(j * hSrc / hDest)), where top is ySrc
// for a top-down source and the rectangle's upper edge kH - ySrc - hSrc for a
// bottom-up one; pixels taking a source pixel outside the picture stay as they were.
TEST_P(StretchGeometry, ShowsNearestSourcePixel) {
    const Picture& p = GetParam().picture;
    const Geometry& g = GetParam().g;
    TestSurface s(g.surfaceW, g.surfaceH);
    const ExactSource src(p.info, p.bits);
    ASSERT_EQ(gdi::StretchDIBits(s.dc(), g.xDest, g.yDest, g.wDest, g.hDest, g.xSrc, g.ySrc, g.wSrc,
                                 g.hSrc, src.get(), gdi::DIB_RGB_COLORS, gdi::SRCCOPY),
              StretchStatus::Ok);
    const int64_t top = p.bottomUp ? int64_t{kH} - g.ySrc - g.hSrc : g.ySrc;
    EXPECT_TRUE(SurfaceIs(s, [&](int32_t px, int32_t py) {
        const int64_t i = int64_t{px} - g.xDest;
        const int64_t j = int64_t{py} - g.yDest;
        if (g.wDest <= 0 || g.hDest <= 0 || i < 0 || j < 0 || i >= g.wDest || j >= g.hDest) {
            return TestSurface::kSentinel;
        }
        const int64_t sx = g.xSrc + i * g.wSrc / g.wDest;
        const int64_t sy = top + j * g.hSrc / g.hDest;
        if (sx < 0 || sy < 0 || sx >= kW || sy >= kH) {
            return TestSurface::kSentinel;
        }
        return p.colour(sx, sy);
    }));
}

INSTANTIATE_TEST_SUITE_P(Sources, StretchGeometry, ::testing::ValuesIn(ScaleCases()),
                         [](const ::testing::TestParamInfo<ScaleCase>& i) {
                             return i.param.picture.name + "_" + i.param.g.name;
                         });

// The rule spelled out once by hand: halving a 4 x 4 picture keeps columns and
// rows 0 and 2 and blends nothing.
TEST(StretchDIBits, HalfSizeKeepsEveryOtherRowAndColumn) {
    const uint32_t k = 0x000000, w = 0xFFFFFF, r = 0xFF0000, b = 0x0000FF;
    // Top row first: columns and rows 1 and 3 carry colours that must vanish.
    const uint32_t picture[4][4] = {{k, r, w, r}, {r, r, r, r}, {w, r, k, r}, {b, b, b, b}};
    Bytes info = InfoHeader(40, 4, -4, 24);
    Bytes bits;
    for (const auto& row : picture) {
        for (uint32_t c : row) {
            bits.triple(c);
        }
    }
    const ExactSource src(info, bits);
    TestSurface s(2, 2);
    gdi::SetStretchBltMode(s.dc(), gdi::COLORONCOLOR);
    ASSERT_EQ(gdi::StretchDIBits(s.dc(), 0, 0, 2, 2, 0, 0, 4, 4, src.get(), gdi::DIB_RGB_COLORS,
                                 gdi::SRCCOPY),
              StretchStatus::Ok);
    EXPECT_EQ(s.At(0, 0), k);
    EXPECT_EQ(s.At(1, 0), w);
    EXPECT_EQ(s.At(0, 1), w);
    EXPECT_EQ(s.At(1, 1), k);
}

// A bottom-up source counts ySrc from its bottom row: (0, 0, w, 1) is the bottom
// row; the same rectangle of a top-down source is its top row.
TEST(StretchDIBits, SourceRowsCountFromBottomForBottomUpPictures) {
    for (const bool bottomUp : {true, false}) {
        const Picture p = Bgr24(bottomUp);
        const ExactSource src(p.info, p.bits);
        TestSurface s(kW, 1);
        ASSERT_EQ(gdi::StretchDIBits(s.dc(), 0, 0, kW, 1, 0, 0, kW, 1, src.get(),
                                     gdi::DIB_RGB_COLORS, gdi::SRCCOPY),
                  StretchStatus::Ok);
        const int32_t shown = bottomUp ? kH - 1 : 0;
        EXPECT_TRUE(SurfaceIs(s, [&](int32_t x, int32_t) { return Pattern(x, shown); })) << p.name;
    }
}

// Skipped RLE pixels come out black also where the target held a picture before,
// and a corrupt stream drawn scaled keeps what it decoded.
TEST(StretchDIBits, ScaledRleClearsSkippedPixelsAndKeepsDecodedOnes) {
    Bytes info = InfoHeader(40, 4, 2, 8, gdi::BI_RLE8, 2);
    info.quad(0xFF0000).quad(0x00FF00);
    const Bytes stream{0x04, 0x01,             // bottom row: 4 x green
                       0x00, 0x00,             // end of line
                       0x00, 0x02, 0x02, 0x00, // delta: 2 to the right
                       0x01, 0x00,             // red at (2, top)
                       0x05, 0x00};            // 5 more pixels: past the right edge
    const ExactSource src(info, stream);
    TestSurface s(9, 5);
    ASSERT_EQ(gdi::StretchDIBits(s.dc(), 0, 0, 8, 4, 0, 0, 4, 2, src.get(), gdi::DIB_RGB_COLORS,
                                 gdi::SRCCOPY),
              StretchStatus::Corrupt);
    EXPECT_TRUE(SurfaceIs(s, [](int32_t x, int32_t y) -> uint32_t {
        if (x >= 8 || y >= 4) {
            return TestSurface::kSentinel;
        }
        if (y >= 2) {
            return 0x00FF00;
        }
        return x / 2 == 2 ? 0xFF0000 : 0x000000;
    }));
}

} // namespace
