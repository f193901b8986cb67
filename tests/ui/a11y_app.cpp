// The program's windows as a screen reader finds them, for a11y_test.py:
//   ui_a11y_app PICTURE.bmp GRID-SIZE SIZES
// sets the application up as the program does, loads the picture through
// "&Load *.bmp" (the open dialog answered by a script), sets the grid size,
// opens the Series window and the About window, counts SIZES there with
// "Count all sizes", then prints "ready", types "abc" as the grid size, which
// brings up the application's error box, and runs until it is closed.
#include <cstdio>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "ui/About.h"
#include "ui/Application.h"
#include "ui/ErrorBox.h"
#include "ui/QtDialogs.h"
#include "ui/SeriesWindow.h"
#include "ui/Unit1.h"

namespace {

// Scripted file dialogs; once the windows are ready, the real error box.
class ReaderDialogs : public FakeDialogs {
public:
    bool ready = false;
    void ShowError(QWidget* parent, const QString& title, const QString& message) override {
        FakeDialogs::ShowError(parent, title, message);
        if (ready) {
            TQtDialogs().ShowError(parent, title, message);
        }
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    SetUpApplication();
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PICTURE.bmp GRID-SIZE SIZES\n", argv[0]);
        return 2;
    }
    ReaderDialogs dialogs;
    dialogs.openAnswers.push_back(QString::fromLocal8Bit(argv[1]));
    TForm1 form1(dialogs);
    TForm12 form12(dialogs);
    form1.SetAboutWindow(&form12);
    form1.show();
    if (!QTest::qWaitForWindowExposed(&form1)) {
        std::fprintf(stderr, "ui_a11y_app: the main window did not show\n");
        return 1;
    }
    QTest::mouseClick(form1.Button2, Qt::LeftButton);
    form1.Edit1->setText(QString::fromLocal8Bit(argv[2]));
    QTest::mouseClick(form1.Button4, Qt::LeftButton);
    QTest::mouseClick(form1.Button3, Qt::LeftButton);
    TSeriesWindow* series = form1.Form2.get();
    series->SizesEdit->setText(QString::fromLocal8Bit(argv[3]));
    QTest::mouseClick(series->CountButton, Qt::LeftButton);
    while (series->Counting()) {
        QTest::qWait(20);
    }
    for (const FakeDialogs::Error& e : dialogs.errors) {
        std::fprintf(stderr, "ui_a11y_app: %s\n", qPrintable(e.message));
        return 1;
    }
    std::printf("ready %s\n", qPrintable(ApplicationTitle()));
    std::fflush(stdout);
    dialogs.ready = true;
    QTimer::singleShot(0, &form1, [&form1] { form1.Edit1->setText(QStringLiteral("abc")); });
    return QApplication::exec();
}
