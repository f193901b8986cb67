// quimbrel-count: box-count series, dimension fit and log-log plot of pictures,
// counted with the desktop program's rule.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>
#include <exception>
#include <new>

#include "CountOptions.h"
#include "CountOutput.h"
#include "LogLogPlot.h"
#include "PictureFile.h"
#include "analysis/Series.h"

namespace {

void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void Fail(const std::string& message) {
    Print(stderr, QStringLiteral("quimbrel-count: %1\n").arg(QString::fromStdString(message)));
}

// The painted copy for the last size, made and written exactly as the desktop
// program's refresh and Save make it.
void Paint(const TFastBMP& picture, const CountOptions& o) {
    TFastBMP work;
    work.CopyFrom(picture);
    const int32_t n = o.sizes.back();
    CountBoxes(n, picture, work, o.paint);
    if (o.mesh) {
        DrawMesh(work, n, o.meshColor);
    }
    SaveUpright(work, LocalFileName(o.paintFile));
}

// Counts one file. Returns false (after saying why on stderr) when the file could
// not be read, the painted copy not written, or the dimension not fitted.
bool CountFile(const QString& file, const CountOptions& o, FileCounts& counts) {
    counts.file = file;
    counts.sizes = o.sizes;
    counts.set = o.set;
    std::optional<TBoxSeries> series;
    {
        TFastBMP picture;
        try {
            LoadPicture(file, picture, o.maxPixels);
        } catch (const QuimbrelError& e) {
            // Only the pixel limit refuses a picture as a value.
            Fail(e.what() + std::string(e.Kind() == ErrorKind::Value
                                            ? " (raise it with --max-pixels N)"
                                            : ""));
            return false;
        } catch (const std::exception& e) {
            Fail(e.what());
            return false;
        }
        counts.width = picture.Width;
        counts.height = picture.Height;
        try {
            series.emplace(picture);
        } catch (const std::bad_alloc&) {
            Fail("'" + file.toStdString() + "' is too large: no memory for its series");
            return false;
        }
        if (!o.paintFile.isEmpty()) {
            try {
                Paint(picture, o);
            } catch (const std::exception& e) {
                Fail(e.what());
                return false;
            }
        }
    } // the picture is released here: the series works on its packed copy
    try {
        counts.sums.reserve(o.sizes.size());
        for (const int32_t n : o.sizes) {
            counts.sums.push_back(series->Count(n));
        }
    } catch (const std::bad_alloc&) {
        counts.sums.clear();
        Fail("'" + file.toStdString() + "' is too large: no memory for its series");
        return false;
    }
    if (!o.dimension) {
        return true;
    }
    std::vector<double> fitCounts;
    for (const BoxSums& s : counts.sums) {
        fitCounts.push_back(FitCount(s, o.set));
    }
    const std::vector<FitPoint> points = UsablePoints(o.sizes, fitCounts);
    counts.fit = FitDimension(points);
    if (!counts.fit) {
        Fail("'" + file.toStdString() + "': no dimension: " + std::to_string(points.size()) +
             " size" + (points.size() == 1 ? "" : "s") +
             " with a non-zero count, a fit needs at least two");
        return false;
    }
    return true;
}

int Run(const CountOptions& o) {
    int status = 0;
    const bool named = o.files.size() > 1;
    bool csvHeader = false;
    QJsonArray json;
    std::vector<PlotSeries> plot;
    bool firstBlock = true;
    for (const QString& file : o.files) {
        FileCounts counts;
        const bool ok = CountFile(file, o, counts);
        if (!ok) {
            status = 1;
            if (counts.sums.empty()) {
                continue; // nothing was counted
            }
        }
        switch (o.format) {
        case OutputFormat::Table:
            Print(stdout,
                  (firstBlock ? QString() : QStringLiteral("\n")) + FormatTable(counts, named));
            firstBlock = false;
            break;
        case OutputFormat::Csv:
            Print(stdout,
                  (csvHeader ? QString() : CsvHeader(named)) + FormatCsvRows(counts, named));
            csvHeader = true;
            break;
        case OutputFormat::Json:
            json.append(ToJson(counts));
            break;
        }
        if (!o.plotFile.isEmpty()) {
            std::vector<double> fitCounts;
            for (const BoxSums& s : counts.sums) {
                fitCounts.push_back(FitCount(s, o.set));
            }
            plot.push_back({file, UsablePoints(o.sizes, fitCounts), counts.fit});
        }
    }
    // Several files make an array, even when some (or all) of them failed.
    if (o.format == OutputFormat::Json && (named || !json.isEmpty())) {
        const QJsonDocument doc =
            named ? QJsonDocument(json) : QJsonDocument(json.first().toObject());
        Print(stdout, QString::fromUtf8(doc.toJson(QJsonDocument::Indented)));
    }
    if (!o.plotFile.isEmpty()) {
        try {
            WriteLogLogPlot(o.plotFile, plot,
                            o.set == FitSet::Black ? QStringLiteral("B + BW")
                                                   : QStringLiteral("White + BW"));
        } catch (const std::exception& e) {
            Fail(e.what());
            status = 1;
        }
    }
    return status;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    ParsedCommand command;
    try {
        command = ParseCommandLine(QCoreApplication::arguments(), QStringLiteral(QUIMBREL_VERSION));
    } catch (const QuimbrelError& e) {
        Fail(e.what());
        if (e.Kind() != ErrorKind::Usage) {
            return 1;
        }
        Print(stderr, QStringLiteral("Try 'quimbrel-count --help' for more information.\n"));
        return 2;
    }
    if (command.action != CommandAction::Run) {
        Print(stdout, command.text);
        return 0;
    }
    try {
        return Run(command.options);
    } catch (const std::exception& e) {
        Fail(e.what());
        return 1;
    }
}
