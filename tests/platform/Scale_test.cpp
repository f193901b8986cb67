// The stand-in's 24-bit stretch-blit: nearest-pixel scaling that drops or
// repeats rows and columns, source rectangles counted as the platform counts
// them, clipping to the target and to the source picture, and what it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "StretchGeometry.h"
#include "TestSupport.h"
#include "platform/Gdi.h"
#include "platform/GdiStretch.h"

namespace {

using gdi::StretchStatus;
using stretchgeometry::Geometry;
using stretchgeometry::kGeometries;
using stretchgeometry::kH;
using stretchgeometry::kW;
using stretchgeometry::Pattern;
using stretchgeometry::Picture;
using testsupport::Bytes;
using testsupport::InfoHeader;
using testsupport::SurfaceIs;
using testsupport::TestSurface;

// A 24-bit fixture as the stretch takes it: its 40-byte header as a
// BITMAPINFO and its rows in an exact-size heap block, so that the address
// sanitizer flags a read past them.
class Source24 {
public:
    Source24(const Bytes& info, const Bytes& bits)
        : bits_(std::make_unique<uint8_t[]>(bits.size())) {
        std::memcpy(&info_.bmiHeader, info.data().data(), sizeof info_.bmiHeader);
        std::memcpy(bits_.get(), bits.data().data(), bits.size());
    }
    const gdi::BITMAPINFO* info() const { return &info_; }
    const uint8_t* bits() const { return bits_.get(); }

private:
    gdi::BITMAPINFO info_{};
    std::unique_ptr<uint8_t[]> bits_;
};

StretchStatus Draw(const TestSurface& s, const Geometry& g, const Source24& src) {
    return gdi::StretchDIBits(s.dc(), g.xDest, g.yDest, g.wDest, g.hDest, g.xSrc, g.ySrc, g.wSrc,
                              g.hSrc, src.bits(), src.info(), gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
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
    for (const bool bottomUp : {false, true}) {
        for (const Geometry& g : kGeometries) {
            cases.push_back({stretchgeometry::Bgr24(bottomUp), g});
        }
    }
    return cases;
}

class StretchGeometry : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(StretchGeometry, ShowsNearestSourcePixel) {
    const Picture& p = GetParam().picture;
    const Geometry& g = GetParam().g;
    TestSurface s(g.surfaceW, g.surfaceH);
    const Source24 src(p.info, p.bits);
    ASSERT_EQ(Draw(s, g, src), StretchStatus::Ok);
    EXPECT_TRUE(stretchgeometry::ShowsNearestSourcePixel(s, p, g));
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
    const Source24 src(info, bits);
    TestSurface s(2, 2);
    gdi::SetStretchBltMode(s.dc(), gdi::COLORONCOLOR);
    ASSERT_EQ(Draw(s, {"half", 2, 2, 0, 0, 2, 2, 0, 0, 4, 4}, src), StretchStatus::Ok);
    EXPECT_EQ(s.At(0, 0), k);
    EXPECT_EQ(s.At(1, 0), w);
    EXPECT_EQ(s.At(0, 1), w);
    EXPECT_EQ(s.At(1, 1), k);
}

// A bottom-up source counts ySrc from its bottom row: (0, 0, w, 1) is the bottom
// row; the same rectangle of a top-down source is its top row.
TEST(StretchDIBits, SourceRowsCountFromBottomForBottomUpPictures) {
    for (const bool bottomUp : {true, false}) {
        const Picture p = stretchgeometry::Bgr24(bottomUp);
        const Source24 src(p.info, p.bits);
        TestSurface s(kW, 1);
        ASSERT_EQ(Draw(s, {"bottom_row", kW, 1, 0, 0, kW, 1, 0, 0, kW, 1}, src),
                  StretchStatus::Ok);
        const int32_t shown = bottomUp ? kH - 1 : 0;
        EXPECT_TRUE(SurfaceIs(s, [&](int32_t x, int32_t) { return Pattern(x, shown); })) << p.name;
    }
}

// Only its own sections' layout is drawn: any other header, usage or operation
// is refused before a pixel changes, and so is a missing target.
TEST(StretchDIBits, RefusesMissingTargetOtherLayoutsAndOtherOperations) {
    const Bytes bits{1, 2, 3, 0, 4, 5, 6, 0};
    const Geometry one{"one", 1, 1, 0, 0, 1, 1, 0, 0, 1, 1};
    const Source24 src(InfoHeader(40, 1, 1, 24), bits);
    EXPECT_EQ(gdi::StretchDIBits(nullptr, 0, 0, 1, 1, 0, 0, 1, 1, src.bits(), src.info(),
                                 gdi::DIB_RGB_COLORS, gdi::SRCCOPY),
              StretchStatus::BadTarget);
    TestSurface s(1, 1);
    EXPECT_EQ(gdi::StretchDIBits(s.dc(), 0, 0, 1, 1, 0, 0, 1, 1, src.bits(), src.info(),
                                 gdi::DIB_RGB_COLORS, 0x00EE0086 /* a combining operation */),
              StretchStatus::Unsupported);
    EXPECT_EQ(gdi::StretchDIBits(s.dc(), 0, 0, 1, 1, 0, 0, 1, 1, src.bits(), src.info(),
                                 1 /* palette indices */, gdi::SRCCOPY),
              StretchStatus::Unsupported);
    struct Other {
        const char* name;
        Bytes info;
    };
    const Other others[] = {
        {"8_bits", InfoHeader(40, 1, 1, 8)},
        {"32_bits", InfoHeader(40, 1, 1, 32)},
        {"rle8", InfoHeader(40, 1, 1, 8, 1)},
        {"bitfields", InfoHeader(40, 1, 1, 24, 3)},
        {"header_108", InfoHeader(108, 1, 1, 24)},
        {"planes_2", InfoHeader(40, 1, 1, 24).set16(12, 2)},
        {"width_0", InfoHeader(40, 0, 1, 24)},
        {"height_0", InfoHeader(40, 1, 0, 24)},
    };
    for (const Other& o : others) {
        EXPECT_EQ(Draw(s, one, Source24(o.info, bits)), StretchStatus::Unsupported) << o.name;
    }
    EXPECT_EQ(s.At(0, 0), TestSurface::kSentinel);
}

} // namespace
