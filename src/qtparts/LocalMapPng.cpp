// The local map as a colour-coded PNG, drawn with QPainter.
#include <QColor>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "cli/LocalMapFile.h"
#include "count/CountFormat.h"
#include "count/LocalMapRun.h"
#include "platform/Error.h"
#include "qtparts/LocalMapPng.h"

namespace {

QuimbrelError NotWritten(const std::string& name, const std::string& why) {
    return FileError(ErrorKind::File, name, "cannot write: " + why);
}

// A ramp from dark blue through teal and green to yellow; t from 0 to 1.
QColor Ramp(double t) {
    static const QColor stops[] = {QColor(68, 1, 84), QColor(59, 82, 139), QColor(33, 145, 140),
                                   QColor(94, 201, 98), QColor(253, 231, 37)};
    // The five stops bound four segments. For t = 0.6, at is 2.4, so the colour lies 0.4 of the
    // way from stop 2 to stop 3, with red 57. For t = 1 the index is held at 3 with f = 1, which
    // gives the last stop without reading past it.
    const double at = std::clamp(t, 0.0, 1.0) * 4;
    const int i = std::min(3, static_cast<int>(at));
    const double f = at - i;
    const auto mix = [&](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
    return {mix(stops[i].red(), stops[i + 1].red()), mix(stops[i].green(), stops[i + 1].green()),
            mix(stops[i].blue(), stops[i + 1].blue())};
}

const QColor kNoFit(160, 160, 160);

} // namespace

void DrawLocalMapPng(const std::string& name, const LocalMap& map) {
    const int cell = MapCellPixels(map);
    const int mapWidth = map.columns * cell;
    const int mapHeight = map.rows * cell;
    // The strip right of the map holds the colour bar. A map lower than the minimum height leaves
    // white below it, so that the bar still has room.
    QImage image(mapWidth + kMapBarStrip, std::max(mapHeight, kMapMinHeight),
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    const LocalMapRange range = RangeOf(map);
    const bool any = range.impossible < map.values.size();
    const double low = any ? range.low : 0;
    const double high = any ? range.high : 0;
    // When all fitted values are equal, a span of 1 avoids dividing by zero, and their cells get
    // the lowest colour.
    const double span = high > low ? high - low : 1;
    QPainter p(&image);
    for (int32_t l = 0; l < map.rows; ++l) {
        for (int32_t k = 0; k < map.columns; ++k) {
            const float v = map.At(k, l);
            // NaN has to be caught before Ramp, since clamp lets it through and converting it to
            // an int is undefined.
            p.fillRect(k * cell, l * cell, cell, cell,
                       std::isnan(v) ? kNoFit : Ramp((v - low) / span));
        }
    }
    // The bar: high at the top, low at the bottom, labelled at both ends and
    // the middle; a grey square below stands for windows without a fit.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    p.setFont(font);
    const QFontMetrics fm(font);
    const int barX = mapWidth + 16;
    const int barTop = fm.height() + 12;
    // Leaves two text lines and some spacing below the bar for the "no fit" key.
    const int barHeight = std::max(40, image.height() - barTop - 2 * fm.height() - 24);
    const int barWidth = 20;
    p.setPen(Qt::black);
    p.drawText(barX, fm.ascent() + 4, QStringLiteral("D"));
    for (int y = 0; y < barHeight; ++y) {
        // The top row gets t = 1 and the last row t = 0.
        p.fillRect(barX, barTop + y, barWidth, 1,
                   Ramp(1.0 - static_cast<double>(y) / std::max(1, barHeight - 1)));
    }
    p.drawRect(barX, barTop, barWidth, barHeight - 1);
    if (any) {
        const double values[] = {high, (low + high) / 2, low};
        for (int i = 0; i < 3; ++i) {
            // With a bar of 101 rows the ticks lie at offsets 0, 50 and 100, the rows whose
            // colours stand for high, the middle and low.
            const int y = barTop + (barHeight - 1) * i / 2;
            p.drawLine(barX + barWidth, y, barX + barWidth + 4, y);
            p.drawText(barX + barWidth + 8, y + fm.ascent() / 2,
                       QString::fromStdString(FourDecimals(values[i])));
        }
    }
    const int keyY = barTop + barHeight + 8;
    p.fillRect(barX, keyY, barWidth, fm.height(), kNoFit);
    p.drawText(barX + barWidth + 8, keyY + fm.ascent(), QStringLiteral("no fit"));
    p.end();
    QFile out(QString::fromLocal8Bit(name.c_str()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw NotWritten(name, out.errorString().toStdString());
    }
    // QFile buffers its writes, so an error such as a full disk may show only at the flush.
    if (!image.save(&out, "PNG") || !out.flush()) {
        throw NotWritten(name, out.errorString().toStdString());
    }
}
