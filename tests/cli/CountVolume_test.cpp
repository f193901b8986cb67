// quimbrel-count --stack run as a process on stacks written with libtiff: the
// Menger sponge at every shift, the options a volume refuses, depth in the
// outputs, the z-spacing note.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "VolumeStacks.h"
#include "RunCount.h"

namespace {

// The cells of one CSV line, quoted cells unquoted.
QStringList CsvCells(const QString& line) {
    // The list starts with one empty cell, so last() is valid from the first character on, and an
    // empty line gives one empty cell rather than none.
    QStringList cells(QString{});
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'"') {
            // Inside quotes a doubled quote stands for one quote character, and the extra ++i
            // skips its second half. For example, "a ""b"", c",2 gives the two cells a "b", c and
            // 2: the comma between the quotes does not split.
            if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                cells.last() += c;
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == u',' && !quoted) {
            cells.append(QString{});
        } else {
            cells.last() += c;
        }
    }
    return cells;
}

class CountVolume : public testing::Test {
protected:
    // Writes a cube of side pages, each side x side pixels, into the test's own directory and
    // returns its path. The default 86 is 81 + 5, so an 81 wide sponge still fits at the largest
    // shift used below. An oddPage of -1 matches no page, so the pages all keep one size.
    QString Stack(const QString& name, const VoxelGrey& grey, int32_t side = 86,
                  const char* description = nullptr, int32_t oddPage = -1) {
        const QString path = dir.filePath(name);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning QString cannot do. A failed write is therefore recorded and the path is still
        // returned.
        EXPECT_TRUE(WriteGreyStack(path.toStdString(), side, side, side, grey, description,
                                   oddPage));
        return path;
    }
    // GoogleTest builds a new fixture for each test, so files do not carry over between tests, and
    // the directory is removed with the fixture.
    QTemporaryDir dir;
};

// Each step of the sponge keeps 20 of 27 subcubes, so the dimension is log 20 / log 3 = 2.7268.
// Boxes of 27, 9, 3 and 1 that line up with the sponge number 20, 400, 8000 and 160000, an exact
// power law, hence r2 of 1. Trying all origins and keeping the smallest cover finds that alignment
// whatever the shift.
TEST_F(CountVolume, MengerSpongeHasItsDimensionAtEveryShiftInAWhiteMargin) {
    const struct {
        int32_t x, y, z;
    } shifts[] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 2, 3}, {5, 4, 1}, {5, 5, 5}};
    for (const auto& s : shifts) {
        const QString at = QStringLiteral("(%1, %2, %3)").arg(s.x).arg(s.y).arg(s.z);
        const QString file = Stack(QStringLiteral("sponge-%1%2%3.tif").arg(s.x).arg(s.y).arg(s.z),
                                   SpongeAt(s.x, s.y, s.z));
        const Result r = Count({"--stack", "--dimension", "--origins", "all", "--sizes",
                                "1,3,9,27", file});
        EXPECT_EQ(r.status, 0) << at.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("dimension: 2.7268  r2: 1.0000")) << at.toStdString() << "\n"
                                                                     << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("origins: all  cover: min")) << r.out.toStdString();
    }
    // Without --stack the same file is one picture, its first page.
    const QString file = Stack("flat.tif", SpongeAt(0, 0, 0), 81);
    // The sponge's first page is a carpet that keeps 8 of 9 squares at each step: log 8 / log 3 =
    // 1.8928. At side 81 there is no margin, and each box size divides the side.
    const Result flat = Count({"--dimension", "--sizes", "1,3,9,27", "-f", "json", file});
    const QJsonObject picture = QJsonDocument::fromJson(flat.out.toUtf8()).object();
    EXPECT_FALSE(picture.contains("depth")) << flat.out.toStdString();
    EXPECT_NEAR(picture["dimension"].toObject()["value"].toDouble(), 1.8928, 1e-4);
}

TEST_F(CountVolume, OptionsAVolumeCannotTakeAreUsageErrors) {
    const QString file = Stack("small.tif", SpongeAt(0, 0, 0), 9);
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{"--stack", "--paint", dir.filePath("out.bmp"), file},
         "--paint paints pictures: it cannot be combined with --stack"},
        {{"--surface", file}, "--surface counts the surface of a volume: it needs --stack"},
        {{"--stack", "--lacunarity", file},
         "--lacunarity is measured on pictures: it cannot be combined with --stack"},
    };
    for (const auto& c : cases) {
        const Result r = Count(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        // Only the start of the error output is compared, so further text may follow the message.
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("quimbrel-count: ") + c.message))
            << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // The refusal must come before any output is created, so the --paint target may not exist even
    // as an empty file.
    EXPECT_FALSE(QFile::exists(dir.filePath("out.bmp")));
    const Result help = Count({"--help"});
    EXPECT_TRUE(help.out.contains("--stack")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("--surface"));
}

TEST_F(CountVolume, PagesOfAnotherSizeAreRefusedNamingThePage) {
    // Page index 4 counts from zero, while the message counts from one and so names page 5.
    const QString file = Stack("odd.tif", SpongeAt(0, 0, 0), 9, nullptr, 4);
    const Result r = Count({"--stack", file});
    // A stack that cannot be used exits with 1, apart from the 2 that usage errors give.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("page 5 is 9 x 8 pixels, page 1 is 9 x 9")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
}

TEST_F(CountVolume, DepthInJsonAndSummaryAndTheZSpacingNote) {
    const QString file = Stack("spaced.tif", SpongeAt(0, 0, 0), 27,
                               "ImageJ=1.54f\nimages=27\nslices=27\nunit=micron\nspacing=4\n");
    const QString summary = dir.filePath("fits.csv");
    const Result r = Count({"--stack", "--surface", "--dimension", "-f", "json", "--summary",
                            summary, file});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // The whole of standard output has to parse as JSON. The note is therefore expected on
    // standard error and within the notes array, not as loose text around the object.
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(o["width"].toInt(), 27);
    EXPECT_EQ(o["height"].toInt(), 27);
    EXPECT_EQ(o["depth"].toInt(), 27);
    EXPECT_TRUE(o["surface"].toBool());
    const QString note = QStringLiteral("the slices are 4 micron apart");
    EXPECT_TRUE(r.err.contains(QStringLiteral("quimbrel-count: note: '") + file + "': " + note))
        << r.err.toStdString();
    EXPECT_TRUE(o["notes"].toArray().first().toString().contains(note));
    QFile csv(summary);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n');
    const QStringList header = CsvCells(lines[0]);
    const QStringList row = CsvCells(lines[1]);
    // Fatal, because the lookups below use header positions as indexes into row.
    ASSERT_EQ(row.size(), header.size()) << lines[1].toStdString();
    EXPECT_EQ(row[header.indexOf("depth")], "27");
    EXPECT_EQ(row[header.indexOf("width")], "27");
    // The default series runs to a quarter of the shortest side, 27 / 4.
    const QJsonArray sizes = o["sizes"].toArray();
    // Fatal, so that last() is not called on an empty array.
    ASSERT_EQ(sizes.size(), 4);
    EXPECT_EQ(sizes.last().toObject()["size"].toInt(), 6);
}

} // namespace

int main(int argc, char* argv[]) {
    // Constructed before the tests run, because they start processes through Qt. It keeps
    // references to argc and argv, which live as long as main does.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
