// The main window of a window test: built and shown before each test with
// scripted dialogs and a scratch folder, and checked and closed after it.
// A test class derives from QObject and from this, and calls Open() from its
// init() slot and Close() from its cleanup() slot.
#pragma once

#include <memory>

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include "TestSupport.h"
#include "ui/Unit1.h"

class MainWindowFixture {
protected:
    QTemporaryDir dir;
    FakeDialogs dialogs;
    std::unique_ptr<TForm1> form;

    void Open() {
        QVERIFY(dir.isValid());
        dialogs = FakeDialogs();
        form = std::make_unique<TForm1>(dialogs);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    // Every dialog the test caused had its answer scripted.
    void Close() {
        QCOMPARE(dialogs.unexpectedCalls, 0);
        form.reset();
    }

    // `picture` as a 24-bit file of the scratch folder, written once.
    QString Fixture(const QString& name, const Picture& picture) {
        const QString path = dir.filePath(name);
        if (!QFile::exists(path) && !WriteBmp24(path, picture)) {
            qFatal("cannot write the fixture %s", qPrintable(path));
        }
        return path;
    }

    // Loads `path` through the Load button and the scripted open dialog.
    void Load(const QString& path) {
        dialogs.openAnswers.push_back(path);
        QTest::mouseClick(form->Button2, Qt::LeftButton);
    }
};
