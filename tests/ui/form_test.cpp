// The main window driven as a user drives it: clicks, typing, arrows, with the
// dialogs answered by a script.
#include <memory>


#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "MainWindowFixture.h"
#include "TestSupport.h"
#include "paint/BoxPaint.h"
#include "ui/ErrorBox.h"
#include "ui/Unit1.h"

namespace {

const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kWhite = qRgb(255, 255, 255);
// The three paints and the mesh colour below are the swatches' colours at start. They differ from
// black and white, so a painted pixel can be told from an untouched one.
const QRgb kBlue = qRgb(0, 0, 255);     // Black boxes
const QRgb kGreen = qRgb(0, 128, 0);    // White boxes
const QRgb kYellow = qRgb(255, 255, 0); // BlackWhite boxes
const QRgb kLime = qRgb(0, 255, 0);     // mesh

// 120 x 40: black for x < 60, a black-and-white checkerboard for 60 <= x < 80,
// white from x = 80. With N = 20: six Black, two BlackWhite and four White
// boxes, so that every counter reads differently.
Picture ThreeColumns() {
    return {120, 40, [](int x, int y) {
                if (x < 60) {
                    return kBlack;
                }
                if (x < 80) {
                    // An even sum of the coordinates is black: (62, 4) is black and (63, 4) white,
                    // the pair that later tests use to see whether a box was painted over.
                    return (x + y) % 2 == 0 ? kBlack : kWhite;
                }
                return kWhite;
            }};
}

Picture Plain(int w, int h, QRgb c) {
    return {w, h, [c](int, int) { return c; }};
}

// A counter text for the decimal separator of the user's locale.
QString Count(const char* text) {
    // The expected texts are written with a point; where the locale uses a comma, 6.0000 becomes
    // 6,0000.
    return QString::fromLatin1(text).replace(u'.', QLocale::system().decimalPoint());
}

QRgb PixelOf(const QImage& image, int x, int y) {
    // Sets the alpha byte to opaque, as qRgb does, so that an image whose fourth byte is unused
    // still compares equal by colour.
    return image.pixel(x, y) | 0xFF000000u;
}

QString Hex(QRgb c) {
    // Drops the alpha byte and pads to six digits: the green of the White boxes reads #008000.
    return QStringLiteral("#%1").arg(c & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint ? 1 : 0;
        // False passes the event on, so the widget still paints itself while it is being counted.
        return false;
    }
};

} // namespace

// Compares colours and says which pixel is wrong.
#define COMPARE_PIXEL(actual, expected, x, y)                                                      \
    do {                                                                                           \
        const QRgb got_ = (actual);                                                                \
        const QRgb want_ = (expected);                                                             \
        if (got_ != want_) {                                                                       \
            QFAIL(qPrintable(QStringLiteral("pixel at (%1, %2): want %3, got %4")                  \
                                 .arg(x)                                                           \
                                 .arg(y)                                                           \
                                 .arg(Hex(want_), Hex(got_))));                                    \
        }                                                                                          \
    } while (false)

// QObject has to be the first base for moc. The fixture supplies the window, the scripted dialogs,
// the temporary folder and the helpers that open, close and load.
class FormTest : public QObject, MainWindowFixture {
    Q_OBJECT

private:
    // The order is Black, BlackWhite, White, then the sum of the first two; expected lists have to
    // follow it.
    QStringList Counters() const {
        return {form->Label13->text(), form->Label10->text(), form->Label11->text(),
                form->Label12->text()};
    }

    // Reads the surface that the picture control holds, not what the window has painted. Tests
    // that need the painted pixels grab the form instead.
    QImage Screen() const { return form->Image1->Picture(); }

    void ClickSwatch(TSwatchLabel* swatch) { QTest::mouseClick(swatch, Qt::LeftButton); }

private slots:
    // Qt Test calls this before every test function and every data row, and cleanup after each, so
    // no test sees a window that another one has changed.
    void init() { Open(); }
    void cleanup() { Close(); }

    void startsWithNothingRun() {
        // Building the window sets the grid-size text but runs no handler: no
        // counter was written and the picture surface does not exist yet.
        for (const QString& counter : Counters()) {
            QCOMPARE(counter, QStringLiteral("00000000000"));
        }
        QVERIFY(!form->Image1->HasCanvas());
        QVERIFY(dialogs.errors.empty());
        QCOMPARE(form->Edit1->text(), QStringLiteral("20"));
        QCOMPARE(form->UpDown1->Position(), 20);
        QCOMPARE(form->LoadedImage->Width, 0);
        QCOMPARE(form->WorkImage->Width, 0);
        QCOMPARE(form->windowTitle(), QStringLiteral("Quimbrel"));

        // Each counter is bold in its class's swatch colour.
        const struct {
            QLabel* counter;
            TSwatchLabel* swatch;
            QColor color;
        } classes[] = {
            {form->Label13, form->Label2, QColor(0, 0, 255)},   // Black
            {form->Label10, form->Label3, QColor(255, 255, 0)}, // BlackWhite
            {form->Label11, form->Label4, QColor(0, 128, 0)},   // White
        };
        for (const auto& c : classes) {
            // Swatches keep their colour as an integer with red in the lowest byte, hence the
            // conversion before it is compared with a QColor.
            QCOMPARE(ColorFromValue(c.swatch->Color()), c.color);
            QCOMPARE(c.counter->palette().color(QPalette::WindowText), c.color);
            QVERIFY(c.counter->font().bold());
        }
        QCOMPARE(ColorFromValue(form->Label1->Color()), QColor(0, 255, 0));
        QVERIFY(form->Label12->font().bold());
        QVERIFY(form->CheckBox1->isChecked() && form->CheckBox2->isChecked() &&
                form->CheckBox3->isChecked() && !form->CheckBox4->isChecked());
    }

    void onlyLoadAboutAndGridSizeRespondBeforeALoad() {
        QVERIFY(form->Button2->isEnabled());
        QVERIFY(form->Button3->isEnabled());
        QVERIFY(form->Edit1->isEnabled());
        QVERIFY(!form->Button1->isEnabled());
        QVERIFY(!form->UpDown1->isEnabled());
        for (QWidget* inside :
             {static_cast<QWidget*>(form->CheckBox1), static_cast<QWidget*>(form->Label2)}) {
            QVERIFY(!inside->isEnabled());
        }
        // The input is sent to disabled controls on purpose: neither may run its handler. The Up
        // key goes to the edit box, which is enabled, and still must not step the size while the
        // arrows are off.
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QTest::mouseClick(form->UpDown1->UpButton, Qt::LeftButton);
        QTest::keyClick(form->Edit1, Qt::Key_Up);
        ClickSwatch(form->Label2);
        QCOMPARE(dialogs.saveCalls, 0);
        QVERIFY(dialogs.colorInitials.empty());
        QCOMPARE(form->Edit1->text(), QStringLiteral("20"));
        QVERIFY(!form->Image1->HasCanvas());
    }

    void typingBeforeALoadCountsTheEmptyPicture() {
        // Must differ from the 20 already there, since QLineEdit reports a change just when the
        // text really changes.
        form->Edit1->setText(QStringLiteral("21"));
        QVERIFY(dialogs.errors.empty());
        for (const QString& counter : Counters()) {
            QCOMPARE(counter, Count("0.0000"));
        }
        QVERIFY(form->Image1->HasCanvas());
        const QImage screen = Screen();
        // The size of the picture surface, so (597, 397) below is its last pixel.
        QCOMPARE(screen.size(), QSize(598, 398));
        COMPARE_PIXEL(PixelOf(screen, 0, 0), kWhite, 0, 0);
        COMPARE_PIXEL(PixelOf(screen, 597, 397), kWhite, 597, 397);
    }

    void cancelledLoadChangesNothing() {
        dialogs.openAnswers.push_back(std::nullopt);
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        QCOMPARE(dialogs.openCalls, 1);
        // With no canvas, the handler stopped before it touched the surface. A load that gets as
        // far as reading a file and fails does clear it.
        QVERIFY(!form->Image1->HasCanvas());
        QVERIFY(!form->GroupBox1->isEnabled());
        QCOMPARE(form->Label13->text(), QStringLiteral("00000000000"));
    }

    void loadCountsPaintsAndShows() {
        Load(Fixture("three.bmp", ThreeColumns()));
        // The message may be built even when the check passes, so errors[0] is reached just when
        // there is an error.
        QVERIFY2(dialogs.errors.empty(),
                 qPrintable(dialogs.errors.empty() ? QString() : dialogs.errors[0].message));
        // N is 20, giving 6 x 2 boxes: three black columns make 6, the checkerboard column 2 and
        // the two white columns 4. The last counter is 6 + 2.
        QCOMPARE(Counters(),
                 (QStringList{Count("6.0000"), Count("2.0000"), Count("4.0000"), Count("8.0000")}));
        QVERIFY(form->Button1->isEnabled());
        QVERIFY(form->UpDown1->isEnabled());
        QVERIFY(form->GroupBox1->isEnabled());
        QVERIFY(form->Label2->isEnabled());

        const TFastBMP& work = *form->WorkImage;
        QCOMPARE(work.Width, 120);
        QCOMPARE(work.Height, 40);
        // Black boxes blue, White boxes green, BlackWhite boxes (off) untouched,
        // the mesh at x = 20, 40, ... 100 and y = 20, none along the top or left edge.
        COMPARE_PIXEL(PixelOf(work, 5, 5), kBlue, 5, 5);
        COMPARE_PIXEL(PixelOf(work, 85, 25), kGreen, 85, 25);
        // These two pixels lie in one checkerboard box. Finding both original colours shows that
        // the box was not filled.
        COMPARE_PIXEL(PixelOf(work, 62, 4), kBlack, 62, 4);
        COMPARE_PIXEL(PixelOf(work, 63, 4), kWhite, 63, 4);
        COMPARE_PIXEL(PixelOf(work, 20, 3), kLime, 20, 3);
        COMPARE_PIXEL(PixelOf(work, 40, 33), kLime, 40, 33);
        COMPARE_PIXEL(PixelOf(work, 7, 20), kLime, 7, 20);
        // The corner has its box's blue and not the mesh colour, as no line runs along x = 0 or y
        // = 0.
        COMPARE_PIXEL(PixelOf(work, 0, 0), kBlue, 0, 0);
        // The loaded picture itself is never painted.
        COMPARE_PIXEL(PixelOf(*form->LoadedImage, 5, 5), kBlack, 5, 5);

        // The screen shows the working copy at the top-left, white beyond it.
        const QImage screen = Screen();
        // One point each from a Black box, a White box, the mesh and an unpainted box.
        for (const QPoint p : {QPoint(5, 5), QPoint(85, 25), QPoint(20, 3), QPoint(63, 4)}) {
            COMPARE_PIXEL(PixelOf(screen, p.x(), p.y()), PixelOf(work, p.x(), p.y()), p.x(), p.y());
        }
        // The first column to the right of the picture, and next the first row below it.
        COMPARE_PIXEL(PixelOf(screen, 120, 5), kWhite, 120, 5);
        COMPARE_PIXEL(PixelOf(screen, 5, 40), kWhite, 5, 40);
    }

    void loadWithARefusedGridSizeShowsThePlainPicture() {
        form->Edit1->setText(QStringLiteral("abc"));
        Load(Fixture("three.bmp", ThreeColumns()));
        // The first error comes from typing the text, the second from the load, which regrids with
        // the same text after it has read the file.
        QCOMPARE(dialogs.errors.size(), size_t{2});
        QCOMPARE(dialogs.errors[1].message, QStringLiteral("'abc' is not a valid integer value."));
        // Still the text from the start: no conversion has succeeded, so no counter was ever
        // written.
        QCOMPARE(form->Label13->text(), QStringLiteral("00000000000"));
        QVERIFY(form->GroupBox1->isEnabled());
        QVERIFY(form->Button1->isEnabled());
        QVERIFY(form->UpDown1->isEnabled());
        // Grabs the window because the point here is what the user sees: the loaded picture
        // without paint or mesh, although the regrid failed.
        const QImage shot = form->grab().toImage();
        const QPoint origin = form->Panel1->pos() + form->Image1->pos();
        for (const QPoint p : {QPoint(5, 5), QPoint(62, 4), QPoint(60, 3), QPoint(85, 25)}) {
            COMPARE_PIXEL(PixelOf(shot, origin.x() + p.x(), origin.y() + p.y()),
                          PixelOf(*form->LoadedImage, p.x(), p.y()), p.x(), p.y());
        }
        COMPARE_PIXEL(PixelOf(shot, origin.x() + 120, origin.y() + 5), kWhite, 120, 5);
    }

    void gridSizeText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("counters"); // Black, BlackWhite, White, B + BW
        const QStringList n20{Count("6.0000"), Count("2.0000"), Count("4.0000"), Count("8.0000")};
        // A box cut off by the edge counts by its share of the area. At N = 30 the 40 rows make
        // 1.3333 boxes per column: two black columns give 2.6667, the column from 60 to 89 is
        // mixed and the last one is white.
        const QStringList n30{Count("2.6667"), Count("1.3333"), Count("1.3333"), Count("4.0000")};
        QTest::newRow("decimal") << "30" << n30;
        QTest::newRow("hexadecimal $14 is 20") << "$14" << n20;
        QTest::newRow("hexadecimal 0x1E is 30") << "0x1E" << n30;
        QTest::newRow("leading spaces") << "  30" << n30;
        // A leading zero does not mean octal; the text is read as decimal 20.
        QTest::newRow("leading zeros") << "020" << n20;
    }

    void gridSizeText() {
        QFETCH(QString, text);
        QFETCH(QStringList, counters);
        Load(Fixture("three.bmp", ThreeColumns()));
        // The load has already counted with 20. Passing through 10 changes the counters, so the
        // rows that expect the values for 20 cannot pass on leftovers.
        form->Edit1->setText(QStringLiteral("10"));
        form->Edit1->setText(text);
        QVERIFY(dialogs.errors.empty());
        QCOMPARE(Counters(), counters);
    }

    void refusedGridSize_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message"); // empty: any message
        QTest::newRow("letters") << "abc"
                                 << "'abc' is not a valid integer value.";
        QTest::newRow("empty") << ""
                               << "'' is not a valid integer value.";
        QTest::newRow("sign before prefix") << "+$1"
                                            << "'+$1' is not a valid integer value.";
        QTest::newRow("zero") << "0"
                              << "Division by zero.";
        QTest::newRow("negative") << "-20" << QString();
        // As a 32-bit pattern this is -20, the same size as in the row above.
        QTest::newRow("negative hexadecimal") << "$FFFFFFEC" << QString();
    }

    void refusedGridSize() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        Load(Fixture("three.bmp", ThreeColumns()));
        // Moves the counters away from their values after the load, so that keeping them can be
        // told from going back to 20.
        form->Edit1->setText(QStringLiteral("30"));
        const QStringList before = Counters();
        const QImage screenBefore = Screen();

        form->Edit1->setText(text);
        QCOMPARE(dialogs.errors.size(), size_t{1});
        QCOMPARE(dialogs.errors[0].title, ApplicationTitle());
        if (!message.isEmpty()) {
            QCOMPARE(dialogs.errors[0].message, message);
        } else {
            // For a negative size the wording is left open; just the full stop that the error box
            // adds is checked.
            QVERIFY(dialogs.errors[0].message.endsWith(u'.'));
        }
        // The counters and the screen keep what they showed; the working copy
        // was reset to the loaded picture before the text was converted.
        QCOMPARE(Counters(), before);
        QCOMPARE(Screen(), screenBefore);
        QCOMPARE(BytesOf(*form->WorkImage), BytesOf(*form->LoadedImage));

        // The program goes on.
        form->Edit1->setText(QStringLiteral("20"));
        // Still the one error from the refused text: a valid size afterwards raises nothing new.
        QCOMPARE(dialogs.errors.size(), size_t{1});
        QCOMPARE(form->Label12->text(), Count("8.0000"));
    }

    void typingRunsRegridOnEveryKey() {
        Load(Fixture("three.bmp", ThreeColumns()));
        // With everything selected, the first key replaces the old text, so the box reads 4 and
        // not 204.
        form->Edit1->selectAll();
        QTest::keyClicks(form->Edit1, QStringLiteral("4"));
        // The white area is 40 x 40 pixels, which is 100 boxes of 4 x 4.
        QCOMPARE(form->Label11->text(), Count("100.0000"));
        QTest::keyClicks(form->Edit1, QStringLiteral("0"));
        // At N = 40 there is a single row of three boxes: black, mixed and white. The last counter
        // therefore reads 2.
        QCOMPARE(form->Label11->text(), Count("1.0000"));
        QCOMPARE(form->Label12->text(), Count("2.0000"));
        QTest::keyClicks(form->Edit1, QStringLiteral("x"));
        QCOMPARE(dialogs.errors.size(), size_t{1});
        QCOMPARE(dialogs.errors[0].message, QStringLiteral("'40x' is not a valid integer value."));
        QTest::keyClick(form->Edit1, Qt::Key_Backspace);
        // The first Backspace gives 40 and the second 4. Both are valid, so the error count stays
        // at one.
        QTest::keyClick(form->Edit1, Qt::Key_Backspace);
        QCOMPARE(form->Edit1->text(), QStringLiteral("4"));
        QCOMPARE(form->Label11->text(), Count("100.0000"));
        QCOMPARE(dialogs.errors.size(), size_t{1});
    }

    void arrowsStepTheGridSize() {
        Load(Fixture("three.bmp", ThreeColumns()));
        QToolButton* up = form->UpDown1->UpButton;
        QToolButton* down = form->UpDown1->DownButton;
        QSignalSpy changes(form->Edit1, &QLineEdit::textChanged);

        // An arrow writes the new position like typing: the counters follow.
        form->Edit1->setText(QStringLiteral("29"));
        // The step starts from the number just typed, 29, and not from the position that the
        // arrows had before.
        QTest::mouseClick(up, Qt::LeftButton);
        QCOMPARE(form->Edit1->text(), QStringLiteral("30"));
        QCOMPARE(form->Label10->text(), Count("1.3333"));
        QTest::keyClick(form->Edit1, Qt::Key_Down);
        QCOMPARE(form->Edit1->text(), QStringLiteral("29"));
        QTest::keyClick(form->Edit1, Qt::Key_Up);
        QCOMPARE(form->Edit1->text(), QStringLiteral("30"));

        // No wrap-around: at the ends the text stays and nothing is raised.
        form->Edit1->setText(QStringLiteral("100"));
        // Setting the text to the end value is itself a change; it is cleared so that just the
        // arrow's effect is counted.
        changes.clear();
        QTest::mouseClick(up, Qt::LeftButton);
        QCOMPARE(form->Edit1->text(), QStringLiteral("100"));
        QCOMPARE(changes.count(), 0);
        QTest::mouseClick(down, Qt::LeftButton);
        QCOMPARE(form->Edit1->text(), QStringLiteral("99"));
        QCOMPARE(changes.count(), 1);

        form->Edit1->setText(QStringLiteral("2"));
        changes.clear();
        QTest::mouseClick(down, Qt::LeftButton);
        QTest::keyClick(form->Edit1, Qt::Key_Down);
        QCOMPARE(form->Edit1->text(), QStringLiteral("2"));
        QCOMPARE(changes.count(), 0);

        // A text that is no position within 2..100 leaves the last position (2).
        for (const char* text : {"abc", "150", "$14"}) {
            form->Edit1->setText(QString::fromLatin1(text));
            QTest::mouseClick(up, Qt::LeftButton);
            QCOMPARE(form->Edit1->text(), QStringLiteral("3"));
            // Brings the position back to 2, which the next text in the loop relies on.
            QTest::keyClick(form->Edit1, Qt::Key_Down);
            QCOMPARE(form->Edit1->text(), QStringLiteral("2"));
        }
        // The other two texts convert to sizes of 150 and 20, so they raise no error.
        QCOMPARE(dialogs.errors.size(), size_t{1}); // for "abc"
    }

    void meshOffRemovesTheGrid() {
        Load(Fixture("three.bmp", ThreeColumns()));
        COMPARE_PIXEL(PixelOf(Screen(), 7, 20), kLime, 7, 20);
        QTest::mouseClick(form->CheckBox1, Qt::LeftButton);
        QVERIFY(!form->CheckBox1->isChecked());
        // This pixel was on a mesh line. Blue shows that the box is now painted where the line
        // ran.
        COMPARE_PIXEL(PixelOf(*form->WorkImage, 7, 20), kBlue, 7, 20);
        // Column 60 carried a mesh line too. It lies in an unpainted box, so the checkerboard has
        // to come back there: (60, 3) has an odd sum and is white, (60, 4) is black.
        COMPARE_PIXEL(PixelOf(*form->WorkImage, 60, 3), kWhite, 60, 3);
        COMPARE_PIXEL(PixelOf(*form->WorkImage, 60, 4), kBlack, 60, 4);
        COMPARE_PIXEL(PixelOf(*form->WorkImage, 61, 4), kWhite, 61, 4);
        COMPARE_PIXEL(PixelOf(Screen(), 7, 20), kBlue, 7, 20);
        COMPARE_PIXEL(PixelOf(Screen(), 40, 33), kBlue, 40, 33);
        // Column 80 is where the first White box starts, so without its mesh line it turns green.
        COMPARE_PIXEL(PixelOf(Screen(), 80, 33), kGreen, 80, 33);
    }

    void classTogglesDecideThePaintOnly() {
        Load(Fixture("three.bmp", ThreeColumns()));
        QTest::mouseClick(form->CheckBox4, Qt::LeftButton); // BlackWhite on
        // This pixel was white and the one next to it black. Both turn yellow, because a box is
        // filled as a whole and not by pixel colour.
        COMPARE_PIXEL(PixelOf(Screen(), 63, 4), kYellow, 63, 4);
        COMPARE_PIXEL(PixelOf(Screen(), 62, 4), kYellow, 62, 4);
        QTest::mouseClick(form->CheckBox2, Qt::LeftButton); // Black off
        QTest::mouseClick(form->CheckBox3, Qt::LeftButton); // White off
        COMPARE_PIXEL(PixelOf(Screen(), 5, 5), kBlack, 5, 5);
        COMPARE_PIXEL(PixelOf(Screen(), 85, 5), kWhite, 85, 5);
        COMPARE_PIXEL(PixelOf(Screen(), 63, 4), kYellow, 63, 4);
        // The same numbers as right after the load: the check boxes choose what is painted and not
        // what is counted.
        QCOMPARE(Counters(),
                 (QStringList{Count("6.0000"), Count("2.0000"), Count("4.0000"), Count("8.0000")}));
    }

    void recolourChangesPaintAndCounterColour() {
        Load(Fixture("three.bmp", ThreeColumns()));
        const int32_t red = 0x000000FF;
        const int32_t magenta = 0x00FF00FF;
        // Used up in click order: red for the Black swatch, a cancel for the White one, magenta
        // for the mesh.
        dialogs.colorAnswers = {red, std::nullopt, magenta};

        ClickSwatch(form->Label2); // Black
        QCOMPARE(form->Label2->Color(), red);
        QCOMPARE(form->Label13->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        COMPARE_PIXEL(PixelOf(Screen(), 5, 5), qRgb(255, 0, 0), 5, 5);
        COMPARE_PIXEL(PixelOf(Screen(), 7, 20), kLime, 7, 20); // the mesh stays on top

        // A cancelled dialog changes nothing; each dialog opens on the colour
        // last confirmed in it, black the first time, whatever the swatch.
        ClickSwatch(form->Label4); // White, cancelled
        QCOMPARE(form->Label4->Color(), kInitialWhiteColor);
        QCOMPARE(form->Label11->palette().color(QPalette::WindowText), QColor(0, 128, 0));
        COMPARE_PIXEL(PixelOf(Screen(), 85, 5), kGreen, 85, 5);

        ClickSwatch(form->Label1); // mesh: no counter changes colour
        COMPARE_PIXEL(PixelOf(Screen(), 7, 20), qRgb(255, 0, 255), 7, 20);
        COMPARE_PIXEL(PixelOf(Screen(), 5, 5), qRgb(255, 0, 0), 5, 5);
        // The sum counter has no swatch, so it is compared with another label's text colour
        // instead of a fixed value that would depend on the palette.
        QCOMPARE(form->Label12->palette().color(QPalette::WindowText),
                 form->Label8->palette().color(QPalette::WindowText));
        // The third dialog opens on red as well: the cancelled one before it did not replace the
        // last confirmed colour.
        QCOMPARE(dialogs.colorInitials, (std::vector<int32_t>{0, red, red}));
        QVERIFY(dialogs.errors.empty());
    }

    void recolourWithARefusedGridSize() {
        Load(Fixture("three.bmp", ThreeColumns()));
        form->Edit1->setText(QStringLiteral("abc"));
        // Red and green are the two lowest bytes, both full, and blue is zero.
        dialogs.colorAnswers = {0x0000FFFF}; // yellow for the White class
        ClickSwatch(form->Label4);
        // One error from typing the text and one from the repaint after the recolour, which
        // converts the text again.
        QCOMPARE(dialogs.errors.size(), size_t{2});
        QCOMPARE(dialogs.errors[1].message, QStringLiteral("'abc' is not a valid integer value."));
        // Swatch and counter already show the new colour, the picture its old paint.
        QCOMPARE(form->Label4->Color(), 0x0000FFFF);
        QCOMPARE(form->Label11->palette().color(QPalette::WindowText), QColor(255, 255, 0));
        COMPARE_PIXEL(PixelOf(Screen(), 85, 5), kGreen, 85, 5);
    }

    void saveWritesTheUprightPicture() {
        Load(Fixture("three.bmp", ThreeColumns()));
        // With the BlackWhite boxes painted as well, the saved picture holds all three paints and
        // the mesh, and differs from the state right after the load.
        QTest::mouseClick(form->CheckBox4, Qt::LeftButton);
        const QByteArray work = BytesOf(*form->WorkImage);
        const QImage screen = Screen();
        const QString name = dir.filePath("saved"); // no extension is added
        dialogs.saveAnswers = {name};
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QVERIFY(dialogs.errors.empty());
        // The file stores its rows in the opposite order to the buffer. A save that turned the
        // buffer over and left it so would show up here.
        QCOMPARE(BytesOf(*form->WorkImage), work);
        QCOMPARE(Screen(), screen);

        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The two headers take 14 + 40 bytes; checking that first keeps the fixed offsets read
        // below inside the array.
        QVERIFY(bytes.size() >= 54);
        const auto le32 = [&bytes](int at) {
            // char may be signed: without the step through uint8_t, a byte of 0x80 or more would
            // spread its sign over the upper bits of the result.
            return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
                   static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
                   static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
        };
        QCOMPARE(bytes.left(2), QByteArray("BM"));
        const qsizetype offset = static_cast<qsizetype>(le32(10));
        QCOMPARE(le32(18), 120u); // width
        QCOMPARE(le32(22), 40u);  // positive height: bottom-up rows
        QCOMPARE(static_cast<uint8_t>(bytes[28]), uint8_t{24});
        QCOMPARE(le32(30), 0u); // uncompressed
        const int stride = form->WorkImage->RowStride;
        // Holds when the file's rows are padded like the buffer's and nothing follows the last
        // row.
        QCOMPARE(bytes.size(), offset + 40 * stride);
        // The file's first row is the buffer's bottom row: the file is upright.
        for (int y = 0; y < 40; ++y) {
            // Buffer row 0 is file row 39, the last one. Just the 360 pixel bytes are compared,
            // which leaves any padding at the end of a row out.
            const QByteArray fileRow = bytes.mid(offset + (39 - y) * stride, 120 * 3);
            const QByteArray bufferRow = work.mid(y * stride, 120 * 3);
            QVERIFY2(fileRow == bufferRow, qPrintable(QStringLiteral("row %1 differs").arg(y)));
        }
    }

    void cancelledSaveWritesNothing() {
        Load(Fixture("three.bmp", ThreeColumns()));
        const QByteArray work = BytesOf(*form->WorkImage);
        // Lists the whole folder and not one name, so that a file written under any name would be
        // noticed.
        const QStringList before =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        dialogs.saveAnswers = {std::nullopt};
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(dialogs.saveCalls, 1);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(BytesOf(*form->WorkImage), work);
        QVERIFY(dialogs.errors.empty());
    }

    void failedSaveIsReportedAndLosesNothing() {
        Load(Fixture("three.bmp", ThreeColumns()));
        QTest::mouseClick(form->CheckBox4, Qt::LeftButton);
        const QByteArray work = BytesOf(*form->WorkImage);
        const QImage screen = Screen();

        // The folder does not exist, so no file can be created there.
        const QString missing = dir.filePath("no such folder/out.bmp");
        dialogs.saveAnswers = {missing};
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(dialogs.errors.size(), size_t{1});
        QVERIFY2(dialogs.errors[0].message.contains(QStringLiteral("out.bmp")),
                 qPrintable(dialogs.errors[0].message));
        QVERIFY(!QFile::exists(missing));
        QCOMPARE(BytesOf(*form->WorkImage), work);
        QCOMPARE(Screen(), screen);
    }

    void failedSaveKeepsTheOldFile() {
        // A write-protected file in a write-protected folder. The save refuses a
        // file without any write bit for every user, the superuser included.
        Load(Fixture("three.bmp", ThreeColumns()));
        const QByteArray work = BytesOf(*form->WorkImage);
        const QString folder = dir.filePath("locked");
        QVERIFY(QDir().mkdir(folder));
        const QString old = folder + QStringLiteral("/old.bmp");
        {
            // The inner block closes the file, and so writes its contents out, before the
            // permissions are taken away.
            QFile f(old);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("the old contents");
        }
        QFile::setPermissions(old, QFileDevice::ReadOwner);
        // Read and enter, but not write: nothing can be created in the folder or renamed into it.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        dialogs.saveAnswers = {old};
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        // Given back before the first check, because a failed check returns at once and a locked
        // folder could then not be removed with the temporary one.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        QFile::setPermissions(old, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(dialogs.errors.size(), size_t{1});
        QFile f(old);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("the old contents"));
        QCOMPARE(BytesOf(*form->WorkImage), work);
    }

    void smallerPictureAfterALargerOne() {
        Load(Fixture("large.bmp", Plain(700, 450, kBlack)));
        QTest::mouseClick(form->CheckBox1, Qt::LeftButton); // mesh off
        // The picture is larger than the 598 x 398 surface, so its paint reaches the last pixel.
        COMPARE_PIXEL(PixelOf(Screen(), 597, 397), kBlue, 597, 397);
        Load(Fixture("small.bmp", Plain(30, 20, kBlack)));
        QVERIFY(dialogs.errors.empty());
        const QImage screen = Screen();
        COMPARE_PIXEL(PixelOf(screen, 29, 19), kBlue, 29, 19);
        // The first column and the first row outside the small picture, then two points further
        // out. All of them were blue from the large picture, so anything left over would be seen.
        for (const QPoint p : {QPoint(30, 0), QPoint(0, 20), QPoint(300, 200), QPoint(597, 397)}) {
            COMPARE_PIXEL(PixelOf(screen, p.x(), p.y()), kWhite, p.x(), p.y());
        }
    }

    // Bitmap file bytes: a 40-byte header for a w x h picture and what follows it.
    static QByteArray BmpBytes(int32_t w, int32_t h, uint16_t bits, uint32_t compression,
                               const QByteArray& rest) {
        // Starts from zeros, so the header fields not set below are 0. There is no palette: pixel
        // data is declared to begin at byte 54.
        QByteArray b(54, '\0');
        auto put = [&](int at, uint32_t v, int n) {
            for (int i = 0; i < n; ++i) {
                b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
            }
        };
        b[0] = 'B';
        b[1] = 'M';
        put(2, static_cast<uint32_t>(54 + rest.size()), 4);
        put(10, 54, 4); // pixel data right after the header
        put(14, 40, 4);
        // The cast keeps the bit pattern, so a negative size would be stored in two's complement,
        // as the format has it.
        put(18, static_cast<uint32_t>(w), 4);
        put(22, static_cast<uint32_t>(h), 4);
        put(26, 1, 2);
        put(28, bits, 2);
        put(30, compression, 4);
        return b + rest;
    }

    // Each row names a file that must be refused and a part of the message. The rows fail at
    // different stages: opening, signature, length of the data, header and decoding.
    void failedLoadKeepsBothBuffers_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: no such file
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray() << "No such file or directory";
        QTest::newRow("not a bitmap") << QByteArray("GIF89a, or anything else") << "not a bitmap";
        // Forty pixels of 3 bytes make 120 bytes a row, so ten rows need 1200 bytes and just 100
        // are there.
        QTest::newRow("truncated")
            << BmpBytes(40, 10, 24, 0, QByteArray(100, '\xff')) << "truncated";
        // 7 is no bit depth that the bitmap format knows; there is enough data, so the depth has
        // to be the reason.
        QTest::newRow("bit depth") << BmpBytes(4, 4, 7, 0, QByteArray(64, '\0')) << "bit depth";
        // An RLE8 run of 2 pixels, then the data ends before the end-of-bitmap mark.
        QTest::newRow("corrupt RLE")
            << BmpBytes(4, 4, 8, 1, QByteArray("\x02\x00", 2)) << "corrupt";
    }

    void failedLoadKeepsBothBuffers() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        Load(Fixture("three.bmp", ThreeColumns()));
        const QByteArray loaded = BytesOf(*form->LoadedImage);
        const QByteArray work = BytesOf(*form->WorkImage);
        const QStringList counters = Counters();

        const QString bad = dir.filePath("bad.bmp");
        // The row without bytes writes no file, which is its case: the name then leads nowhere.
        // The file object is closed at the end of this block, before the load reads it.
        if (!bytes.isEmpty()) {
            QFile f(bad);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        }
        Load(bad);
        QCOMPARE(dialogs.errors.size(), size_t{1});
        const QString message = dialogs.errors[0].message;
        // The message must name both the file and the reason, so that the user knows which picture
        // failed and why.
        QVERIFY2(message.contains(QStringLiteral("bad.bmp")) && message.contains(reason),
                 qPrintable(message));
        QCOMPARE(BytesOf(*form->LoadedImage), loaded);
        QCOMPARE(BytesOf(*form->WorkImage), work);
        QCOMPARE(Counters(), counters);
        // The cleared surface stays white until the next refresh...
        const QImage screen = Screen();
        COMPARE_PIXEL(PixelOf(screen, 5, 5), kWhite, 5, 5);
        COMPARE_PIXEL(PixelOf(screen, 85, 25), kWhite, 85, 25);

        // ...and the buffers still match, so a recolour repaints as before.
        dialogs.colorAnswers = {0x000000FF};
        // The recolour paints again from the loaded picture kept from before, which brings the old
        // view back in the new colour.
        ClickSwatch(form->Label2);
        QCOMPARE(dialogs.errors.size(), size_t{1});
        COMPARE_PIXEL(PixelOf(Screen(), 5, 5), qRgb(255, 0, 0), 5, 5);
        COMPARE_PIXEL(PixelOf(Screen(), 85, 25), kGreen, 85, 25);
    }

    void whatTheUserSees() {
        Load(Fixture("three.bmp", ThreeColumns()));
        const QImage shot = form->grab().toImage();
        // The picture sits one bevel pixel inside the panel.
        const QPoint origin = form->Panel1->pos() + form->Image1->pos();
        // A fixed position in the window. The pixel checks below add it to picture coordinates.
        QCOMPARE(origin, QPoint(6, 1));
        // Positions within the picture: a Black and a White box, two mesh lines, the two untouched
        // checkerboard pixels and a point outside the picture.
        const struct {
            QPoint at;
            QRgb color;
        } expected[] = {
            {{5, 5}, kBlue},   {{85, 25}, kGreen}, {{20, 3}, kLime},     {{7, 20}, kLime},
            {{62, 4}, kBlack}, {{63, 4}, kWhite},  {{300, 200}, kWhite},
        };
        for (const auto& e : expected) {
            const QPoint p = origin + e.at;
            COMPARE_PIXEL(PixelOf(shot, p.x(), p.y()), e.color, e.at.x(), e.at.y());
        }
        // The "&About" button lies over the picture's lower-right part.
        QVERIFY(form->Panel1->geometry().contains(form->Button3->geometry()));
        // childAt gives the topmost child at that point. The overlap alone would also hold with
        // the button hidden behind the panel.
        QCOMPARE(form->childAt(form->Button3->geometry().center()), form->Button3);
    }

    void refreshPaintsThePictureAtOnce() {
        Load(Fixture("three.bmp", ThreeColumns()));
        // Delivers the paint events still pending from the load; otherwise they could be counted
        // with those of the handler.
        QCoreApplication::processEvents();
        PaintCounter paints;
        form->Image1->installEventFilter(&paints);
        // No event loop runs between the change and the check: the picture area
        // must have been painted within the handler.
        form->Edit1->setText(QStringLiteral("30"));
        // Exactly one: none would mean that the painting was put off, two that a refresh paints
        // twice.
        QCOMPARE(paints.count, 1);
        QTest::mouseClick(form->CheckBox1, Qt::LeftButton);
        QCOMPARE(paints.count, 2);
    }

    void resizingMovesNoControl() {
        QList<QRect> before;
        // The search is recursive and each geometry is relative to the control's own parent, so a
        // shift at any level shows.
        const QList<QWidget*> controls = form->Client->findChildren<QWidget*>();
        for (QWidget* w : controls) {
            before.append(w->geometry());
        }
        // First larger, then smaller. Events are processed after each resize so that any layout
        // reaction has happened before the comparison.
        form->resize(900, 700);
        QCoreApplication::processEvents();
        form->resize(300, 200);
        QCoreApplication::processEvents();
        for (qsizetype i = 0; i < controls.size(); ++i) {
            QCOMPARE(controls[i]->geometry(), before[i]);
        }
    }

    void keyboardAndScreenReaders() {
        // Tab order: the focusable controls in the order the window lists them.
        const QList<QWidget*> order{form->Button1,   form->Button2,   form->CheckBox1,
                                    form->CheckBox2, form->CheckBox3, form->CheckBox4,
                                    form->Edit1,     form->Button3};
        // Follows the focus chain past widgets that Tab does not stop at. It moves at least one
        // step, and since the chain is a ring, it ends at the starting control at the latest.
        const auto nextTabStop = [](QWidget* w) {
            do {
                w = w->nextInFocusChain();
            } while ((w->focusPolicy() & Qt::TabFocus) == 0);
            return w;
        };
        // Checks neighbours in the list. The way from the last control back to the first is left
        // open.
        for (qsizetype i = 1; i < order.size(); ++i) {
            QCOMPARE(nextTabStop(order[i - 1]), order[i]);
        }
        // Every control carries a name.
        for (QWidget* w : form->findChildren<QWidget*>()) {
            if (w->objectName().startsWith(QStringLiteral("qt_"))) {
                continue; // Qt's own parts of a control
            }
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
            // A failed check returns here, so the line below does not use a null interface.
            QVERIFY(iface != nullptr);
            QVERIFY2(!iface->text(QAccessible::Name).isEmpty(),
                     qPrintable(w->objectName() + QStringLiteral(" has no accessible name")));
        }
        // A swatch shows a colour and no text, so its accessible name has to say which class it
        // belongs to.
        QCOMPARE(QAccessible::queryAccessibleInterface(form->Label3)->text(QAccessible::Name),
                 QStringLiteral("BlackWhite colour"));
    }
};

QTEST_MAIN(FormTest)
#include "form_test.moc"
