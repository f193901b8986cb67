// The multifractal spectrum drawn beside the log-log plot: the panel f(alpha)
// (a monofractal is one point) and the panel D(q) (a monofractal is a flat
// line), one curve per picture in the colours of the log-log plot's series.
// Drawn with QPainter for the screen, PNG and SVG alike.
#pragma once

#include <string>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QRectF>
#include <QSize>
#include <QString>

#include "analysis/Multifractal.h"
#include "plot/LogLogPlot.h"

class QPainter;

struct SpectrumSeries {
    QString label;
    MultifractalSpectrum spectrum;
    // Invalid: the series' place in the default colours (PlotSeriesColor).
    QColor color;
};

enum class SpectrumPanel {
    FAlpha, // f over alpha, "f(α)" over "α"
    DQ,     // D over q, "D(q)" over "q"
};

// One panel into `area`, white background and its title included.
void DrawSpectrumPanel(QPainter& painter, const QRectF& area,
                       const std::vector<SpectrumSeries>& spectra, SpectrumPanel panel);

// Both panels side by side into `area`.
void DrawSpectrumPanels(QPainter& painter, const QRectF& area,
                        const std::vector<SpectrumSeries>& spectra);

// The log-log plot over the upper part of `area`, the two panels below it.
void DrawPlotWithSpectrum(QPainter& painter, const QRectF& area,
                          const std::vector<PlotSeries>& series, const PlotOptions& options,
                          const std::vector<SpectrumSeries>& spectra);

// The size of the exported panels, and of the log-log plot with its panels.
inline constexpr QSize kSpectrumPanelsSize{720, 360};
inline constexpr QSize kPlotWithSpectrumSize{720, 840};

// The panels alone as SVG and PNG (the window's export).
QByteArray SpectrumPanelsSvg(const std::vector<SpectrumSeries>& spectra,
                             QSize size = kSpectrumPanelsSize);
QByteArray SpectrumPanelsPng(const std::vector<SpectrumSeries>& spectra,
                             QSize size = kSpectrumPanelsSize);

// The command line's plot with the panels, in the format of its name
// (PlotFormatOf), written to `fileName` (the file system's bytes) whole;
// returns WriteWholeFile's warning for a file of several names, or "".
std::string WritePlotWithSpectrum(const std::string& fileName,
                                  const std::vector<PlotSeries>& series, const PlotOptions& options,
                                  const std::vector<SpectrumSeries>& spectra);
