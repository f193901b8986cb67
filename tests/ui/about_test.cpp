// The About window: shown from the main window without blocking it, one of it
// only, and links that go to the desktop's handler.
#include <QApplication>
#include <QDesktopServices>
#include <QTest>

#include "TestSupport.h"
#include "ui/About.h"
#include "ui/Unit1.h"

// Stands in for the desktop's browser and mail program.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Kept in order of arrival and compared as a whole list, so a link opened twice, or in the
    // wrong order, fails the test as well as a missing one.
    QList<QUrl> opened;
public slots:
    // Has to be a slot taking one QUrl: QDesktopServices calls the handler by its name through the
    // meta-object system.
    void open(const QUrl& url) { opened.append(url); }
};

class AboutTest : public QObject {
    Q_OBJECT

private slots:
    void opensOnceWithoutBlockingTheMainWindow() {
        FakeDialogs dialogs;
        TForm1 form1(dialogs);
        TForm12 form12(dialogs);
        form1.SetAboutWindow(&form12);
        form1.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form1));
        QVERIFY(!form12.isVisible());

        // mouseClick returns once the button's handler has returned. A window run in an event loop
        // of its own would hold the test here.
        QTest::mouseClick(form1.Button3, Qt::LeftButton);
        QVERIFY(form12.isVisible());
        QVERIFY(!form12.isModal());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QTest::mouseClick(form1.Button3, Qt::LeftButton);
        int aboutWindows = 0;
        // Counts visible windows by object name instead of asking form12, so that a second window
        // made by the second click would give 2.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            aboutWindows += w->objectName() == QStringLiteral("Form12") && w->isVisible() ? 1 : 0;
        }
        QCOMPARE(aboutWindows, 1);

        // The main window stays usable.
        dialogs.openAnswers.push_back(std::nullopt);
        // The nullopt queued for this click stands for a cancelled file dialog. The call is still
        // counted, which shows that the click reached the handler while About was open.
        QTest::mouseClick(form1.Button2, Qt::LeftButton);
        QCOMPARE(dialogs.openCalls, 1);
        form1.Edit1->setText(QStringLiteral("21"));
        // No picture is loaded, so the new grid size counts nothing and the text becomes zero with
        // four decimals in the user's locale.
        QCOMPARE(form1.Label13->text(), QLocale::system().toString(0.0, 'f', 4));

        // "&Close" hides it; "&About" brings it back.
        QTest::mouseClick(form12.Button1, Qt::LeftButton);
        QVERIFY(!form12.isVisible());
        QTest::mouseClick(form1.Button3, Qt::LeftButton);
        QVERIFY(form12.isVisible());
        QVERIFY(dialogs.errors.empty());
    }

    void window() {
        FakeDialogs dialogs;
        TForm12 form12(dialogs);
        QCOMPARE(form12.windowTitle(), QStringLiteral("About "));
        QCOMPARE(form12.size(), QSize(299, 277));
        QCOMPARE(form12.minimumSize(), form12.maximumSize());
        // The hint joins the minimize and the maximize bit; the negated test passes when neither
        // is set.
        QVERIFY(!(form12.windowFlags() & Qt::WindowMinMaxButtonsHint));
        QCOMPARE(form12.Label1->text(), QStringLiteral("Quimbrel"));
        QVERIFY(form12.Label1->font().bold());
        QCOMPARE(form12.Label1->font().pointSize(), 10);
        // Every credit line stays inside the panel, whatever its text.
        for (QLabel* line : form12.Panel1->findChildren<QLabel*>()) {
            QVERIFY2(form12.Panel1->rect().contains(line->geometry()),
                     qPrintable(line->objectName()));
            // A line passes if its text fits its label, or if the label already spans the panel
            // but for 4 pixels: in a panel 200 wide, labels of 196 or more pass.
            QVERIFY2(line->fontMetrics().horizontalAdvance(line->text()) <= line->width() ||
                         line->width() >= form12.Panel1->width() - 4,
                     qPrintable(line->objectName() + QStringLiteral(" is cut off")));
        }
    }

    void linksGoToTheDesktop() {
        FakeDialogs dialogs;
        TForm12 form12(dialogs);
        form12.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form12));
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &recorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");

        QTest::mouseClick(form12.Label3, Qt::LeftButton);
        QTest::mouseClick(form12.Label17, Qt::LeftButton);
        // Both handlers are removed before the first check. A failed QCOMPARE returns from the
        // function at once, which would leave the process-wide handlers pointing at the destroyed
        // recorder.
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

        // The web address has no scheme of its own: the desktop would take it
        // for a web page.
        QCOMPARE(recorder.opened,
                 (QList<QUrl>{QUrl(QStringLiteral("mailto:") + form12.Label3->text()),
                              QUrl(QStringLiteral("http://") + form12.Label17->text())}));
        QCOMPARE(form12.Label3->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(form12.Label17->font().underline());
        QVERIFY(dialogs.errors.empty());
    }
};

QTEST_MAIN(AboutTest)
#include "about_test.moc"
