// The Series window's spectrum tab: f(alpha) and D(q) over the ticked sizes,
// the same spectrum as quimbrel-count --multifractal, a monofractal as one
// point, the exports and the worksheet, driven through the handlers with the
// dialogs answered by a script.
#include <cmath>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QXmlStreamReader>

#include "MainWindowFixture.h"
#include "TestSupport.h"
#include "plot/MultifractalPlot.h"
#include "ui/SeriesWindow.h"
#include "ui/Unit1.h"

namespace {

// The macro must expand to a quoted string literal, since the compiler joins it to the file name
// here.
const QString kCarpet = QStringLiteral(QUIMBREL_SAMPLES_DIR "/carpet.bmp");
const QString kCoastline = QStringLiteral(QUIMBREL_SAMPLES_DIR "/coastline.bmp");

// A null entry becomes NaN rather than being skipped, so every value keeps its position beside q.
// A missing key gives an empty vector, which cannot match a filled one.
std::vector<double> Doubles(const QJsonValue& array) {
    std::vector<double> out;
    for (const QJsonValue& v : array.toArray()) {
        out.push_back(v.isNull() ? std::nan("") : v.toDouble());
    }
    return out;
}

// quimbrel-count's spectrum of a file over the given sizes.
QJsonObject CommandLineSpectrum(const QString& file, const QString& sizes, bool white) {
    QProcess p;
    QStringList args{"--multifractal", "-f", "json", "-s", sizes, file};
    if (white) {
        args << "--set" << "white";
    }
    p.start(QStringLiteral(QUIMBREL_COUNT_EXE), args);
    // The wait has no time limit and also returns false when the program cannot start. Each
    // failure gives an empty object, which CompareWithCommandLine rejects before it compares
    // values.
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object()["multifractal"].toObject();
}

QString SizesText(const std::vector<int32_t>& sizes) {
    QStringList out;
    for (const int32_t n : sizes) {
        out << QString::number(n);
    }
    return out.join(u',');
}

// A file that cannot be opened reads as empty, so the caller's row count reports it.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots as tests and leaves the private helpers alone. Each test opens
// the Series window, loads a picture, counts sizes and shows the spectrum tab, in that order, then
// reads the result from the widget. QObject has to stay the first base, as moc requires.
class SpectrumTest : public QObject, MainWindowFixture {
    Q_OBJECT

private:
    // The returned pointer is borrowed: Form2 keeps ownership of the window.
    TSeriesWindow* OpenSeries() {
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        return form->Form2.get();
    }

    // Counts the sizes; the main window's size 20, recorded at the load, is
    // removed from the series.
    void CountSizes(TSeriesWindow* w, const char* sizes) {
        w->SizesEdit->setText(QString::fromLatin1(sizes));
        QTest::mouseClick(w->CountButton, Qt::LeftButton);
        // Counting goes on after the click, so the series may be read only once it ends; the limit
        // is ten minutes. A failing QVERIFY leaves just this helper: the test is marked failed,
        // but its caller normally runs on.
        QVERIFY(QTest::qWaitFor([w] { return !w->Counting(); }, 600000));
        // The tests rely on exact lists. After counting "9", for example, a remaining 20 would
        // make two sizes where withoutTwoSizesThereIsNoSpectrum needs one.
        form->Document->Remove({20});
    }

    static void ShowSpectrum(TSeriesWindow* w) {
        w->Views->setCurrentWidget(w->Spectrum);
        QVERIFY(w->Spectrum->isVisible());
    }

    // The window's spectrum equals the command line's over the ticked sizes,
    // value for value.
    void CompareWithCommandLine(TSeriesWindow* w, const QString& file, bool white) {
        const std::optional<MultifractalSpectrum>& s = w->Spectrum->Spectrum();
        QVERIFY(s.has_value());
        // The same ticked list is checked against the window's sizes and passed to the command
        // line, so both spectra rest on equal input.
        const std::vector<int32_t> ticked = form->Document->Series().FitSizes();
        QCOMPARE(s->sizes, ticked);
        const QJsonObject cli = CommandLineSpectrum(file, SizesText(ticked), white);
        QVERIFY(!cli.isEmpty());
        // Vectors are compared with ==, without the tolerance QCOMPARE gives single doubles, so
        // the JSON has to carry enough digits to restore each value exactly.
        QCOMPARE(Doubles(cli["q"]), s->q);
        QCOMPARE(Doubles(cli["D"]), s->D);
        QCOMPARE(Doubles(cli["alpha"]), s->alpha);
        QCOMPARE(Doubles(cli["f"]), s->f);
    }

private slots:
    void init() { Open(); }
    void cleanup() { Close(); }

    void followsTheTicksAndTheSet() {
        TSeriesWindow* w = OpenSeries();
        Load(kCoastline);
        CountSizes(w, "4,8,16,32,64,128");
        ShowSpectrum(w);
        CompareWithCommandLine(w, kCoastline, false);
        QVERIFY2(w->Spectrum->StatusLabel->text().contains("4, 8, 16, 32, 64, 128"),
                 qPrintable(w->Spectrum->StatusLabel->text()));

        // A tick taken off takes the size out of the spectrum.
        form->Document->SetInFit(128, false);
        // Nothing runs the event loop between the tick and this check, so the spectrum has to be
        // up to date when SetInFit returns.
        QCOMPARE(w->Spectrum->Spectrum()->sizes, (std::vector<int32_t>{4, 8, 16, 32, 64}));
        CompareWithCommandLine(w, kCoastline, false);

        // White + BW fits the white set: its spectrum too.
        w->WhiteCheck->setChecked(true);
        CompareWithCommandLine(w, kCoastline, true);
        // The white spectrum replaces the black one in the view instead of joining it.
        QCOMPARE(w->Spectrum->View->Spectra().size(), size_t{1});

        // Changed while the log-log plot is shown, the spectrum follows once
        // its tab is shown again.
        w->Views->setCurrentWidget(w->Plot);
        w->WhiteCheck->setChecked(false);
        form->Document->SetInFit(4, false);
        ShowSpectrum(w);
        // 128 is still unticked from the earlier step and 4 went while the tab was hidden, which
        // leaves 8 to 64.
        QCOMPARE(w->Spectrum->Spectrum()->sizes, (std::vector<int32_t>{8, 16, 32, 64}));
        CompareWithCommandLine(w, kCoastline, false);
    }

    // The carpet at sizes 3^j: every q gives ln 8 / ln 3, f(alpha) is one point.
    void monofractalIsOnePoint() {
        TSeriesWindow* w = OpenSeries();
        Load(kCarpet);
        CountSizes(w, "3,9,27,81,243");
        ShowSpectrum(w);
        const std::optional<MultifractalSpectrum>& s = w->Spectrum->Spectrum();
        QVERIFY(s.has_value());
        QCOMPARE(s->q.size(), size_t{41});
        // Dividing the box size by 3 multiplies the occupied boxes by 8, so the dimension is ln 8
        // / ln 3, about 1.8928. The small tolerance below allows for rounding in the logarithms
        // and fits.
        const double d = std::log(8.0) / std::log(3.0);
        for (size_t i = 0; i < s->q.size(); ++i) {
            for (const double v : {s->D[i], s->alpha[i], s->f[i]}) {
                QVERIFY2(std::abs(v - d) < 1e-12, qPrintable(QString::number(s->q[i])));
            }
        }
    }

    void withoutTwoSizesThereIsNoSpectrum() {
        TSeriesWindow* w = OpenSeries();
        Load(kCarpet);
        // One size gives one point, and no slope can be fitted through that.
        CountSizes(w, "9");
        ShowSpectrum(w);
        QVERIFY(!w->Spectrum->Spectrum());
        QVERIFY2(w->Spectrum->StatusLabel->text().startsWith("No spectrum of B + BW: "),
                 qPrintable(w->Spectrum->StatusLabel->text()));
        QVERIFY(w->Spectrum->View->Spectra().empty());
        for (QPushButton* b :
             {w->Spectrum->CsvButton, w->Spectrum->SvgButton, w->Spectrum->PngButton}) {
            QVERIFY(!b->isEnabled());
        }
    }

    void exportsAndWorksheet() {
        TSeriesWindow* w = OpenSeries();
        Load(kCoastline);
        CountSizes(w, "4,8,16,32,64");
        ShowSpectrum(w);
        // A copy, so the values checked against the CSV do not depend on what the window does
        // later.
        const MultifractalSpectrum s = *w->Spectrum->Spectrum();

        const QString csv = dir.filePath("spectrum.csv");
        const QString svg = dir.filePath("spectrum.svg");
        const QString png = dir.filePath("spectrum.png");
        // The answers stand in the order of the clicks below; exportKinds then confirms that
        // order.
        dialogs.exportAnswers = {csv, svg, png};
        QTest::mouseClick(w->Spectrum->CsvButton, Qt::LeftButton);
        QTest::mouseClick(w->Spectrum->SvgButton, Qt::LeftButton);
        QTest::mouseClick(w->Spectrum->PngButton, Qt::LeftButton);
        QVERIFY(dialogs.errors.empty());
        QCOMPARE(dialogs.exportKinds,
                 (std::vector<ExportKind>{ExportKind::Csv, ExportKind::Svg, ExportKind::Png}));

        // The CSV: the command line's columns, one row per q.
        const QStringList rows = QString::fromUtf8(ReadAll(csv)).split(u'\n', Qt::SkipEmptyParts);
        // One header and 41 rows, one for each q.
        QCOMPARE(rows.size(), 42);
        QCOMPARE(rows[0], QStringLiteral("q,tau,D,alpha,f,r2_tau,r2_alpha,r2_f,se_tau,se_alpha,"
                                         "se_f,sizes"));
        for (size_t i = 0; i < s.q.size(); ++i) {
            const QStringList cells = rows[static_cast<qsizetype>(i) + 1].split(u',');
            QCOMPARE(cells.size(), 12);
            QCOMPARE(cells[0].toDouble(), s.q[i]);
            QCOMPARE(cells[2].toDouble(), s.D[i]);
            QCOMPARE(cells[3].toDouble(), s.alpha[i]);
            // The sizes are joined by spaces, so the list stays one cell when the row is split at
            // commas.
            QCOMPARE(cells[11], QStringLiteral("4 8 16 32 64"));
        }

        // The SVG: both panels with their names and 41 points each.
        {
            QFile f(svg);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QXmlStreamReader xml(&f);
            int circles = 0;
            QString texts;
            while (!xml.atEnd()) {
                if (xml.readNext() != QXmlStreamReader::StartElement) {
                    continue;
                }
                circles += xml.name() == u"circle" ? 1 : 0;
                if (xml.name() == u"text") {
                    // Child elements are included so that text nested in spans is collected too.
                    // The call reads on to the closing tag.
                    texts += xml.readElementText(QXmlStreamReader::IncludeChildElements);
                }
            }
            // The loop also ends at malformed XML, so the counts mean something only after this
            // check.
            QVERIFY(!xml.hasError());
            QCOMPARE(circles, 2 * 41);
            QVERIFY2(texts.contains(QString::fromUtf8("f(\u03b1)")) && texts.contains("D(q)"),
                     qPrintable(texts));
        }
        const QImage image(png);
        // An image that could not be read has size 0 x 0 and fails here as well.
        QCOMPARE(image.size(), kSpectrumPanelsSize);

        // The worksheet holds the panels while the spectrum is shown, and not
        // otherwise.
        const auto worksheetText = [&](const QString& name) {
            const QString pdf = dir.filePath(name);
            dialogs.exportAnswers = {pdf};
            QTest::mouseClick(w->WorksheetButton, Qt::LeftButton);
            QProcess extract;
            extract.start(QStringLiteral(QUIMBREL_PDFTOTEXT), {pdf, QStringLiteral("-")});
            if (!extract.waitForFinished(-1) || extract.exitCode() != 0) {
                return QStringLiteral("pdftotext (poppler-utils) did not run");
            }
            return QString::fromUtf8(extract.readAllStandardOutput());
        };
        const QString with = worksheetText("with.pdf");
        QVERIFY2(with.contains("D(q)"), qPrintable(with));
        w->Views->setCurrentWidget(w->Plot);
        const QString without = worksheetText("without.pdf");
        // Requiring the log-log axis title keeps a failed extraction from passing merely because
        // "D(q)" is absent.
        QVERIFY2(without.contains("log10(1 / N)") && !without.contains("D(q)"),
                 qPrintable(without));
        QVERIFY(dialogs.errors.empty());
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// below it.
QTEST_MAIN(SpectrumTest)
#include "multifractal_test.moc"
