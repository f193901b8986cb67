/*
 * Checks reversing a buffer's rows in place and saving a buffer as a BMP file that loads back
 * upright. Each test paints a picture whose colours depend on position, keeps a copy or paints the
 * expected result, and compares after the call. Saving must leave the buffer unchanged whether the
 * write succeeds or fails.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "Pictures.h"
#include "ThrownKind.h"
#include "bitmap/UprightSave.h"

namespace {

// Blue carries the row and green the column, so a misplaced pixel shows where it came from.
Bgr RowColour(int x, int y) {
    return {static_cast<uint8_t>(y), static_cast<uint8_t>(x), static_cast<uint8_t>(x * 7 + y)};
}

class FlipRowsTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(FlipRowsTest, ReversesRowsAndKeepsFiller) {
    const int32_t height = GetParam();
    TFastBMP bmp;
    Paint(bmp, 5, height, RowColour, 0xEE); // width 5: 1 filler byte a row
    TFastBMP original;
    original.CopyFrom(bmp);

    FlipRows(bmp);
    TFastBMP expected;
    Paint(
        expected, 5, height, [&](int x, int y) { return RowColour(x, height - 1 - y); }, 0xEE);
    EXPECT_TRUE(SameBlock(expected, bmp));

    // A second flip must undo the first.
    FlipRows(bmp);
    EXPECT_TRUE(SameBlock(original, bmp));
}

// Covers a single row, even heights, and an odd height whose middle row stays in place.
INSTANTIATE_TEST_SUITE_P(Heights, FlipRowsTest, ::testing::Values(1, 2, 4, 5));

TEST(FlipRows, EmptyBuffersStayEmpty) {
    TFastBMP bmp;
    FlipRows(bmp);
    // A buffer can have a height of 3 and still own no pixels, so the height alone does not mean
    // there are rows to swap.
    bmp.SetDimensions(0, 3);
    FlipRows(bmp);
    EXPECT_EQ(bmp.Height, 3);
}

class SaveUprightTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's
        // directories.
        dir_ = std::filesystem::temp_directory_path() /
               ("quimbrel-upright-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(SaveUprightTest, FileReadsBackAsTheBuffer) {
    TFastBMP bmp; // 47 x 33: one filler byte a row
    Paint(bmp, 47, 33, [](int x, int y) {
        return Bgr{static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 7),
                   static_cast<uint8_t>(x ^ y)};
    });
    TFastBMP before;
    before.CopyFrom(bmp);
    const std::string file = (dir_ / "painted.bmp").string();

    SaveUpright(bmp, file);
    EXPECT_TRUE(SameBlock(before, bmp)) << "the buffer changed";

    // The file holds the rows bottom-up under a positive height, so it reads
    // back upright: the same picture pixel for pixel.
    TFastBMP loaded;
    loaded.LoadBmpFile(file);
    // Stops on a wrong size before the loops read pixels by position.
    ASSERT_EQ(loaded.Width, 47);
    ASSERT_EQ(loaded.Height, 33);
    for (int y = 0; y < 33; ++y) {
        for (int x = 0; x < 47; ++x) {
            const Bgr want = GetPixel(before, x, y);
            const Bgr got = GetPixel(loaded, x, y);
            ASSERT_TRUE(want.b == got.b && want.g == got.g && want.r == got.r)
                << "pixel (" << x << ", " << y << ")";
        }
    }
}

TEST_F(SaveUprightTest, FailedWriteLeavesTheBufferAsItWas) {
    TFastBMP bmp;
    Paint(bmp, 5, 4, RowColour, 0x3C);
    TFastBMP before;
    before.CopyFrom(bmp);
    // The subdirectory is never created, so the file cannot be opened. The rows differ from one
    // another, so a buffer left reversed by the failed save would be noticed.
    const std::string file = (dir_ / "missing" / "painted.bmp").string();
    EXPECT_EQ(ThrownKind([&] { SaveUpright(bmp, file); }), ErrorKind::File);
    EXPECT_TRUE(SameBlock(before, bmp));
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
