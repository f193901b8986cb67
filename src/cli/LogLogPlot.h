// The log-log plot of box-count series as an SVG file.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "analysis/DimensionFit.h"

struct PlotSeries {
    QString label;
    // One point per distinct size with a count above 0.
    std::vector<FitPoint> points;
    std::optional<DimensionFit> fit;
};

// The SVG document: log10(count) over log10(1/size), one labelled colour per
// series, each point a <circle class="point">, each fitted line a
// <line class="fit"> with D in the legend.
QByteArray LogLogPlotSvg(const std::vector<PlotSeries>& series, const QString& countName);

// Writes the document; an existing file is replaced only by a complete one.
// A failure throws QuimbrelError (File), "'FILE': reason".
void WriteLogLogPlot(const QString& fileName, const std::vector<PlotSeries>& series,
                     const QString& countName);
