/*
 * Places window frames inside a screen's available area by integer arithmetic alone: both
 * functions read only their arguments and keep no state. A position is clamped only after the size
 * is known to fit, so a clamp's lower bound does not exceed its upper one.
 */
#include "ui/ScreenPlacement.h"

#include <algorithm>
#include <vector>

QRect PlaceMainWindow(const QRect& available, QPoint wanted, QSize frame) {
    if (frame.width() > available.width() || frame.height() > available.height()) {
        return QRect(available.topLeft(), frame.boundedTo(available.size()));
    }
    // QRect::right() is left + width - 1, so 1 is added to get the edge. With an area of 0 to 1919
    // and a frame 800 wide, x is at most 1120.
    const int x = std::clamp(wanted.x(), available.left(), available.right() + 1 - frame.width());
    const int y = std::clamp(wanted.y(), available.top(), available.bottom() + 1 - frame.height());
    return QRect(QPoint(x, y), frame);
}

QRect PlaceBeside(const QRect& available, const QRect& main, const QRect& keepClear,
                  QSize preferred, QSize minimum) {
    // Each room is a rectangle of the available area; the window takes its
    // top-left part (top-right for a room left of the main window).
    struct Room {
        QRect rect;
        bool alignRight;
    };
    const int a = available.left();
    const int t = available.top();
    const int r = available.right() + 1;
    const int b = available.bottom() + 1;
    const std::vector<Room> rooms = {
        {QRect(QPoint(main.right() + 1, t), QPoint(r - 1, b - 1)), false},
        {QRect(QPoint(a, t), QPoint(main.left() - 1, b - 1)), true},
        {QRect(QPoint(a, main.bottom() + 1), QPoint(r - 1, b - 1)), false},
        {QRect(QPoint(a, t), QPoint(r - 1, main.top() - 1)), false},
        {QRect(QPoint(a, t), QPoint(keepClear.left() - 1, b - 1)), true},
        {QRect(QPoint(a, t), QPoint(r - 1, keepClear.top() - 1)), false},
    };
    for (const Room& room : rooms) {
        const QRect inside = room.rect.intersected(available);
        if (inside.width() < minimum.width() || inside.height() < minimum.height()) {
            continue;
        }
        const QSize size = preferred.boundedTo(inside.size());
        // Beside the main window, level with its top where there is room.
        const int y = std::clamp(main.top(), inside.top(), inside.bottom() + 1 - size.height());
        const int x = room.alignRight ? inside.right() + 1 - size.width() : inside.left();
        // A room as high as the available area keeps the window level with the main one; a room
        // above or below something starts at its own top.
        return QRect(QPoint(x, room.rect.height() == available.height() ? y : inside.top()), size);
    }
    return QRect(available.topLeft(), preferred.boundedTo(available.size()));
}
