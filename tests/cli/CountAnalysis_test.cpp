// quimbrel-count's grid placements, fit range, thresholds, TIFF input, summary
// and exit status, run as a process and checked against the analysis library.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <random>

#include "count/CountFormat.h"
#include "picture/PictureFile.h"
#include "SampleBitmap.h"
#include "analysis/BitPlaneCount.h"
#include "analysis/GridPlacements.h"
#include "analysis/Lacunarity.h"
#include "analysis/SizeSeries.h"
#include "QtFileName.h"
#include "RunCount.h"

namespace {

// Lets an expected cell be compared as text, digit for digit, instead of within a tolerance.
QString Shortest(double value) {
    return QString::fromStdString(ShortestDouble(value));
}



// QUIMBREL_SAMPLES_DIR has to be a string literal, as it is joined to the slash at compile time.
QString Sample(const char* name) {
    return QStringLiteral(QUIMBREL_SAMPLES_DIR "/") + QString::fromLatin1(name);
}

// Empty lines are dropped, so a final newline adds no entry. The line counts in the tests rely on
// this.
QStringList Lines(const QString& text) {
    return text.split(u'\n', Qt::SkipEmptyParts);
}

// Output that is not JSON fails the test but does not stop it: the caller goes on with a null
// document, whose object is empty.
QJsonDocument Json(const Result& r) {
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    return doc;
}

// Draws about one black square per 40 pixels, with sides of 1 to 9: 97 x 61 gives 147 squares. The
// remainders of mt19937 are used directly because the standard fixes that generator's numbers but
// not those of its distributions, so a seed means the same picture with every library.
SampleBitmap RandomBlobs(int32_t w, int32_t h, uint32_t seed) {
    SampleBitmap b(w, h);
    std::mt19937 random(seed);
    for (int i = 0; i < w * h / 40; ++i) {
        const auto x = static_cast<int32_t>(random() % static_cast<uint32_t>(w));
        const auto y = static_cast<int32_t>(random() % static_cast<uint32_t>(h));
        const auto s = static_cast<int32_t>(1 + random() % 9);
        for (int32_t dy = 0; dy < s; ++dy) {
            for (int32_t dx = 0; dx < s; ++dx) {
                // A square may start at the last column and reach 8 pixels beyond it, so SetBlack
                // has to accept coordinates outside the picture.
                b.SetBlack(x + dx, y + dy);
            }
        }
    }
    return b;
}

// The 243-pixel carpet inside a white margin of 20 pixels, shifted by `shift`
// pixels right and down.
SampleBitmap CarpetInMargin(int32_t shift) {
    constexpr int32_t kSide = 243;
    constexpr int32_t kMargin = 20;
    SampleBitmap b(kSide + 2 * kMargin, kSide + 2 * kMargin);
    for (int32_t y = 0; y < kSide; ++y) {
        for (int32_t x = 0; x < kSide; ++x) {
            bool hole = false;
            // Compares the base-3 digits of x and y, lowest first; a place where both are 1 makes
            // a hole. For x = 4 (11) and y = 3 (10) the lowest digits are 1 and 0, the next 1 and
            // 1: a hole. At (0, 0) the loop does not run and the pixel is black.
            for (int32_t a = x, c = y; a > 0 || c > 0; a /= 3, c /= 3) {
                hole = hole || (a % 3 == 1 && c % 3 == 1);
            }
            if (!hole) {
                // The picture is 283 pixels wide, so the carpet stays whole for shifts up to 20:
                // 20 + 20 + 242 = 282, the last column.
                b.SetBlack(kMargin + shift + x, kMargin + shift + y);
            }
        }
    }
    return b;
}

// Each test gets a fixture of its own and with it a new temporary folder, removed afterwards. That
// is why several tests can write a "blobs.bmp" without disturbing each other.
class CountAnalysis : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    QString Path(const QString& name) const { return Dir.filePath(name); }
    // Returns the full path, so that a picture can be written and handed to the program in one
    // expression.
    QString Save(const SampleBitmap& b, const QString& name) const {
        b.Save(LocalFileName(Path(name)));
        return Path(name);
    }
    // Reads the very file that the process is given, so the library's expected values and the
    // program's output start from the same pixels.
    static BitPlane Plane(const QString& file) {
        BitPlane plane;
        LoadBitPlane(LocalFileName(file), plane);
        return plane;
    }
    QTemporaryDir Dir;
};

TEST_F(CountAnalysis, OriginsOneIsByteForByteWhatNoOriginsPrints) {
    const QString blobs = Save(RandomBlobs(97, 61, 5), "blobs.bmp");
    // One file and two files are both run, as are runs with and without a fit, since each shapes
    // the output differently. Standard error is compared too, so a warning that appears in only
    // one of the runs is noticed.
    for (const QStringList& files :
         {QStringList{Sample("carpet.bmp")}, QStringList{blobs, Sample("coastline.bmp")}}) {
        for (const char* format : {"table", "csv", "json"}) {
            for (const QStringList& extra :
                 {QStringList{"-s", "2-9,20"}, QStringList{"-s", "3,9,27", "--dimension"}}) {
                const QStringList base = QStringList{"-f", format} + extra + files;
                const Result plain = Count(base);
                const Result one = Count(QStringList{"--origins", "1"} + base);
                EXPECT_EQ(plain.status, 0);
                EXPECT_EQ(one.out, plain.out) << format;
                EXPECT_EQ(one.err, plain.err) << format;
                EXPECT_FALSE(one.out.contains("placements"));
            }
        }
    }
}

// Where the carpet sits moves the dimension of one grid; every placement
// gives 1.8928 wherever it sits, and so does the grid at its bounding box.
TEST_F(CountAnalysis, CarpetInAMarginKeepsItsDimensionWithEveryPlacement) {
    // Holds the distinct dimensions that a single grid gives over the 8 shifts. The carpet's
    // corner starts at (20, 20), which is on no grid line of any of the sizes.
    std::set<QString> single;
    for (int32_t shift = 0; shift < 8; ++shift) {
        const QString file = Save(CarpetInMargin(shift), QStringLiteral("c%1.bmp").arg(shift));
        const QStringList sizes{"-s", "3,9,27,81,243", "--dimension"};
        for (const QStringList& origins :
             {QStringList{"--origins", "all"}, QStringList{"--origin", "bbox"}}) {
            const Result r = Count(sizes + origins + QStringList{file});
            EXPECT_EQ(r.status, 0) << r.err.toStdString();
            // The value is log 8 / log 3: at a third of the box size the carpet needs 8 times as
            // many boxes. An r2 of 1.0000 says that the points lie on one line.
            EXPECT_TRUE(Lines(r.out).last().startsWith("dimension: 1.8928  r2: 1.0000"))
                << shift << " " << origins.join(' ').toStdString() << ": "
                << Lines(r.out).last().toStdString();
        }
        // 17 characters are "dimension: " and the 6 of a value such as 1.8928, so the set tells
        // the shifts apart by the printed dimension alone.
        single.insert(Lines(Count(sizes + QStringList{file}).out).last().left(17));
    }
    EXPECT_GT(single.size(), 2U) << "one grid at (0, 0) depends on the shift";
}

TEST_F(CountAnalysis, PlacementSummariesAreTheLibrarysAndTheFitTakesTheLeast) {
    const QString file = Save(RandomBlobs(83, 57, 7), "blobs.bmp");
    const BitPlane plane = Plane(file);
    // For size 1 every placement is the same grid, and 100 is larger than the whole 83 x 57
    // picture. Both ends have to agree with the library as well.
    const std::vector<int32_t> sizes{1, 3, 5, 40, 100};
    for (const char* origins : {"all", "16"}) {
        const Result r =
            Count({"-f", "json", "-s", "1,3,5,40,100", "--dimension", "--origins", origins, file});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QJsonObject o = Json(r).object();
        const QJsonArray got = o["sizes"].toArray();
        ASSERT_EQ(got.size(), 5);
        std::vector<FitPoint> points;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const int32_t n = sizes[i];
            // The std::string makes this a comparison of text; two char pointers would be compared
            // by address.
            const PlacementSummary want = std::string(origins) == "all"
                                              ? CountAllPlacements(plane, n)
                                              : CountPlacements(plane, n, PlacementOffsets(n, 16));
            // The JSON lists the sizes in the order of -s, so entry i belongs to sizes[i].
            const QJsonObject s = got[static_cast<qsizetype>(i)].toObject();
            EXPECT_EQ(s["placements"].toInteger(), want.placements) << n;
            for (const auto& [key, sums] :
                 {std::pair{"min", want.min}, {"mean", want.mean}, {"max", want.max}}) {
                const QJsonObject q = s[key].toObject();
                // QJsonObject returns its keys sorted, hence the order here. Comparing the whole
                // list also rules out further members.
                EXPECT_EQ(q.keys(), (QStringList{"b_plus_bw", "black", "blackwhite", "white"}));
                // Exact equality is meant, for the means too: the JSON has to carry a double
                // without losing digits.
                EXPECT_EQ(q["black"].toDouble(), sums.Black) << n << key;
                EXPECT_EQ(q["white"].toDouble(), sums.White) << n << key;
                EXPECT_EQ(q["blackwhite"].toDouble(), sums.BlackWhite) << n << key;
                EXPECT_EQ(q["b_plus_bw"].toDouble(), sums.BPlusBW) << n << key;
            }
            // The (0, 0) count stays the counter's.
            EXPECT_EQ(s["b_plus_bw"].toDouble(), CountBitPlane(plane, n).BPlusBW);
            // The fit leaves out sizes above the shorter side, here 57. So 100 drops out, and 1,
            // 3, 5 and 40 give the four points.
            if (n <= 57) {
                points.push_back({n, want.min.BPlusBW});
            }
        }
        const QJsonObject d = o["dimension"].toObject();
        // No --cover was given: with several placements the least count is the default.
        EXPECT_EQ(d["cover"].toString(), "min");
        EXPECT_EQ(d["origins"].toString(), origins);
        EXPECT_EQ(d["value"].toDouble(), FitDimension(points)->value);
        EXPECT_EQ(d["std_error"].toDouble(), FitDimension(points)->stdError);
    }
    // --cover origin fits the (0, 0) counts; mean the means.
    const Result origin = Count({"-f", "json", "-s", "2,3,5", "--dimension", "--origins", "all",
                                 "--cover", "origin", file});
    std::vector<FitPoint> points;
    // All three sizes are below the shorter side of 57, so the fit drops none of them.
    for (const int32_t n : {2, 3, 5}) {
        points.push_back({n, CountBitPlane(plane, n).BPlusBW});
    }
    EXPECT_EQ(Json(origin).object()["dimension"].toObject()["value"].toDouble(),
              FitDimension(points)->value);
}

TEST_F(CountAnalysis, ThresholdsAndTheWarningForManyColours) {
    const SampleBitmap blobs = RandomBlobs(71, 45, 3);
    const QString bmp = Save(blobs, "blobs.bmp");
    // The blobs in grey 40 on grey 200, then with three extra colours.
    QImage grey(71, 45, QImage::Format_RGB32);
    for (int y = 0; y < 45; ++y) {
        for (int x = 0; x < 71; ++x) {
            // The two greys stand for black and white, so with a level between them this picture
            // has to count like the BMP.
            grey.setPixel(x, y, blobs.IsBlack(x, y) ? qRgb(40, 40, 40) : qRgb(200, 200, 200));
        }
    }
    ASSERT_TRUE(grey.save(Path("grey.png")));
    QImage many = grey;
    // Two greys and three new colours make the 5 that the warning has to name.
    many.setPixel(0, 0, qRgb(1, 2, 3));
    many.setPixel(1, 0, qRgb(4, 5, 6));
    many.setPixel(2, 0, qRgb(250, 250, 250));
    ASSERT_TRUE(many.save(Path("many.png")));

    // The black-and-white BMP is the reference. The table of a single file does not name it, so
    // the outputs for the PNG can be compared with it as a whole.
    const Result want = Count({"-s", "1-9", bmp});
    ASSERT_EQ(want.status, 0);
    // Otsu's level lies in the middle of the gap: (41 + 200) / 2 = 120.
    const Result autoLevel = Count({"-s", "1-9", "--threshold", "auto", Path("grey.png")});
    EXPECT_EQ(autoLevel.status, 0);
    EXPECT_EQ(autoLevel.out, want.out + "threshold: 120 (auto)\n");
    EXPECT_EQ(autoLevel.err, "");
    // A pixel is black when it is below the level. So 41 is the least level that makes grey 40
    // black, and 200 the greatest that leaves grey 200 white; everything between gives the same
    // counts.
    for (const char* level : {"41", "200"}) {
        const Result r = Count({"-s", "1-9", "--threshold", level, Path("grey.png")});
        EXPECT_EQ(r.out, want.out + "threshold: " + level + "\n") << level;
    }
    // Level 201: every pixel black; the window's rule: so is every pixel (red < 255).
    const Result allBlack = Count({"-s", "1-9", "-f", "csv", Path("grey.png")});
    // Two colours, both black by the window's rule: said, as for more colours.
    EXPECT_TRUE(allBlack.err.contains("holds 2 colours, both black by the window's rule"))
        << allBlack.err.toStdString();
    // CSV is used for this pair because the table would end with a threshold line in only one of
    // the two runs.
    EXPECT_EQ(Count({"-s", "1-9", "-f", "csv", "--threshold", "201", Path("grey.png")}).out,
              allBlack.out);

    const Result warned = Count({"-s", "1-9", Path("many.png")});
    EXPECT_EQ(warned.status, 0);
    const QStringList err = Lines(warned.err);
    // The size is asserted before err[0] is read; a run without a warning would otherwise index an
    // empty list.
    ASSERT_EQ(err.size(), 1) << warned.err.toStdString();
    EXPECT_TRUE(err[0].startsWith("quimbrel-count: warning: '" + Path("many.png") + "'"));
    EXPECT_TRUE(err[0].contains("5 colours")) << err[0].toStdString();
    EXPECT_TRUE(err[0].contains("--threshold")) << err[0].toStdString();
    // The same picture with a threshold chosen by the user gives no warning, since the window's
    // rule is no longer applied.
    EXPECT_EQ(Count({"-s", "1-9", "--threshold", "auto", Path("many.png")}).err, "");
}

// Compression noise moves white pixels below red 255: the window's rule then
// counts a JPEG carpet wrongly and warns; Otsu's level gives the carpet back.
TEST_F(CountAnalysis, JpegCarpetWithAnAutomaticThreshold) {
    QImage carpet;
    ASSERT_TRUE(carpet.load(Sample("carpet.bmp")));
    // The conversion gives the JPEG writer full colour pixels, whatever format the sample was
    // loaded in.
    ASSERT_TRUE(carpet.convertToFormat(QImage::Format_RGB32).save(Path("carpet.jpg"), "JPEG", 95));
    const QStringList args{"-s", "3,9,27,81,243", "--dimension", Path("carpet.jpg")};
    const Result window = Count(args);
    EXPECT_TRUE(window.err.contains("warning: '" + Path("carpet.jpg") + "' holds"))
        << window.err.toStdString();
    const Result otsu = Count(QStringList{"--threshold", "auto"} + args);
    EXPECT_EQ(otsu.err, "");
    const QStringList lines = Lines(otsu.out);
    // With 5 sizes the threshold line is the seventh and the dimension the eighth and last. The
    // assertion also guards the two indexes below.
    ASSERT_EQ(lines.size(), 8) << otsu.out.toStdString();
    EXPECT_TRUE(lines[6].startsWith("threshold: ")) << lines[6].toStdString();
    EXPECT_TRUE(lines[7].startsWith("dimension: 1.8928")) << lines[7].toStdString();
    EXPECT_FALSE(Lines(window.out).last().startsWith("dimension: 1.8928"));

    // Cut short, the JPEG still decodes (the rest grey) and is counted; the
    // decoder's complaint is a warning that names the file, in every mode,
    // once even where the file is read twice.
    QFile whole(Path("carpet.jpg"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile cut(Path("cut.jpg"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() / 2));
    // Closing flushes the bytes to disk; the process started below could otherwise find a shorter
    // file than intended.
    cut.close();
    // Each way of choosing the level is tried, as a level computed from the picture may need a
    // pass over the file before the count.
    for (const char* threshold : {"window", "auto", "128"}) {
        const Result r = Count({"--threshold", threshold, "-s", "3,9,27", Path("cut.jpg")});
        EXPECT_EQ(r.status, 0) << threshold;
        const QStringList err = Lines(r.err);
        ASSERT_FALSE(err.isEmpty()) << threshold;
        EXPECT_TRUE(err[0].startsWith("quimbrel-count: warning: '" + Path("cut.jpg") +
                                      "': Corrupt JPEG data"))
            << threshold << ": " << r.err.toStdString();
        // Other warnings may follow the decoder's, such as the one about many colours. So each
        // line is checked for the prefix, and only the decoder's text is counted.
        for (const QString& line : err) {
            EXPECT_TRUE(line.startsWith("quimbrel-count: warning: ")) << line.toStdString();
        }
        EXPECT_EQ(r.err.count("Corrupt JPEG data"), 1) << r.err.toStdString();
    }
}

// A 1-bit CCITT G4 TIFF, min-is-white, of the blobs.
void WriteTiff(const SampleBitmap& b, const QString& path) {
    // The assertions here leave only this helper when they fail, not the calling test, which then
    // goes on with a missing or incomplete file.
    TIFF* t = TIFFOpen(LocalFileName(path).c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(b.Width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(b.Height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // Rows are whole bytes, rounded up: 77 pixels take (77 + 7) / 8 = 10 bytes.
    std::vector<uint8_t> row(static_cast<size_t>(b.Width() + 7) / 8);
    for (int32_t y = 0; y < b.Height(); ++y) {
        // Bits are only ever set below, so the row has to be cleared first. With min-is-white a 0
        // bit is white, which also leaves the padding at the end white.
        std::fill(row.begin(), row.end(), 0);
        for (int32_t x = 0; x < b.Width(); ++x) {
            if (b.IsBlack(x, y)) {
                // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
                row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0), 1);
    }
    // Closing writes the rows still held back and the directory that describes the picture.
    // Without it the file could not be read.
    TIFFClose(t);
}

TEST_F(CountAnalysis, TiffAndPicturesKnownByTheirFirstBytes) {
    const SampleBitmap blobs = RandomBlobs(77, 51, 4);
    const QString bmp = Save(blobs, "blobs.bmp");
    const QStringList args{"-f", "csv", "-s", "1-12"};
    const Result want = Count(args + QStringList{bmp});
    ASSERT_EQ(want.status, 0);
    WriteTiff(blobs, Path("blobs.tif"));
    // The copies carry endings that do not tell their format: a BMP named .dib, a TIFF named .dat
    // and, below, a PNG named .bmp. All must give the output of the plain BMP.
    ASSERT_TRUE(QFile::copy(bmp, Path("blobs.dib")));
    ASSERT_TRUE(QFile::copy(Path("blobs.tif"), Path("scan.dat")));
    QImage png(77, 51, QImage::Format_RGB32);
    for (int y = 0; y < 51; ++y) {
        for (int x = 0; x < 77; ++x) {
            png.setPixel(x, y, blobs.IsBlack(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
    }
    // The format is named because Qt would otherwise take it from the ending and write a BMP.
    ASSERT_TRUE(png.save(Path("png-named.bmp"), "PNG"));
    for (const char* name : {"blobs.tif", "blobs.dib", "scan.dat", "png-named.bmp"}) {
        const Result r = Count(args + QStringList{Path(QString::fromLatin1(name))});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, want.out) << name;
    }
    // A TIFF cut short names the file and the reason, on one line.
    QFile tif(Path("blobs.tif"));
    ASSERT_TRUE(tif.open(QIODevice::ReadOnly));
    // 12 bytes hold the 8-byte header and too little for a directory. The file is still known as a
    // TIFF, but no picture can be read from it.
    const QByteArray head = tif.read(12);
    QFile cut(Path("cut.tif"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(head);
    cut.close();
    const Result bad = Count(QStringList{Path("cut.tif")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.startsWith("quimbrel-count: '" + Path("cut.tif") + "': "))
        << bad.err.toStdString();
    EXPECT_EQ(Lines(bad.err).size(), 1) << bad.err.toStdString();
}

TEST_F(CountAnalysis, SummaryHasARowPerInputAndExitStatusesRankFailures) {
    // The comma in the name makes the CSV writer quote the first cell, which the rows below
    // expect.
    const QString blobs = Save(RandomBlobs(90, 64, 8), "blobs,1.bmp");
    // A new bitmap has no black pixel, so there is nothing to fit a dimension to.
    const QString white = Save(SampleBitmap(40, 40), "white.bmp");
    const QString missing = Path("missing.bmp");
    const QString summary = Path("out.csv");
    // The missing file stands between two readable ones, so the row for the last one shows that
    // the run goes on after a failure.
    const Result r = Count({"--dimension", "--lacunarity", "--summary", summary, "-s", "2,3,5",
                            blobs, missing, white});
    EXPECT_EQ(r.status, 1) << "a file that cannot be read outranks a fit that is impossible";
    QFile f(summary);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Empty parts are kept here, unlike in Lines, so that the final newline shows as a fifth,
    // empty entry.
    const QStringList rows = QString::fromUtf8(f.readAll()).split(u'\n');
    ASSERT_EQ(rows.size(), 5) << rows.join('|').toStdString(); // header, 3 rows, final newline
    EXPECT_EQ(rows[0], "file,width,height,threshold,origins,cover,sizes_fitted,dimension,"
                       "std_error,ci_low,ci_high,r2,lacunarity_mean,error,set,notes,version,"
                       "fit_range,depth,d0,d1,d2,alpha_min,alpha_max");
    // The fit's numbers read back to the very doubles of the JSON output.
    const QJsonObject json =
        Json(Count({"-f", "json", "--dimension", "--lacunarity", "-s", "2,3,5", blobs})).object();
    const QJsonObject d = json["dimension"].toObject();
    // After the lacunarity come an empty error, the set, empty notes and the version. The last 7
    // cells, from fit_range to alpha_max, are empty because neither option that was given fills
    // them.
    EXPECT_EQ(rows[1], "\"" + blobs + "\",90,64,window,1,origin,3," +
                           Shortest(d["value"].toDouble()) + "," +
                           Shortest(d["std_error"].toDouble()) + "," +
                           Shortest(d["ci_low"].toDouble()) + "," +
                           Shortest(d["ci_high"].toDouble()) + "," +
                           Shortest(d["r2"].toDouble()) + "," +
                           Shortest(json["lacunarity_mean"].toDouble()) +
                           ",,black,," QUIMBREL_VERSION_TEXT ",,,,,,,");
    // A file that was not read has no width or height but keeps the settings of the run. The 7
    // empty cells from sizes_fitted to lacunarity_mean lead up to the error.
    EXPECT_TRUE(rows[2].startsWith(missing + ",,,window,1,origin,,,,,,,,'" + missing + "': "))
        << rows[2].toStdString();
    // This picture was read, so its size is known; only the fit's cells and the lacunarity are
    // empty, and the reason stands in the error cell.
    EXPECT_TRUE(rows[3].startsWith(white + ",40,40,window,1,origin,,,,,,,,"))
        << rows[3].toStdString();
    EXPECT_TRUE(rows[3].contains("no dimension")) << rows[3].toStdString();
    EXPECT_EQ(rows[4], "");

    EXPECT_EQ(Count({"--dimension", "-s", "2,3", white}).status, 3);
    // One impossible fit decides the status even though the other file has a dimension.
    EXPECT_EQ(Count({"--dimension", "-s", "2,3", blobs, white}).status, 3);
    EXPECT_EQ(Count({"--dimension", "-s", "2,3", blobs}).status, 0);
    const Result unwritable =
        Count({"--summary", Path("no/such/folder/out.csv"), "-s", "2", blobs});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_TRUE(unwritable.err.contains("'" + Path("no/such/folder/out.csv") + "': cannot write"))
        << unwritable.err.toStdString();

    // -f csv --dimension: per-size rows, an empty line, the summary rows.
    const Result csv = Count({"-f", "csv", "--dimension", "-s", "2,3,5", blobs, white});
    const QStringList parts = csv.out.split(QStringLiteral("\n\n"));
    ASSERT_EQ(parts.size(), 2) << csv.out.toStdString();
    // A header and 2 files times 3 sizes make 7 lines; the summary has a header and one row per
    // file.
    EXPECT_EQ(Lines(parts[0]).size(), 7);
    EXPECT_EQ(Lines(parts[1]).size(), 3);
    EXPECT_TRUE(Lines(parts[1]).value(1).startsWith("\"" + blobs + "\",90,64,"));
}

TEST_F(CountAnalysis, DefaultSeriesFitRangeAndTheNoteOnLargeSizes) {
    const QString file = Save(RandomBlobs(100, 70, 2), "blobs.bmp");
    const Result series = Count({"-f", "json", "--dimension", file});
    ASSERT_EQ(series.status, 0) << series.err.toStdString();
    std::vector<int32_t> got;
    for (const QJsonValue v : Json(series).object()["sizes"].toArray()) {
        got.push_back(v.toObject()["size"].toInt());
    }
    // Without -s the sizes are the library's series for this width and height. None of them causes
    // the note on sizes beyond the shorter side, as the empty standard error shows.
    EXPECT_EQ(got, DefaultSizeSeries(100, 70));
    EXPECT_EQ(series.err, "");

    // dot.bmp is 64 x 64: sizes above 64 are left out of the fit, with a note.
    const Result dot =
        Count({"-f", "json", "--dimension", "-s", "2,4,8,16,32,64,128", Sample("dot.bmp")});
    EXPECT_EQ(dot.status, 0);
    EXPECT_EQ(Lines(dot.err),
              QStringList{"quimbrel-count: note: '" + Sample("dot.bmp") +
                          "': size 128 exceeds the picture's shorter side (64 pixels) and is "
                          "left out of the fit; --fit-sizes keeps them"});
    // 64 equals the side and stays in the fit; only 128 drops out, which leaves 6 of the 7 sizes.
    EXPECT_EQ(Json(dot).object()["dimension"].toObject()["sizes"].toInt(), 6);
    // Listed, a size is fitted whatever its size; the others are not.
    const Result listed = Count({"-f", "json", "--dimension", "-s", "2,4,8,16,32,64,128",
                                 "--fit-sizes", "2,128", Sample("dot.bmp")});
    EXPECT_EQ(listed.err, "");
    // The list both keeps 128, without a note, and drops the five sizes between, so 2 are left.
    EXPECT_EQ(Json(listed).object()["dimension"].toObject()["sizes"].toInt(), 2);
}

TEST_F(CountAnalysis, LacunarityPerSizeAndEmptyWhereNoBoxFits) {
    const QString file = Save(RandomBlobs(60, 33, 6), "blobs.bmp");
    const BitPlane plane = Plane(file);
    const Result r = Count({"-f", "json", "--lacunarity", "--set", "white", "-s", "1,4,34", file});
    ASSERT_EQ(r.status, 0);
    const QJsonArray sizes = Json(r).object()["sizes"].toArray();
    // The last argument selects the white set, to match --set white. The CSV run below has no
    // --set and is compared with the black one.
    EXPECT_EQ(sizes[0].toObject()["lacunarity"].toDouble(), *Lacunarity(plane, 1, true));
    EXPECT_EQ(sizes[1].toObject()["lacunarity"].toDouble(), *Lacunarity(plane, 4, true));
    // The picture is 33 pixels high, so no box of 34 fits. The JSON then has a null and the CSV an
    // empty last cell, never a number.
    EXPECT_TRUE(sizes[2].toObject()["lacunarity"].isNull());
    const QStringList csv = Lines(Count({"-f", "csv", "--lacunarity", "-s", "4,34", file}).out);
    EXPECT_TRUE(csv.value(0).endsWith(",lacunarity"));
    EXPECT_TRUE(csv.value(1).endsWith("," + Shortest(*Lacunarity(plane, 4, false))));
    EXPECT_TRUE(csv.value(2).endsWith(",")) << csv.value(2).toStdString();
}

TEST_F(CountAnalysis, UsageErrorsOfTheNewOptions) {
    const QString pic = Sample("dot.bmp");
    // The mention is the rejected value or the option at fault. In the row with "-s 2,3" it is the
    // 5 of --fit-sizes, which is not among the sizes that are counted.
    const struct {
        QStringList args;
        const char* mention;
    } cases[] = {
        {{"--origins", "0", pic}, "'0'"},
        {{"--origins", "some", pic}, "'some'"},
        {{"--origins", "1000001", pic}, "'1000001'"},
        {{"--origin", "centre", pic}, "'centre'"},
        {{"--origin", "bbox", "--origins", "4", pic}, "--origins"},
        {{"--cover", "max", pic}, "'max'"},
        {{"--threshold", "256", pic}, "'256'"},
        {{"--threshold", "-1", pic}, "'-1'"},
        {{"--threshold", "otsu", pic}, "'otsu'"},
        {{"--fit-sizes", "2,3", pic}, "--dimension"},
        {{"--dimension", "--fit-sizes", "3,3", pic}, "two distinct"},
        {{"--dimension", "-s", "2,3", "--fit-sizes", "2,5", pic}, "5"},
        {{"--paint", "p.bmp", "--threshold", "auto", pic}, "--threshold"},
        {{"--summary", "", pic}, "--summary"},
    };
    for (const auto& c : cases) {
        const Result r = Count(c.args);
        EXPECT_EQ(r.status, 2) << c.args.join(' ').toStdString();
        // A usage error is found before any result is printed, so standard output stays empty.
        EXPECT_EQ(r.out, "");
        // value(0) gives an empty string when nothing was written, so a silent run fails the check
        // instead of reading past the list.
        EXPECT_TRUE(Lines(r.err).value(0).contains(QString::fromUtf8(c.mention)))
            << r.err.toStdString();
    }
    const Result help = Count({"--help"});
    for (const char* option : {"--origins", "--origin", "--cover", "--fit-sizes", "--threshold",
                               "--lacunarity", "--summary", "TIFF", "first page", "Exit status"}) {
        EXPECT_TRUE(help.out.contains(QString::fromLatin1(option))) << option;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    // The tests use Qt classes that expect an application object, so it is made before the first
    // test and lives until the last has finished.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
