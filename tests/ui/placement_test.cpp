// Where the windows open on a 1600 x 1000 screen at the scale this run was
// started with (QT_SCALE_FACTOR): inside the available area, the main window
// at its own place where it fits, the Series window clear of the counters,
// and, where the main window cannot fit, every control reachable by scrolling.
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include "MainWindowFixture.h"
#include "ui/ScreenPlacement.h"
#include "ui/SeriesWindow.h"
#include "ui/Unit1.h"

class PlacementTest : public QObject, MainWindowFixture {
    Q_OBJECT

private slots:
    void init() { Open(); }
    void cleanup() { Close(); }

    void windowsInsideTheScreen() {
        const QRect available = form->screen()->availableGeometry();
        // The run's screen: 1600 x 1000 device pixels.
        QVERIFY(qAbs(form->screen()->geometry().width() * form->devicePixelRatioF() - 1600) <= 1);
        const QRect main = form->frameGeometry();
        QVERIFY2(available.contains(main), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                          .arg(main.x())
                                                          .arg(main.y())
                                                          .arg(main.width())
                                                          .arg(main.height())));
        const QSize whole = form->Client->size();
        const bool fits = QRect(TForm1::kPosition, whole).translated(0, 0).right() <=
                              available.right() &&
                          TForm1::kPosition.y() + whole.height() <= available.bottom() + 1;
        if (fits) {
            QCOMPARE(main.topLeft(), TForm1::kPosition);
        }
        if (whole.width() <= available.width() && whole.height() <= available.height()) {
            QCOMPARE(form->size(), whole); // nothing hidden behind scroll bars
        }

        QTest::mouseClick(form->Button4, Qt::LeftButton);
        TSeriesWindow* series = form->Form2.get();
        QVERIFY(QTest::qWaitForWindowExposed(series));
        QVERIFY(available.contains(series->frameGeometry()));
        QVERIFY(series->minimumWidth() <= 560 && series->minimumHeight() <= 360);
        // Never over the counters (their captions to the window's right edge).
        const QRect counters(form->Client->mapToGlobal(form->Label5->pos()),
                             form->Client->mapToGlobal(form->Label12->geometry().bottomRight()));
        if (fits) {
            QVERIFY(!series->frameGeometry().intersects(counters));
        }
    }

    void everyControlReachable() {
        // Also where the window is far smaller than its controls.
        form->resize(300, 200);
        QCoreApplication::processEvents();
        for (QWidget* w : form->Client->findChildren<QWidget*>()) {
            if (w->parentWidget() != form->Client) {
                continue;
            }
            // (ensureWidgetVisible would aim at an edit box's cursor only.)
            const QPoint centre = w->geometry().center();
            form->Scroller->ensureVisible(centre.x(), centre.y(), w->width() / 2 + 1,
                                          w->height() / 2 + 1);
            const QRect shown(w->mapTo(form.get(), QPoint(0, 0)), w->size());
            const QRect viewport(form->Scroller->viewport()->mapTo(form.get(), QPoint(0, 0)),
                                 form->Scroller->viewport()->size());
            QVERIFY2(viewport.intersects(shown), qPrintable(w->objectName()));
            if (w->width() <= viewport.width() && w->height() <= viewport.height()) {
                QVERIFY2(viewport.contains(shown),
                         qPrintable(QStringLiteral("%1 at %2,%3 %4x%5, viewport %6x%7")
                                        .arg(w->objectName())
                                        .arg(shown.x())
                                        .arg(shown.y())
                                        .arg(shown.width())
                                        .arg(shown.height())
                                        .arg(viewport.width())
                                        .arg(viewport.height())));
            }
        }
        QVERIFY(form->Scroller->horizontalScrollBar()->isVisible());
        QVERIFY(form->Scroller->verticalScrollBar()->isVisible());
    }

    void placementRules() {
        const QRect screen(0, 0, 800, 500);
        // Where it fits, where it must move, where it cannot fit.
        QCOMPARE(PlaceMainWindow(screen, {159, 139}, {600, 300}), QRect(159, 139, 600, 300));
        QCOMPARE(PlaceMainWindow(screen, {159, 139}, {600, 450}), QRect(159, 50, 600, 450));
        QCOMPARE(PlaceMainWindow(screen, {159, 139}, {900, 450}), QRect(0, 0, 800, 450));
        // Beside on the right; else on the left; else clear of the counters.
        const QRect main(100, 50, 300, 200);
        QCOMPARE(PlaceBeside(screen, main, {300, 200, 100, 50}, {350, 300}, {200, 150}),
                 QRect(400, 50, 350, 300));
        QCOMPARE(PlaceBeside(screen, QRect(450, 50, 300, 200), {650, 200, 100, 50}, {350, 300},
                             {200, 150}),
                 QRect(100, 50, 350, 300));
        const QRect wide(150, 0, 600, 450);
        const QRect counters(600, 350, 150, 100);
        const QRect place = PlaceBeside(screen, wide, counters, {560, 360}, {520, 340});
        QVERIFY(screen.contains(place));
        QVERIFY(!place.intersects(counters));
        QVERIFY(place.width() >= 520 && place.height() >= 340);
    }
};

QTEST_MAIN(PlacementTest)
#include "placement_test.moc"
