// The log-log plot of box-count series: log10(count) over log10(1 / N), one
// colour per series, its least-squares line and its dimension in the legend.
// One renderer on QPainter draws it on the screen, into a PNG picture and into
// an SVG document, so that all three show the same plot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

#include "analysis/DimensionFit.h"
#include "plot/PlotFormat.h"

class QPainter;

struct PlotSeries {
    // Shown in the legend, shortened in the middle when the legend has no room.
    QString label;
    // One point per distinct size with a count above 0.
    std::vector<FitPoint> points;
    std::optional<DimensionFit> fit;
    // Invalid: the series' place in the default colours.
    QColor color;
    // Points shown hollow: counted, but not taken by the fit.
    std::vector<FitPoint> outside = {};
};

struct PlotOptions {
    // What is counted, for the vertical axis: "log10(B + BW)".
    QString countName = QStringLiteral("B + BW");
    // The size whose points are ringed (the grid size the window shows).
    std::optional<int32_t> highlight;
    // A line above the plot (the picture's name); none when empty.
    QString title;
    // A second scale along the top edge in grid sizes N.
    bool sizeAxis = false;
    // What made the plot (version and options), kept in the document's
    // description (SVG <desc>, PNG text "Description"); empty: none.
    QString madeBy;
};

// The colour of the series at `index` when it names none (PlotSeries::color).
QColor PlotSeriesColor(size_t index);

// The size of the exported pictures and documents.
inline constexpr QSize kPlotSize{720, 480};

// Draws the plot into `area` (white background included).
void DrawLogLogPlot(QPainter& painter, const QRectF& area, const std::vector<PlotSeries>& series,
                    const PlotOptions& options);

// The size of the point (filled or hollow) nearest `position` within
// `radius` pixels, as DrawLogLogPlot places the points in `area`.
std::optional<int32_t> LogLogPlotPointAt(const QRectF& area, const std::vector<PlotSeries>& series,
                                         const PlotOptions& options, QPointF position,
                                         double radius = 6);

// Where the point of `size` (of the first series that has one) is drawn.
std::optional<QPointF> LogLogPlotPointPosition(const QRectF& area,
                                               const std::vector<PlotSeries>& series,
                                               const PlotOptions& options, int32_t size);

// The plot as an SVG document and as PNG bytes of the given size.
QByteArray LogLogPlotSvg(const std::vector<PlotSeries>& series, const PlotOptions& options,
                         QSize size = kPlotSize);
QByteArray LogLogPlotPng(const std::vector<PlotSeries>& series, const PlotOptions& options,
                         QSize size = kPlotSize);

// The legend's lines for a series: "D = 1.8928 ± 0.0123" (no error with two
// sizes) and "R² = 0.9987"; both empty without a fit.
QString DimensionText(const std::optional<DimensionFit>& fit);
QString R2Text(const std::optional<DimensionFit>& fit);

// WriteWholeFile (platform/WholeFile.h) for a file name and bytes as Qt has
// them: an existing file is replaced only by a complete one; a failure throws
// QuimbrelError (File), "'FILE': reason".
void WriteWholeFile(const QString& fileName, const QByteArray& bytes);


// The command line's plot, in the format of its name (PlotFormatOf), written
// to `fileName` (the file system's bytes) whole.
// Returns WriteWholeFile's warning for a file of several names, or "".
std::string WriteLogLogPlot(const std::string& fileName, const std::vector<PlotSeries>& series,
                            const PlotOptions& options);
