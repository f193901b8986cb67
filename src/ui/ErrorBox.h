// The application's default error box: every event handler runs behind
// Guarded(), so that nothing it throws crosses Qt's event loop.
#pragma once

#include <exception>
#include <utility>

#include <QString>

#include "ui/Dialogs.h"

// The program file's name without its extension, the first letter as it is and
// every later one in lower case ("C:/Tools/QUIMBREL.EXE" -> "Quimbrel").
QString ApplicationTitle(const QString& programPath);
// The same for the running program.
QString ApplicationTitle();

// The message with a full stop appended when its last character sorts after ".".
QString WithClosingFullStop(const QString& message);

// Shows `message` in the error box under the application's title. Never throws.
void ReportFailure(IDialogs& dialogs, QWidget* parent, const QString& message) noexcept;

// Runs `handler`; whatever it throws ends it and is shown in the error box, and
// the program goes on.
template <class Handler>
void Guarded(IDialogs& dialogs, QWidget* parent, Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& e) {
        ReportFailure(dialogs, parent, QString::fromUtf8(e.what()));
    } catch (...) {
        ReportFailure(dialogs, parent, QStringLiteral("Unknown failure"));
    }
}
