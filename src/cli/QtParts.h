// What quimbrel-count draws with Qt (the log-log plot and its spectrum panels,
// the local map as PNG) lives in the program's Qt module, loaded only when one
// of them is asked for: this is its interface, free of Qt.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/DimensionFit.h"
#include "analysis/LocalMap.h"
#include "analysis/Multifractal.h"

// One picture's series in the plot.
struct PlotLine {
    std::string label; // the legend's text, UTF-8
    std::vector<FitPoint> points;
    std::optional<DimensionFit> fit;
    // Its spectrum for the panels (empty where it has none).
    MultifractalSpectrum spectrum;
};

struct PlotRequest {
    std::string file; // the file system's bytes; .svg or .png
    std::vector<PlotLine> lines;
    std::string countName; // the vertical axis' count: "B + BW"
    std::string madeBy;    // the document's description
    bool spectrum = false; // with the f(α) and D(q) panels
};

struct QtPartsApi {
    // Writes the plot as WriteLogLogPlot (or WritePlotWithSpectrum) does and
    // returns its warning; throws as they do.
    std::string (*writePlot)(const PlotRequest& request) = nullptr;
    // WriteLocalMapPng's drawing and file.
    void (*writeMapPng)(const std::string& name, const LocalMap& map) = nullptr;
    // Ends the GUI application the two above start, if they did.
    void (*finish)() = nullptr;
};

// The module's parts, the module loaded on the first call; throws
// QuimbrelError (Unsupported) when it cannot be loaded.
const QtPartsApi& QtParts();
// Ends what the module started, when it was loaded.
void FinishQtParts();

inline constexpr const char* kQtPartsEntry = "quimbrel_qt_parts";
