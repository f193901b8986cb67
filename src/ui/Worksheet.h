// The worksheet: one PDF page a student hands in, with the picture at the
// grid size shown, the series as a table with its logarithms, the plot and
// the fit.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include "analysis/DimensionFit.h"
#include "bitmap/FastBMP.h"
#include "plot/LogLogPlot.h"
#include "plot/MultifractalPlot.h"
#include "ui/CountSeries.h"

struct WorksheetContent {
    QString fileName; // the picture's file name, without its folder
    int32_t width = 0;
    int32_t height = 0;
    QString date;
    QString version;
    QImage picture; // the painted picture, any size (scaled to fit)
    std::optional<int32_t> current;
    std::vector<SeriesRow> rows;
    SeriesSet set = SeriesSet::BlackPlusBW; // the count fitted
    std::optional<DimensionFit> fit;
    std::vector<PlotSeries> plot;
    PlotOptions options;
    std::optional<PlotSeries> comparison;
    // The multifractal spectrum shown in the window, drawn below the plot;
    // empty: none.
    std::vector<SpectrumSeries> spectrum;
};

// The page as PDF bytes (A4, portrait).
QByteArray WorksheetPdf(const WorksheetContent& sheet);

// A 24-bit buffer as an image no larger than `bound` (its proportions kept,
// never enlarged), sampling the nearest pixel.
QImage PictureImage(const TFastBMP& bmp, QSize bound);
