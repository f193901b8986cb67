// quimbrel-count and quimbrel-make-samples run as processes: stdout, stderr and
// exit status for every option and error path.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include <sys/stat.h>

#include "count/CountFormat.h"
#include "picture/PictureFile.h"
#include "SampleBitmap.h"
#include "paint/BoxCount.h"
#include "paint/CounterText.h"
#include "paint/Mesh.h"
#include "bitmap/UprightSave.h"
#include "QtFileName.h"

namespace {



// The exit code and the decoded output of one finished run. A crashed process reports -1, which
// matches none of the statuses expected in these tests (0 to 3).
struct Result {
    int status = -1;
    QString out;
    QString err;
};

// Runs the program to its end and collects both streams. The arguments go to the process as a
// list, not through a shell, so spaces, quotes and control characters in them arrive unchanged. An
// empty cwd keeps the test's own working directory.
Result RunProgram(const QString& program, const QStringList& args, const QString& cwd = {}) {
    QProcess p;
    if (!cwd.isEmpty()) {
        p.setWorkingDirectory(cwd);
    }
    p.start(program, args);
    // The wait has no time limit, so a program that never ends stops the whole test run here.
    // QProcess buffers stdout and stderr while it waits, so a long output cannot fill a pipe and
    // block the child. The check is an EXPECT because ASSERT macros cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(p.waitForFinished(-1)) << program.toStdString();
    Result r;
    // exitCode means something only after a normal exit, hence the test of exitStatus first.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Result Count(const QStringList& args) {
    return RunProgram(QStringLiteral(QUIMBREL_COUNT_EXE), args);
}

// The macro must expand to a string literal: it is joined with the slash at compile time. The
// result points into the committed sample folder, so tests only read from it.
QString Sample(const char* name) {
    return QStringLiteral(QUIMBREL_SAMPLES_DIR "/") + QString::fromLatin1(name);
}

// Reads the file as bytes, without any text conversion, so two pictures can be compared exactly.
// If the file cannot be opened the test is marked as failed and an empty array comes back.
QByteArray ReadAll(const QString& file) {
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    return f.readAll();
}

// Empty parts are dropped: the newline that ends the output gives no extra entry, but blank lines
// inside it vanish too. Tests that care about a blank line split the text themselves or compare
// all of it.
QStringList Lines(const QString& text) {
    return text.split(u'\n', Qt::SkipEmptyParts);
}

// A black-and-white picture with blobs of random size: all three classes at
// every grid size.
SampleBitmap RandomBlobs(int32_t w, int32_t h, uint32_t seed) {
    SampleBitmap b(w, h);
    // The seed makes the picture repeatable within one standard library. The sequence of mt19937
    // is fixed by the C++ standard but the way the distributions use it is not, so expected values
    // are worked out from the picture instead of being written down as numbers.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> px(0, w - 1);
    std::uniform_int_distribution<int32_t> py(0, h - 1);
    std::uniform_int_distribution<int32_t> side(1, 9);
    // One blob for every 40 pixels, rounded down: a 61 x 47 picture has 2867 pixels and gets 71
    // blobs. Blobs may overlap, and a picture under 40 pixels would get none.
    for (int i = 0; i < w * h / 40; ++i) {
        // The three draws come from one generator, so changing their order changes every picture
        // made from a given seed.
        const int32_t x = px(random);
        const int32_t y = py(random);
        const int32_t s = side(random);
        for (int32_t dy = 0; dy < s; ++dy) {
            for (int32_t dx = 0; dx < s; ++dx) {
                // A blob that starts near the right or bottom edge runs past it: with a side of 9,
                // dx and dy reach 8, so SetBlack is called with coordinates up to 8 beyond the
                // last column or row.
                b.SetBlack(x + dx, y + dy);
            }
        }
    }
    return b;
}

class CountProgram : public testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with paths
    // into a folder that was not created.
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    QString Path(const QString& name) const { return Dir.filePath(name); }
    QString Save(const SampleBitmap& b, const QString& name) const {
        b.Save(LocalFileName(Path(name)));
        return Path(name);
    }
    // The picture as a PNG, for Qt's reader.
    QString Png(const SampleBitmap& b, const QString& name) const {
        // The bitmap goes to disk first and Qt converts it, so asking for blobs.png also leaves
        // blobs.png.bmp in the folder. QImage::save picks the PNG format from the suffix of the
        // name.
        const QString bmp = Save(b, name + ".bmp");
        const QImage image(bmp);
        EXPECT_TRUE(image.save(Path(name))) << name.toStdString();
        return Path(name);
    }
    // The sums CountBoxes gives for a file, loaded as the program loads it.
    static BoxSums Reference(const QString& file, int32_t n) {
        // CountBoxes reads the classes from one bitmap and paints into another, so it gets a copy
        // to paint on. The copy is thrown away here; only the sums are returned.
        TFastBMP in;
        LoadPicture(LocalFileName(file), in);
        TFastBMP out;
        out.CopyFrom(in);
        return CountBoxes(n, in, out, BoxPaintSettings{});
    }
    // Deleted with all its files when the fixture is destroyed, at the end of each test.
    QTemporaryDir Dir;
};

// The shared objects the dynamic loader opened for a run, as LD_DEBUG=files
// reports them on stderr, and what the run printed on stdout.
struct LoadedBy {
    QString out;
    QString loaderLog;
};
// Starts the program with the dynamic loader's tracing switched on. The loader writes to stderr,
// where its lines mix with the program's own messages, so loaderLog is only good for searching and
// the exit code has to show whether the run succeeded.
LoadedBy RunLogged(const QStringList& args) {
    QProcess p;
    // Starts from the inherited environment and adds one variable. An environment holding LD_DEBUG
    // alone would drop settings such as a library search path that the program may need to start.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUIMBREL_COUNT_EXE), args);
    EXPECT_TRUE(p.waitForFinished(-1));
    EXPECT_EQ(p.exitCode(), 0);
    return {QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Qt's graphics libraries come in with the Qt module, and the module only for
// what needs it: a bitmap or TIFF count starts without either; a PNG, a plot
// or a PNG map loads them, and the PNG counts as its bitmap does.
TEST_F(CountProgram, QtGraphicsLoadedOnlyWhenNeeded) {
    const SampleBitmap blobs = RandomBlobs(61, 47, 5);
    const QString bmp = Save(blobs, "blobs.bmp");
    const QString png = Png(blobs, "blobs.png");
    const struct {
        const char* name;
        QStringList args;
        bool module;
    } cases[] = {
        {"bitmap", {"-s", "2,5", bmp}, false},
        {"bitmap, --version", {"--version"}, false},
        {"PNG", {"-s", "2,5", png}, true},
        {"bitmap with a plot", {"-s", "2,5", "--plot", Path("plot.svg"), bmp}, true},
        {"bitmap with a PNG map", {"--local-map", Path("map.png"), "--window", "16", bmp}, true},
    };
    // Filled by the "bitmap" case and compared in the "PNG" case, so the bitmap must stay ahead of
    // the PNG in the list. Both use sizes 2 and 5 on the same blobs, which makes their tables
    // comparable byte for byte.
    QString bitmapTable;
    for (const auto& c : cases) {
        const LoadedBy run = RunLogged(c.args);
        // Comparing with c.module checks both directions: a library missing from a run that needs
        // it fails, and so does one loaded by a run that does not.
        EXPECT_EQ(run.loaderLog.contains("libquimbrel-qt.so"), c.module) << c.name;
        EXPECT_EQ(run.loaderLog.contains("libQt6Gui.so"), c.module) << c.name;
        // Exact comparison by content: "bitmap, --version" and the other names that begin with
        // "bitmap" must not replace the stored table.
        if (std::string(c.name) == "bitmap") {
            bitmapTable = run.out;
        } else if (std::string(c.name) == "PNG") {
            EXPECT_EQ(run.out, bitmapTable);
        }
    }
    // The library checks alone would pass if the module were loaded but wrote nothing, so the two
    // output files are looked for as well.
    EXPECT_TRUE(QFile::exists(Path("plot.svg")));
    EXPECT_TRUE(QFile::exists(Path("map.png")));
}

TEST_F(CountProgram, TableOfTheCarpetWithItsDimension) {
    // The sizes are powers of 3, which divide the carpet's side of 3^6 = 729 exactly, so no box is
    // cut off at an edge. At size 27 there are 27 x 27 = 729 boxes: 8^3 = 512 hold part of the
    // carpet and the other 217 are white.
    const Result r = Count({"--sizes", "3,9,27,81,243", "--dimension", Sample("carpet.bmp")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "");
    const QStringList lines = Lines(r.out);
    // The header, five rows and the dimension line. This has to be an ASSERT because the lines are
    // indexed below.
    ASSERT_EQ(lines.size(), 7) << r.out.toStdString();
    EXPECT_EQ(lines[0].simplified(), "size Black White BlackWhite B + BW");
    // 8^k boxes hold part of the carpet at size 3^(6-k); none is wholly black.
    const char* const rows[] = {
        "3 0.0000 26281.0000 32768.0000 32768.0000", "9 0.0000 2465.0000 4096.0000 4096.0000",
        "27 0.0000 217.0000 512.0000 512.0000", "81 0.0000 17.0000 64.0000 64.0000",
        "243 0.0000 1.0000 8.0000 8.0000"};
    for (int i = 0; i < 5; ++i) {
        // simplified() squeezes the padding to single spaces, so this compares the numbers only;
        // the width of the row is checked separately.
        EXPECT_EQ(lines[i + 1].simplified(), rows[i]);
        // Right-aligned columns: every row as long as the header.
        EXPECT_EQ(lines[i + 1].size(), lines[0].size()) << lines[i + 1].toStdString();
    }
    // The fields the line has always had, then the standard error and the 95 %
    // interval (an exact fit: both nil).
    EXPECT_EQ(lines[6], "dimension: 1.8928  r2: 1.0000  set: black  sizes: 5  se: 0.0000  "
                        "ci95: 1.8928 to 1.8928");
}

TEST_F(CountProgram, WhiteSetFitsWhitePlusBlackWhite) {
    // Every box of the carpet holds a white pixel: White + BW covers the plane.
    const Result r = Count({"-s", "3,9,27", "--dimension", "--set", "white", Sample("carpet.bmp")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Index 4 follows the header and three rows. value() returns an empty string when the output
    // is shorter, so a missing line fails the comparison instead of indexing out of range.
    EXPECT_EQ(Lines(r.out).value(4), "dimension: 2.0000  r2: 1.0000  set: white  sizes: 3  "
                                     "se: 0.0000  ci95: 2.0000 to 2.0000");
}

TEST_F(CountProgram, JsonHoldsTheExactSumsOfCountBoxes) {
    // Neither 203 nor 147 is a multiple of most of the sizes used, so the comparison covers boxes
    // cut off at the edges too.
    const QString file = Save(RandomBlobs(203, 147, 11), "blobs.bmp");
    const Result r = Count({"--format", "json", "--sizes", "1-7,20,45,13-40:9,7", "--dimension",
                            "--set", "black", file});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    const QJsonObject o = doc.object();
    EXPECT_EQ(o["file"].toString(), file);
    EXPECT_EQ(o["width"].toInt(), 203);
    EXPECT_EQ(o["height"].toInt(), 147);
    // The size list expanded by hand in the order given: 13-40:9 becomes 13, 22, 31, 40, and the
    // last 7 repeats one from 1-7. The repeat keeps its own entry in the array of sizes.
    const std::vector<int32_t> sizes{1, 2, 3, 4, 5, 6, 7, 20, 45, 13, 22, 31, 40, 7};
    const QJsonArray got = o["sizes"].toArray();
    ASSERT_EQ(got.size(), static_cast<qsizetype>(sizes.size()));
    std::vector<double> logSize;
    std::vector<double> logCount;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const QJsonObject s = got[static_cast<qsizetype>(i)].toObject();
        const BoxSums want = Reference(file, sizes[i]);
        EXPECT_EQ(s["size"].toInt(), sizes[i]);
        // The sums are compared for equality, not closeness, so the JSON has to carry enough
        // digits to give back the same double.
        EXPECT_EQ(s["black"].toDouble(), want.Black) << "size " << sizes[i];
        EXPECT_EQ(s["white"].toDouble(), want.White) << "size " << sizes[i];
        EXPECT_EQ(s["blackwhite"].toDouble(), want.BlackWhite) << "size " << sizes[i];
        EXPECT_EQ(s["b_plus_bw"].toDouble(), want.BPlusBW) << "size " << sizes[i];
        if (i + 1 < sizes.size()) { // the repeated 7 is fitted once
            // The fit runs over log(1 / N), hence the minus sign: counts fall as boxes grow, and
            // against this axis the slope comes out positive. The logarithm of the sum is finite
            // because the blobs leave a black pixel for some box at each size.
            logSize.push_back(-std::log(sizes[i]));
            logCount.push_back(std::log(want.BPlusBW));
        }
    }
    // Least squares, worked out here independently of the program.
    const auto n = static_cast<double>(logSize.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < logSize.size(); ++i) {
        sx += logSize[i];
        sy += logCount[i];
        sxx += logSize[i] * logSize[i];
        sxy += logSize[i] * logCount[i];
    }
    // The closed form for the slope of a least-squares line. The denominator is zero only if all x
    // values are equal, which cannot happen with 13 different sizes.
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const QJsonObject d = o["dimension"].toObject();
    EXPECT_EQ(d["set"].toString(), "black");
    EXPECT_EQ(d["sizes"].toInt(), 13);
    // A tolerance is needed here, unlike for the sums: the same fit computed with another order of
    // additions may differ in the last digits.
    EXPECT_NEAR(d["value"].toDouble(), slope, 1e-9);
    EXPECT_GT(d["r2"].toDouble(), 0.9);
    EXPECT_LE(d["r2"].toDouble(), 1.0);
}

TEST_F(CountProgram, CsvRowsInTheOrderGiven) {
    const QString file = Save(RandomBlobs(45, 30, 3), "small.bmp");
    const Result r = Count({"-f", "csv", "-s", "5,3-7:2,5", "--dimension", file});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QStringList want{"size,black,white,blackwhite,b_plus_bw"};
    std::vector<FitPoint> points;
    // The item 3-7:2 expands to 3, 5, 7 between the two single fives. Repeated sizes keep their
    // rows and their places; they are neither sorted nor merged.
    for (const int32_t n : {5, 3, 5, 7, 5}) {
        const BoxSums s = Reference(file, n);
        want << QStringLiteral("%1,%2,%3,%4,%5")
                    .arg(n)
                    .arg(QString::fromStdString(FormatCounter(s.Black)),
                         QString::fromStdString(FormatCounter(s.White)),
                         QString::fromStdString(FormatCounter(s.BlackWhite)),
                         QString::fromStdString(FormatCounter(s.BPlusBW)));
        // Collected in row order, so points[0] is size 5, points[1] size 3 and points[3] size 7.
        // The fit below takes points[0] for each of the three fives, since their sums are equal.
        points.push_back({n, s.BPlusBW});
    }
    // Then an empty line and the summary of the fit (5 and 7 once each).
    const std::optional<DimensionFit> fit = FitDimension(UsablePoints(
        {5, 3, 5, 7, 5}, {points[0].count, points[1].count, points[0].count, points[3].count,
                          points[0].count}));
    ASSERT_TRUE(fit.has_value());
    // Writes each number of the fit with the formatter from the program's own library, so the
    // expected row holds the same digits as the output if the values agree.
    const auto text = [](double v) { return QString::fromStdString(ShortestDouble(v)); };
    // The empty entry becomes the blank line between the two tables once the list is joined.
    // trimmed() takes off the line ending of the header, because join adds its own.
    want << "" << QString::fromStdString(SummaryHeader()).trimmed();
    want << file + ",45,30,window,1,origin,3," + text(fit->value) + "," + text(fit->stdError) +
                "," + text(fit->ciLow) + "," + text(fit->ciHigh) + "," + text(fit->r2) +
                ",,,black,," QUIMBREL_VERSION_TEXT ",,,,,,,";
    // The whole output is compared, which also fixes the blank line, the order of the rows and the
    // single newline at the end.
    EXPECT_EQ(r.out, want.join(u'\n') + u'\n');
}

TEST_F(CountProgram, EdgeWeightsOfAWhitePicture) {
    // 45 x 30 at N = 20: weights 1, 1, 0.25 and 0.5, 0.5, 0.125.
    SampleBitmap white(45, 30);
    // No -s is given, so this also fixes the default size of 20. The columns are 20, 20 and 5
    // pixels wide, the rows 20 and 10 high: 1 + 1 + 0.25 for the full row and 0.5 + 0.5 + 0.125
    // for the half one add up to 3.375, which is also 45 x 30 / 400.
    const Result r = Count({"-f", "csv", Save(white, "white.bmp")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(Lines(r.out).value(1), "20,0.0000,3.3750,0.0000,0.0000");
}

TEST_F(CountProgram, SeveralFilesInEveryFormat) {
    const QString a = Save(RandomBlobs(40, 40, 1), "a.bmp");
    // The comma in the name is deliberate: it forces the CSV field with this path into quotes.
    const QString b = Save(RandomBlobs(50, 20, 2), "b,1.bmp");

    const Result table = Count({"-s", "10,20", a, b});
    EXPECT_EQ(table.status, 0);
    // Split without dropping empty parts, because the blank line between the two tables is itself
    // checked. Entries 0 to 3 are the first name, the header and two rows, 4 is the blank line,
    // and the second table starts at 5.
    const QStringList t = table.out.split(u'\n');
    ASSERT_GE(t.size(), 9) << table.out.toStdString();
    EXPECT_EQ(t[0], a);
    EXPECT_TRUE(t[1].trimmed().startsWith("size"));
    EXPECT_EQ(t[4], "");
    EXPECT_EQ(t[5], b);

    const Result csv = Count({"-f", "csv", "-s", "10,20", a, b});
    EXPECT_EQ(csv.status, 0);
    const QStringList c = Lines(csv.out);
    // One header and two sizes for each of two files. With several files the header gains a
    // leading file column, and rows go file by file, so c[4] is the second file at size 20.
    ASSERT_EQ(c.size(), 5);
    EXPECT_EQ(c[0], "file,size,black,white,blackwhite,b_plus_bw");
    EXPECT_TRUE(c[1].startsWith(a + ",10,"));
    EXPECT_TRUE(c[4].startsWith('"' + b + "\",20,")) << c[4].toStdString();

    const Result json = Count({"-f", "json", "-s", "10,20", "--dimension", a, b});
    EXPECT_EQ(json.status, 0);
    const QJsonArray arr = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(arr.size(), 2);
    EXPECT_EQ(arr[0].toObject()["file"].toString(), a);
    EXPECT_EQ(arr[1].toObject()["file"].toString(), b);
    EXPECT_EQ(arr[1].toObject()["height"].toInt(), 20);
    EXPECT_EQ(arr[1].toObject()["dimension"].toObject()["sizes"].toInt(), 2);
}

TEST_F(CountProgram, OneFailingFileAmongSeveral) {
    const QString good = Save(RandomBlobs(40, 40, 1), "good.bmp");
    const QString missing = Path("missing.bmp");
    // The missing file stands between two good ones, so the two rows show that the run goes on
    // after a failure while the exit status still records it.
    const Result r = Count({"-f", "csv", good, missing, good});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.out).size(), 3) << r.out.toStdString(); // header and two rows
    EXPECT_TRUE(r.err.startsWith("quimbrel-count: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("'" + missing + "'")) << r.err.toStdString();
    EXPECT_EQ(Lines(r.err).size(), 1);

    // Every input in order, the failed one with its message and nothing else.
    const Result json = Count({"-f", "json", missing, good});
    EXPECT_EQ(json.status, 1);
    const QJsonArray objects = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(objects.size(), 2) << json.out.toStdString();
    const QJsonObject failed = objects[0].toObject();
    // QJsonObject returns its keys sorted, so the expected list is in alphabetical order.
    // Comparing the full list also proves that no width, height or sizes appear for a file that
    // was not read.
    EXPECT_EQ(failed.keys(), (QStringList{"error", "file", "notes", "version"}));
    EXPECT_EQ(failed["notes"].toArray().size(), 0);
    EXPECT_EQ(failed["version"].toString(), QUIMBREL_VERSION_TEXT);
    EXPECT_EQ(failed["file"].toString(), missing);
    EXPECT_TRUE(failed["error"].toString().startsWith("'" + missing + "': "));
    EXPECT_EQ(objects[1].toObject()["file"].toString(), good);
    EXPECT_FALSE(objects[1].toObject().contains("error"));

    // Every file failing: still an array for the scripts that read it.
    const Result none = Count({"-f", "json", missing, missing});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(QJsonDocument::fromJson(none.out.toUtf8()).isArray()) << none.out.toStdString();
    // The same path given twice is reported twice: inputs are not merged.
    EXPECT_EQ(Lines(none.err).size(), 2);
}

// A single file that cannot be read: exit 1, one line on stderr, nothing on stdout.
TEST_F(CountProgram, UnreadableFiles) {
    QFile text(Path("text.bmp"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not a picture\n");
    text.close();
    QFile junk(Path("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("\x89PNG but not really");
    junk.close();
    // A pipe with no writer, which a reader that opens it would wait on forever.
    ASSERT_EQ(mkfifo(QFile::encodeName(Path("pipe.bmp")).constData(), 0600), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(Path("pipe.png")).constData(), 0600), 0);
    // A folder with a picture's suffix: the name alone would pass for a PNG.
    ASSERT_TRUE(QDir(Dir.path()).mkdir("folder.png"));
    for (const QString& file :
         {Path("missing.bmp"), Path("text.bmp"), Path("missing.png"), Path("junk.png"),
          Path("pipe.bmp"), Path("pipe.png"), Path("folder.png")}) {
        // The format must not matter here. JSON prints nothing for a single input that fails,
        // whereas several failing inputs still produce an array, as OneFailingFileAmongSeveral
        // checks.
        for (const char* format : {"table", "csv", "json"}) {
            const Result r = Count({"-f", format, file});
            EXPECT_EQ(r.status, 1) << file.toStdString();
            EXPECT_EQ(r.out, "") << file.toStdString();
            // The reader's own message: "PROGRAM: 'FILE': reason".
            EXPECT_TRUE(r.err.startsWith("quimbrel-count: '" + file + "': "))
                << r.err.toStdString();
            EXPECT_EQ(Lines(r.err).size(), 1) << r.err.toStdString();
        }
    }
    // The loop accepts any reason after the file name; these two runs fix the exact words. The
    // pipe gets the program's own text, the folder the system's text for EISDIR.
    EXPECT_EQ(Count({Path("pipe.png")}).err,
              "quimbrel-count: '" + Path("pipe.png") + "': not a regular file\n");
    EXPECT_EQ(Count({Path("folder.png")}).err,
              "quimbrel-count: '" + Path("folder.png") + "': Is a directory\n");
}

// One bad command line together with the text that the first line on stderr must contain.
struct UsageCase {
    const char* name;
    QStringList args;
    const char* mention; // what the message must name
};

TEST_F(CountProgram, UsageErrorsExitTwoWithAHint) {
    const QString pic = Sample("dot.bmp");
    // For lists the expected text is the offending item in quotes, not the whole argument: "3, ,4"
    // must name '' and "0-4" must name '0'. The value 2147483648 is one more than a signed 32-bit
    // integer holds, and the twenty nines do not fit in 64 bits either. The sizes 5,5 count as one
    // distinct size, too few for a line.
    const UsageCase cases[] = {
        {"unknown option", {"--frobnicate", pic}, "frobnicate"},
        {"no file", {"-s", "3"}, "file"},
        {"empty size list", {"-s", "", pic}, "empty"},
        {"size 0", {"-s", "0", pic}, "'0'"},
        {"size 0 in a range", {"-s", "0-4", pic}, "'0'"},
        {"negative size", {"-s", "-3", pic}, "'-3'"},
        {"letters", {"-s", "abc", pic}, "'abc'"},
        {"trailing comma", {"-s", "3,", pic}, "''"},
        {"space inside an item", {"-s", "3 4", pic}, "'3 4'"},
        {"empty item between spaces", {"-s", "3, ,4", pic}, "''"},
        {"plot of another format", {"--plot", Path("p.JPG"), pic}, "p.JPG"},
        {"backwards range", {"-s", "9-3", pic}, "'9-3'"},
        {"open range", {"-s", "3-", pic}, "'3-'"},
        {"zero step", {"-s", "1-9:0", pic}, "'0'"},
        {"step without range", {"-s", "5:2", pic}, "'5:2'"},
        {"too large", {"-s", "2147483648", pic}, "'2147483648'"},
        {"too many sizes", {"-s", "1-2000000000", pic}, "1000000"},
        {"format", {"-f", "xml", pic}, "'xml'"},
        {"set", {"--set", "grey", pic}, "'grey'"},
        {"class", {"--classes", "black,red", pic}, "'red'"},
        {"none with others", {"--classes", "none,black", pic}, "none"},
        {"colour target", {"--color", "frame=000000", pic}, "'frame'"},
        {"colour digits", {"--color", "mesh=12345", pic}, "'12345'"},
        {"colour not hex", {"--color", "black=12345g", pic}, "'12345g'"},
        {"colour without =", {"--color", "black", pic}, "'black'"},
        {"dimension with one size", {"--dimension", "-s", "5,5", pic}, "two distinct"},
        {"paint with two files", {"--paint", Path("p.bmp"), pic, pic}, "one FILE"},
        {"missing value", {pic, "--sizes"}, "sizes"},
        {"pixel limit not a number", {"--max-pixels", "many", pic}, "'many'"},
        {"negative pixel limit", {"--max-pixels=-5", pic}, "'-5'"},
        {"pixel limit with a sign", {"--max-pixels=+5", pic}, "'+5'"},
        {"no jobs", {"-j", "0", pic}, "'0'"},
        {"jobs not a number", {"--jobs", "two", pic}, "'two'"},
        {"negative jobs", {"-j", "-4", pic}, "'-4'"},
        {"too many jobs", {"-j", "1025", pic}, "'1025'"},
        {"jobs far too many", {"-j", "99999999999999999999", pic}, "'99999999999999999999'"},
    };
    for (const UsageCase& c : cases) {
        const Result r = Count(c.args);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        const QStringList err = Lines(r.err);
        // Exactly the message and the hint. The check is fatal because both entries are indexed
        // next.
        ASSERT_EQ(err.size(), 2) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(err[0].startsWith("quimbrel-count: ")) << c.name;
        EXPECT_TRUE(err[0].contains(QString::fromUtf8(c.mention)))
            << c.name << ": " << err[0].toStdString();
        EXPECT_TRUE(err[1].contains("--help")) << c.name;
    }
    // One of the cases asks for --paint p.bmp with two files. The command line has to be rejected
    // before any output file is created.
    EXPECT_FALSE(QFile::exists(Path("p.bmp")));
    // The option parser's own texts take the program's shape too.
    EXPECT_EQ(Lines(Count({"--frobnicate", pic}).err).value(0),
              "quimbrel-count: unknown option 'frobnicate'");
    EXPECT_EQ(Lines(Count({pic, "--sizes"}).err).value(0),
              "quimbrel-count: missing value after '--sizes'");
}

// Files, sizes and rows of boxes are shared among the threads: the bytes on
// stdout and stderr and the exit status are the same for every -j, with
// failing files among the others.
TEST_F(CountProgram, OutputIsTheSameForEveryJobCount) {
    const QStringList files{Sample("carpet.bmp"),
                            Save(RandomBlobs(333, 217, 1), "a.bmp"),
                            Path("missing.bmp"),
                            Sample("coastline.bmp"),
                            Save(RandomBlobs(1025, 63, 2), "b.bmp"),
                            Sample("dot.bmp"),
                            Save(RandomBlobs(64, 129, 3), "c.bmp"),
                            Sample("line.bmp"),
                            Png(RandomBlobs(301, 203, 4), "d.png"),
                            Png(RandomBlobs(97, 45, 5), "e.png")};
    // The sizes lie on both sides of 64 and 128 and include many that do not divide the pictures.
    // Size 1000 is more than the height of each picture generated above, so those have a single
    // row of boxes to share out.
    const QStringList commands[] = {
        {"-s", "1-70,127,128,129,1000"},
        {"-f", "csv", "-s", "2,3,4,6,8,12,16,32,64"},
        {"-f", "json", "--dimension", "-s", "1-40"},
        {"--dimension", "--set", "white", "-s", "5-300:5"},
    };
    for (const QStringList& command : commands) {
        // The run with one job is the reference for each command. Its status is 1, not 0, because
        // missing.bmp is among the files.
        const Result one = Count(QStringList{"-j", "1"} + command + files);
        EXPECT_EQ(one.status, 1) << command.join(' ').toStdString();
        EXPECT_TRUE(one.err.contains("missing.bmp"));
        // With 31 jobs there are more threads than the ten files, so work has to be divided below
        // the level of files or some threads stay idle.
        for (const char* jobs : {"2", "8", "31"}) {
            const Result many = Count(QStringList{"--jobs", jobs} + command + files);
            const std::string what = command.join(' ').toStdString() + " -j " + jobs;
            EXPECT_EQ(many.status, one.status) << what;
            EXPECT_EQ(many.out, one.out) << what;
            EXPECT_EQ(many.err, one.err) << what;
        }
    }
}

TEST_F(CountProgram, HelpAndVersion) {
    const Result help = Count({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: quimbrel-count [options] FILE...\n"));
    for (const char* option :
         {"--sizes", "--format", "--dimension", "--set", "--paint", "--classes", "--mesh",
          "--no-mesh", "--color", "--plot", "--max-pixels"}) {
        EXPECT_TRUE(help.out.contains(QString::fromLatin1(option))) << option;
    }
    // The short option must give the same text as the long one, so the list of options needs
    // checking only once.
    EXPECT_EQ(Count({"-h"}).out, help.out);
    const Result version = Count({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quimbrel-count " QUIMBREL_VERSION_TEXT "\n");
}

// Pictures above the pixel limit are refused before they are read, the first
// line on stderr saying how to raise the limit; --max-pixels raises it.
TEST_F(CountProgram, PixelLimit) {
    // 1,080 bytes declaring 25000 x 25000 pixels: a 256-colour table and an
    // immediate end of bitmap.
    QByteArray bomb(1080, '\0');
    // Writes a number in little-endian order, as the BMP header requires, one byte at a time so
    // the result does not depend on the machine. The width 25000 is 0x61A8 and is stored as A8 61
    // 00 00.
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bomb[at + i] = static_cast<char>(v >> (8 * i));
        }
    };
    bomb[0] = 'B';
    bomb[1] = 'M';
    put32(2, 1080);
    // Where the pixel data begins: 14 bytes of file header, 40 of info header and 256 colours of 4
    // bytes make 1078, which leaves two bytes of data in a file of 1080.
    put32(10, 1078);
    put32(14, 40);
    put32(18, 25000);
    put32(22, 25000);
    // Two 16-bit fields in one write. The shift binds tighter than the or, so the low half is 1
    // and the high half, which lands at offset 28, is 8.
    put32(26, 1 | 8 << 16); // one plane, 8 bits
    put32(30, 1);           // RLE8
    // In RLE8 the end of the bitmap is the pair 0, 1. The 0 before it comes from the zero fill of
    // the array.
    bomb[1079] = 1;         // end of bitmap
    const QString big = Path("bomb.bmp");
    {
        // The inner block closes the file, and so flushes it, before the program is started on it.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bomb), 1080);
    }
    // 25000 x 25000 is 625,000,000 pixels, above the default limit of 268,435,456, although the
    // file itself is tiny: the refusal has to come from the header's numbers and not from the file
    // size.
    const Result r = Count({big});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err).value(0),
              "quimbrel-count: '" + big +
                  "' is too large: 25000 × 25000 pixels, above the limit of 268435456 "
                  "pixels (raise it with --max-pixels N)");

    SampleBitmap b(100, 100);
    const QString bmp = Save(b, "b.bmp");
    const QString png = Path("b.png");
    ASSERT_TRUE(QImage(QString(bmp)).save(png));
    // The same messages are expected for the bitmap and the PNG, so both ways of reading a picture
    // must apply the limit alike.
    for (const QString& file : {bmp, png}) {
        // 100 x 100 is 10000 pixels, one over the limit, so the plain count is already too large
        // and the message does not mention padded rows.
        const Result refused = Count({"--max-pixels", "9999", file});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(Lines(refused.err).value(0),
                  "quimbrel-count: '" + file +
                      "' is too large: 100 × 100 pixels, above the limit of 9999 pixels "
                      "(raise it with --max-pixels N)");
        // Rows count at their padded width in the bit plane: 128 x 100.
        const Result padded = Count({"--max-pixels", "12799", file});
        EXPECT_EQ(padded.status, 1);
        EXPECT_EQ(Lines(padded.err).value(0),
                  "quimbrel-count: '" + file +
                      "' is too large: 100 × 100 pixels, above the limit of 12799 pixels, each "
                      "row counted at 128 pixels (its width in 64-pixel words) (raise it with "
                      "--max-pixels N)");
        // 100 pixels need two 64-pixel words, so a row counts as 128 and the picture as 12800. A
        // limit of exactly 12800 is accepted, where 12799 was refused: the limit is the largest
        // size allowed, not the first one refused.
        const Result counted = Count({"-f", "csv", "--max-pixels", "12800", file});
        EXPECT_EQ(counted.status, 0) << counted.err.toStdString();
        EXPECT_EQ(counted.out, Count({"-f", "csv", file}).out);
        // A limit of 0 does not refuse the picture; the result is the same as without the option.
        EXPECT_EQ(Count({"-f", "csv", "--max-pixels", "0", file}).out, counted.out);
    }
}

TEST_F(CountProgram, NoFitWithoutTwoNonZeroCounts) {
    // An all-white picture has no box with a black pixel at any size.
    const QString file = Save(SampleBitmap(30, 30), "white.bmp");
    const Result r = Count({"-s", "2,3,5", "--dimension", file});
    // Status 3 keeps this case apart from a failed file (1) and a bad command line (2): the counts
    // are valid and only the line could not be fitted, because a sum of 0 has no logarithm.
    EXPECT_EQ(r.status, 3);
    // The header and the rows for 2, 3 and 5.
    EXPECT_EQ(Lines(r.out).size(), 4) << "the counts are still shown";
    EXPECT_FALSE(r.out.contains("dimension"));
    EXPECT_TRUE(r.err.startsWith("quimbrel-count: '" + file + "'")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("0 sizes")) << r.err.toStdString();

    const Result json = Count({"-f", "json", "-s", "2,3", "--dimension", file});
    EXPECT_EQ(json.status, 3);
    EXPECT_FALSE(QJsonDocument::fromJson(json.out.toUtf8()).object().contains("dimension"));
}

// Other formats are read through Qt and counted by the same rule.
TEST_F(CountProgram, OtherPictureFormatsCountAlike) {
    const SampleBitmap blobs = RandomBlobs(61, 43, 9);
    const QString bmp = Save(blobs, "blobs.bmp");
    // Three pictures with the same black and white pattern in different encodings. Grey 254 must
    // count as black, so the test is not a threshold near the middle. In the palette, black is 10,
    // 200, 30 and white is 255, 0, 0, so a conversion to brightness would tell them apart the
    // wrong way round.
    QImage grey(61, 43, QImage::Format_Grayscale8);
    QImage indexed(61, 43, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(10, 200, 30), qRgb(255, 0, 0)}); // red counts as white
    QImage alpha(61, 43, QImage::Format_ARGB32);
    for (int y = 0; y < 43; ++y) {
        for (int x = 0; x < 61; ++x) {
            const bool black = blobs.IsBlack(x, y);
            grey.setPixel(x, y, black ? qRgb(254, 254, 254) : qRgb(255, 255, 255));
            // For an indexed image setPixel takes the position in the colour table, not a colour.
            indexed.setPixel(x, y, black ? 0 : 1);
            // Composited over white: a transparent black pixel is white.
            alpha.setPixel(x, y, black ? qRgba(0, 0, 0, 255) : qRgba(0, 0, 0, 0));
        }
    }
    ASSERT_TRUE(grey.save(Path("grey.png")));
    // Qt has no GIF writer of its own, so the save may return false; the picture is then written
    // as a PNG that keeps its palette.
    ASSERT_TRUE(indexed.save(Path("indexed.gif")) || indexed.save(Path("indexed.png")));
    ASSERT_TRUE(alpha.save(Path("alpha.png")));
    const QString indexedFile =
        QFile::exists(Path("indexed.gif")) ? Path("indexed.gif") : Path("indexed.png");
    // The bitmap's output is the reference. CSV with a single file does not print the file name,
    // which is why the outputs of different files can be equal.
    const Result want = Count({"-f", "csv", "-s", "1-12", bmp});
    ASSERT_EQ(want.status, 0) << want.err.toStdString();
    for (const QString& file : {Path("grey.png"), indexedFile, Path("alpha.png")}) {
        const Result got = Count({"-f", "csv", "-s", "1-12", file});
        EXPECT_EQ(got.status, 0) << got.err.toStdString();
        EXPECT_EQ(got.out, want.out) << file.toStdString();
    }
}

// The options in args, and the settings they must lead to in paint, mesh and meshColor. The two
// are written down separately so the test also covers how the options are parsed.
struct PaintCase {
    const char* name;
    QStringList args;
    BoxPaintSettings paint;
    bool mesh;
    int32_t meshColor;
};

// --paint writes what the desktop program's Save writes for the same settings.
TEST_F(CountProgram, PaintEqualsTheWindowsSave) {
    const QString file = Save(RandomBlobs(101, 67, 4), "blobs.bmp");
    const BoxPaintSettings initial;
    // Colours are red, green, blue on the command line but have red in the lowest byte in the
    // settings: 102030 becomes 0x00302010. A repeated option replaces the earlier one:
    // white=A0B0C0 followed by white=405060 leaves 0x00605040. The same goes for --no-mesh
    // followed by --mesh.
    const PaintCase cases[] = {
        {"defaults", {}, initial, true, kInitialMeshColor},
        {"no mesh", {"--no-mesh"}, initial, false, kInitialMeshColor},
        {"mesh after no-mesh", {"--no-mesh", "--mesh"}, initial, true, kInitialMeshColor},
        {"blackwhite in magenta, mesh grey",
         {"--classes", "blackwhite", "--color", "blackwhite=FF00ff", "--color", "mesh=102030"},
         {{false, kInitialBlackColor}, {false, kInitialWhiteColor}, {true, 0x00FF00FF}},
         true,
         0x00302010},
        {"all classes recoloured",
         {"--classes", "white,black,blackwhite", "--color", "black=010203", "--color",
          "white=A0B0C0", "--color", "white=405060"},
         {{true, 0x00030201}, {true, 0x00605040}, {true, kInitialBlackWhiteColor}},
         true,
         kInitialMeshColor},
        {"nothing painted",
         {"--classes", "none", "--no-mesh"},
         {{false, kInitialBlackColor},
          {false, kInitialWhiteColor},
          {false, kInitialBlackWhiteColor}},
         false,
         kInitialMeshColor},
    };
    for (const PaintCase& c : cases) {
        const QString out = Path("painted.bmp");
        // The cases share one output name, so the file from the previous case is removed;
        // otherwise a run that wrote nothing would be compared against old data.
        QFile::remove(out);
        const Result r =
            Count(QStringList{"-s", "3,13", "--paint", out} + c.args + QStringList{file});
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err.toStdString();

        TFastBMP loaded;
        loaded.LoadBmpFile(LocalFileName(file));
        TFastBMP work;
        // The boxes are counted in the loaded picture and painted on this copy, so paint already
        // applied cannot change the class of a later box.
        work.CopyFrom(loaded);
        // The program was given 3 and 13, and only 13 is used here: the painted picture shows the
        // last size of the list.
        CountBoxes(13, loaded, work, c.paint);
        if (c.mesh) {
            // Drawn after the boxes, since painting them afterwards could cover the lines.
            DrawMesh(work, 13, c.meshColor);
        }
        SaveUpright(work, LocalFileName(Path("expected.bmp")));
        EXPECT_EQ(ReadAll(out), ReadAll(Path("expected.bmp"))) << c.name;
    }
}

TEST_F(CountProgram, FilesThatCannotBeWritten) {
    const QString pic = Sample("dot.bmp");
    // The folder is never created, so opening any file below it fails.
    const QString nowhere = Path("no-such-folder/out");
    const Result paint = Count({"--paint", nowhere + ".bmp", pic});
    EXPECT_EQ(paint.status, 1);
    // The counts must not appear on stdout when the painted picture could not be written.
    EXPECT_EQ(paint.out, "");
    EXPECT_TRUE(paint.err.startsWith("quimbrel-count: '" + nowhere + ".bmp': "))
        << paint.err.toStdString();

    const Result plot = Count({"--plot", nowhere + ".svg", pic});
    EXPECT_EQ(plot.status, 1);
    EXPECT_TRUE(plot.err.startsWith("quimbrel-count: '" + nowhere + ".svg': "))
        << plot.err.toStdString();
}

// What the plot tests need from an SVG file, gathered in one pass. The defaults describe a file
// that could not be opened.
struct SvgSummary {
    bool wellFormed = false;
    int points = 0; // the plot's points are its only circles
    int fits = 0;   // one "D = " legend line per fitted series
    QStringList texts;
};

SvgSummary ReadSvg(const QString& file) {
    SvgSummary s;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return s;
    }
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
        // Only opening tags matter here; end tags, white space and comments are passed over.
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == u"svg") {
            EXPECT_EQ(xml.namespaceUri(), u"http://www.w3.org/2000/svg");
        } else if (xml.name() == u"circle") {
            ++s.points;
        } else if (xml.name() == u"text") {
            // Reads on to the matching end tag and includes the text of nested elements, so a
            // label split into several pieces comes back as one string with its escapes resolved.
            const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            s.fits += text.startsWith(u"D = ") ? 1 : 0;
            s.texts << text;
        }
    }
    // atEnd() is also true once the parser has met an error, so leaving the loop does not by
    // itself mean that the document was complete.
    s.wellFormed = !xml.hasError();
    return s;
}

TEST_F(CountProgram, PlotHasOnePointPerDistinctNonZeroSize) {
    const QString svg = Path("plot.svg");
    // Sizes 3 and 9 twice: three distinct sizes.
    const Result r =
        Count({"-s", "3,9,3,27,9", "--dimension", "--plot", svg, Sample("carpet.bmp")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "");
    const SvgSummary s = ReadSvg(svg);
    EXPECT_TRUE(s.wellFormed);
    // Points are merged by size: the repeated 3 and 9 must not be drawn a second time.
    EXPECT_EQ(s.points, 3);
    EXPECT_EQ(s.fits, 1);
    EXPECT_TRUE(s.texts.contains(QString::fromUtf8("D = 1.8928 \u00b1 0.0000")))
        << s.texts.join(u'|').toStdString();
    EXPECT_TRUE(s.texts.contains(QString::fromUtf8("R\u00b2 = 1.0000")));
    EXPECT_TRUE(s.texts.contains("log10(B + BW)"));

    // Without --dimension: points, no line. A white picture adds a series
    // without points (its B + BW is 0); names that need escaping stay text.
    // The legend names each file by its base name.
    const QString white = Save(SampleBitmap(20, 20), "a<&>\"b.bmp");
    const Result two = Count({"-s", "2,4,5", "--plot", svg, Sample("carpet.bmp"), white});
    ASSERT_EQ(two.status, 0) << two.err.toStdString();
    const SvgSummary t = ReadSvg(svg);
    EXPECT_TRUE(t.wellFormed);
    // The three points all come from the carpet at sizes 2, 4 and 5. The white picture adds a
    // legend entry and nothing else, since a sum of 0 has no place on a logarithmic axis.
    EXPECT_EQ(t.points, 3);
    EXPECT_EQ(t.fits, 0);
    EXPECT_TRUE(t.texts.contains("a<&>\"b.bmp")) << t.texts.join(u'|').toStdString();
    EXPECT_TRUE(t.texts.contains("carpet.bmp"));

    // A long name is shortened in the middle: its start and its end stay.
    const QString longName =
        QStringLiteral("a-very-long-picture-name-that-the-legend-cannot-hold-whole-%1.bmp")
            .arg(QString(40, u'x'));
    const QString saved = Save(SampleBitmap(20, 20), longName);
    const Result three = Count({"-s", "2,4", "--plot", svg, saved});
    ASSERT_EQ(three.status, 0) << three.err.toStdString();
    const SvgSummary u = ReadSvg(svg);
    // Looks for the shortened label by its two ends, as the exact place of the cut is left open.
    // The end "xx.bmp" shows that the suffix and part of the run of x survive.
    const auto shortened = std::find_if(u.texts.begin(), u.texts.end(), [](const QString& x) {
        return x.startsWith("a-very-long") && x.endsWith("xx.bmp");
    });
    ASSERT_NE(shortened, u.texts.end()) << u.texts.join(u'|').toStdString();
    EXPECT_LT(shortened->size(), longName.size());
    // U+2026 is the single ellipsis character, not three dots.
    EXPECT_TRUE(shortened->contains(QChar(0x2026))) << shortened->toStdString();
}

// Standard output is checked to the last byte: a device that takes nothing
// fails the run with a message naming it, whatever the format.
TEST_F(CountProgram, StandardOutputThatCannotBeWrittenFailsTheRun) {
    for (const QStringList& format : {QStringList{}, QStringList{"-f", "csv", "--dimension"},
                                      QStringList{"-f", "json"}, QStringList{"--help"}}) {
        QProcess p;
        // Writing to /dev/full fails with "no space left on device". Stdout goes straight to that
        // device, so RunProgram, which reads stdout through a pipe, cannot be used.
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        // Sizes 1 to 300 make a long output while --help prints a short text, so an error is
        // expected to surface whether much or little is written.
        p.start(QStringLiteral(QUIMBREL_COUNT_EXE),
                format + QStringList{"-s", "1-300", Sample("carpet.bmp")});
        ASSERT_TRUE(p.waitForFinished(-1));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1) << format.join(' ').toStdString();
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()),
                  "quimbrel-count: error: standard output: No space left on device\n")
            << format.join(' ').toStdString();
    }
}

// A name with control characters cannot drive the terminal or break the
// JSON or the SVG; one that a spreadsheet would run is guarded in CSV.
TEST_F(CountProgram, NamesAreShownSafelyInEveryOutput) {
    // Contains the escape sequence that clears a terminal, and starts with = as a spreadsheet
    // formula does.
    const QString name = QStringLiteral("=a\x1b[2Jb.bmp");
    Save(RandomBlobs(40, 30, 3), name);
    Save(SampleBitmap(20, 20), "plain.bmp");
    // Runs inside the temporary folder so that files can be given by bare name. With a full path
    // the name would begin with a slash and the leading = would not be tested.
    const auto run = [&](const QStringList& args) {
        return RunProgram(QStringLiteral(QUIMBREL_COUNT_EXE), args, Dir.path());
    };
    // The control character as the program must show it: a backslash, x, 1 and b as four visible
    // characters.
    const QString shown = QStringLiteral("=a\\x1b[2Jb.bmp");
    const Result table = run({"-s", "2,3", name, "plain.bmp", "missing\x07.bmp"});
    EXPECT_EQ(table.status, 1);
    EXPECT_TRUE(table.out.startsWith(shown + "\n")) << table.out.toStdString();
    EXPECT_FALSE(table.out.contains(QChar(0x1b)));
    EXPECT_TRUE(table.err.contains("'missing\\x07.bmp'")) << table.err.toStdString();
    EXPECT_FALSE(table.err.contains(QChar(0x07)));

    const Result csv = run({"-f", "csv", "--dimension", "-s", "2,3", name, "plain.bmp"});
    const QStringList lines = Lines(csv.out);
    ASSERT_GE(lines.size(), 4) << csv.out.toStdString();
    // The apostrophe in front keeps a spreadsheet from taking the field as a formula. It is
    // expected in the rows of counts and, below, in the summary as well.
    EXPECT_TRUE(lines[1].startsWith("'" + shown + ",2,")) << lines[1].toStdString();
    EXPECT_TRUE(csv.out.contains("\n'" + shown + ",40,30,")) << csv.out.toStdString();

    const Result json = run({"-f", "json", "-s", "2", name});
    EXPECT_TRUE(json.out.contains("\"file\": \"=a\\u001b[2Jb.bmp\"")) << json.out.toStdString();
    // JSON has its own escape for the character, so no information is lost: parsing gives back the
    // real name, unlike the visible form used in the table and CSV.
    EXPECT_EQ(QJsonDocument::fromJson(json.out.toUtf8()).object()["file"].toString(), name);

    const Result plot = run({"-s", "2,3", "--plot", "p.svg", name});
    ASSERT_EQ(plot.status, 0) << plot.err.toStdString();
    // XML 1.0 does not allow the escape character at all, not even as a character reference, so a
    // name copied unchanged into the plot would make the parser report an error.
    QXmlStreamReader xml(ReadAll(Path("p.svg")));
    while (!xml.atEnd()) {
        xml.readNext();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
}

// --plot goes by the name's extension, in any letter case, and keeps what made
// it in its description.
TEST_F(CountProgram, PlotFormatByTheNameAndItsDescription) {
    // The last name has no extension, and SVG is the format expected for it.
    const struct {
        const char* name;
        bool png;
    } cases[] = {{"p.png", true}, {"P.PNG", true}, {"p.Svg", false}, {"plot", false}};
    for (const auto& c : cases) {
        const QString file = Path(c.name);
        const Result r = Count({"-s", "3,9,27", "--dimension", "--plot", file, Sample("carpet.bmp")});
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err.toStdString();
        const QByteArray bytes = ReadAll(file);
        // Decides by the first bytes of the file, not by its name, so a plot written in the wrong
        // format under the right name is caught.
        EXPECT_EQ(bytes.startsWith("\x89PNG"), c.png) << c.name;
        if (c.png) {
            // The format is named explicitly, so Qt reads the file as a PNG whatever its suffix
            // looks like.
            const QImage image(file, "PNG");
            EXPECT_TRUE(image.text("Description").startsWith("quimbrel-count " QUIMBREL_VERSION_TEXT))
                << image.text("Description").toStdString();
            EXPECT_TRUE(image.text("Description").contains("--dimension"));
        } else {
            EXPECT_TRUE(bytes.contains("<desc>log10(B + BW) over log10(1 / N); quimbrel-count "
                                       QUIMBREL_VERSION_TEXT " -s 3,9,27 --dimension"))
                << c.name;
        }
    }
}

// The committed samples are exactly what the generator writes, and every one
// loads through the bitmap reader.
TEST(Samples, GeneratorWritesTheCommittedPictures) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Result r = RunProgram(QStringLiteral(QUIMBREL_MAKE_SAMPLES_EXE), {dir.path()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Sorted by name, so the two folder listings can be compared as lists. A picture that exists
    // on one side only fails the comparison.
    const QStringList made = QDir(dir.path()).entryList({"*.bmp"}, QDir::Files, QDir::Name);
    EXPECT_EQ(made, QDir(QUIMBREL_SAMPLES_DIR).entryList({"*.bmp"}, QDir::Files, QDir::Name));
    // Two empty folders would compare equal; this makes sure there was something to check.
    EXPECT_GE(made.size(), 5);
    for (const QString& name : made) {
        const QString committed = QStringLiteral(QUIMBREL_SAMPLES_DIR "/") + name;
        EXPECT_EQ(ReadAll(dir.filePath(name)), ReadAll(committed)) << name.toStdString();
        TFastBMP bmp;
        bmp.LoadBmpFile(LocalFileName(committed));
        EXPECT_GT(bmp.Width, 0) << name.toStdString();
        // Black and white only: every pixel is 0,0,0 or 255,255,255.
        std::set<int> values;
        for (int32_t y = 0; y < bmp.Height; ++y) {
            // Three bytes per pixel. Stopping at 3 * Width leaves out any bytes that pad the row.
            for (int32_t x = 0; x < 3 * bmp.Width; ++x) {
                values.insert(bmp.Rows[y][x]);
            }
        }
        // Both values must occur, so a sample that is entirely black or entirely white fails too.
        EXPECT_EQ(values, (std::set<int>{0, 255})) << name.toStdString();
    }
}

// Help and bad command lines write nothing, wherever the program is started.
TEST(Samples, GeneratorCommandLine) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString exe = QStringLiteral(QUIMBREL_MAKE_SAMPLES_EXE);
    // Each run starts in the empty folder, so a picture written to a relative path by mistake
    // would land there and be noticed by the check below.
    const Result help = RunProgram(exe, {"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: quimbrel-make-samples [FOLDER]\n"))
        << help.out.toStdString();
    EXPECT_EQ(help.err, "");

    struct Bad {
        QStringList args;
        const char* first; // the first line on stderr
    };
    const Bad bad[] = {
        {{"--bogus"}, "quimbrel-make-samples: unknown option '--bogus'"},
        {{"-x", "out"}, "quimbrel-make-samples: unknown option '-x'"},
        {{"a", "b"}, "quimbrel-make-samples: one FOLDER only, 2 given"},
    };
    for (const Bad& b : bad) {
        const Result r = RunProgram(exe, b.args, dir.path());
        EXPECT_EQ(r.status, 2) << b.first;
        EXPECT_EQ(r.out, "") << b.first;
        const QStringList err = Lines(r.err);
        EXPECT_EQ(err.value(0), b.first);
        EXPECT_TRUE(err.value(1).contains("--help")) << r.err.toStdString();
    }
    // One check covers the help run and the three bad command lines, as they all share the folder.
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "nothing is written for help or a usage error";

    // The generator does not create the folder it is given. It stops at the first picture,
    // carpet.bmp, and reports the path as it was put together from the argument.
    const Result missing = RunProgram(exe, {"nowhere"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(Lines(missing.err).value(0),
              "quimbrel-make-samples: 'nowhere/carpet.bmp': No such file or directory");
}

} // namespace

// The test has its own main because Qt's classes expect an application object to exist. It lives
// until the last test has finished. QCoreApplication is enough: QImage needs no window system.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Removes the options meant for GoogleTest, such as a filter, from argv, so it has to run
    // before the tests start.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
