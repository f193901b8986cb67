// The dialogs of the running program, on Qt's own (non-native) widgets.
#pragma once

#include <QString>

#include "ui/Dialogs.h"

class TQtDialogs : public IDialogs {
public:
    // `pictureFolder`: where the open dialog starts (empty: the working folder).
    explicit TQtDialogs(QString pictureFolder = {});

    std::optional<QString> OpenPicture(QWidget* parent) override;
    std::optional<QString> SaveFile(QWidget* parent) override;
    std::optional<QString> SaveExport(QWidget* parent, ExportKind kind) override;
    std::optional<int32_t> ChooseColor(QWidget* parent, int32_t initial) override;
    void ShowError(QWidget* parent, const QString& title, const QString& message) override;

private:
    QString OpenFolder;
    QString SaveFolder;
    QString ExportFolder;
};
