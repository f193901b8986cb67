// The few controls the windows need beyond plain Qt widgets: a bevelled panel,
// the image control with its drawing surface, clickable labels (colour swatches
// and links) and the up-down arrows that step a buddy edit box.
#pragma once

#include <cstdint>
#include <functional>

#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include "platform/Gdi.h"

class QLineEdit;
class QToolButton;

// 0x00BBGGRR colour values and QColor.
QColor ColorFromValue(int32_t value);
int32_t ValueFromColor(const QColor& color);

// A copy of a 24-bit surface's pixels (empty for an empty surface).
QImage ImageFromSurface(const gdi::SurfaceView& surface);

// A plain panel with one-pixel bevels: an outer one and optionally an inner one.
class TPanel : public QFrame {
public:
    enum class Bevel { None, Raised, Lowered };
    TPanel(QWidget* parent, Bevel outer, Bevel inner = Bevel::None);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Bevel Outer;
    Bevel Inner;
};

// A group box with an etched frame whose title sits in the top rows only: its
// ink ends above the font's descent line, so that controls placed right under
// the title line are not covered by it.
class TGroupBox : public QGroupBox {
public:
    TGroupBox(const QString& title, QWidget* parent);
    // Where the title's ink lies, in the box's coordinates.
    QRect TitleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPoint TitleOrigin() const; // the title's baseline start
};

// The picture area. Its drawing surface (a memory context with a compatible
// bitmap of the control's size) is made on first use and filled white; the
// control paints it unscaled at its top-left corner: one picture pixel on one
// device pixel, or on a square of whole device pixels when the screen's scale
// is 2 or more, so that one-pixel lines stay one (device or zoomed) pixel wide.
class TImage : public QWidget {
public:
    TImage(QWidget* parent, int32_t width, int32_t height);
    ~TImage() override;
    TImage(const TImage&) = delete;
    TImage& operator=(const TImage&) = delete;

    // The surface to draw on; throws when it cannot be made.
    gdi::HDC Canvas();
    bool HasCanvas() const { return Dc != nullptr; }
    // What the surface holds now (empty before its first use).
    QImage Picture() const;
    // Device pixels per picture pixel on the screen: the whole part of the
    // screen's scale, at least 1.
    int Zoom() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int32_t SurfaceWidth;
    int32_t SurfaceHeight;
    gdi::HDC Dc = nullptr;
    gdi::HBITMAP Bmp = nullptr;
};

// A label that reports a left-button click released over it (never while disabled).
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool Pressed = false;
};

// A colour swatch: a rectangle filled with its colour.
class TSwatchLabel : public TClickLabel {
public:
    TSwatchLabel(QWidget* parent, int32_t color);
    int32_t Color() const { return ColorValue; }
    void SetColor(int32_t color);

private:
    int32_t ColorValue = 0;
};

// A link: blue underlined text under a hand cursor.
class TLinkLabel : public TClickLabel {
public:
    TLinkLabel(const QString& text, QWidget* parent);
};

// Up-down arrows with a buddy edit box. Each press first takes the buddy's text
// as the position when it is a decimal number within the range (else keeps the
// last position), then steps without wrapping around, and writes the new
// position into the buddy only when it changed. The Up and Down keys in the
// buddy press the arrows too.
class TUpDown : public QWidget {
public:
    TUpDown(QWidget* parent, int min, int max, int position, int increment);

    void SetBuddy(QLineEdit* buddy);
    int Position() const { return Pos; }
    void Step(int direction); // +1 up, -1 down

    QToolButton* UpButton = nullptr;
    QToolButton* DownButton = nullptr;
    // After a press has written a new position into the buddy.
    std::function<void()> OnStepped;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int Min;
    int Max;
    int Pos;
    int Increment;
    QLineEdit* Buddy = nullptr;
};
