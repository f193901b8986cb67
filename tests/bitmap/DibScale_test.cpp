// The bitmap layer's any-layout draw over the stretch-blit's geometry: every
// kind of source (palettes, run-length streams, bit fields, 24 bits) scaled,
// clipped and placed as the stand-in's own stretch places 24-bit sources.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../platform/StretchGeometry.h"
#include "DibTestSupport.h"
#include "bitmap/BmpDraw.h"
#include "platform/Gdi.h"

namespace {

using bmp::DibStatus;
using stretchgeometry::Bgr24;
using stretchgeometry::FileRow;
using stretchgeometry::Geometry;
using stretchgeometry::kGeometries;
using stretchgeometry::kH;
using stretchgeometry::kW;
using stretchgeometry::Pattern;
using stretchgeometry::Picture;
using testsupport::Bytes;
using testsupport::ExactSource;
using testsupport::InfoHeader;
using testsupport::SurfaceIs;
using testsupport::TestSurface;

Picture Pal8() {
    Picture p{"pal8_bottom_up", InfoHeader(40, kW, kH, 8, bmp::BI_RGB, kW * kH), {}, true, Pattern};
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
              InfoHeader(40, kW, -kH, 4, bmp::BI_RGB, 16),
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
    Picture p{"pal1_bottom_up", InfoHeader(40, kW, kH, 1, bmp::BI_RGB, 2), {}, true, colour};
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
    p.info.set32(16, bmp::BI_RLE8); // biCompression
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
              InfoHeader(40, kW, kH, 4, bmp::BI_RLE4, 16),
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
              InfoHeader(40, kW, -kH, 32, bmp::BI_BITFIELDS),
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

class DrawGeometry : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(DrawGeometry, ShowsNearestSourcePixel) {
    const Picture& p = GetParam().picture;
    const Geometry& g = GetParam().g;
    TestSurface s(g.surfaceW, g.surfaceH);
    const ExactSource src(p.info, p.bits);
    ASSERT_EQ(bmp::DrawDib(s.dc(), g.xDest, g.yDest, g.wDest, g.hDest, g.xSrc, g.ySrc, g.wSrc,
                           g.hSrc, src.get()),
              DibStatus::Ok);
    EXPECT_TRUE(stretchgeometry::ShowsNearestSourcePixel(s, p, g));
}

INSTANTIATE_TEST_SUITE_P(Sources, DrawGeometry, ::testing::ValuesIn(ScaleCases()),
                         [](const ::testing::TestParamInfo<ScaleCase>& i) {
                             return i.param.picture.name + "_" + i.param.g.name;
                         });

// Skipped RLE pixels come out black also where the target held a picture before,
// and a corrupt stream drawn scaled keeps what it decoded.
TEST(DrawDib, ScaledRleClearsSkippedPixelsAndKeepsDecodedOnes) {
    Bytes info = InfoHeader(40, 4, 2, 8, bmp::BI_RLE8, 2);
    info.quad(0xFF0000).quad(0x00FF00);
    const Bytes stream{0x04, 0x01,             // bottom row: 4 x green
                       0x00, 0x00,             // end of line
                       0x00, 0x02, 0x02, 0x00, // delta: 2 to the right
                       0x01, 0x00,             // red at (2, top)
                       0x05, 0x00};            // 5 more pixels: past the right edge
    const ExactSource src(info, stream);
    TestSurface s(9, 5);
    ASSERT_EQ(bmp::DrawDib(s.dc(), 0, 0, 8, 4, 0, 0, 4, 2, src.get()),
              DibStatus::Corrupt);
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
