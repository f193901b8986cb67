// The entry points of the Qt module: the picture reader through Qt's image
// plugins, the plot and the local map's PNG. Each is found by name
// (dlsym) and hands out a table of functions; only these two are exported.
#include <QColor>
#include <QGuiApplication>
#include <QString>
#include <memory>
#include <mutex>

#include "cli/QtParts.h"
#include "picture/OtherFormats.h"
#include "plot/LogLogPlot.h"
#include "plot/MultifractalPlot.h"
#include "qtparts/LocalMapPng.h"
#include "qtparts/QtPicture.h"

namespace {

// Fonts need a GUI application; on the offscreen platform nothing is shown.
std::unique_ptr<QGuiApplication> g_app;
int g_argc = 1;
char g_program[] = "quimbrel-count";
char* g_argv[] = {g_program, nullptr};

void StartGui() {
    if (g_app != nullptr || QCoreApplication::instance() != nullptr) {
        return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Starting the platform may warn about the session (no runtime folder):
    // nothing this program's user needs to hear.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    g_app = std::make_unique<QGuiApplication>(g_argc, g_argv);
    qInstallMessageHandler(previous);
}

std::string WritePlot(const PlotRequest& request) {
    StartGui();
    std::vector<PlotSeries> plot;
    std::vector<SpectrumSeries> spectra;
    for (const PlotLine& line : request.lines) {
        plot.push_back({QString::fromStdString(line.label), line.points, line.fit, QColor()});
        // Each picture keeps its colour in the panels, an empty curve where
        // it has no spectrum.
        spectra.push_back({plot.back().label, line.spectrum, QColor()});
    }
    PlotOptions options;
    options.countName = QString::fromStdString(request.countName);
    options.madeBy = QString::fromStdString(request.madeBy);
    return request.spectrum ? WritePlotWithSpectrum(request.file, plot, options, spectra)
                            : WriteLogLogPlot(request.file, plot, options);
}

void WriteMapPng(const std::string& name, const LocalMap& map) {
    StartGui();
    DrawLocalMapPng(name, map);
}

void Finish() {
    g_app.reset();
}

ReadReport ReadOther(const file::Fd& fd, uint64_t size, const std::string& name, IRowSink& sink,
                     const ReadLimits& limits, MemoryBudget& budget) {
    return ReadQtPicture(fd, size, name, sink, limits, budget);
}

const QtPartsApi kParts{&WritePlot, &WriteMapPng, &Finish};
const OtherFormatReader kReader{&QtCanRead, &ReadOther};

} // namespace

extern "C" __attribute__((visibility("default"))) const QtPartsApi* quimbrel_qt_parts() {
    return &kParts;
}

extern "C" __attribute__((visibility("default"))) const OtherFormatReader* quimbrel_qt_reader() {
    return &kReader;
}
