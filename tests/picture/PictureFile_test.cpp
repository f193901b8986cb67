// The command line's readers: a bit plane read band by band from the file is
// the bit plane of the 24-bit picture the window loads, for every picture of
// the BMP suite and the samples, refusals included (same message, plane left
// as it was).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "picture/PictureFile.h"
#include "bitmap/BmpDecode.h"
#include "platform/Error.h"

namespace {

std::string Outcome(const std::function<void()>& read) {
    try {
        read();
    } catch (const QuimbrelError& e) {
        return e.what();
    }
    return "read";
}

::testing::AssertionResult SamePlane(const BitPlane& a, const BitPlane& b) {
    if (a.Width != b.Width || a.Height != b.Height) {
        return ::testing::AssertionFailure()
               << a.Width << " x " << a.Height << " against " << b.Width << " x " << b.Height;
    }
    for (int32_t y = 0; y < a.Height; ++y) {
        for (int32_t x = 0; x < a.Width; ++x) {
            if (a.IsWhite(x, y) != b.IsWhite(x, y)) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ")";
            }
        }
    }
    if (a.Bits != b.Bits) {
        return ::testing::AssertionFailure() << "padding bits differ";
    }
    return ::testing::AssertionSuccess();
}

TEST(PictureFile, BitPlaneOfEveryBmpIsThatOfTheWindowsPicture) {
    QStringList files;
    for (const char* dir : {"g", "q", "b"}) {
        const QDir d(QStringLiteral(QUIMBREL_BMPSUITE_DIR "/") + QString::fromLatin1(dir));
        for (const QString& name : d.entryList({"*.bmp"}, QDir::Files)) {
            // The suite's pictures with alpha (rgba*) are composited over white
            // here and read without alpha by the window (tests/bitmap/BmpAlpha_test).
            if (!name.startsWith(QStringLiteral("rgba"))) {
                files << d.filePath(name);
            }
        }
    }
    const QDir samples(QStringLiteral(QUIMBREL_SAMPLES_DIR));
    for (const QString& name : samples.entryList({"*.bmp"}, QDir::Files)) {
        files << samples.filePath(name);
    }
    ASSERT_GT(files.size(), 80) << "the BMP suite is missing";
    int read = 0;
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        TFastBMP picture;
        BitPlane plane;
        plane.Resize(3, 2); // what a failed read must leave
        const BitPlane before = plane;
        const std::string want = Outcome([&] { LoadPicture(file, picture, kDefaultMaxPixels); });
        const std::string got = Outcome([&] { LoadBitPlane(file, plane, kDefaultMaxPixels); });
        ASSERT_EQ(got, want);
        if (want == "read") {
            ++read;
            EXPECT_TRUE(SamePlane(plane, MakeBitPlane(picture)));
        } else {
            EXPECT_TRUE(SamePlane(plane, before));
        }
    }
    EXPECT_GT(read, 50);
}

// Pictures Qt reads arrive in bands of 64 rows; a picture of several bands
// with alpha: its colours as stored, alpha ignored.
// Transparent and part-transparent pixels are composited over white first.
TEST(PictureFile, QtPicturesInBandsAlphaOverWhite) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(131, 150, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int red = (x * 7 + y * 3) % 5 == 0 ? 255 : (x + y) % 255;
            image.setPixel(x, y, qRgba(red, x % 256, y % 256, (x * y) % 256));
        }
    }
    const QString file = dir.filePath("a.png");
    ASSERT_TRUE(image.save(file));
    BitPlane plane;
    LoadBitPlane(file, plane, kDefaultMaxPixels);
    ASSERT_EQ(plane.Width, 131);
    ASSERT_EQ(plane.Height, 150);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            const uint8_t red =
                OverWhite(static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qAlpha(c)));
            ASSERT_EQ(plane.IsWhite(x, y), red == 255)
                << "pixel (" << x << ", " << y << ")";
        }
    }
    TFastBMP picture;
    LoadPicture(file, picture, kDefaultMaxPixels);
    EXPECT_TRUE(SamePlane(plane, MakeBitPlane(picture)));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
