/*
 * Checks DrawMesh by building the expected picture pixel by pixel and comparing whole pictures,
 * with a separate count of line pixels guarding the expectation itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "Pictures.h"
#include "paint/Mesh.h"

namespace {

constexpr int32_t kMeshColor = 0x00345678;
// The mesh colour as a pixel: its lowest byte, 0x78, is red and comes last in Bgr.
constexpr Bgr kLine{0x34, 0x56, 0x78};
constexpr Bgr kGround{9, 8, 7};

struct MeshCase {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t N;
    // Worked out independently of the loop in the test, so a mistake in the loop's condition is
    // noticed.
    int linePixels;
};

void PrintTo(const MeshCase& c, std::ostream* os) {
    *os << c.name;
}

class MeshTest : public ::testing::TestWithParam<MeshCase> {};

TEST_P(MeshTest, LinesAtMultiplesOfN) {
    const MeshCase& m = GetParam();
    TFastBMP bmp;
    Paint(bmp, m.width, m.height, [](int, int) { return kGround; });
    TFastBMP expected;
    expected.CopyFrom(bmp);
    int onLine = 0;
    for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x) {
            // Testing N >= 1 first avoids a remainder by zero. Row 0 and column 0 are multiples of
            // N too, but y >= N and x >= N keep them free of lines.
            const bool line =
                m.N >= 1 && ((y >= m.N && y % m.N == 0) || (x >= m.N && x % m.N == 0));
            if (line) {
                SetPixel(expected, x, y, kLine);
                ++onLine;
            }
        }
    }
    ASSERT_EQ(onLine, m.linePixels);
    DrawMesh(bmp, m.N, kMeshColor);
    EXPECT_TRUE(SameBlock(expected, bmp));
}

// EvenSteps has lines at 2, 4, 6 and 8 both ways: 36 + 36 pixels less 16 crossings.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MeshTest,
    ::testing::Values(
        // y = 20 across (45), x = 20 and 40 down (2 x 30), less the two crossings.
        MeshCase{"Lines45x30", 45, 30, 20, 45 + 60 - 2},
        MeshCase{"NoLineOnTheFarEdge40x40", 40, 40, 20, 40 + 40 - 1},
        MeshCase{"TooLowForHorizontal", 45, 15, 20, 30},
        MeshCase{"EveryPixelButTopLeft", 7, 5, 1, 34},
        MeshCase{"EvenSteps", 9, 9, 2, 9 * 4 + 9 * 4 - 16},
        MeshCase{"LargerThanPicture", 9, 9, 2147483647, 0}, MeshCase{"Empty", 0, 0, 20, 0},
        MeshCase{"ZeroDrawsNothing", 9, 9, 0, 0}, MeshCase{"NegativeDrawsNothing", 9, 9, -3, 0}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
