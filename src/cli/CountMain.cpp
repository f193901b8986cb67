// quimbrel-count: box-count series, dimension fit and log-log plot of pictures,
// counted with the desktop program's rule.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "CountOptions.h"
#include "CountOutput.h"
#include "LogLogPlot.h"
#include "PictureFile.h"
#include "analysis/BitPlaneCount.h"
#include "analysis/BoxCount.h"
#include "analysis/Mesh.h"
#include "analysis/ThreadPool.h"
#include "analysis/UprightSave.h"
#include "bitmap/BitPlane.h"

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

// What counting one file gave, printed once every file before it is printed.
struct FileResult {
    FileCounts counts;               // sums empty when nothing was counted
    std::vector<std::string> errors; // for stderr, in order
    bool ok = true;
};

std::string TooLarge(const QString& file) {
    return "'" + file.toStdString() + "' is too large: no memory for its series";
}

// Reads, counts (and paints, and fits) one file. Never throws: every failure
// ends up in the result's errors.
FileResult CountFile(const QString& file, const CountOptions& o, ThreadPool& pool) {
    FileResult result;
    FileCounts& counts = result.counts;
    counts.file = file;
    counts.sizes = o.sizes;
    counts.set = o.set;
    const auto fail = [&result](const std::string& message) {
        result.errors.push_back(message);
        result.ok = false;
        return result;
    };
    BitPlane plane;
    try {
        LoadBitPlane(file, plane);
    } catch (const std::bad_alloc&) {
        return fail(TooLarge(file));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    counts.width = plane.Width;
    counts.height = plane.Height;
    // The painted copy needs the 24-bit picture: read only when asked for.
    if (!o.paintFile.isEmpty()) {
        try {
            TFastBMP picture;
            LoadPicture(file, picture);
            Paint(picture, o);
        } catch (const std::exception& e) {
            return fail(e.what());
        }
    }
    try {
        counts.sums = CountSeries(plane, o.sizes, &pool);
    } catch (const std::bad_alloc&) {
        counts.sums.clear();
        return fail(TooLarge(file));
    } catch (const std::exception& e) {
        counts.sums.clear();
        return fail(e.what());
    }
    if (!o.dimension) {
        return result;
    }
    std::vector<double> fitCounts;
    for (const BoxSums& s : counts.sums) {
        fitCounts.push_back(FitCount(s, o.set));
    }
    const std::vector<FitPoint> points = UsablePoints(o.sizes, fitCounts);
    counts.fit = FitDimension(points);
    if (!counts.fit) {
        return fail("'" + file.toStdString() + "': no dimension: " + std::to_string(points.size()) +
                    " size" + (points.size() == 1 ? "" : "s") +
                    " with a non-zero count, a fit needs at least two");
    }
    return result;
}

// Counts every file, several at a time on the pool; the results come back in
// the order of the files.
std::vector<FileResult> CountFiles(const CountOptions& o, ThreadPool& pool) {
    std::vector<FileResult> results(static_cast<size_t>(o.files.size()));
    pool.ParallelFor(results.size(), [&](size_t i) {
        results[i] = CountFile(o.files[static_cast<qsizetype>(i)], o, pool);
    });
    return results;
}

int Run(const CountOptions& o) {
    ThreadPool pool(o.jobs);
    const std::vector<FileResult> results = CountFiles(o, pool);

    int status = 0;
    const bool named = o.files.size() > 1;
    bool csvHeader = false;
    QJsonArray json;
    std::vector<PlotSeries> plot;
    bool firstBlock = true;
    for (const FileResult& result : results) {
        for (const std::string& message : result.errors) {
            Fail(message);
        }
        const FileCounts& counts = result.counts;
        if (!result.ok) {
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
            plot.push_back({counts.file, UsablePoints(o.sizes, fitCounts), counts.fit});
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
