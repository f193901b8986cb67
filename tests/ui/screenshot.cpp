// Makes the README's screenshots without a display:
//   QT_QPA_PLATFORM=offscreen ui_screenshot PICTURE.bmp OUT.png [GRID-SIZE [main|about|series]]
// loads the picture as "&Load *.bmp" would, sets the grid size, switches the
// BlackWhite class on and saves what the window shows. "series" opens the
// Series window, steps the grid size through a few sizes with the arrows,
// counts all sizes from 2 to 100 in the background and saves that window.
#include <cstdio>

#include <QApplication>
#include <QTest>

#include "TestSupport.h"
#include "ui/About.h"
#include "ui/SeriesWindow.h"
#include "ui/Unit1.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PICTURE.bmp OUT.png [GRID-SIZE [main|about|series]]\n",
                     argv[0]);
        return 2;
    }
    FakeDialogs dialogs;
    dialogs.openAnswers.push_back(QString::fromLocal8Bit(argv[1]));
    TForm1 form(dialogs);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "ui_screenshot: the window did not show\n");
        return 1;
    }
    form.Button2->click();
    if (argc > 3) {
        form.Edit1->setText(QString::fromLocal8Bit(argv[3]));
    }
    form.CheckBox4->setChecked(true);
    const QByteArray which = argc > 4 ? QByteArray(argv[4]) : QByteArray("main");
    QWidget* shown = &form;
    TForm12 about(dialogs);
    if (which == "about") {
        about.show();
        if (!QTest::qWaitForWindowExposed(&about)) {
            std::fprintf(stderr, "ui_screenshot: the About window did not show\n");
            return 1;
        }
        shown = &about;
    } else if (which == "series") {
        form.Button4->click();
        TSeriesWindow* series = form.Form2.get();
        if (series == nullptr || !QTest::qWaitForWindowExposed(series)) {
            std::fprintf(stderr, "ui_screenshot: the Series window did not show\n");
            return 1;
        }
        series->resize(1000, 560);
        series->CountButton->click();
        if (!QTest::qWaitFor([series] { return !series->Counting(); }, 600000)) {
            std::fprintf(stderr, "ui_screenshot: counting did not end\n");
            return 1;
        }
        QCoreApplication::processEvents();
        shown = series;
    }
    for (const FakeDialogs::Error& e : dialogs.errors) {
        std::fprintf(stderr, "ui_screenshot: %s\n", qPrintable(e.message));
        return 1;
    }
    if (!shown->grab().save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "ui_screenshot: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
