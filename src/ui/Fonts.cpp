/*
 * Derives both window fonts from the system's general font, the title font by way of the default
 * one.
 */
#include "ui/Fonts.h"

#include <QFontDatabase>

QFont DefaultFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

QFont TitleFont() {
    QFont font = DefaultFont();
    font.setPointSize(10);
    font.setBold(true);
    return font;
}
