// The main window's layout in the fonts in use: every control of the original
// layout keeps its place, every text fits its control without covering a
// neighbour, the counters hold any count, screen readers hear the counters'
// values, titles are exactly the windows' own, and the picture is drawn one
// picture pixel per device pixel on a scaled screen.
#include <memory>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLocale>
#include <QTest>

#include "MainWindowFixture.h"
#include "TestSupport.h"
#include "ui/About.h"
#include "ui/Application.h"
#include "ui/SeriesWindow.h"
#include "ui/Unit1.h"

namespace {

// The original layout: place and size of each control within its parent.
struct Place {
    const char* name;
    QRect box;
    bool mayGrow; // a caption, counter or check box may be wider for its text
};
const Place kLayout[] = {
    {"Label5", {456, 407, 30, 13}, true},    {"Label6", {456, 423, 55, 13}, true},
    {"Label7", {456, 439, 28, 13}, true},    {"Label8", {456, 457, 37, 13}, true},
    {"Label9", {10, 452, 61, 13}, true},     {"Label10", {516, 424, 78, 13}, true},
    {"Label11", {516, 440, 78, 13}, true},   {"Label12", {516, 456, 78, 13}, true},
    {"Label13", {516, 408, 78, 13}, true},   {"Button1", {89, 407, 73, 25}, false},
    {"Panel1", {5, 0, 600, 400}, false},     {"Image1", {1, 1, 598, 398}, false},
    {"UpDown1", {145, 448, 15, 21}, false},  {"Button2", {7, 407, 75, 25}, false},
    {"GroupBox1", {167, 402, 283, 69}, false}, {"Label1", {8, 43, 50, 20}, false},
    {"Label2", {81, 43, 50, 20}, false},     {"Label3", {154, 43, 50, 20}, false},
    {"Label4", {224, 43, 50, 20}, false},    {"Label14", {71, 28, 140, 13}, true},
    {"CheckBox1", {8, 13, 50, 15}, true},    {"CheckBox2", {81, 13, 50, 15}, true},
    {"CheckBox3", {224, 13, 50, 15}, true},  {"CheckBox4", {142, 13, 80, 15}, true},
    {"Edit1", {88, 448, 57, 21}, false},     {"Button3", {522, 368, 75, 25}, false},
};

// Where a control's text is drawn, and how wide the text is.
struct TextFit {
    int room = 0;
    int needed = 0;
};

TextFit Fit(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
        return {label->contentsRect().width(),
                label->fontMetrics().horizontalAdvance(label->text())};
    }
    auto* box = qobject_cast<QCheckBox*>(w);
    return {box->width(), box->sizeHint().width()};
}

} // namespace

class LayoutTest : public QObject, MainWindowFixture {
    Q_OBJECT

private:
    // Loads as the fixture does; the pictures here all load.
    void Load(const QString& path) {
        MainWindowFixture::Load(path);
        QVERIFY2(dialogs.errors.empty(),
                 qPrintable(dialogs.errors.empty() ? QString() : dialogs.errors[0].message));
    }

    QList<QWidget*> TextControls() const {
        return {form->Label5,  form->Label6,  form->Label7,    form->Label8,    form->Label9,
                form->Label10, form->Label11, form->Label12,   form->Label13,   form->Label14,
                form->Label15, form->CheckBox1, form->CheckBox2, form->CheckBox3,
                form->CheckBox4};
    }

    void CheckTextsFit() {
        for (QWidget* w : TextControls()) {
            const TextFit f = Fit(w);
            QVERIFY2(f.needed <= f.room, qPrintable(QStringLiteral("%1 needs %2 pixels, has %3")
                                                        .arg(w->objectName())
                                                        .arg(f.needed)
                                                        .arg(f.room)));
        }
    }

private slots:
    void init() { Open(); }
    void cleanup() { Close(); }

    void originalControlsKeepTheirPlaces() {
        for (const Place& p : kLayout) {
            auto* w = form->findChild<QWidget*>(QString::fromLatin1(p.name));
            QVERIFY2(w != nullptr, p.name);
            const QRect g = w->geometry();
            QVERIFY2(g.topLeft() == p.box.topLeft() && g.height() == p.box.height(), p.name);
            QVERIFY2(p.mayGrow ? g.width() >= p.box.width() : g.width() == p.box.width(), p.name);
        }
        // The strip lies below all of them, and the window grew to hold it.
        for (QWidget* w : {static_cast<QWidget*>(form->Button4), static_cast<QWidget*>(form->Label15)}) {
            QVERIFY(w->y() >= TForm1::kStripTop);
            QVERIFY(form->Client->rect().contains(w->geometry()));
        }
        QVERIFY(form->height() >= TForm1::kStripTop + TForm1::kStripHeight);
        QVERIFY(form->width() >= 609);
    }

    void textsFitWithoutCoveringANeighbour() {
        CheckTextsFit();
        // No two controls of the same parent overlap, but "&About", which lies
        // over the picture panel.
        for (QWidget* parent : {static_cast<QWidget*>(form->Client),
                                static_cast<QWidget*>(form->GroupBox1)}) {
            QList<QWidget*> children;
            for (QObject* o : parent->children()) {
                auto* w = qobject_cast<QWidget*>(o);
                if (w != nullptr && !w->isWindow()) {
                    children.append(w);
                }
            }
            for (qsizetype i = 0; i < children.size(); ++i) {
                for (qsizetype j = i + 1; j < children.size(); ++j) {
                    QWidget* a = children[i];
                    QWidget* b = children[j];
                    const bool about = (a == form->Button3 && b == form->Panel1) ||
                                       (b == form->Button3 && a == form->Panel1);
                    QVERIFY2(about || !a->geometry().intersects(b->geometry()),
                             qPrintable(a->objectName() + QStringLiteral(" overlaps ") +
                                        b->objectName()));
                }
                QVERIFY2(parent->rect().contains(children[i]->geometry()),
                         qPrintable(children[i]->objectName()));
            }
        }
        // The group's title stays above the row of check boxes.
        const QRect title = form->GroupBox1->TitleRect();
        QVERIFY(!title.isEmpty());
        for (QObject* o : form->GroupBox1->children()) {
            if (auto* w = qobject_cast<QWidget*>(o)) {
                QVERIFY2(!title.intersects(w->geometry()), qPrintable(w->objectName()));
            }
        }
    }

    void countersHoldTheLongestCount() {
        for (QLabel* counter : {form->Label10, form->Label11, form->Label12, form->Label13}) {
            QVERIFY(LongestCounterWidth(counter->fontMetrics(), QLocale::system().decimalPoint()) <=
                    counter->contentsRect().width());
            QVERIFY(counter->font().bold());
        }
        // N = 1 on a 4000 x 3000 white picture: twelve million White boxes.
        const QString big = dir.filePath("big.bmp");
        QVERIFY(WriteBmp24(big, {4000, 3000, [](int, int) { return qRgb(255, 255, 255); }}));
        Load(big);
        form->Edit1->setText(QStringLiteral("1"));
        QCOMPARE(form->Label11->text(),
                 QStringLiteral("12000000.0000").replace(u'.', QLocale::system().decimalPoint()));
        CheckTextsFit();
    }

    void screenReadersHearTheCounts() {
        const struct {
            QLabel* counter;
            const char* name;
        } counters[] = {{form->Label13, "Black count"},
                        {form->Label10, "BlackWhite count"},
                        {form->Label11, "White count"},
                        {form->Label12, "B + BW count"}};
        const auto check = [&] {
            for (const auto& c : counters) {
                QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.counter);
                QCOMPARE(iface->text(QAccessible::Name), QString::fromLatin1(c.name));
                QCOMPARE(iface->text(QAccessible::Description), c.counter->text());
            }
        };
        check();
        QCOMPARE(form->Label13->accessibleDescription(), QStringLiteral("00000000000"));
        const QString three = dir.filePath("three.bmp");
        QVERIFY(WriteBmp24(three, {120, 40, [](int x, int) {
                                       return x < 60 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                                   }}));
        Load(three);
        check();
        form->Edit1->setText(QStringLiteral("30"));
        check();
        QCOMPARE(form->Label12->accessibleDescription(),
                 QStringLiteral("2.6667").replace(u'.', QLocale::system().decimalPoint()));
        // A refused grid size leaves the counters, and what readers hear, as they were.
        form->Edit1->setText(QStringLiteral("abc"));
        dialogs.errors.clear();
        check();
        QCOMPARE(QAccessible::queryAccessibleInterface(form->Button4)->text(QAccessible::Name),
                 QStringLiteral("Series"));
    }

    void titlesAreTheWindowsOwn() {
        SetUpApplication();
        // No display name: Qt would append it to every other title bar.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
        QCOMPARE(form->windowTitle(), QStringLiteral("Quimbrel"));
        TForm12 about(dialogs);
        QCOMPARE(about.windowTitle(), QStringLiteral("About "));
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        QCOMPARE(form->Form2->windowTitle(), QStringLiteral("Series"));
    }

    // Run with QT_SCALE_FACTOR=1.5 (a test of its own): the mesh's one-pixel
    // lines are one device pixel wide across and down.
    void picturePixelPerDevicePixel() {
        const qreal dpr = form->devicePixelRatioF();
        const QString three = dir.filePath("three.bmp");
        QVERIFY(WriteBmp24(three, {120, 40, [](int x, int) {
                                       return x < 60 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                                   }}));
        Load(three);
        const QImage shot = form->Image1->grab().toImage();
        QCOMPARE(qRound(shot.width() / dpr), form->Image1->width());
        const int zoom = form->Image1->Zoom();
        QCOMPARE(zoom, std::max(1, static_cast<int>(dpr)));
        const QRgb lime = qRgb(0, 255, 0);
        const QRgb blue = qRgb(0, 0, 255);
        const auto at = [&shot](int x, int y) { return shot.pixel(x, y) | 0xFF000000u; };
        // Picture pixel (x, y) covers device pixels [zoom x, zoom x + zoom).
        for (int i = 0; i < 120 * zoom; ++i) {
            const int x = i / zoom;
            const QRgb want = x % 20 == 0 && x > 0 ? lime : x < 60 ? blue : qRgb(0, 128, 0);
            QVERIFY2(at(i, 5 * zoom) == want, qPrintable(QStringLiteral("across at %1").arg(i)));
        }
        for (int j = 0; j < 40 * zoom; ++j) {
            const int y = j / zoom;
            const QRgb want = y == 20 ? lime : blue;
            QVERIFY2(at(5 * zoom, j) == want, qPrintable(QStringLiteral("down at %1").arg(j)));
        }
    }
};

QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
