// The series the student controls: which grid sizes enter it, the ticks that
// decide the fit (held to the command line's fit), removal, the link between
// table, plot and main window, Play, the comparison series, the whole-picture
// view, unique mnemonics and the worksheet.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "MainWindowFixture.h"
#include "TestSupport.h"
#include "ui/SeriesWindow.h"
#include "ui/Unit1.h"

namespace {

const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kWhite = qRgb(255, 255, 255);

const QString kCoastline = QStringLiteral(QUIMBREL_SAMPLES_DIR "/coastline.bmp");
const QString kLine = QStringLiteral(QUIMBREL_SAMPLES_DIR "/line.bmp");

// Black rings on white.
Picture Rings(int w, int h) {
    return {w, h, [](int x, int y) {
                const int r2 = (x - 300) * (x - 300) + (y - 200) * (y - 200);
                return (r2 / 900) % 2 == 0 ? kBlack : kWhite;
            }};
}

// The command line's fit as JSON, over `sizes`, fitted over `fitSizes` when given.
QJsonObject CommandLineFit(const QString& picture, const QString& sizes,
                           const QString& fitSizes = {}) {
    QStringList args{"-s", sizes, "--dimension", "--format", "json"};
    if (!fitSizes.isEmpty()) {
        args << "--fit-sizes" << fitSizes;
    }
    args << picture;
    QProcess cli;
    cli.start(QStringLiteral(QUIMBREL_COUNT_EXE), args);
    if (!cli.waitForFinished(-1) || cli.exitCode() != 0) {
        qWarning("quimbrel-count failed: %s", cli.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(cli.readAllStandardOutput()).object()["dimension"].toObject();
}

} // namespace

class SeriesEditTest : public QObject, MainWindowFixture {
    Q_OBJECT

private:
    TSeriesWindow* OpenSeries() {
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        return form->Form2.get();
    }

    const TCountSeries& Series() const { return form->Document->Series(); }

    QList<int> Sizes() const {
        QList<int> sizes;
        for (const SeriesRow& r : Series().Rows()) {
            sizes.append(r.size);
        }
        return sizes;
    }

    int RowOf(int32_t size) const {
        const std::vector<SeriesRow>& rows = Series().Rows();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].size == size) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Replaces the grid-size text by typing `keys` one at a time, 100 ms apart.
    void TypeSlowly(const char* keys) {
        form->Edit1->setFocus();
        form->Edit1->selectAll();
        for (const char* k = keys; *k != '\0'; ++k) {
            QTest::keyClick(form->Edit1, *k);
            QTest::qWait(100);
        }
    }

    static bool WaitForCount(TSeriesWindow* w) {
        return QTest::qWaitFor([w] { return !w->Counting(); }, 600000);
    }

    void CountSizes(TSeriesWindow* w, const char* sizes) {
        w->SizesEdit->setText(QString::fromLatin1(sizes));
        QTest::mouseClick(w->CountButton, Qt::LeftButton);
        QVERIFY(WaitForCount(w));
    }

    // The window's fit equals the command line's, value for value.
    static void CompareFit(const std::optional<DimensionFit>& mine, const QJsonObject& cli) {
        QVERIFY(mine.has_value());
        QVERIFY(!cli.isEmpty());
        QCOMPARE(mine->sizes, cli["sizes"].toInt());
        QVERIFY2(mine->value == cli["value"].toDouble() && mine->r2 == cli["r2"].toDouble(),
                 qPrintable(QStringLiteral("window %1 (R² %2), command line %3 (R² %4)")
                                .arg(mine->value, 0, 'g', 17)
                                .arg(mine->r2, 0, 'g', 17)
                                .arg(cli["value"].toDouble(), 0, 'g', 17)
                                .arg(cli["r2"].toDouble(), 0, 'g', 17)));
    }

private slots:
    void init() {
        Open();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }
    void cleanup() { Close(); }

    void typedSizesEnterOnlyWhenConfirmed() {
        // The Series window's activation settles first: a window switch takes
        // the focus from the grid-size box, which confirms like any other.
        QVERIFY(QTest::qWaitForWindowActive(OpenSeries()));
        Load(Fixture("rings.bmp", Rings(600, 400)));
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QCOMPARE(Sizes(), (QList<int>{20})); // the load's count enters at once

        // "81": 8 is counted on the way but never enters; 81 enters after the pause.
        TypeSlowly("81");
        QCOMPARE(form->Document->Series().Current(), std::optional<int32_t>(81));
        QCOMPARE(Sizes(), (QList<int>{20}));

        QVERIFY(QTest::qWaitFor([this] { return Sizes() == QList<int>{20, 81}; }, 10000));
        // "$14": "$" is refused, $1 = 1 is counted, $14 = 20 enters.
        TypeSlowly("$14");
        QCOMPARE(dialogs.errors.size(), size_t{1});
        QCOMPARE(form->Label13->text().isEmpty(), false);
        QTest::qWait(TForm1::kConfirmMs + 300);
        QCOMPARE(Sizes(), (QList<int>{20, 81}));
        dialogs.errors.clear();

        // Enter, and leaving the box, confirm at once.
        form->Edit1->setText(QStringLiteral("30"));
        QCOMPARE(Sizes(), (QList<int>{20, 81}));
        QTest::keyClick(form->Edit1, Qt::Key_Return);
        QCOMPARE(Sizes(), (QList<int>{20, 30, 81}));
        form->Edit1->setFocus();
        form->Edit1->setText(QStringLiteral("40"));
        form->CheckBox1->setFocus();
        QCOMPARE(Sizes(), (QList<int>{20, 30, 40, 81}));
        // The arrows and the Up key enter at once.
        QTest::mouseClick(form->UpDown1->UpButton, Qt::LeftButton);
        QTest::keyClick(form->Edit1, Qt::Key_Up);
        QCOMPARE(Sizes(), (QList<int>{20, 30, 40, 41, 42, 81}));
        // A toggle recounts a typed size that is not confirmed without entering it...
        form->Edit1->setText(QStringLiteral("50"));
        form->CheckBox2->click();
        QCOMPARE(form->Document->Series().Current(), std::optional<int32_t>(50));
        QCOMPARE(Sizes(), (QList<int>{20, 30, 40, 41, 42, 81}));
        // ...and a colour recounts a confirmed one, whose row stays as it was.
        QTest::keyClick(form->Edit1, Qt::Key_Return);
        dialogs.colorAnswers = {0x000000FF};
        QTest::mouseClick(form->Label2, Qt::LeftButton);
        QCOMPARE(Sizes(), (QList<int>{20, 30, 40, 41, 42, 50, 81}));
        QVERIFY(dialogs.errors.empty());
    }

    void ticksAndRemovalGiveTheCommandLinesFit() {
        TSeriesWindow* w = OpenSeries();
        Load(kCoastline);
        // 5000 lies beyond the 1024-pixel picture: counted, left out of the fit.
        CountSizes(w, "3,5,9,17,33,65,5000");
        const QString counted = QStringLiteral("3,5,9,17,20,33,65,5000");
        CompareFit(Series().Fit(SeriesSet::BlackPlusBW), CommandLineFit(kCoastline, counted));
        const int beyond = RowOf(5000);
        const QModelIndex cell = w->Model->index(beyond, 0);
        QCOMPARE(w->Model->data(cell, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QVERIFY(w->Model->data(cell, Qt::ForegroundRole).isValid());
        const QString why = w->Model->data(w->Model->index(beyond, 3), Qt::ToolTipRole).toString();
        QVERIFY2(why.contains(QStringLiteral("5000 exceeds the picture's shorter side (1024")),
                 qPrintable(why));
        // Beyond the picture a count is a sliver of a box: shown, never plotted.
        for (const FitPoint& p : w->Plot->Series().front().outside) {
            QVERIFY(p.size != 5000);
        }
        QVERIFY(w->Model->data(w->Model->index(RowOf(9), 0), Qt::ForegroundRole).isNull());

        // Untick 5 and 20, remove 33 with Delete and 65 from the context
        // menu's path: the fit is the command line's over what is left.
        QVERIFY(w->Model->setData(w->Model->index(RowOf(5), 0), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(w->Model->setData(w->Model->index(RowOf(20), 0), Qt::Unchecked, Qt::CheckStateRole));
        w->Table->selectRow(RowOf(33));
        QTest::keyClick(w->Table, Qt::Key_Delete);
        QVERIFY(!Series().Has(33));
        w->Table->selectRow(RowOf(65));
        QTest::mouseClick(w->RemoveButton, Qt::LeftButton);
        QCOMPARE(Sizes(), (QList<int>{3, 5, 9, 17, 20, 5000}));
        const QJsonObject cli = CommandLineFit(kCoastline, counted, QStringLiteral("3,9,17"));
        CompareFit(Series().Fit(SeriesSet::BlackPlusBW), cli);
        QVERIFY(w->DimensionLabel->text().startsWith(
            QStringLiteral("D = %1").arg(cli["value"].toDouble(), 0, 'f', 4)));
        // Ticking the size beyond the picture takes it in, as --fit-sizes does.
        QVERIFY(w->Model->setData(w->Model->index(RowOf(5000), 0), Qt::Checked, Qt::CheckStateRole));
        CompareFit(Series().Fit(SeriesSet::BlackPlusBW),
                   CommandLineFit(kCoastline, counted, QStringLiteral("3,9,17,5000")));

        // Auto range ticks a run of at least four sizes.
        CountSizes(w, "2-40");
        QTest::mouseClick(w->AutoRangeButton, Qt::LeftButton);
        QVERIFY(dialogs.errors.empty());
        const std::vector<int32_t> ticked = Series().FitSizes();
        QVERIFY(ticked.size() >= 4);
        QVERIFY(ticked.back() <= 40);
        // Clearing empties the series; the next confirmed size starts it again.
        QTest::mouseClick(w->ClearButton, Qt::LeftButton);
        QVERIFY(Series().Rows().empty());
        QCOMPARE(w->Model->rowCount(), 0);
        QTest::mouseClick(form->UpDown1->DownButton, Qt::LeftButton);
        QCOMPARE(Series().Rows().size(), size_t{1});
    }

    void tablePlotAndPictureMoveTogether() {
        TSeriesWindow* w = OpenSeries();
        Load(Fixture("rings.bmp", Rings(600, 400)));
        CountSizes(w, "5,9,17,33");
        // Selecting a row shows that size in the main window, through its own path.
        w->Table->selectRow(RowOf(9));
        QCOMPARE(form->Edit1->text(), QStringLiteral("9"));
        const int row = RowOf(9);
        QCOMPARE(form->Label13->text(), w->Model->data(w->Model->index(row, 1), Qt::DisplayRole).toString());
        QCOMPARE(form->Label12->text(), w->Model->data(w->Model->index(row, 4), Qt::DisplayRole).toString());
        QCOMPARE(w->Plot->Options().highlight, std::optional<int32_t>(9));
        // Clicking a point does the same; the table follows the main window.
        const std::optional<QPointF> at = w->Plot->PointPosition(33);
        QVERIFY(at.has_value());
        QTest::mouseClick(w->Plot, Qt::LeftButton, {}, at->toPoint());
        QCOMPARE(form->Edit1->text(), QStringLiteral("33"));
        QCOMPARE(w->Table->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(w->Table->selectionModel()->selectedRows().front().row(), RowOf(33));
        form->Edit1->setText(QStringLiteral("17"));
        QCOMPARE(w->Table->selectionModel()->selectedRows().front().row(), RowOf(17));
        // The plot carries a second scale in N along its top.
        QVERIFY(w->Plot->Options().sizeAxis);

        // Play visits every size of the series once, in order, then stops.
        QSignalSpy asked(form->Document, &TPictureDocument::sizeRequested);
        QCOMPARE(w->PaceBox->value(), 1.0);
        w->PaceBox->setValue(0.1);
        QTest::mouseClick(w->PlayButton, Qt::LeftButton);
        QVERIFY(w->Playing());
        QCOMPARE(w->PlayButton->text(), QStringLiteral("S&top"));
        QVERIFY(QTest::qWaitFor([w] { return !w->Playing(); }, 60000));
        QList<int> visited;
        for (const QList<QVariant>& call : asked) {
            visited.append(call.front().toInt());
        }
        QCOMPARE(visited, Sizes());
        QCOMPARE(form->Edit1->text(), QStringLiteral("33"));
        QCOMPARE(Sizes(), (QList<int>{5, 9, 17, 20, 33}));
        // Stop ends it early.
        asked.clear();
        w->PaceBox->setValue(5);
        QTest::mouseClick(w->PlayButton, Qt::LeftButton);
        QTest::mouseClick(w->PlayButton, Qt::LeftButton);
        QVERIFY(!w->Playing());
        QCOMPARE(asked.size(), 1);
        QVERIFY(dialogs.errors.empty());
    }

    void keptSeriesStaysForComparison() {
        TSeriesWindow* w = OpenSeries();
        Load(kCoastline);
        CountSizes(w, "2-64:2");
        const std::optional<DimensionFit> coast = Series().Fit(SeriesSet::BlackPlusBW);
        QTest::mouseClick(w->KeepButton, Qt::LeftButton);
        Load(kLine);
        CountSizes(w, "2-64:2");
        const std::vector<PlotSeries> plot = w->PlotData();
        QCOMPARE(plot.size(), size_t{2});
        QCOMPARE(plot.back().label,
                 QStringLiteral("coastline.bmp, D = %1").arg(coast->value, 0, 'f', 4));
        QCOMPARE(plot.back().color, QColor(0x99, 0x99, 0x99));
        QCOMPARE(plot.back().fit->value, coast->value);
        QVERIFY(plot.front().fit->value != coast->value);
    }

    void wholePictureScaledToFit() {
        // 1196 x 796: black right half, which the 1:1 view does not reach.
        Load(Fixture("halves.bmp", {1196, 796, [](int x, int) { return x >= 598 ? kBlack : kWhite; }}));
        const QRgb blue = qRgb(0, 0, 255);
        const QRgb green = qRgb(0, 128, 0);
        form->CheckBox1->click(); // no mesh over the colours
        QCOMPARE(form->Image1->Picture().pixel(450, 200), green);
        QVERIFY(!form->CheckBox5->isChecked());
        form->CheckBox5->click();
        QCOMPARE(form->Image1->Picture().pixel(450, 200), blue);
        QCOMPARE(form->Image1->Picture().pixel(150, 200), green);
        // It follows every refresh, and back to 1:1.
        form->Edit1->setText(QStringLiteral("7"));
        QCOMPARE(form->Image1->Picture().pixel(450, 200), blue);
        form->CheckBox5->click();
        QCOMPARE(form->Image1->Picture().pixel(450, 200), green);
        QCOMPARE(form->WorkImage->Width, 1196);
    }

    void tinyCountsAndWideColumns() {
        QCOMPARE(SeriesCountText(3082023.0, QStringLiteral(".")), QStringLiteral("3082023.0000"));
        const QString tiny = SeriesCountText(5.9e-14, QStringLiteral("."));
        QVERIFY2(tiny != QStringLiteral("0.0000") && tiny.toDouble() == 5.9e-14, qPrintable(tiny));
        QCOMPARE(SeriesCountText(0, QStringLiteral(",")), QStringLiteral("0,0000"));
        TSeriesWindow* w = OpenSeries();
        const QFontMetrics fm = w->Table->fontMetrics();
        for (int c = 1; c < w->Model->columnCount(); ++c) {
            for (const QString& text :
                 {QStringLiteral("-999999999999.0000"), QStringLiteral("9.9999E-308"),
                  SeriesCountText(3082023.0, QLocale::system().decimalPoint())}) {
                QVERIFY2(fm.horizontalAdvance(text) < w->Table->columnWidth(c),
                         qPrintable(QStringLiteral("column %1 cuts %2").arg(c).arg(text)));
            }
        }
    }

    void mnemonicsAreUniqueInEachWindow() {
        TSeriesWindow* series = OpenSeries();
        for (QWidget* window : {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(series)}) {
            QStringList texts;
            for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
                texts << b->text();
            }
            for (QLabel* l : window->findChildren<QLabel*>()) {
                texts << l->text();
            }
            for (QGroupBox* g : window->findChildren<QGroupBox*>()) {
                texts << g->title();
            }
            QMap<QChar, QString> keys;
            const QRegularExpression mnemonic(QStringLiteral("(?<!&)&([^&])"));
            for (const QString& text : texts) {
                for (const QRegularExpressionMatch& m : mnemonic.globalMatch(text)) {
                    const QChar key = m.captured(1).front().toLower();
                    QVERIFY2(!keys.contains(key),
                             qPrintable(QStringLiteral("Alt+%1: %2 and %3")
                                            .arg(key)
                                            .arg(keys.value(key), text)));
                    keys.insert(key, text);
                }
            }
            QVERIFY(keys.size() >= 4);
        }
    }

    void worksheetHoldsNameFitAndEverySize() {
        TSeriesWindow* w = OpenSeries();
        Load(kCoastline);
        CountSizes(w, "3,5,9,17,33,65,129,5000");
        QTest::mouseClick(w->KeepButton, Qt::LeftButton);
        const QString pdf = dir.filePath("sheet.pdf");
        dialogs.exportAnswers = {pdf};
        QTest::mouseClick(w->WorksheetButton, Qt::LeftButton);
        QVERIFY(dialogs.errors.empty());
        QCOMPARE(dialogs.exportKinds, (std::vector<ExportKind>{ExportKind::Pdf}));
        QFile file(pdf);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.read(5) == "%PDF-");

        QProcess extract;
        extract.start(QStringLiteral(QUIMBREL_PDFTOTEXT), {QStringLiteral("-layout"), pdf,
                                                            QStringLiteral("-")});
        QVERIFY2(extract.waitForFinished(-1) && extract.exitCode() == 0,
                 "pdftotext (poppler-utils) did not run");
        const QString text = QString::fromUtf8(extract.readAllStandardOutput());
        QVERIFY2(text.contains(QStringLiteral("coastline.bmp")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("1024 \u00d7 1024 pixels")));
        const std::optional<DimensionFit> fit = Series().Fit(SeriesSet::BlackPlusBW);
        QVERIFY2(text.contains(QStringLiteral("D = %1").arg(fit->value, 0, 'f', 4)),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("95 % interval")));
        QVERIFY(text.contains(QStringLiteral("Compared with: coastline.bmp")));
        // Every N stands at the start of a table row, with its log10 after it.
        for (const SeriesRow& r : Series().Rows()) {
            const QRegularExpression row(
                QStringLiteral("(^|\\s)%1\\s+%2\\s").arg(r.size).arg(std::log10(r.size), 0, 'f', 4));
            QVERIFY2(row.match(text).hasMatch(), qPrintable(QStringLiteral("N = %1").arg(r.size)));
        }
    }
};

QTEST_MAIN(SeriesEditTest)
#include "series_edit_test.moc"
