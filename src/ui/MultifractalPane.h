// The Series window's spectrum view: f(alpha) and D(q) of the current picture
// over the series' sizes in the fit (its ticked rows), for the fitted set, so
// that a monofractal (one point of f(alpha), a flat D(q)) can be shown beside
// a multifractal; with export of the panels (PNG, SVG) and of the numbers
// (CSV, the command line's columns).
#pragma once

#include <optional>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "analysis/Multifractal.h"
#include "bitmap/BitPlane.h"
#include "plot/MultifractalPlot.h"
#include "ui/Dialogs.h"
#include "ui/PictureDocument.h"

// The panels on the screen, drawn by the renderer of the exported files.
class TSpectrumView : public QWidget {
public:
    explicit TSpectrumView(QWidget* parent) : QWidget(parent) {}
    void SetSpectra(std::vector<SpectrumSeries> spectra);
    const std::vector<SpectrumSeries>& Spectra() const { return Shown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<SpectrumSeries> Shown;
};

class TSpectrumPane : public QWidget {
public:
    // `document` must outlive the pane.
    TSpectrumPane(TPictureDocument& document, IDialogs& dialogs, QWidget* parent);

    // The series or the fitted set changed: the spectrum is worked out again,
    // at once when the pane is shown, else when it is next shown.
    void SeriesChanged(bool white);

    // The spectrum shown (of the black set, or the white), if there is one.
    const std::optional<MultifractalSpectrum>& Spectrum() const { return Shown; }
    // What the panels draw: the spectrum labelled by its set; empty without one.
    std::vector<SpectrumSeries> PanelData() const;

    TSpectrumView* View = nullptr;
    QLabel* StatusLabel = nullptr; // sizes and set, or why there is no spectrum
    QPushButton* CsvButton = nullptr; // "Spectrum &data (CSV)…"
    QPushButton* SvgButton = nullptr; // "Spectrum SV&G…"
    QPushButton* PngButton = nullptr; // "Spectrum P&NG…"

    void CsvButtonClick();
    void SvgButtonClick();
    void PngButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Recompute();

    TPictureDocument& Document;
    IDialogs& Dialogs;
    bool White = false;
    bool Stale = true;
    // The picture's plane by the window's rule, made once per picture.
    std::optional<BitPlane> Plane;
    std::optional<MultifractalSpectrum> Shown;
};
