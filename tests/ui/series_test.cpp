// The Series window: the counts collected by the main window's refreshes, the
// fit, "Count all sizes" on a worker thread, and the exports, driven through
// the handlers with the dialogs answered by a script.
#include <memory>

#include <QAccessible>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QTest>
#include <QToolButton>
#include <QXmlStreamReader>

#include "MainWindowFixture.h"
#include "TestSupport.h"
#include "paint/BoxCount.h"
#include "plot/LogLogPlot.h"
#include "ui/SeriesWindow.h"
#include "ui/Unit1.h"

namespace {

const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kWhite = qRgb(255, 255, 255);

// 120 x 40: black for x < 60, a checkerboard for 60 <= x < 80, white beyond.
Picture ThreeColumns() {
    return {120, 40, [](int x, int y) {
                if (x < 60) {
                    return kBlack;
                }
                if (x < 80) {
                    return (x + y) % 2 == 0 ? kBlack : kWhite;
                }
                return kWhite;
            }};
}

// Black rings on white, so that every grid size has boxes of all three classes.
Picture Rings(int w, int h) {
    return {w, h, [](int x, int y) {
                const int r2 = (x - 300) * (x - 300) + (y - 200) * (y - 200);
                return (r2 / 900) % 2 == 0 ? kBlack : kWhite;
            }};
}

QString Count(const char* text) {
    return QString::fromLatin1(text).replace(u'.', QLocale::system().decimalPoint());
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class SeriesTest : public QObject, MainWindowFixture {
    Q_OBJECT

private:
    TSeriesWindow* OpenSeries() {
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        return form->Form2.get();
    }

    QList<int> Sizes() const {
        QList<int> sizes;
        for (const SeriesRow& r : form->Document->Series().Rows()) {
            sizes.append(r.size);
        }
        return sizes;
    }

    QString Cell(TSeriesWindow* w, int row, int column) const {
        return w->Model->data(w->Model->index(row, column), Qt::DisplayRole).toString();
    }

    // A grid size typed and confirmed with Enter.
    void Enter(const char* text) {
        form->Edit1->setText(QString::fromLatin1(text));
        QTest::keyClick(form->Edit1, Qt::Key_Return);
    }

    QStringList Counters() const {
        return {form->Label13->text(), form->Label10->text(), form->Label11->text(),
                form->Label12->text()};
    }

    // Everything of the main window that "Count all sizes" must leave alone.
    struct MainState {
        QStringList counters;
        QStringList descriptions;
        QString gridSize;
        QByteArray work;
        QImage screen;
        bool operator==(const MainState&) const = default;
    };
    MainState Main() const {
        MainState s;
        s.counters = Counters();
        for (QLabel* c : {form->Label13, form->Label10, form->Label11, form->Label12}) {
            s.descriptions << c->accessibleDescription();
        }
        s.gridSize = form->Edit1->text();
        s.work = BytesOf(*form->WorkImage);
        s.screen = form->Image1->Picture();
        return s;
    }

    static bool WaitForCount(TSeriesWindow* w) {
        return QTest::qWaitFor([w] { return !w->Counting(); }, 600000);
    }

private slots:
    void init() { Open(); }
    void cleanup() { Close(); }

    void oneInstanceBesideTheMainWindow() {
        QCOMPARE(form->Button4->text(), QStringLiteral("Se&ries\u2026"));
        QCOMPARE(form->Button4->accessibleName(), QStringLiteral("Series"));
        TSeriesWindow* w = OpenSeries();
        QVERIFY(w != nullptr);
        QVERIFY(w->isVisible());
        QVERIFY(!w->isModal());
        QCOMPARE(w->windowTitle(), QStringLiteral("Series"));
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        QCOMPARE(form->Form2.get(), w);
        // Nothing to count or export before a picture is loaded.
        QVERIFY(!w->CountButton->isEnabled());
        QVERIFY(!w->CsvButton->isEnabled());
        // Screen readers see a table.
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(w->Table);
        QVERIFY(table != nullptr);
        QCOMPARE(table->role(), QAccessible::Table);
    }

    void refreshesCollectTheSeries() {
        TSeriesWindow* w = OpenSeries();
        Load(Fixture("three.bmp", ThreeColumns()));
        QCOMPARE(Sizes(), (QList<int>{20}));
        // Typed and stepped sizes, a size again, and refreshes that fail.
        for (const char* text : {"30", "10", "abc", "0", "20", "$28", "-5", "40"}) {
            Enter(text);
        }
        QCOMPARE(dialogs.errors.size(), size_t{3}); // "abc", "0", "-5"
        QTest::mouseClick(form->UpDown1->DownButton, Qt::LeftButton); // 39
        QCOMPARE(Sizes(), (QList<int>{10, 20, 30, 39, 40}));
        QCOMPARE(w->Model->rowCount(), 5);
        QCOMPARE(form->Document->Series().Current(), std::optional<int32_t>(39));
        // The table writes what the counters wrote.
        const int row30 = 2;
        QCOMPARE(Cell(w, row30, 0), QStringLiteral("30"));
        QCOMPARE((QStringList{Cell(w, row30, 1), Cell(w, row30, 2), Cell(w, row30, 3),
                              Cell(w, row30, 4)}),
                 (QStringList{Count("2.6667"), Count("1.3333"), Count("1.3333"), Count("4.0000")}));
        QCOMPARE((QStringList{Cell(w, 4, 1), Cell(w, 4, 2), Cell(w, 4, 3), Cell(w, 4, 4)}),
                 (QStringList{Count("1.0000"), Count("1.0000"), Count("1.0000"), Count("2.0000")}));
        Enter("40");
        QCOMPARE((QStringList{Cell(w, 4, 1), Cell(w, 4, 2), Cell(w, 4, 3), Cell(w, 4, 4)}),
                 Counters());
        // The plot has one point per size and rings the current one.
        QCOMPARE(w->Plot->Series().front().points.size(), size_t{5});
        QCOMPARE(w->Plot->Options().highlight, std::optional<int32_t>(40));

        // A failed load keeps the series; a new picture starts a new one.
        Load(dir.filePath("missing.bmp"));
        QCOMPARE(Sizes(), (QList<int>{10, 20, 30, 39, 40}));
        Load(Fixture("rings.bmp", Rings(600, 400)));
        QCOMPARE(Sizes(), (QList<int>{40}));
        QCOMPARE(w->Model->rowCount(), 1);
        QVERIFY(w->DimensionLabel->text().startsWith(QStringLiteral("D: ")));
    }

    void fitIsTheCommandLines() {
        // The command line's fit of the same sizes of a committed sample.
        const QString sample = QStringLiteral(QUIMBREL_SAMPLES_DIR "/coastline.bmp");
        const QString svg = dir.filePath("cli.svg");
        QProcess cli;
        cli.start(QStringLiteral(QUIMBREL_COUNT_EXE),
                  {"-s", "3,5,9,17,33", "--dimension", "--format", "json", "--plot", svg, sample});
        QVERIFY(cli.waitForFinished(-1));
        QCOMPARE(cli.exitCode(), 0);
        const QJsonObject fit =
            QJsonDocument::fromJson(cli.readAllStandardOutput()).object()["dimension"].toObject();
        QVERIFY(!fit.isEmpty());
        QStringList legend;
        {
            QFile f(svg);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QXmlStreamReader xml(&f);
            while (!xml.atEnd()) {
                if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"text") {
                    legend << xml.readElementText(QXmlStreamReader::IncludeChildElements);
                }
            }
        }

        TSeriesWindow* w = OpenSeries();
        Load(sample);
        for (const char* n : {"33", "5", "17", "3", "9"}) {
            Enter(n);
        }
        QVERIFY(dialogs.errors.empty());
        // Size 20 from the load is a sixth point: without its tick the fit is the CLI's.
        const std::optional<DimensionFit> withLoad =
            form->Document->Series().Fit(SeriesSet::BlackPlusBW);
        QVERIFY(withLoad && withLoad->sizes == 6);
        const int row20 = 4; // 3, 5, 9, 17, 20, 33
        QCOMPARE(Cell(w, row20, 0), QStringLiteral("20"));
        QVERIFY(w->Model->setData(w->Model->index(row20, 0), Qt::Unchecked, Qt::CheckStateRole));
        const std::optional<DimensionFit> mine = form->Document->Series().Fit(SeriesSet::BlackPlusBW);
        QVERIFY(mine.has_value());
        // Exactly: the JSON writes each double so that it reads back unchanged.
        const struct {
            const char* key;
            double mine;
        } values[] = {{"value", mine->value},     {"r2", mine->r2},
                      {"std_error", mine->stdError}, {"ci_low", mine->ciLow},
                      {"ci_high", mine->ciHigh}};
        for (const auto& v : values) {
            QVERIFY2(fit[QLatin1String(v.key)].toDouble() == v.mine,
                     qPrintable(QStringLiteral("%1: window %2, command line %3")
                                    .arg(QLatin1String(v.key))
                                    .arg(v.mine, 0, 'g', 17)
                                    .arg(fit[QLatin1String(v.key)].toDouble(), 0, 'g', 17)));
        }
        QCOMPARE(mine->sizes, fit["sizes"].toInt());
        QVERIFY2(legend.contains(DimensionText(mine)), qPrintable(legend.join(u'|')));
        QVERIFY(legend.contains(R2Text(mine)));
        // The window shows the fit of its ticked rows.
        QCOMPARE(w->DimensionLabel->text(), DimensionText(mine));
        QVERIFY(w->DimensionLabel->text().contains(u'\u00b1'));
        QCOMPARE(w->R2Label->text(), R2Text(mine));
        // White + BW on request: a second series and its own fit.
        QVERIFY(w->WhiteDimensionLabel->text().isEmpty());
        w->WhiteCheck->click();
        QCOMPARE(w->Plot->Series().size(), size_t{2});
        QVERIFY(w->WhiteDimensionLabel->text().startsWith(
            DimensionText(form->Document->Series().Fit(SeriesSet::WhitePlusBW))));
    }

    void countAllSizesInTheBackground() {
        TSeriesWindow* w = OpenSeries();
        Load(Fixture("three.bmp", ThreeColumns()));
        form->Edit1->setText(QStringLiteral("30"));
        const MainState before = Main();
        QVERIFY(w->SizesEdit->text().isEmpty()); // the arrows' range, 2 to 100
        QTest::mouseClick(w->CountButton, Qt::LeftButton);
        QVERIFY(w->Counting() || w->Progress->value() == 99);
        QVERIFY(WaitForCount(w));
        QCOMPARE(w->Progress->maximum(), 99);
        QCOMPARE(w->Progress->value(), 99);
        QVERIFY(w->CountButton->isEnabled());
        QVERIFY(!w->CancelButton->isEnabled());
        QCOMPARE(form->Document->Series().Rows().size(), size_t{99});
        QCOMPARE(form->Document->Series().Rows().front().size, 2);
        QCOMPARE(form->Document->Series().Rows().back().size, 100);
        // Every row equals the main window's own count of that size.
        TFastBMP scratch;
        scratch.CopyFrom(*form->LoadedImage);
        for (const SeriesRow& r : form->Document->Series().Rows()) {
            const BoxSums want = CountBoxes(r.size, *form->LoadedImage, scratch, {});
            QVERIFY2(r.sums.Black == want.Black && r.sums.White == want.White &&
                         r.sums.BlackWhite == want.BlackWhite && r.sums.BPlusBW == want.BPlusBW,
                     qPrintable(QStringLiteral("size %1").arg(r.size)));
        }
        QVERIFY(Main() == before);
        QCOMPARE(form->Document->Series().Current(), std::optional<int32_t>(30));
        QVERIFY(dialogs.errors.empty());

        // A typed list; a list that is no list says why and counts nothing.
        w->SizesEdit->setText(QStringLiteral("3, 9, 27"));
        Load(Fixture("three.bmp", ThreeColumns()));
        QTest::mouseClick(w->CountButton, Qt::LeftButton);
        QVERIFY(WaitForCount(w));
        QCOMPARE(Sizes(), (QList<int>{3, 9, 27, 30}));
        w->SizesEdit->setText(QStringLiteral("2-x"));
        QTest::mouseClick(w->CountButton, Qt::LeftButton);
        QVERIFY(!w->Counting());
        QCOMPARE(dialogs.errors.size(), size_t{1});
        QVERIFY2(dialogs.errors[0].message.startsWith(QStringLiteral("'2-x'")),
                 qPrintable(dialogs.errors[0].message));
        QCOMPARE(Sizes(), (QList<int>{3, 9, 27, 30}));
    }

    void cancelKeepsWhatWasCounted() {
        TSeriesWindow* w = OpenSeries();
        Load(Fixture("rings-large.bmp", Rings(2000, 1500)));
        // Far more sizes than are counted before the cancel arrives.
        w->SizesEdit->setText(QStringLiteral("1-100000"));
        QTest::mouseClick(w->CountButton, Qt::LeftButton);
        QVERIFY(w->Counting());
        QVERIFY(w->CancelButton->isEnabled());
        QVERIFY(QTest::qWaitFor([w] { return w->Progress->value() >= 3; }, 600000));
        // The main window answers meanwhile: a regrid counts and shows at once.
        form->Edit1->setText(QStringLiteral("7"));
        QCOMPARE(form->Document->Series().Current(), std::optional<int32_t>(7));
        QTest::mouseClick(w->CancelButton, Qt::LeftButton);
        QVERIFY(WaitForCount(w));
        const int counted = w->Progress->value();
        QVERIFY2(counted < 100000, qPrintable(QString::number(counted)));
        QTest::qWait(50);
        QCOMPARE(w->Progress->value(), counted);
        // Sizes 1 .. counted, plus the load's 20 and 7 (both within it).
        QCOMPARE(form->Document->Series().Rows().size(), static_cast<size_t>(std::max(counted, 20)));
        QCOMPARE(form->Document->Series().Rows().back().size, std::max(counted, 20));
        QVERIFY(w->CountButton->isEnabled());

        // A load while counting stops the count of the old picture: nothing of
        // it reaches the new series.
        QTest::mouseClick(w->CountButton, Qt::LeftButton);
        QVERIFY(w->Counting());
        Load(Fixture("three.bmp", ThreeColumns()));
        QVERIFY(!w->Counting());
        QTest::qWait(50);
        QCOMPARE(Sizes(), (QList<int>{7}));
        QVERIFY(dialogs.errors.empty());
    }

    void closingWhileCountingStopsTheCount() {
        // The count first reads the loaded picture into its bit plane: the
        // window must stop it before the picture goes (the sanitizer build
        // sees a read after the free).
        TSeriesWindow* w = OpenSeries();
        Load(Fixture("rings-large.bmp", Rings(2000, 1500)));
        w->SizesEdit->setText(QStringLiteral("1-100000"));
        QTest::mouseClick(w->CountButton, Qt::LeftButton);
        QVERIFY(w->Counting());
        form.reset();
        QVERIFY(dialogs.errors.empty());
    }

    void exports() {
        TSeriesWindow* w = OpenSeries();
        Load(Fixture("three.bmp", ThreeColumns()));
        Enter("10");
        Enter("40");

        const QString csv = dir.filePath("series.csv");
        dialogs.exportAnswers = {csv};
        QTest::mouseClick(w->CsvButton, Qt::LeftButton);
        QCOMPARE(ReadAll(csv), QByteArray("N,Black,BlackWhite,White,B + BW\n"
                                          "10,24.0000,8.0000,16.0000,32.0000\n"
                                          "20,6.0000,2.0000,4.0000,8.0000\n"
                                          "40,1.0000,1.0000,1.0000,2.0000\n"));

        const QString svg = dir.filePath("plot.svg");
        const QString png = dir.filePath("plot.png");
        dialogs.exportAnswers = {svg, png};
        QTest::mouseClick(w->SvgButton, Qt::LeftButton);
        QTest::mouseClick(w->PngButton, Qt::LeftButton);
        QCOMPARE(dialogs.exportKinds,
                 (std::vector<ExportKind>{ExportKind::Csv, ExportKind::Svg, ExportKind::Png}));
        QVERIFY(dialogs.errors.empty());
        // The SVG: three points and the ring around the current size's point.
        {
            QFile f(svg);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QXmlStreamReader xml(&f);
            int circles = 0;
            QStringList texts;
            while (!xml.atEnd()) {
                if (xml.readNext() != QXmlStreamReader::StartElement) {
                    continue;
                }
                circles += xml.name() == u"circle" ? 1 : 0;
                if (xml.name() == u"text") {
                    texts << xml.readElementText(QXmlStreamReader::IncludeChildElements);
                }
            }
            QVERIFY(!xml.hasError());
            QCOMPARE(circles, 4);
            QVERIFY(texts.contains(w->DimensionLabel->text()));
            QVERIFY(texts.contains(QStringLiteral("three.bmp")));
        }
        // The PNG: the plot's size, white, with the series' blue points.
        const QImage image(png);
        QCOMPARE(image.size(), kPlotSize);
        QCOMPARE(image.pixel(2, 2) | 0xFF000000u, qRgb(255, 255, 255));
        int blue = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                blue += image.pixel(x, y) == qRgb(0x1f, 0x5f, 0xbf) ? 1 : 0;
            }
        }
        QVERIFY(blue > 3 * 9); // three filled points at least, and the legend
        // The file is the plot titled with the picture's name; the screen shows
        // the same plot, drawn by the same renderer.
        PlotOptions titled = w->PlotSettings();
        titled.title = QStringLiteral("three.bmp");
        QCOMPARE(image.convertToFormat(QImage::Format_RGB32),
                 QImage::fromData(LogLogPlotPng(w->PlotData(), titled))
                     .convertToFormat(QImage::Format_RGB32));
        w->Plot->setFixedSize(kPlotSize);
        QCOMPARE(w->Plot->grab().toImage().convertToFormat(QImage::Format_RGB32),
                 QImage::fromData(LogLogPlotPng(w->PlotData(), w->PlotSettings()))
                     .convertToFormat(QImage::Format_RGB32));

        // A cancelled export writes nothing; a failed one names the file and
        // keeps the old one.
        dialogs.exportAnswers = {std::nullopt, dir.filePath("no folder/x.csv")};
        QTest::mouseClick(w->CsvButton, Qt::LeftButton);
        QVERIFY(dialogs.errors.empty());
        QTest::mouseClick(w->CsvButton, Qt::LeftButton);
        QCOMPARE(dialogs.errors.size(), size_t{1});
        QVERIFY2(dialogs.errors[0].message.contains(QStringLiteral("x.csv")),
                 qPrintable(dialogs.errors[0].message));
        QVERIFY(!QFile::exists(dir.filePath("no folder/x.csv")));
    }
};

QTEST_MAIN(SeriesTest)
#include "series_test.moc"
