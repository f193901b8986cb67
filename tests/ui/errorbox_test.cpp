// The application's error box: its title, its message, and that a handler's
// failure ends the handler and nothing else.
#include <stdexcept>

#include <QTest>

#include "TestSupport.h"
#include "ui/ErrorBox.h"

class ErrorBoxTest : public QObject {
    Q_OBJECT

private slots:
    // The title is the file name without its last extension, with the first letter as it stands
    // and the rest in lower case: QUIMBREL.EXE gives Quimbrel, boxCount gives boxcount.
    void title_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/usr/bin/quimbrel"
                               << "quimbrel";
        QTest::newRow("upper case, extension") << "C:/Tools/QUIMBREL.EXE"
                                               << "Quimbrel";
        QTest::newRow("capital first letter") << "/opt/box/Quimbrel.bin"
                                              << "Quimbrel";
        QTest::newRow("camel case") << "/x/boxCount"
                                    << "boxcount";
        QTest::newRow("only the last extension goes") << "/x/My.Tool.exe"
                                                      << "My.tool";
        QTest::newRow("relative") << "ui_tests"
                                  << "ui_tests";
    }

    void title() {
        QFETCH(QString, program);
        QFETCH(QString, title);
        QCOMPARE(ApplicationTitle(program), title);
    }

    // The rows follow the last character's code against that of the full stop, 0x2E. A digit, a
    // letter, a slash (0x2F) or a question mark gets a stop added; a quote, a closing parenthesis,
    // a hyphen (0x2D) or a stop does not, and an empty text stays empty.
    void fullStop_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Division by zero"
                                << "Division by zero.";
        QTest::newRow("quote sorts before") << "'x' is not 'y'"
                                            << "'x' is not 'y'";
        QTest::newRow("digit") << "grid size 0"
                               << "grid size 0.";
        QTest::newRow("slash sorts after the stop") << "folder /tmp/"
                                                    << "folder /tmp/.";
        QTest::newRow("question mark sorts after it too") << "why?"
                                                          << "why?.";
        QTest::newRow("already a stop") << "Done."
                                        << "Done.";
        QTest::newRow("hyphen sorts before") << "a-"
                                             << "a-";
        QTest::newRow("parenthesis sorts before") << "(none)"
                                                  << "(none)";
        QTest::newRow("empty") << ""
                               << "";
    }

    void fullStop() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(WithClosingFullStop(message), shown);
    }

    void guardShowsTheFailureAndSkipsTheRest() {
        FakeDialogs dialogs;
        int reached = 0;
        // Adds one to the counter and then throws, so the second increment must not run.
        Guarded(dialogs, nullptr, [&] {
            ++reached;
            throw std::runtime_error("Division by zero");
            ++reached; // never
        });
        // Not a std::exception and without a text of its own, yet it must be caught and shown with
        // some message.
        Guarded(dialogs, nullptr, [] { throw 42; });
        Guarded(dialogs, nullptr, [&] { ++reached; });
        // One from the first handler before its throw and one from the third, which runs normally
        // after two failures and adds no error.
        QCOMPARE(reached, 2);
        QCOMPARE(dialogs.errors.size(), size_t{2});
        // The title is derived from the running program's path, whose name depends on the build,
        // so it is computed and not spelled out.
        QCOMPARE(dialogs.errors[0].title,
                 ApplicationTitle(QCoreApplication::applicationFilePath()));
        QCOMPARE(dialogs.errors[0].message, QStringLiteral("Division by zero."));
        QVERIFY(!dialogs.errors[1].message.isEmpty());
    }
};

QTEST_MAIN(ErrorBoxTest)
#include "errorbox_test.moc"
