// The main window: the picture area, the load/save/about buttons, the grid-size
// box with its arrows, the "Draw" group with the class toggles and colour
// swatches, and the four counters; and the working state behind them.
#pragma once

#include <cstdint>
#include <memory>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include "bitmap/FastBMP.h"
#include "ui/Controls.h"
#include "ui/CountSeries.h"
#include "ui/Dialogs.h"
#include "ui/PictureDocument.h"

class TForm12;
class TSeriesWindow;

class TForm1 : public QWidget {
public:
    // The picture area's size.
    static constexpr int32_t kImageWidth = 598;
    static constexpr int32_t kImageHeight = 398;
    // The strip below the controls of the original layout: the "Se&ries…"
    // button and the picture's name and size.
    static constexpr int32_t kStripTop = 477;
    static constexpr int32_t kStripHeight = 32;

    // `dialogs` must outlive the window.
    explicit TForm1(IDialogs& dialogs, QWidget* parent = nullptr);
    ~TForm1() override;

    // The window "&About" shows; created after this one.
    void SetAboutWindow(TForm12* about) { Form12 = about; }

    // Where the window opens, and how long a typed grid size waits before it
    // enters the series.
    static constexpr QPoint kPosition{159, 139};
    static constexpr int kConfirmMs = 1000;

    // The controls lie on `Client` at their places; it scrolls inside the
    // window when the window is smaller than it.
    QScrollArea* Scroller = nullptr;
    QWidget* Client = nullptr;

    // Controls, in the order they are created (later ones stack above earlier ones).
    QLabel* Label5 = nullptr;       // "Black:"
    QLabel* Label6 = nullptr;       // "BlackWhite"
    QLabel* Label7 = nullptr;       // "White"
    QLabel* Label8 = nullptr;       // "B + BW"
    QLabel* Label9 = nullptr;       // "Set Grid Size"
    QLabel* Label10 = nullptr;      // BlackWhite counter
    QLabel* Label11 = nullptr;      // White counter
    QLabel* Label12 = nullptr;      // Black + BlackWhite counter
    QLabel* Label13 = nullptr;      // Black counter
    QPushButton* Button1 = nullptr; // "&Save"
    TPanel* Panel1 = nullptr;
    TImage* Image1 = nullptr;
    TUpDown* UpDown1 = nullptr;
    QPushButton* Button2 = nullptr; // "&Load *.bmp"
    TGroupBox* GroupBox1 = nullptr; // "Draw"
    TSwatchLabel* Label1 = nullptr; // mesh colour
    TSwatchLabel* Label2 = nullptr; // Black colour
    TSwatchLabel* Label3 = nullptr; // BlackWhite colour
    TSwatchLabel* Label4 = nullptr; // White colour
    QLabel* Label14 = nullptr;
    QCheckBox* CheckBox1 = nullptr; // "Mesh"
    QCheckBox* CheckBox2 = nullptr; // "Black"
    QCheckBox* CheckBox3 = nullptr; // "White"
    QCheckBox* CheckBox4 = nullptr; // "BlackWhite"
    QLineEdit* Edit1 = nullptr;     // grid size
    QPushButton* Button3 = nullptr; // "&About"
    // The strip.
    QPushButton* Button4 = nullptr; // "Se&ries…"
    QLabel* Label15 = nullptr;      // the picture's file name and size
    QCheckBox* CheckBox5 = nullptr; // "&Whole picture"

    // The picture and its series, which the Series window (made on first use)
    // observes too.
    TPictureDocument* Document = nullptr;
    std::unique_ptr<TSeriesWindow> Form2;

    // The working state: the picture as loaded (the document's), and the copy
    // that carries the class paint and the mesh (the one shown and saved).
    // Same size always.
    TFastBMP* LoadedImage = nullptr;
    std::unique_ptr<TFastBMP> WorkImage;

    // Handlers. Each may throw; the signal connections run them behind the
    // application's error box.
    void FormCreate();
    void Button2Click();   // load
    void Edit1Change();    // regrid
    void CheckBox1Click(); // retoggle (all four toggles)
    void Label1Click();    // recolour the mesh
    void Label2Click();    // recolour Black
    void Label3Click();    // recolour BlackWhite
    void Label4Click();    // recolour White
    void Button1Click();   // save
    void Button3Click();   // about
    void Button4Click();   // series
    void CheckBox5Click(); // whole picture or 1:1

    // The grid size shown now enters the series (Enter, leaving the box, the
    // pause after typing, the arrows, a load); nothing when its count failed.
    void ConfirmSize();
    // Shows grid size `size` as if typed and confirmed (the Series window asks).
    void ShowSize(int32_t size);

    // Counts, paints and shows the working copy for the current settings;
    // with `reset`, the working copy is first reset to the loaded picture
    // (also when the grid size turns out not to be valid).
    void Refresh(bool reset = false);

private:
    void CreateCounters();
    void CreateImageArea();
    void CreateGridSize();
    void CreateDrawGroup();
    void CreateStrip();
    void FitCaptions();
    void SetTabOrder();
    void ConnectHandlers();
    void Recolour(TSwatchLabel* swatch, QLabel* counter);
    // Draws `bmp` on the picture area: unscaled at the top-left corner, or
    // the whole picture scaled to fit when "Whole picture" is ticked.
    void ShowPicture(TFastBMP& bmp);
    void PlaceOnScreen();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    IDialogs& Dialogs;
    TForm12* Form12 = nullptr;
    // The colour the colour dialog confirmed last; it opens on it.
    int32_t ColorDialogColor = 0;

    // The last refresh's count, kept until the next refresh starts (none
    // when it failed), and the grid size confirmed since the text last changed.
    struct LastCount {
        int32_t size = 0;
        BoxSums sums;
    };
    std::optional<LastCount> Last;
    std::optional<int32_t> Confirmed;
    QTimer ConfirmTimer;
    bool Placed = false;
};

// A counter's text colour.
void SetTextColor(QLabel* label, const QColor& color);

// The widest text FormatCounter can write (12 significant digits with 4
// decimals, or the scientific form), in `metrics`, with the locale's separator.
int LongestCounterWidth(const QFontMetrics& metrics, const QString& separator);
