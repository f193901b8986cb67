/*
 * Gives the application object its name, desktop entry and icon, painting the icon at four pixel
 * sizes from one set of drawing steps. QPixmap needs a running GUI application, so the
 * QApplication must exist before the call.
 */
#include "ui/Application.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace {

// The window icon, drawn as quimbrel.svg draws it (Qt reads no SVG without a
// plugin): boxes coloured by class over a curve, with the mesh.
QIcon WindowIcon() {
    QIcon icon;
    for (const int side : {16, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The coordinates below are on a 64-unit grid; at side 16 the factor is 0.25 and a 16-unit
        // box covers 4 pixels.
        p.scale(side / 64.0, side / 64.0);
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 2));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(2, 2, 60, 60), 6, 6);
        const char* classes = "gygybygyg"; // green White, yellow BlackWhite, blue Black
        for (int i = 0; i < 9; ++i) {
            const QColor c = classes[i] == 'g'   ? QColor(0, 128, 0)
                             : classes[i] == 'y' ? QColor(255, 255, 0)
                                                 : QColor(0, 0, 255);
            // The letters fill the grid row by row: i = 5 gives column 2, row 1, so a yellow box
            // at (40, 24).
            const int column = i % 3;
            const int row = i / 3;
            p.fillRect(QRect(8 + 16 * column, 8 + 16 * row, 16, 16), c);
        }
        QPainterPath curve(QPointF(12, 54));
        curve.quadTo(20, 30, 32, 26);
        curve.quadTo(44, 22, 52, 12);
        p.setPen(QPen(Qt::black, 3));
        p.setBrush(Qt::NoBrush);
        p.drawPath(curve);
        p.setPen(QPen(QColor(0, 255, 0), 1.5));
        // 24 and 40 are the inner edges of the boxes, which start at 8 and are 16 wide; drawn
        // last, the mesh lies over the curve.
        for (const int at : {24, 40}) {
            p.drawLine(QLineF(at, 8, at, 56));
            p.drawLine(QLineF(8, at, 56, at));
        }
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

void SetUpApplication() {
    QApplication::setApplicationName(QStringLiteral("quimbrel"));
    QApplication::setDesktopFileName(QStringLiteral("quimbrel"));
    QApplication::setWindowIcon(WindowIcon());
}
