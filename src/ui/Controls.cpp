/*
 * Implements the custom-painted and clickable controls, along with the colour and pixel
 * conversions they share. The picture area creates its surface when a caller first asks for the
 * canvas, and painting shows whatever that surface holds at the time. The labels turn a press and
 * release into one signal, which swatches and links inherit. The arrows and the buddy's key events
 * both end in Step, which reconciles the typed text with the stored position.
 */
#include "ui/Controls.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <qdrawutil.h>

#include "platform/Error.h"

QColor ColorFromValue(int32_t value) {
    // Red is the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255. The top byte is
    // ignored.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

int32_t ValueFromColor(const QColor& color) {
    return color.red() | (color.green() << 8) | (color.blue() << 16);
}

QImage ImageFromSurface(const gdi::SurfaceView& surface) {
    if (surface.bits == nullptr || surface.width < 1 || surface.height < 1) {
        return {};
    }
    // A QImage built on foreign memory does not own it; copy() makes the result independent of the
    // surface's lifetime and later drawing.
    return QImage(surface.bits, surface.width, surface.height, surface.stride,
                  QImage::Format_BGR888)
        .copy();
}

// --- TPanel ---

TPanel::TPanel(QWidget* parent, Bevel outer, Bevel inner)
    : QFrame(parent), Outer(outer), Inner(inner) {
    // One pixel of margin per bevel present keeps laid-out contents off the bevel lines.
    const int width = (outer != Bevel::None ? 1 : 0) + (inner != Bevel::None ? 1 : 0);
    setContentsMargins(width, width, width, width);
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QRect r = rect();
    for (const Bevel bevel : {Outer, Inner}) {
        if (bevel == Bevel::None) {
            continue;
        }
        // The rectangle shrinks after a bevel is drawn, not after a skipped one, so an inner bevel
        // without an outer one sits at the very edge.
        qDrawShadePanel(&p, r, palette(), bevel == Bevel::Lowered, 1);
        r.adjust(1, 1, -1, -1);
    }
}

// --- TGroupBox ---

TGroupBox::TGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

QPoint TGroupBox::TitleOrigin() const {
    // The baseline one pixel above the ascent line keeps the ink of capitals
    // and of letters without descenders within the top ascent rows.
    return {8, fontMetrics().ascent() - 1};
}

QRect TGroupBox::TitleRect() const {
    const QString text = QString(title()).remove(u'&');
    // tightBoundingRect measures from a baseline start at (0, 0), hence the shift to where
    // paintEvent draws the text.
    return fontMetrics().tightBoundingRect(text).translated(TitleOrigin());
}

void TGroupBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFontMetrics fm = fontMetrics();
    // Puts the frame line about halfway up the title: an ascent of 12 gives row 5.
    const int frameTop = (fm.ascent() - 1) / 2;
    qDrawShadeRect(&p, QRect(0, frameTop, width(), height() - frameTop), palette(), true, 1, 0);
    const QString text = QString(title()).remove(u'&');
    const QPoint origin = TitleOrigin();
    const int textWidth = fm.horizontalAdvance(text);
    // The title interrupts the frame line.
    p.fillRect(QRect(origin.x() - 2, frameTop, textWidth + 4, 2), palette().color(QPalette::Window));
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                             QPalette::WindowText));
    p.drawText(origin, text);
}

// --- TImage ---

TImage::TImage(QWidget* parent, int32_t width, int32_t height)
    : QWidget(parent), SurfaceWidth(width), SurfaceHeight(height) {
    resize(width, height);
}

TImage::~TImage() {
    gdi::DeleteDC(Dc); // leaves our bitmap unselected, so that it can go too
    gdi::DeleteObject(Bmp);
}

gdi::HDC TImage::Canvas() {
    if (Dc != nullptr) {
        return Dc;
    }
    // Held in locals until both exist, so a failure leaves Dc null and a later call tries again
    // from the start.
    gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
    gdi::HBITMAP bmp = dc ? gdi::CreateCompatibleBitmap(dc, SurfaceWidth, SurfaceHeight) : nullptr;
    if (bmp == nullptr) {
        gdi::DeleteDC(dc);
        throw QuimbrelError(ErrorKind::Unsupported,
                            "cannot create the drawing surface of the picture area");
    }
    gdi::SelectObject(dc, bmp);
    gdi::FillRect(dc, 0, 0, SurfaceWidth, SurfaceHeight, 0x00FFFFFF);
    Dc = dc;
    Bmp = bmp;
    return Dc;
}

QImage TImage::Picture() const {
    return ImageFromSurface(gdi::Surface(Bmp));
}

int TImage::Zoom() const {
    // The small addition keeps a scale that rounding left just under a whole number from losing a
    // step: 1.9999999999 gives 2, while 1.5 gives 1.
    return std::max(1, static_cast<int>(std::floor(devicePixelRatioF() + 1e-9)));
}

void TImage::paintEvent(QPaintEvent*) {
    const gdi::SurfaceView s = gdi::Surface(Bmp);
    if (s.bits == nullptr) {
        return; // no surface yet: the panel shows through
    }
    QPainter p(this);
    // Wraps the surface's memory without copying it, which suffices because the image is used
    // within this paint only.
    QImage image(s.bits, s.width, s.height, s.stride, QImage::Format_BGR888);
    // The part of the screen's scale that Zoom leaves over. At 2.5, Zoom is 2 and this is 1.25:
    // 300 picture pixels cover 240 logical or 600 device pixels, two for each.
    const qreal scale = devicePixelRatioF() / Zoom();
    if (scale != 1) {
        // The surface then covers less of the control than its logical size;
        // the rest is the surface's own white.
        p.fillRect(rect(), Qt::white);
    }
    image.setDevicePixelRatio(scale);
    p.drawImage(QPointF(0, 0), image);
}

// --- TClickLabel, TSwatchLabel, TLinkLabel ---

void TClickLabel::mousePressEvent(QMouseEvent* event) {
    Pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    // The press must have begun on this label and the release must fall inside it, so dragging off
    // before letting go cancels the click.
    const bool click = Pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    Pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (click && isEnabled()) {
        emit clicked();
    }
}

TSwatchLabel::TSwatchLabel(QWidget* parent, int32_t color) : TClickLabel(parent) {
    // Without this the label would not paint its Window colour, which is what SetColor changes.
    setAutoFillBackground(true);
    SetColor(color);
}

void TSwatchLabel::SetColor(int32_t color) {
    ColorValue = color;
    QPalette pal = palette();
    // The swatch looks the same whether or not its group is enabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, ColorFromValue(color));
    }
    setPalette(pal);
}

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent) : TClickLabel(text, parent) {
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    setPalette(pal);
}

// --- TUpDown ---

TUpDown::TUpDown(QWidget* parent, int min, int max, int position, int increment)
    : QWidget(parent), Min(min), Max(max), Pos(position), Increment(increment) {
    UpButton = new QToolButton(this);
    DownButton = new QToolButton(this);
    for (QToolButton* b : {UpButton, DownButton}) {
        b->setAutoRepeat(true);
        // Clicking an arrow leaves the keyboard focus where it was, for instance in the buddy.
        b->setFocusPolicy(Qt::NoFocus);
    }
    UpButton->setArrowType(Qt::UpArrow);
    DownButton->setArrowType(Qt::DownArrow);
    connect(UpButton, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(DownButton, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDown::SetBuddy(QLineEdit* buddy) {
    // The old buddy's filter is removed first, so that its Up and Down keys no longer step this
    // control.
    if (Buddy != nullptr) {
        Buddy->removeEventFilter(this);
    }
    Buddy = buddy;
    if (Buddy != nullptr) {
        Buddy->installEventFilter(this);
    }
}

void TUpDown::Step(int direction) {
    if (Buddy != nullptr) {
        // The buddy's text counts as the position when it is a plain decimal
        // number within the range; anything else leaves the last position.
        const QString text = Buddy->text().trimmed();
        // Nine digits at most, so toInt cannot overflow an int. A sign is not a digit, so a typed
        // negative number is not taken over.
        bool digitsOnly = !text.isEmpty() && text.size() <= 9;
        for (const QChar c : text) {
            digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
        }
        if (digitsOnly) {
            const int value = text.toInt();
            if (value >= Min && value <= Max) {
                Pos = value;
            }
        }
    }
    // With a range of 1 to 100 and an increment of 10, a step up from 95 gives 100; another
    // changes nothing, so neither the text is rewritten nor OnStepped called.
    const int next = std::clamp(Pos + direction * Increment, Min, Max);
    if (next == Pos) {
        return;
    }
    // Stored before the text is written and OnStepped runs, so both the edit box's signals and the
    // callback find the new value in Position().
    Pos = next;
    if (Buddy != nullptr) {
        Buddy->setText(QString::number(Pos));
        if (OnStepped) {
            OnStepped();
        }
    }
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Buddy && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? +1 : -1);
            // Consumes the key, so that the edit box does not handle it as well, even when the
            // position was already at its limit.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TUpDown::resizeEvent(QResizeEvent*) {
    // An odd height gives the extra row to the lower button: 21 splits into 10 and 11, leaving no
    // gap.
    const int upHeight = height() / 2;
    UpButton->setGeometry(0, 0, width(), upHeight);
    DownButton->setGeometry(0, upHeight, width(), height() - upHeight);
}
