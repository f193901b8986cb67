#include "ui/ErrorBox.h"

#include <QCoreApplication>
#include <QFileInfo>

QString ApplicationTitle(const QString& programPath) {
    const QString name = QFileInfo(programPath).completeBaseName();
    if (name.isEmpty()) {
        return name;
    }
    // The first letter stays as the file name has it; the rest goes to lower case.
    return name.left(1) + name.mid(1).toLower();
}

QString ApplicationTitle() {
    return ApplicationTitle(QCoreApplication::applicationFilePath());
}

QString WithClosingFullStop(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') {
        return message + u'.';
    }
    return message;
}

void ReportFailure(IDialogs& dialogs, QWidget* parent, const QString& message) noexcept {
    try {
        dialogs.ShowError(parent, ApplicationTitle(), WithClosingFullStop(message));
    } catch (...) {
        // The error box itself failed (out of memory): nothing is left to tell.
    }
}
