// quimbrel-count run as a process with QUIMBREL_LIBTIFF naming a library that
// is not libtiff: bitmap files count as ever, and every read or write of a
// TIFF fails with a file error that names the file and what the loader said.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "RunCount.h"
#include "VolumeStacks.h"

namespace {

using Outcome = Result;

// quimbrel-count with QUIMBREL_LIBTIFF set to `library`, or unset when empty.
Outcome CountWith(const QString& library, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUIMBREL_LIBTIFF"));
    if (!library.isEmpty()) {
        env.insert(QStringLiteral("QUIMBREL_LIBTIFF"), library);
    }
    return Count(args, env);
}

const QString kCarpet = QStringLiteral(QUIMBREL_SAMPLES_DIR "/carpet.bmp");

class CountWithoutLibTiff : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        // Three pages of 27 x 27, a black square in the middle of each.
        Tiff = Dir.filePath(QStringLiteral("square.tif"));
        ASSERT_TRUE(WriteGreyStack(Tiff.toStdString(), 27, 27, 3,
                                   [](int32_t x, int32_t y, int32_t) -> uint8_t {
                                       return x >= 9 && x < 18 && y >= 9 && y < 18 ? 0 : 255;
                                   }));
    }
    QTemporaryDir Dir;
    QString Tiff;
};

// What the loader says in each case, as the message must pass it on.
struct Missing {
    const char* name;
    const char* library;
    const char* said;
};

const Missing kMissing[] = {
    {"no such library", "libquimbrel-no-such-library.so.0", "cannot open shared object file"},
    // A library that loads but has none of libtiff's functions.
    {"not libtiff", "libm.so.6", "undefined symbol: TIFF"},
};

TEST_F(CountWithoutLibTiff, TheSameFilesCountWithLibTiff) {
    // The baseline the failures below are measured against: both pictures
    // count, and the TIFF's square gives the counts of a 9 x 9 block.
    const Outcome bmp = CountWith({}, {QStringLiteral("-s"), QStringLiteral("3"), kCarpet});
    EXPECT_EQ(bmp.status, 0) << bmp.err.toStdString();
    const Outcome tiff = CountWith({}, {QStringLiteral("-f"), QStringLiteral("csv"),
                                        QStringLiteral("-s"), QStringLiteral("9"), Tiff});
    ASSERT_EQ(tiff.status, 0) << tiff.err.toStdString();
    // Boxes of 9: the square fills one, the other eight are white.
    EXPECT_TRUE(tiff.out.contains(QStringLiteral("\n9,1.0000,8.0000,0.0000,1.0000")))
        << tiff.out.toStdString();
    const Outcome map =
        CountWith({}, {QStringLiteral("--local-map"), Dir.filePath(QStringLiteral("m.tif")),
                       QStringLiteral("--window"), QStringLiteral("81"), kCarpet});
    EXPECT_EQ(map.status, 0) << map.err.toStdString();
    EXPECT_TRUE(QFile::exists(Dir.filePath(QStringLiteral("m.tif"))));
}

TEST_F(CountWithoutLibTiff, BitmapsCountAsWithIt) {
    const QStringList args{QStringLiteral("-s"), QStringLiteral("1,3,9"), kCarpet};
    const Outcome with = CountWith({}, args);
    ASSERT_EQ(with.status, 0) << with.err.toStdString();
    for (const Missing& m : kMissing) {
        SCOPED_TRACE(m.name);
        const Outcome without = CountWith(QString::fromLatin1(m.library), args);
        EXPECT_EQ(without.status, 0) << without.err.toStdString();
        EXPECT_EQ(without.out, with.out);
        EXPECT_EQ(without.err, with.err);
    }
}

TEST_F(CountWithoutLibTiff, ReadingATiffIsAFileErrorThatSaysWhy) {
    const QString mapFile = Dir.filePath(QStringLiteral("map.tif"));
    const struct {
        const char* name;
        QStringList args;
        QString file; // the file the message names
        QString reason;
    } runs[] = {
        {"a picture",
         {QStringLiteral("-s"), QStringLiteral("3"), Tiff},
         Tiff,
         QStringLiteral("libtiff cannot be loaded (")},
        {"a stack",
         {QStringLiteral("--stack"), QStringLiteral("-s"), QStringLiteral("3"), Tiff},
         Tiff,
         QStringLiteral("libtiff cannot be loaded (")},
        {"the local map",
         {QStringLiteral("--local-map"), mapFile, QStringLiteral("--window"), QStringLiteral("81"),
          kCarpet},
         mapFile,
         QStringLiteral("cannot write: libtiff cannot be loaded (")},
    };
    for (const Missing& m : kMissing) {
        for (const auto& run : runs) {
            SCOPED_TRACE(std::string(m.name) + ", " + run.name);
            const Outcome r = CountWith(QString::fromLatin1(m.library), run.args);
            // Exit status 1: a file could not be read or written.
            EXPECT_EQ(r.status, 1) << r.err.toStdString();
            const QString expected =
                QStringLiteral("quimbrel-count: '") + run.file + QStringLiteral("': ") + run.reason;
            EXPECT_TRUE(r.err.contains(expected)) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QString::fromLatin1(m.said))) << r.err.toStdString();
        }
        EXPECT_FALSE(QFile::exists(mapFile));
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
