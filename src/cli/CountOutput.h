// The three output formats of quimbrel-count.
#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

#include "CountOptions.h"
#include "analysis/DimensionFit.h"
#include "analysis/BoxGrid.h"
#include "analysis/GridPlacements.h"
#include "analysis/PlaneAnalysis.h"

// Everything counted for one picture.
struct FileCounts {
    QString file;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<int32_t> sizes;
    std::vector<BoxSums> sums;
    FitSet set = FitSet::Black;
    // Set when a dimension was asked for and the counts allow a fit.
    std::optional<DimensionFit> fit;

    // Per size (parallel to `sizes`), shown when `showPlacements`: the min,
    // mean and max of each count over the grid placements.
    bool showPlacements = false;
    std::vector<PlacementSummary> placements;
    // Per size, shown when `showLacunarity`; empty where undefined.
    bool showLacunarity = false;
    std::vector<std::optional<double>> lacunarity;
    std::optional<double> lacunarityMean;
    // The luminance level the picture was made black and white with; empty
    // for the window's rule. `thresholdAuto`: chosen by Otsu's method.
    std::optional<int> threshold;
    bool thresholdAuto = false;
    // What the fit used, for outputs that name it.
    QString origins = QStringLiteral("1");
    Cover cover = Cover::Origin;
    // Set when the file failed: the message (then the counts may be empty).
    QString error;
};

// The count the dimension is fitted for: B + BW, or White + BlackWhite.
double FitCount(const BoxSums& sums, FitSet set);
const char* SetName(FitSet set);

// Aligned table: header and one row per size, then the dimension line when fitted.
// With `named` the block starts with a line naming the file.
QString FormatTable(const FileCounts& counts, bool named);
// CSV header line and rows; with `named` a first column holds the file name.
QString CsvHeader(bool named);
// The same with the placement and lacunarity columns when they are shown.
QString CsvHeader(bool named, bool placements, bool lacunarity);
QString FormatCsvRows(const FileCounts& counts, bool named);
QJsonObject ToJson(const FileCounts& counts);
// {"file": ..., "error": ...} for a file that failed.
QJsonObject ErrorJson(const QString& file, const QString& error);

// The shortest text that reads back as the same double (std::to_chars); empty
// for NaN and infinities.
QString ShortestDouble(double value);
// The --summary CSV: its header line, and one row per file (counts.error
// filled for a failed file, its numbers then empty).
QString SummaryHeader();
QString SummaryRow(const FileCounts& counts);
