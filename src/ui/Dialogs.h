// The dialogs and the error box the main window runs, behind one small interface
// so that tests can answer them without a display.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

class QWidget;

// What the Series window exports: its table, its plot as a vector or a pixel
// picture, or the one-page worksheet.
enum class ExportKind { Csv, Svg, Png, Pdf };

class IDialogs {
public:
    virtual ~IDialogs() = default;

    // The open-picture dialog: the chosen file name, or nothing when cancelled.
    // The name need not exist (the load reports it then).
    virtual std::optional<QString> OpenPicture(QWidget* parent) = 0;

    // The save dialog: the name as typed (no extension added), or nothing.
    virtual std::optional<QString> SaveFile(QWidget* parent) = 0;

    // The save dialog for an export: the chosen name (the kind's extension
    // added when the name has none), or nothing when cancelled.
    virtual std::optional<QString> SaveExport(QWidget* parent, ExportKind kind) = 0;

    // The colour chooser, opening on `initial` (0x00BBGGRR): the confirmed
    // colour, or nothing when cancelled.
    virtual std::optional<int32_t> ChooseColor(QWidget* parent, int32_t initial) = 0;

    // The application's error box: error icon, one OK button.
    virtual void ShowError(QWidget* parent, const QString& title, const QString& message) = 0;
};
