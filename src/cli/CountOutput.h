// The three output formats of quimbrel-count.
#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

#include "CountOptions.h"
#include "analysis/DimensionFit.h"
#include "analysis/BoxGrid.h"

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
};

// The count the dimension is fitted for: B + BW, or White + BlackWhite.
double FitCount(const BoxSums& sums, FitSet set);
const char* SetName(FitSet set);

// Aligned table: header and one row per size, then the dimension line when fitted.
// With `named` the block starts with a line naming the file.
QString FormatTable(const FileCounts& counts, bool named);
// CSV header line and rows; with `named` a first column holds the file name.
QString CsvHeader(bool named);
QString FormatCsvRows(const FileCounts& counts, bool named);
QJsonObject ToJson(const FileCounts& counts);
