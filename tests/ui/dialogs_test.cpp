// The program's own dialogs, run for real and answered by key presses.
#include <functional>

#include <QAbstractItemView>
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "ui/QtDialogs.h"

namespace {

// Runs `step` on the modal dialog of type T as soon as it is up.
template <class T> void WhenUp(std::function<void(T*)> step) {
    // Must be armed before the call that opens the dialog, because that call blocks. The timer
    // then fires from the dialog's own event loop and looks again every 20 ms until the dialog is
    // there.
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    // The step is copied into the closure, but what it captures by reference is not: those locals
    // must live until the dialog has been answered.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        // The active modal widget is the topmost one, so a message box over a file dialog is found
        // first. A dialog of another type fails the cast and the timer keeps waiting.
        T* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        // Stopped before the step runs, since the step may open a nested dialog whose event loop
        // would fire this timer again. Deletion is deferred because the timer is still emitting
        // and owns the closure that holds the step.
        timer->stop();
        timer->deleteLater();
        step(dialog);
    });
    timer->start();
}

QLineEdit* NameEdit(QFileDialog* dialog) {
    // The object name belongs to Qt's own file dialog; the result is null if a dialog has no such
    // child.
    return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Puts a name into the dialog's name box as a paste would (typing key by key
// races with the completer's popup). The list's highlight goes, as it does when
// the user types into the box.
void Type(QFileDialog* dialog, const QString& name) {
    for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
        view->clearSelection();
    }
    NameEdit(dialog)->setText(name);
}

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private:
    // Shared by the whole class: a file written by one test is still there for the next. The
    // folder goes when the test object is destroyed.
    QTemporaryDir dir;

private slots:
    // Runs once, before the first test. It leaves a 60 x 40 picture, black on the left half and
    // white on the right, and a file with a bitmap's extension but no bitmap in it.
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY(WriteBmp24(dir.filePath("a.bmp"), {60, 40, [](int x, int) {
                                                       return x < 30 ? qRgb(0, 0, 0)
                                                                     : qRgb(255, 255, 255);
                                                   }}));
        QFile junk(dir.filePath("junk.bmp"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a picture");
    }

    void openShowsAPreviewAndTakesAnyNameInAFolderThatExists() {
        TQtDialogs dialogs(dir.path());
        QString folder, junkCaption, pictureCaption, noneCaption;
        bool picture = false;
        // The step gathers values and the checks follow after the dialog has closed. A failed
        // QCOMPARE in here would return from the lambda alone, leaving the dialog open and the
        // test blocked.
        WhenUp<QFileDialog>([&](QFileDialog* d) {
            folder = d->directory().absolutePath();
            auto* caption = d->findChild<QLabel*>(QStringLiteral("previewCaption"));
            auto* preview = d->findChild<QLabel*>(QStringLiteral("previewPicture"));
            Type(d, QStringLiteral("junk.bmp"));
            // Read straight after the name is set, so the preview has to follow the text without a
            // turn of the event loop.
            junkCaption = caption->text();
            Type(d, QStringLiteral("a.bmp"));
            pictureCaption = caption->text();
            picture = !preview->pixmap().isNull();
            Type(d, QStringLiteral("not there.bmp"));
            noneCaption = caption->text();
            QTest::keyClick(NameEdit(d), Qt::Key_Return);
        });
        const std::optional<QString> name = dialogs.OpenPicture(nullptr);
        QCOMPARE(folder, QDir(dir.path()).absolutePath());
        QVERIFY2(junkCaption.contains(QStringLiteral("junk.bmp")), qPrintable(junkCaption));
        QCOMPARE(pictureCaption, QStringLiteral("60 x 40"));
        QVERIFY(picture);
        QCOMPARE(noneCaption, QStringLiteral("(None)"));
        QCOMPARE(name, std::optional<QString>(dir.filePath("not there.bmp")));
    }

    // Large pictures are judged by their header: above the load's limit the
    // preview says why it would be refused, above the preview's budget it shows
    // the size only; neither is decoded.
    void everyPictureUpToTheLoadLimitIsPreviewed() {
        // An RLE8 picture of w x h pixels that ends at once: a few bytes for any size.
        auto header = [&](const char* name, uint32_t w, uint32_t h) {
            // File header, info header, two palette entries of 4 bytes each and a 2-byte end mark:
            // 64 bytes whatever size the header claims.
            QByteArray b(14 + 40 + 8 + 2, '\0');
            auto put32 = [&](int at, uint32_t v) {
                for (int i = 0; i < 4; ++i) {
                    // Lowest byte first on any host: 3000, or 0x0BB8, is stored as B8 0B 00 00.
                    b[at + i] = static_cast<char>(v >> (8 * i));
                }
            };
            b[0] = 'B';
            b[1] = 'M';
            put32(2, static_cast<uint32_t>(b.size()));
            // Pixel data starts at byte 62, right after the palette.
            put32(10, 14 + 40 + 8);
            put32(14, 40);
            put32(18, w);
            put32(22, h);
            // Two 16-bit fields in one write: one plane in the low half, 8 bits per pixel in the
            // high half.
            put32(26, 1 | 8 << 16);
            put32(30, 1);
            put32(46, 2); // two colours
            // The last two bytes are now 00 01, the RLE end-of-bitmap mark.
            b[b.size() - 1] = 1;
            QFile f(dir.filePath(QString::fromLatin1(name)));
            return f.open(QIODevice::WriteOnly) && f.write(b) == b.size();
        };
        QVERIFY(header("wide.bmp", 3000, 3000));
        // 25000 x 25000 is 625000000 pixels, above the limit of 268435456; the 9000000 pixels of
        // the file before it are well below.
        QVERIFY(header("huge.bmp", 25000, 25000));
        TQtDialogs dialogs(dir.path());
        QString wide, huge;
        QSize widePicture;
        WhenUp<QFileDialog>([&](QFileDialog* d) {
            auto* caption = d->findChild<QLabel*>(QStringLiteral("previewCaption"));
            auto* preview = d->findChild<QLabel*>(QStringLiteral("previewPicture"));
            Type(d, QStringLiteral("wide.bmp"));
            wide = caption->text();
            widePicture = preview->pixmap().size();
            Type(d, QStringLiteral("huge.bmp"));
            huge = caption->text();
            d->reject();
        });
        QCOMPARE(dialogs.OpenPicture(nullptr), std::nullopt);
        // Shrunk while it is decoded, to the preview's square.
        QCOMPARE(wide, QStringLiteral("3000 x 3000"));
        QCOMPARE(widePicture, QSize(176, 176));
        // Just the end is compared, because the message begins with a path in a temporary folder.
        QVERIFY2(huge.endsWith(QString::fromUtf8(
                     "huge.bmp' is too large: 25000 \u00d7 25000 pixels, above the limit of "
                     "268435456 pixels")),
                 qPrintable(huge));
    }

    void aNameInAMissingFolderIsRefused() {
        TQtDialogs dialogs(dir.path());
        QString warning;
        WhenUp<QFileDialog>([&](QFileDialog* d) {
            // Armed before Return is pressed: the warning opens within that key press, which does
            // not come back until the box has been answered.
            WhenUp<QMessageBox>([&](QMessageBox* box) {
                warning = box->text();
                // Armed while the box is still up. It cannot act yet, since the active modal
                // widget is the box; once that closes, it finds the file dialog and cancels it.
                WhenUp<QFileDialog>([](QFileDialog* again) { again->reject(); });
                box->accept();
            });
            Type(d, dir.filePath("missing/x.bmp"));
            QTest::keyClick(NameEdit(d), Qt::Key_Return);
        });
        // The empty result comes from that cancel. The refusal alone leaves the file dialog open.
        QCOMPARE(dialogs.OpenPicture(nullptr), std::nullopt);
        QVERIFY2(warning.contains(QStringLiteral("missing")), qPrintable(warning));
    }

    void saveUsesTheNameAsTyped() {
        TQtDialogs dialogs;
        WhenUp<QFileDialog>([&](QFileDialog* d) {
            Type(d, dir.filePath("painted"));
            QTest::keyClick(NameEdit(d), Qt::Key_Return);
        });
        QCOMPARE(dialogs.SaveFile(nullptr), std::optional<QString>(dir.filePath("painted")));
        QVERIFY(!QFile::exists(dir.filePath("painted"))); // choosing writes nothing

        // An existing file is taken only after the user agrees to replace it.
        bool asked = false;
        WhenUp<QFileDialog>([&](QFileDialog* d) {
            WhenUp<QMessageBox>([&](QMessageBox* box) {
                asked = box->text().contains(QStringLiteral("a.bmp"));
                // The question comes up within the key press below. If it never came, the flag
                // would stay false and the last check would fail.
                box->button(QMessageBox::Yes)->click();
            });
            Type(d, dir.filePath("a.bmp"));
            QTest::keyClick(NameEdit(d), Qt::Key_Return);
        });
        QCOMPARE(dialogs.SaveFile(nullptr), std::optional<QString>(dir.filePath("a.bmp")));
        QVERIFY(asked);
    }

    // One row for each export kind. The kind travels as an int and is cast back to the enum in the
    // test.
    void exportsAddTheirKindsExtension_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("file");
        QTest::newRow("table") << static_cast<int>(ExportKind::Csv) << "Export table"
                               << "CSV (*.csv)"
                               << "series.csv";
        QTest::newRow("plot as SVG") << static_cast<int>(ExportKind::Svg) << "Export plot"
                                     << "SVG (*.svg)"
                                     << "series.svg";
        QTest::newRow("plot as PNG") << static_cast<int>(ExportKind::Png) << "Export plot"
                                     << "PNG (*.png)"
                                     << "series.png";
    }

    void exportsAddTheirKindsExtension() {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, filter);
        QFETCH(QString, file);
        TQtDialogs dialogs;
        QString shownTitle;
        QStringList filters;
        WhenUp<QFileDialog>([&](QFileDialog* d) {
            shownTitle = d->windowTitle();
            filters = d->nameFilters();
            // Typed without an extension; the returned name must have gained the one in the row,
            // for example series.csv for the table.
            Type(d, dir.filePath("series"));
            QTest::keyClick(NameEdit(d), Qt::Key_Return);
        });
        QCOMPARE(dialogs.SaveExport(nullptr, static_cast<ExportKind>(kind)),
                 std::optional<QString>(dir.filePath(file)));
        QCOMPARE(shownTitle, title);
        QCOMPARE(filters, QStringList{filter});
        WhenUp<QFileDialog>([](QFileDialog* d) { d->reject(); });
        QCOMPARE(dialogs.SaveExport(nullptr, static_cast<ExportKind>(kind)), std::nullopt);
    }

    void colourDialogOpensOnTheGivenColour() {
        TQtDialogs dialogs;
        QColor shown;
        WhenUp<QColorDialog>([&](QColorDialog* d) {
            shown = d->currentColor();
            d->setCurrentColor(QColor(255, 0, 0));
            d->accept();
        });
        // Colour values hold red in the lowest byte and blue in the third: 0x00FF0000 opens the
        // dialog on blue, and the red picked there comes back as 0x000000FF.
        QCOMPARE(dialogs.ChooseColor(nullptr, 0x00FF0000), std::optional<int32_t>(0x000000FF));
        QCOMPARE(shown, QColor(0, 0, 255));
        WhenUp<QColorDialog>([](QColorDialog* d) { d->reject(); });
        QCOMPARE(dialogs.ChooseColor(nullptr, 0), std::nullopt);
    }

    void errorBoxHasAnErrorIconAndOneOkButton() {
        TQtDialogs dialogs;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title, text;
        QMessageBox::StandardButtons buttons;
        WhenUp<QMessageBox>([&](QMessageBox* box) {
            icon = box->icon();
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            box->accept();
        });
        dialogs.ShowError(nullptr, QStringLiteral("Quimbrel"), QStringLiteral("Division by zero."));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(title, QStringLiteral("Quimbrel"));
        QCOMPARE(text, QStringLiteral("Division by zero."));
        // Compares the whole set of buttons, so a second button next to OK would fail.
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
