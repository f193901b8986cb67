#pragma once

#include <QFont>

// The windows' font: the platform's sans-serif at 8 points.
QFont DefaultFont();
// The About window's title line: the same, bold, at 10 points.
QFont TitleFont();
