// quimbrel-count --multifractal run as a process: the spectrum of an exact
// multinomial measure in every output, the same spectrum as the library's for
// every placement choice, the summary's columns, the plot's panels and the
// usage errors.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <bit>
#include <cmath>
#include <random>

#include "SampleBitmap.h"
#include "analysis/Multifractal.h"
#include "analysis/QList.h"
#include "count/CountFormat.h"
#include "picture/PictureFile.h"
#include "QtFileName.h"
#include "RunCount.h"

namespace {

// The 8th Kronecker power of [[2, 1], [1, 1]] as 16 x 16 blocks on 4096^2:
// cell (i, j) holds 2^a black pixels, a the number of binary digits where i
// and j both have 0, so that at sizes 16 * 2^j the box masses are those of the
// multinomial measure of weights 0.4, 0.2, 0.2, 0.2.
SampleBitmap Multinomial() {
    // 256 x 256 blocks of 16 pixels make up the 4096 pixels of a side.
    SampleBitmap b(4096, 4096);
    for (int32_t i = 0; i < 256; ++i) {
        for (int32_t j = 0; j < 256; ++j) {
            // ~(i | j) has a 1 where both have a 0. Cell (0, 0) has 8 such digits and 2^8 = 256
            // black pixels, a full block; cell (255, 255) has none and holds a single pixel. The
            // total is (2 + 1 + 1 + 1)^8, so the weights are 2/5 and three times 1/5.
            const int black = 1 << std::popcount(static_cast<unsigned>(~(i | j) & 0xFF));
            for (int k = 0; k < black; ++k) {
                // The block is filled row by row. At most 256 pixels are set, so k / 16 stays
                // below 16 and nothing spills into the next block.
                b.SetBlack(16 * j + k % 16, 16 * i + k / 16);
            }
        }
    }
    return b;
}

// The measure's spectrum by its formulas, in base 2: tau = -log2 sum p^q,
// alpha = -sum mu log2 p, f = q alpha - tau.
struct Exact {
    double D, alpha, f;
};
// For q = 0 each power is 1: z = 4 and tau = -2, so D = -2 / -1 = 2, and alpha is the plain mean
// of -log2 p, 2.0719. At q = 1 the quotient would be 0 / 0; its limit is alpha, which is returned
// instead.
Exact MultinomialSpectrum(double q) {
    const double p[4] = {0.4, 0.2, 0.2, 0.2};
    double z = 0;
    for (const double x : p) {
        z += std::pow(x, q);
    }
    double a = 0;
    for (const double x : p) {
        // pow(x, q) / z is the weight mu of the formula. It needs the finished sum z, hence the
        // second loop.
        a -= std::pow(x, q) / z * std::log2(x);
    }
    const double tau = -std::log2(z);
    return {q == 1 ? a : tau / (q - 1), a, q * a - tau};
}

// Starts at the side of a block and ends at half the picture. Smaller boxes would cut the blocks,
// whose pixels are merely filled in order and do not follow the measure.
const char* const kPowersOfTwo = "16,32,64,128,256,512,1024,2048";

// A null becomes NaN, so that entry i still belongs to q[i]. NaN is not equal to itself, so a list
// that holds one never passes EXPECT_EQ.
std::vector<double> Doubles(const QJsonValue& array) {
    std::vector<double> out;
    for (const QJsonValue& v : array.toArray()) {
        out.push_back(v.isNull() ? std::nan("") : v.toDouble());
    }
    return out;
}

// The large picture is written once and read by the tests, which share one folder. A test that
// adds a file has to choose a name that no other test uses for something else.
class CountSpectrum : public testing::Test {
protected:
    static void SetUpTestSuite() {
        Folder = new QTemporaryDir;
        ASSERT_TRUE(Folder->isValid());
        Multinomial().Save(LocalFileName(Folder->filePath("multinomial.bmp")));
    }
    // Deleting the object also removes the folder with everything the tests wrote into it.
    static void TearDownTestSuite() { delete Folder; }
    static QString Path(const QString& name) { return Folder->filePath(name); }
    static QString Measure() { return Path("multinomial.bmp"); }
    static QTemporaryDir* Folder;
};
QTemporaryDir* CountSpectrum::Folder = nullptr;

TEST_F(CountSpectrum, JsonOfTheMultinomialMeasureIsExact) {
    const Result r = Count({"--multifractal", "-s", kPowersOfTwo, "-f", "json", Measure()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "");
    const QJsonObject m = QJsonDocument::fromJson(r.out.toUtf8()).object()["multifractal"].toObject();
    const std::vector<double> q = Doubles(m["q"]);
    // No --q was given, so the moments are those of the default list.
    EXPECT_EQ(q, ParseQList(kDefaultQList));
    QStringList keys = m.keys();
    keys.sort();
    // The sort is by character code, which puts the capital D first. The full list also shows that
    // no member was added or lost.
    EXPECT_EQ(keys, QStringList({"D", "alpha", "f", "q", "r2_alpha", "r2_f", "r2_tau", "se_alpha",
                                 "se_f", "se_tau", "sizes", "tau"}));
    for (const QString& key : keys) {
        // Sizes are listed once for the whole spectrum; every other member has one value for each
        // q.
        if (key != "sizes") {
            EXPECT_EQ(m[key].toArray().size(), static_cast<qsizetype>(q.size())) << key.toStdString();
        }
    }
    const std::vector<double> sizes = Doubles(m["sizes"]);
    EXPECT_EQ(sizes, std::vector<double>({16, 32, 64, 128, 256, 512, 1024, 2048}));
    const std::vector<double> D = Doubles(m["D"]);
    const std::vector<double> alpha = Doubles(m["alpha"]);
    const std::vector<double> f = Doubles(m["f"]);
    const std::vector<double> tau = Doubles(m["tau"]);
    const std::vector<double> r2 = Doubles(m["r2_tau"]);
    for (size_t i = 0; i < q.size(); ++i) {
        SCOPED_TRACE("q=" + std::to_string(q[i]));
        const Exact e = MultinomialSpectrum(q[i]);
        EXPECT_NEAR(D[i], e.D, 1e-9);
        EXPECT_NEAR(alpha[i], e.alpha, 1e-9);
        EXPECT_NEAR(f[i], e.f, 1e-9);
        // Exact has no tau, so it is recovered from D = tau / (q - 1). At q = 1 tau is 0, as the
        // masses add up to 1.
        EXPECT_NEAR(tau[i], q[i] == 1 ? 0 : e.D * (q[i] - 1), 1e-8);
        EXPECT_GT(r2[i], 1 - 1e-12);
    }
    // These numbers do not come from MultinomialSpectrum, so they would show a mistake that the
    // formulas above share with the program. They have six decimals, hence the wider tolerance of
    // 1e-6.
    const struct {
        double q, D, alpha, f;
    } published[] = {{-10, 2.254974, 2.321603, 1.588686},
                     {0, 2, 2.071928, 2},
                     {1, 1.921928, 1.921928, 1.921928},
                     {2, 1.836501, 1.750500, 1.664498},
                     {10, 1.468340, 1.324849, 0.033432}};
    for (const auto& row : published) {
        const auto at = static_cast<size_t>(std::find(q.begin(), q.end(), row.q) - q.begin());
        // A q that is not in the list gives an index equal to the size; the assertion stops the
        // test before the lists are read there.
        ASSERT_LT(at, q.size()) << row.q;
        EXPECT_NEAR(D[at], row.D, 1e-6) << "q=" << row.q;
        EXPECT_NEAR(alpha[at], row.alpha, 1e-6) << "q=" << row.q;
        EXPECT_NEAR(f[at], row.f, 1e-6) << "q=" << row.q;
    }
}

TEST_F(CountSpectrum, TableAndCsvHoldOneLinePerQ) {
    // The list may hold blanks and ranges: -10:-9:1 stands for -10 and -9. The rows keep the order
    // given, so 2 comes first.
    const Result table = Count({"--multifractal", "-s", kPowersOfTwo, "--q=2, -10:-9:1", Measure()});
    ASSERT_EQ(table.status, 0) << table.err.toStdString();
    const QStringList lines = table.out.split(u'\n', Qt::SkipEmptyParts);
    const auto header = std::find_if(lines.begin(), lines.end(),
                                     [](const QString& l) { return l.startsWith("multifractal:"); });
    ASSERT_NE(header, lines.end()) << table.out.toStdString();
    EXPECT_EQ(*header, "multifractal: set: black  origins: 1  sizes: 16, 32, 64, 128, 256, 512, "
                       "1024, 2048");
    // Everything after the header is compared, so the spectrum also has to be the last part of the
    // output. The columns are aligned to the right.
    EXPECT_EQ(QStringList(header + 1, lines.end()),
              QStringList({"  q         tau         D     alpha         f    r2_tau",
                           "  2    1.836501  1.836501  1.750500  1.664498  1.000000",
                           "-10  -24.804713  2.254974  2.321603  1.588686  1.000000",
                           " -9  -22.483254  2.248325  2.321277  1.591757  1.000000"}));

    const Result csv = Count({"--multifractal", "-s", kPowersOfTwo, "--q=2,-10", "-f", "csv",
                              Measure()});
    ASSERT_EQ(csv.status, 0) << csv.err.toStdString();
    // Empty lines separate the parts of the CSV output, and the spectrum is the last of three.
    const QStringList blocks = csv.out.split("\n\n");
    ASSERT_EQ(blocks.size(), 3) << csv.out.toStdString();
    const QStringList rows = blocks[2].split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], "q,tau,D,alpha,f,r2_tau,r2_alpha,r2_f,se_tau,se_alpha,se_f,sizes");
    const QStringList cells = rows[1].split(u',');
    ASSERT_EQ(cells.size(), 12);
    EXPECT_EQ(cells[0], "2");
    EXPECT_NEAR(cells[2].toDouble(), MultinomialSpectrum(2).D, 1e-9);
    EXPECT_NEAR(cells[3].toDouble(), MultinomialSpectrum(2).alpha, 1e-9);
    // The sizes are joined by spaces, not commas, so that they remain one cell.
    EXPECT_EQ(cells[11], "16 32 64 128 256 512 1024 2048");
    EXPECT_TRUE(rows[2].startsWith("-10,"));
}

TEST_F(CountSpectrum, SummaryTakesDAtZeroOneTwoWhateverQLists) {
    const QString summary = Path("summary.csv");
    // None of 0, 1 and 2 is in this list, yet d0, d1 and d2 have to be filled.
    const Result r = Count({"--multifractal", "-s", kPowersOfTwo, "--q=5,-3,0.5", "--summary",
                            summary, Measure()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QFile file(summary);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    const QStringList header = lines[0].split(u',');
    const QStringList row = lines[1].split(u',');
    // Splitting at commas is only right if no cell contains one; equal lengths of header and row
    // confirm it.
    ASSERT_EQ(row.size(), header.size());
    // Finds a cell by its column's name, so the order of the columns does not matter here. An
    // unknown name fails the check and gives an empty cell.
    const auto cell = [&](const char* name) {
        const qsizetype at = header.indexOf(QString::fromLatin1(name));
        EXPECT_GE(at, 0) << name;
        return row.value(at);
    };
    EXPECT_NEAR(cell("d0").toDouble(), 2, 1e-12);
    EXPECT_NEAR(cell("d1").toDouble(), MultinomialSpectrum(1).D, 1e-9);
    EXPECT_NEAR(cell("d2").toDouble(), MultinomialSpectrum(2).D, 1e-9);
    // alpha at the largest q is the least, at the smallest the largest.
    EXPECT_NEAR(cell("alpha_min").toDouble(), MultinomialSpectrum(5).alpha, 1e-9);
    EXPECT_NEAR(cell("alpha_max").toDouble(), MultinomialSpectrum(-3).alpha, 1e-9);
    // No dimension was asked for.
    EXPECT_EQ(cell("dimension"), "");

    // Without --multifractal the columns stay empty.
    const Result plain = Count({"--dimension", "-s", kPowersOfTwo, "--summary", summary, Measure()});
    ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
    file.close();
    // The second run wrote the same summary again, so the file is opened anew and read from its
    // start.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList again = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(again.size(), 2);
    // The last 7 columns are fit_range, depth, d0, d1, d2, alpha_min and alpha_max.
    EXPECT_TRUE(again[1].endsWith(",,,,,,,")) << again[1].toStdString();
}

// A picture with blobs of random size and a white margin on the top and the
// left, so that the bounding box's corner is not (0, 0).
SampleBitmap Blobs(uint32_t seed) {
    SampleBitmap b(203, 171);
    // The distributions may give other numbers with another standard library. That does no harm,
    // as the expected spectrum is computed from the same file.
    std::mt19937 random(seed);
    // Squares start at column 13 or later and at row 7 or later, which leaves the margins. At the
    // right and the bottom they may reach beyond the picture.
    std::uniform_int_distribution<int32_t> px(13, 202);
    std::uniform_int_distribution<int32_t> py(7, 170);
    std::uniform_int_distribution<int32_t> side(1, 12);
    for (int i = 0; i < 300; ++i) {
        const int32_t x = px(random);
        const int32_t y = py(random);
        const int32_t s = side(random);
        for (int32_t dy = 0; dy < s; ++dy) {
            for (int32_t dx = 0; dx < s; ++dx) {
                b.SetBlack(x + dx, y + dy);
            }
        }
    }
    return b;
}

// Every placement choice and both sets give the library's spectrum over the
// fit's sizes, as exactly as JSON carries doubles.
TEST_F(CountSpectrum, EqualsTheLibrarysSpectrumForEveryPlacementAndSet) {
    const QString file = Path("blobs.bmp");
    Blobs(7).Save(LocalFileName(file));
    BitPlane plane;
    LoadBitPlane(LocalFileName(file), plane);
    // Has to list the same moments as the --q argument in the loop below. The step of 0.5 and the
    // single 7.25 differ from whole numbers on purpose of the test: both have to be parsed alike.
    const std::vector<double> q = ParseQList("-4:4:0.5,7.25");
    // args goes to the process, while sizes states which ones it has to fit: 2-40:3 ends at 38,
    // 400 exceeds the shorter side of 171, and 6,3,6,12 becomes 3, 6, 12 in rising order.
    const struct {
        const char* name;
        QStringList args;
        std::vector<int32_t> sizes;
        OriginChoice origin;
        bool white;
    } cases[] = {
        {"origin, black", {"-s", "2-40:3"}, {2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 32, 35, 38}, {},
         false},
        {"five placements, white", {"-s", "3,6,12,24", "--origins", "5", "--set", "white"},
         {3, 6, 12, 24}, {OriginChoice::Kind::Count, 5}, true},
        {"bounding box", {"-s", "4,8,16,32", "--origin", "bbox"}, {4, 8, 16, 32},
         {OriginChoice::Kind::BoundingBox, 1}, false},
        {"bounding box, white", {"-s", "4,8,16,32", "--origin", "bbox", "--set", "white"},
         {4, 8, 16, 32}, {OriginChoice::Kind::BoundingBox, 1}, true},
        // The fit's selection: --fit-sizes, and sizes beyond the picture left out.
        {"fit sizes", {"-s", "2-64:2", "--fit-sizes", "4,8,16"}, {4, 8, 16}, {}, false},
        {"beyond the picture", {"-s", "5,10,20,400"}, {5, 10, 20}, {}, false},
        // Duplicates counted once.
        {"duplicates", {"-s", "6,3,6,12", "--dimension"}, {3, 6, 12}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = c.args;
        args << "--multifractal" << "--q=-4:4:0.5,7.25" << "-f" << "json" << file;
        const Result r = Count(args);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QJsonObject m =
            QJsonDocument::fromJson(r.out.toUtf8()).object()["multifractal"].toObject();
        const MultifractalSpectrum s = SpectrumOf(plane, c.sizes, q, c.origin, c.white);
        // The library's sizes are integers; as doubles they can be compared with the numbers from
        // the JSON.
        std::vector<double> sizes(s.sizes.begin(), s.sizes.end());
        EXPECT_EQ(Doubles(m["sizes"]), sizes);
        EXPECT_EQ(Doubles(m["q"]), s.q);
        EXPECT_EQ(Doubles(m["tau"]), s.tau);
        EXPECT_EQ(Doubles(m["D"]), s.D);
        EXPECT_EQ(Doubles(m["alpha"]), s.alpha);
        EXPECT_EQ(Doubles(m["f"]), s.f);
        EXPECT_EQ(Doubles(m["r2_f"]), s.r2_f);
        EXPECT_EQ(Doubles(m["se_alpha"]), s.se_alpha);
    }
}

TEST_F(CountSpectrum, UsageErrorsAndPicturesWithoutASpectrum) {
    // Where message is null, only the status, the empty output and the closing hint are checked,
    // not the wording.
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{"--multifractal", "--origins", "all"},
         "quimbrel-count: --origins all cannot be combined with --multifractal: the masses are "
         "counted one grid at a time (give a number of placements, or the bounding box)\n"},
        {{"--q=1,2"}, "quimbrel-count: --q picks the moments of the spectrum: it needs "
                      "--multifractal\n"},
        {{"--multifractal", "--q=3:1:1"}, nullptr},
        {{"--multifractal", "--q="}, nullptr},
        {{"--multifractal", "-s", "4,4"},
         "quimbrel-count: --multifractal needs at least two distinct sizes\n"},
        {{"--multifractal", "--set", "blackwhite"},
         "quimbrel-count: --multifractal measures the mass of the black or the white pixels: "
         "the blackwhite set has none\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // The arguments are const in the table, and << appends in place, so a copy takes the
        // file's name.
        const Result r = Count(QStringList(c.args) << Measure());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.endsWith("Try 'quimbrel-count --help' for more information.\n"))
            << r.err.toStdString();
        if (c.message != nullptr) {
            EXPECT_TRUE(r.err.startsWith(QString::fromUtf8(c.message))) << r.err.toStdString();
        }
    }
    // --fit-sizes takes the spectrum's sizes without --dimension.
    EXPECT_EQ(Count({"--multifractal", "-s", "16,32,64", "--fit-sizes", "16,32", Measure()}).status,
              0);

    // An all-white picture has no mass: no spectrum, exit status 3, and the
    // JSON without the member.
    const QString white = Path("white.bmp");
    // A new bitmap is white throughout, so the black set that is measured by default is empty.
    SampleBitmap(64, 64).Save(LocalFileName(white));
    const Result r = Count({"--multifractal", "-s", "2,4,8", "-f", "json", white});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.err.contains("no multifractal spectrum: no box wholly inside the picture holds "
                               "a pixel of the set"))
        << r.err.toStdString();
    // The output is still a JSON object; only the member is left out.
    EXPECT_FALSE(QJsonDocument::fromJson(r.out.toUtf8()).object().contains("multifractal"));
}

TEST_F(CountSpectrum, PlotHasTheLogLogPlotAndBothPanels) {
    const QString svg = Path("spectrum.svg");
    const Result r = Count({"--multifractal", "--dimension", "-s", kPowersOfTwo, "--plot", svg,
                            Measure()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList texts;
    int circles = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == u"text") {
            // A text element may contain further elements, whose letters have to be included; by
            // default the reader would treat them as an error. The call also moves the reader on
            // to the closing tag.
            texts << xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (xml.name() == u"circle") {
            ++circles;
        }
    }
    // The loop ends at an error as well as at the end of the document, so this check is what shows
    // that the SVG is well formed.
    EXPECT_FALSE(xml.hasError());
    // A label may come in pieces, one per font that draws its letters.
    const QString all = texts.join(QString());
    for (const char* label : {"log10(B + BW)", "log10(1 / N)", "f(\u03b1)", "\u03b1", "D(q)", "q"}) {
        EXPECT_TRUE(all.contains(QString::fromUtf8(label)))
            << label << " in " << texts.join(u'|').toStdString();
    }
    // The series' 8 points, and 41 in each panel.
    EXPECT_EQ(circles, 8 + 2 * 41);

    // Without --multifractal the plot has no panels.
    ASSERT_EQ(Count({"--dimension", "-s", kPowersOfTwo, "--plot", svg, Measure()}).status, 0);
    // The plot was written again under the same name, so the file has to be closed and reopened to
    // read the new content.
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QString::fromUtf8(file.readAll()).contains("D(q)"));
}

} // namespace

int main(int argc, char* argv[]) {
    // Made before the tests, as Qt expects an application object while they run the program.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
