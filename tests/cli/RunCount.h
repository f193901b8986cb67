// quimbrel-count of this build run as a process, for the tests that check
// what it prints (QUIMBREL_COUNT_EXE names the program).
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct Result {
    int status = -1; // the exit status; -1 when the program did not exit normally
    QString out;
    QString err;
};

// In `environment`, or in this process's environment when it is empty.
inline Result Count(const QStringList& args, const QProcessEnvironment& environment = {}) {
    QProcess p;
    if (!environment.isEmpty()) {
        p.setProcessEnvironment(environment);
    }
    p.start(QStringLiteral(QUIMBREL_COUNT_EXE), args);
    EXPECT_TRUE(p.waitForFinished(-1));
    Result r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
