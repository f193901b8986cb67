// quimbrel-count's research options run as a process: the boundary set, the
// whole-box edge rule on the bounding-box grid against a count box by box,
// the automatic fit range, and the local map read back from its files.
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <tiffio.h>

#include "SampleBitmap.h"
#include "picture/PictureFile.h"
#include "QtFileName.h"
#include "RunCount.h"

namespace {

// Parses standard output alone, so messages on standard error never disturb it. A parse error is a
// non-fatal failure that prints the output; the caller then goes on with an empty object, whose
// lookups give 0, "" or an empty array.
QJsonObject Json(const Result& r) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    return doc.object();
}

QString Sample(const char* name) {
    return QStringLiteral(QUIMBREL_SAMPLES_DIR "/") + QString::fromLatin1(name);
}

// The least-squares slope of log(count) over log(1/size).
double Slope(const std::vector<double>& sizes, const std::vector<double>& counts) {
    // The closed form of the normal equations. Sizes 1 and 2 with counts 4 and 1 give x = 0,
    // -0.693 and y = 1.386, 0, so 0.961 / 0.480 = 2. It needs at least two different sizes, or the
    // denominator is 0, and counts above 0 for the logarithm.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const auto n = static_cast<double>(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        const double x = -std::log(sizes[i]);
        const double y = std::log(counts[i]);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// Black pixels in random blobs, kept off the top-left corner so that the
// bounding box's grid differs from the one at (0, 0).
SampleBitmap Blobs(int32_t w, int32_t h, uint32_t seed) {
    SampleBitmap b(w, h);
    // The standard fixes the sequence of mt19937, and the values are reduced with % rather than by
    // a distribution, so a seed gives the same picture with every standard library.
    std::mt19937 random(seed);
    // One blob for every 60 pixels: 180 x 130 gives 390 of them, 61 x 47 gives 47.
    for (int i = 0; i < w * h / 60; ++i) {
        // Blobs start at column 5 and row 3 or later, so columns 0 to 4 and rows 0 to 2 stay
        // white. This needs w above 5 and h above 3: at 5 or 3 the modulus would be 0.
        const int32_t x = 5 + static_cast<int32_t>(random() % static_cast<uint32_t>(w - 5));
        const int32_t y = 3 + static_cast<int32_t>(random() % static_cast<uint32_t>(h - 3));
        const int32_t s = 1 + static_cast<int32_t>(random() % 6);
        // Both loops stop at the picture's right and bottom edges, so a blob that starts near them
        // is cut rather than written outside.
        for (int32_t dy = 0; dy < s && y + dy < h; ++dy) {
            for (int32_t dx = 0; dx < s && x + dx < w; ++dx) {
                b.SetBlack(x + dx, y + dy);
            }
        }
    }
    return b;
}

// Doubles, so that they compare directly with the numbers read from JSON; box counts are whole and
// small enough to be exact.
struct WholeCount {
    double black = 0, white = 0, blackWhite = 0;
};

// Box by box: the grid through the black pixels' top-left corner, every box
// with a pixel inside the picture counted once.
WholeCount BruteWholeAtCorner(const QImage& image, int32_t n) {
    // Black is any red value other than 255; green and blue have no say.
    const auto black = [&](int x, int y) { return qRed(image.pixel(x, y)) != 255; };
    // The search for the smallest coordinates starts past the last column and row, so the first
    // black pixel replaces both. Without a black pixel they would stay at the width and height.
    int cx = image.width();
    int cy = image.height();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (black(x, y)) {
                cx = std::min(cx, x);
                cy = std::min(cy, y);
            }
        }
    }
    WholeCount c;
    // The first box starts before the picture, in step with the corner: with cy = 3 and n = 2 the
    // rows start at -1, 1, 3, so a grid line meets row 3. When cy is a multiple of n the first row
    // of boxes lies wholly outside and adds nothing.
    for (int by = cy % n - n; by < image.height(); by += n) {
        for (int bx = cx % n - n; bx < image.width(); bx += n) {
            bool anyBlack = false;
            bool anyWhite = false;
            // Clipping leaves only pixels of the picture to decide the class, so a box cut by the
            // edge still counts as one whole box.
            for (int y = std::max(0, by); y < std::min(image.height(), by + n); ++y) {
                for (int x = std::max(0, bx); x < std::min(image.width(), bx + n); ++x) {
                    (black(x, y) ? anyBlack : anyWhite) = true;
                }
            }
            // Each condition adds 0 or 1 and at most one of the three holds. A box with no pixel
            // inside leaves both flags false and is counted nowhere.
            c.black += anyBlack && !anyWhite;
            c.white += anyWhite && !anyBlack;
            c.blackWhite += anyBlack && anyWhite;
        }
    }
    return c;
}

// Lets a unique_ptr close the TIFF handle on every way out of a test, including a failed ASSERT.
// The pointer does not call it when the open gave null.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

class ResearchProgram : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a directory
    // that was not created.
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    QString Path(const char* name) const { return Dir.filePath(QString::fromLatin1(name)); }
    // Hands back the path as a QString, ready to go into the program's argument list, while the
    // bitmap is written under the form LocalFileName makes of it.
    QString Save(const SampleBitmap& b, const char* name) const {
        b.Save(LocalFileName(Path(name)));
        return Path(name);
    }
    QTemporaryDir Dir;
};

} // namespace

// The printed dimension is checked against a slope worked out here from the counts of the same
// output, so the test fails if the fit uses another column than the chosen set.
TEST_F(ResearchProgram, BlackWhiteFitsTheBlackWhiteColumn) {
    const QString file = Save(Blobs(180, 130, 4), "blobs.bmp");
    const Result r = Count({"-f", "json", "-s", "2,3,5,8,13,21", "--dimension", "--set",
                            "blackwhite", file});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonObject o = Json(r);
    std::vector<double> sizes;
    std::vector<double> counts;
    for (const QJsonValue v : o["sizes"].toArray()) {
        sizes.push_back(v["size"].toDouble());
        counts.push_back(v["blackwhite"].toDouble());
    }
    // Fatal, because Slope on an empty list would divide 0 by 0.
    ASSERT_EQ(sizes.size(), 6U);
    EXPECT_EQ(o["dimension"].toObject()["set"].toString(), "blackwhite");
    // The tolerance leaves room only for rounding between two separately written sums.
    EXPECT_NEAR(o["dimension"].toObject()["value"].toDouble(), Slope(sizes, counts), 1e-12);
    const Result table = Count({"-s", "2,3,5,8,13,21", "--dimension", "--set", "blackwhite",
                                "--summary", Path("s.csv"), file});
    EXPECT_TRUE(table.out.contains("set: blackwhite")) << table.out.toStdString();
}

TEST_F(ResearchProgram, WholeBoxesOnTheBoundingBoxGridAreCountedBoxByBox) {
    const QString file = Save(Blobs(61, 47, 9), "small.bmp");
    const QImage image(file);
    // 47 is the picture's height and 64 exceeds both sides. Even 64 can need several boxes: with
    // the corner at column 5, one box covers columns -59 to 4 and the next begins at 5.
    const std::vector<int32_t> sizes{2, 3, 5, 7, 16, 47, 64};
    QStringList list;
    for (const int32_t n : sizes) {
        list << QString::number(n);
    }
    const Result r = Count({"-f", "json", "-s", list.join(','), "--origin", "bbox", "--edge",
                            "whole", file});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonObject o = Json(r);
    EXPECT_EQ(o["edge"].toString(), "whole");
    const QJsonArray got = o["sizes"].toArray();
    ASSERT_EQ(got.size(), static_cast<qsizetype>(sizes.size()));
    for (size_t i = 0; i < sizes.size(); ++i) {
        const WholeCount want = BruteWholeAtCorner(image, sizes[i]);
        // The counts are read from the size's "min" object here, not from the entry itself as in
        // the test above.
        const QJsonObject at = got[static_cast<qsizetype>(i)].toObject()["min"].toObject();
        EXPECT_EQ(at["black"].toDouble(), want.black) << "size " << sizes[i];
        EXPECT_EQ(at["white"].toDouble(), want.white) << "size " << sizes[i];
        EXPECT_EQ(at["blackwhite"].toDouble(), want.blackWhite) << "size " << sizes[i];
        EXPECT_EQ(at["b_plus_bw"].toDouble(), want.black + want.blackWhite) << "size " << sizes[i];
    }
}

TEST_F(ResearchProgram, AutomaticRangeOnTheCarpetIsPrintedWithTheFit) {
    const Result table = Count({"-s", "1-243", "--dimension", "--fit-sizes", "auto",
                                Sample("carpet.bmp")});
    ASSERT_EQ(table.status, 0) << table.err.toStdString();
    const Result json = Count({"-f", "json", "-s", "1-243", "--dimension", "--fit-sizes", "auto",
                               Sample("carpet.bmp")});
    const QJsonArray range = Json(json)["dimension"].toObject()["fit_range"].toArray();
    ASSERT_EQ(range.size(), 2);
    // Both ends are kept as numbers because they are used twice more: in the line expected from
    // the table, and as the range given by hand.
    const int first = range[0].toInt();
    const int last = range[1].toInt();
    EXPECT_GE(first, 1);
    EXPECT_LE(last, 243);
    // Every size from 1 to 243 is counted, so a difference of 3 means at least four sizes in the
    // fit.
    EXPECT_GE(last - first, 3);
    EXPECT_TRUE(table.out.contains(QStringLiteral("  fit range: %1-%2 (auto)\n").arg(first).arg(last)))
        << table.out.toStdString();
    // The fit over the sizes of that range, given by hand, is the same.
    const Result given = Count({"-f", "json", "-s", "1-243", "--dimension", "--fit-sizes",
                                QStringLiteral("%1-%2").arg(first).arg(last),
                                Sample("carpet.bmp")});
    EXPECT_EQ(Json(given)["dimension"].toObject()["value"], Json(json)["dimension"].toObject()["value"]);
    // The range is reported only when the program chose it.
    EXPECT_FALSE(Json(given)["dimension"].toObject().contains("fit_range"));
    // Without a fit there is nothing to choose.
    const Result alone = Count({"-s", "1-9", "--fit-sizes", "auto", Sample("carpet.bmp")});
    EXPECT_EQ(alone.status, 2);
    EXPECT_TRUE(alone.err.contains("--fit-sizes auto picks the sizes of the fit: it needs "
                                   "--dimension"));
}

TEST_F(ResearchProgram, LocalMapTiffGivesOneOnAHorizontalLine) {
    // A one-pixel black line across row 100: sizes dividing the window cross
    // full rows of boxes, W / N boxes each, so D = 1 in every window holding
    // the row; the other windows hold no black and have no fit.
    SampleBitmap b(256, 200);
    b.DrawLine(0, 100, 255, 100);
    const QString file = Save(b, "line.bmp");
    const QString out = Path("map.tif");
    const Result r = Count({"--local-map", out, "--window", "64", "--step", "16", "-s",
                            "2,4,8,16", file});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Windows that fit wholly: (256 - 64) / 16 + 1 = 13 across and (200 - 64) / 16 + 1 = 9 down,
    // the 8.5 steps rounded down to 8.
    EXPECT_TRUE(r.out.startsWith("local map: 13 x 9 windows of 64 (step 16)")) << r.out.toStdString();
    const std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(out.toLocal8Bit().constData(), "r"));
    ASSERT_TRUE(tif);
    // libtiff leaves a variable alone when the tag is absent, so these zeros make a missing tag
    // fail the checks below.
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 0;
    uint16_t format = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    ASSERT_EQ(width, 13U);
    ASSERT_EQ(height, 9U);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
    // One 32-bit float for each window across, 52 bytes for a width of 13, which is what one
    // scanline fills.
    std::vector<float> row(width);
    for (uint32_t l = 0; l < height; ++l) {
        ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), l, 0), 1);
        // Window row l covers picture rows 16l to 16l + 63. Row 100 lies in l = 3 (48 to 111)
        // through l = 6 (96 to 159); l = 2 ends at 95 and l = 7 begins at 112.
        const bool crosses = l * 16 <= 100 && 100 < l * 16 + 64;
        for (uint32_t k = 0; k < width; ++k) {
            if (crosses) {
                EXPECT_NEAR(row[k], 1.0, 1e-6) << "window (" << k << ", " << l << ")";
            } else {
                // A window without a fit is stored as NaN, which equals nothing, itself included,
                // so only isnan can test for it.
                EXPECT_TRUE(std::isnan(row[k])) << "window (" << k << ", " << l << "): " << row[k];
            }
        }
    }
}

TEST_F(ResearchProgram, LocalMapPngHasTheMapAndItsBar) {
    const QString out = Path("map.png");
    const Result r = Count({"--local-map", out, "--window", "81", "--sizes", "3,9,27",
                            Sample("carpet.bmp")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // (729 - 81) / 20 + 1 = 33 windows a side, 512 / 33 = 15 pixels each,
    // then the bar's strip of 140.
    const QImage image(out);
    ASSERT_FALSE(image.isNull());
    // 33 x 15 = 495 pixels of map, which with the strip makes the image 635 wide and 495 high.
    // Both divisions round down: 648 / 20 is 32.4 and 512 / 33 is 15.5.
    EXPECT_EQ(image.width(), 33 * 15 + 140);
    EXPECT_EQ(image.height(), 33 * 15);
}

TEST_F(ResearchProgram, LocalMapUsageErrors) {
    const QString carpet = Sample("carpet.bmp");
    // Each row holds a full argument list and a piece of the message expected on standard error;
    // the piece also labels the row when a check fails.
    const struct {
        QStringList args;
        const char* message;
    } rows[] = {
        {{"--local-map", Path("m.jpg"), "--window", "9", carpet},
         "the name must end in .tif, .tiff or .png"},
        {{"--window", "9", carpet}, "--window is the local map's: it needs --local-map"},
        {{"--local-map", Path("m.tif"), carpet}, "--local-map needs --window W"},
        {{"--local-map", Path("m.tif"), "--window", "0", carpet}, "--window '0' is not valid"},
        {{"--local-map", Path("m.tif"), "--window", "9", "--origins", "4", carpet},
         "cannot be combined with --origins"},
        {{"--local-map", Path("m.tif"), "--window", "9", carpet, carpet},
         "--local-map takes one FILE only, 2 given"},
        {{"--edge", "cut", carpet}, "unknown edge rule 'cut' (weight or whole)"},
    };
    for (const auto& row : rows) {
        const Result r = Count(row.args);
        // Status 2 stands for a command line that is refused, as against the 1 below for a picture
        // the request does not suit.
        EXPECT_EQ(r.status, 2) << row.message;
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(row.message))) << r.err.toStdString();
    }
    // A window beyond the picture is the picture's failure.
    const Result large = Count({"--local-map", Path("m.tif"), "--window", "1000", carpet});
    EXPECT_EQ(large.status, 1);
    EXPECT_TRUE(large.err.contains("at most the picture's shorter side (729 pixels)"))
        << large.err.toStdString();
}
