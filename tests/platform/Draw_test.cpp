// Drawing a pixel buffer onto memory surfaces: whole, in part, scaled, tiled.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "TestSupport.h"
#include "bitmap/FastBMP.h"
#include "platform/Gdi.h"

namespace {

using testsupport::SurfaceIs;
using testsupport::TestSurface;

constexpr uint32_t kSentinel = TestSurface::kSentinel;

// The low byte is the same for all pixels, and the other two carry column and row: (1, 2) gives
// 0x21020B.
uint32_t Pattern(int64_t x, int64_t y) {
    return 0x200000u + static_cast<uint32_t>(x) * 0x010000u + static_cast<uint32_t>(y) * 0x000100u +
           0x0Bu;
}

// A w x h buffer whose pixel (x, y) is Pattern(x, y).
void Fill(TFastBMP& bmp, int32_t w, int32_t h) {
    // The dimensions come first because the loop writes through `Rows`, which must already
    // describe w x h pixels.
    bmp.SetDimensions(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t c = Pattern(x, y);
            // Three bytes per pixel, lowest byte of the colour first: 0x21020B is stored as 0B 02
            // 21.
            uint8_t* p = bmp.Rows[y] + 3 * x;
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c >> 16);
        }
    }
}

bool Inside(int32_t px, int32_t py, int32_t x, int32_t y, int32_t w, int32_t h) {
    // The right and bottom edges are exclusive: x = 2 with w = 3 covers columns 2 to 4.
    return px >= x && py >= y && px < x + w && py < y + h;
}

TEST(DrawAt, LargerBufferShowsItsTopLeftOnly) {
    TFastBMP bmp;
    Fill(bmp, 7, 5);
    TestSurface s(4, 3);
    bmp.DrawAt(s.dc(), 0, 0);
    EXPECT_TRUE(SurfaceIs(s, [](int32_t x, int32_t y) { return Pattern(x, y); }));
}

TEST(DrawAt, PlacesTopLeftPixelAtThePointAndClips) {
    TFastBMP bmp;
    Fill(bmp, 3, 2);
    // One point where the buffer fits whole, one that cuts it at the left and top, and one that
    // cuts it at the right and bottom. At (-1, -1) only columns 1 to 2 of buffer row 1 remain
    // visible, so surface pixel (0, 0) shows Pattern(1, 1).
    for (const auto& [px0, py0] : {std::pair{2, 1}, std::pair{-1, -1}, std::pair{4, 3}}) {
        // Plain copies: clang 14 cannot capture a structured binding in a lambda.
        const int32_t x = px0;
        const int32_t y = py0;
        TestSurface s(6, 4);
        bmp.DrawAt(s.dc(), x, y);
        EXPECT_TRUE(SurfaceIs(s,
                              [&](int32_t px, int32_t py) {
                                  return Inside(px, py, x, y, 3, 2) ? Pattern(px - x, py - y)
                                                                    : kSentinel;
                              }))
            << "drawn at (" << x << ", " << y << ")";
    }
}

TEST(DrawPart, CopiesTheBlockAtTheSourcePointCountedFromTheTop) {
    TFastBMP bmp;
    Fill(bmp, 6, 4);
    TestSurface s(5, 5);
    // An unscaled draw must leave the surface's stretch mode as it found it, unlike the scaled
    // draws below, which are expected to leave COLORONCOLOR set.
    const int32_t before = gdi::GetStretchBltMode(s.dc());
    // Target point (1, 2), size 2 x 2, then source point (3, 1), so surface pixel (1, 2) shows
    // Pattern(3, 1).
    bmp.DrawPart(s.dc(), 1, 2, 2, 2, 3, 1);
    EXPECT_TRUE(SurfaceIs(s, [](int32_t px, int32_t py) {
        return Inside(px, py, 1, 2, 2, 2) ? Pattern(px - 1 + 3, py - 2 + 1) : kSentinel;
    }));
    EXPECT_EQ(gdi::GetStretchBltMode(s.dc()), before);
}

TEST(DrawScaled, HalfSizeDropsRowsAndColumnsWithoutBlending) {
    TFastBMP bmp;
    Fill(bmp, 6, 4);
    TestSurface s(4, 3);
    bmp.DrawScaled(s.dc(), 0, 0, 3, 2);
    EXPECT_EQ(gdi::GetStretchBltMode(s.dc()), gdi::COLORONCOLOR);
    EXPECT_TRUE(SurfaceIs(s, [](int32_t px, int32_t py) {
        // Each target pixel is exactly one source pixel, the top left of its 2 x 2 group: (1, 1)
        // shows Pattern(2, 2). A blended colour would fail the comparison.
        return Inside(px, py, 0, 0, 3, 2) ? Pattern(2 * px, 2 * py) : kSentinel;
    }));
}

TEST(DrawScaled, DoubleSizeRepeatsRowsAndColumns) {
    TFastBMP bmp;
    Fill(bmp, 2, 3);
    TestSurface s(5, 7);
    bmp.DrawScaled(s.dc(), 1, 0, 4, 6);
    EXPECT_TRUE(SurfaceIs(s, [](int32_t px, int32_t py) {
        // Integer division gives each source pixel two columns and two rows: columns 1 and 2 show
        // source column 0, columns 3 and 4 show column 1.
        return Inside(px, py, 1, 0, 4, 6) ? Pattern((px - 1) / 2, py / 2) : kSentinel;
    }));
}

TEST(DrawPartScaled, ScalesTheSourceBlockIntoTheRectangle) {
    TFastBMP bmp;
    Fill(bmp, 6, 6);
    TestSurface s(3, 3);
    bmp.DrawPartScaled(s.dc(), 0, 1, 2, 2, 2, 3, 4, 2); // 4 x 2 block: halved across only
    EXPECT_EQ(gdi::GetStretchBltMode(s.dc()), gdi::COLORONCOLOR);
    EXPECT_TRUE(SurfaceIs(s, [](int32_t px, int32_t py) {
        // Columns step by two and rows by one, both from the source point (2, 3): surface pixel
        // (1, 2) shows Pattern(4, 4).
        return Inside(px, py, 0, 1, 2, 2) ? Pattern(2 + 2 * px, 3 + py - 1) : kSentinel;
    }));
}

TEST(DrawTiled, FillsTheRectangleWithCopiesCutAtItsEdges) {
    TFastBMP bmp;
    Fill(bmp, 10, 10);
    TestSurface s(40, 16);
    bmp.DrawTiled(s.dc(), 3, 2, 35, 12);
    // Copies start at x = 0, 10, 20, 30 and y = 0, 10 inside the rectangle.
    EXPECT_TRUE(SurfaceIs(s, [](int32_t px, int32_t py) {
        // 35 columns hold three whole copies and five columns of a fourth; 12 rows hold one copy
        // and two rows of the next. The last pixel, (37, 13), shows Pattern(34 % 10, 11 % 10),
        // which is Pattern(4, 1).
        return Inside(px, py, 3, 2, 35, 12) ? Pattern((px - 3) % 10, (py - 2) % 10) : kSentinel;
    }));
}

TEST(DrawTiled, OddSizesAndClippedTarget) {
    TFastBMP bmp;
    Fill(bmp, 3, 2);
    TestSurface s(8, 6);
    bmp.DrawTiled(s.dc(), -1, 1, 11, 7); // cut by the surface's left, right and bottom edges
    EXPECT_TRUE(SurfaceIs(s, [](int32_t px, int32_t py) {
        // The tiling counts from the rectangle's own corner, even when that lies off the surface:
        // pixel (0, 1) shows Pattern(1, 0), not Pattern(0, 0).
        return Inside(px, py, -1, 1, 11, 7) ? Pattern((px + 1) % 3, (py - 1) % 2) : kSentinel;
    }));
}

TEST(DrawTiled, RectangleSmallerThanBufferShowsItsTopLeftOnce) {
    TFastBMP bmp;
    Fill(bmp, 10, 10);
    TestSurface s(6, 5);
    bmp.DrawTiled(s.dc(), 1, 1, 4, 3);
    EXPECT_TRUE(SurfaceIs(s, [](int32_t px, int32_t py) {
        return Inside(px, py, 1, 1, 4, 3) ? Pattern(px - 1, py - 1) : kSentinel;
    }));
}

// A buffer that was never given dimensions has no pixels to read, so every way of drawing must
// return with the surface untouched, including those that name a source block.
TEST(Draw, EmptyBufferDrawsNothing) {
    TFastBMP bmp;
    TestSurface s(4, 4);
    bmp.DrawAt(s.dc(), 0, 0);
    bmp.DrawScaled(s.dc(), 0, 0, 4, 4);
    bmp.DrawPart(s.dc(), 0, 0, 4, 4, 0, 0);
    bmp.DrawPartScaled(s.dc(), 0, 0, 4, 4, 0, 0, 2, 2);
    bmp.DrawTiled(s.dc(), 0, 0, 4, 4);
    EXPECT_TRUE(SurfaceIs(s, [](int32_t, int32_t) { return kSentinel; }));
}

} // namespace
