// quimbrel-count: box-count series, dimension fit and log-log plot of pictures,
// counted with the desktop program's rule.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CountOptions.h"
#include "CountOutput.h"
#include "picture/PictureFile.h"
#include "analysis/BitPlaneCount.h"
#include "analysis/FitSelection.h"
#include "analysis/PlaneAnalysis.h"
#include "analysis/SizeSeries.h"
#include "analysis/Threshold.h"
#include "paint/BoxCount.h"
#include "paint/Mesh.h"
#include "platform/ThreadPool.h"
#include "bitmap/UprightSave.h"
#include "bitmap/BitPlane.h"
#include "platform/Error.h"
#include "platform/File.h"
#include "platform/WholeFile.h"
#include "plot/LogLogPlot.h"

namespace {

void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// The file name as the byte string the file calls take.
std::string LocalFileName(const QString& fileName) {
    return QFile::encodeName(fileName).toStdString();
}

void Fail(const std::string& message) {
    Print(stderr, QStringLiteral("quimbrel-count: %1\n").arg(QString::fromStdString(message)));
}

// The painted copy for size n, made and written exactly as the desktop
// program's refresh and Save make it.
void Paint(const TFastBMP& picture, const CountOptions& o, int32_t n) {
    TFastBMP work;
    work.CopyFrom(picture);
    CountBoxes(n, picture, work, o.paint);
    if (o.mesh) {
        DrawMesh(work, n, o.meshColor);
    }
    SaveUpright(work, LocalFileName(o.paintFile));
}

// What counting one file gave, printed once every file before it is printed.
struct FileResult {
    FileCounts counts;                 // sums empty when nothing was counted
    std::vector<std::string> messages; // for stderr, in order
    bool counted = false;              // the counts can be printed
    // 0, 1 (read or write failure) or 3 (no fit).
    int status = 0;
    std::vector<FitPoint> points; // for the plot
};

std::string TooLarge(const QString& file) {
    return Quoted(file.toStdString()) + " is too large: no memory for its series";
}

// Reads the file into `plane` by the threshold the options ask for, filling
// in the counts' threshold, and warns (into `messages`) about a picture that
// the window's rule does not make black and white as it stands. Every pass
// reads the one open file.
ReadReport ReadPlaneBy(PictureFile& picture, const CountOptions& o, BitPlane& plane,
                       FileCounts& counts, std::vector<std::string>& messages, ThreadPool& pool) {
    const JobRunner jobs{pool.Size(), [&pool](size_t count, const std::function<void(size_t)>& job) {
                             pool.ParallelFor(count, job);
                         }};
    ReadLimits limits;
    limits.maxPixels = o.maxPixels;
    limits.jobs = &jobs;
    switch (o.threshold) {
    case ThresholdMode::Window: {
        BitPlaneSink planeSink(plane, WhiteRule{});
        ColourCountSink colours;
        TeeSink both(planeSink, colours);
        ReadReport report = picture.Read(both, limits);
        const std::string warning = WindowRuleWarning(Quoted(picture.Name()), colours);
        if (!warning.empty()) {
            messages.push_back("warning: " + warning);
        }
        return report;
    }
    case ThresholdMode::Level: {
        LevelPlaneSink planeSink(plane, ThresholdLevel::Given(o.thresholdLevel));
        ReadReport report = picture.Read(planeSink, limits);
        counts.threshold = o.thresholdLevel;
        return report;
    }
    case ThresholdMode::Auto:
        break;
    }
    // Two reads, the histogram first, so that no more than the plane is kept.
    HistogramSink histogram;
    ReadReport report = picture.Read(histogram, limits);
    const ThresholdLevel level = ThresholdLevel::Auto(histogram);
    LevelPlaneSink planeSink(plane, level);
    report.Merge(picture.Read(planeSink, limits));
    // Level::Reported() is the level to print (fractional for a deep picture).
    counts.threshold = level.level8;
    return report;
}

// ReadPlaneBy, with what the picture's reader said about a damaged picture it
// read all the same ("Corrupt JPEG data: …") among the file's warnings.
void ReadPlane(PictureFile& picture, const CountOptions& o, BitPlane& plane, FileCounts& counts,
               std::vector<std::string>& messages, ThreadPool& pool) {
    std::vector<std::string> own;
    const ReadReport report = ReadPlaneBy(picture, o, plane, counts, own, pool);
    for (const std::string& warning : report.warnings) {
        messages.push_back("warning: " + warning);
    }
    for (const std::string& note : report.notes) {
        messages.push_back("note: " + note);
    }
    messages.insert(messages.end(), own.begin(), own.end());
}

AnalysisSettings Settings(const CountOptions& o) {
    AnalysisSettings settings;
    settings.origins = o.origins;
    settings.cover = o.cover;
    settings.figureWhite = o.set == FitSet::White;
    settings.lacunarity = o.lacunarity;
    settings.fitSizes = o.fitSizes;
    return settings;
}

// Reads, counts (and paints, and fits) one file. Never throws: every failure
// ends up in the result's messages and status.
FileResult CountFile(const QString& file, const CountOptions& o, ThreadPool& pool) {
    FileResult result;
    FileCounts& counts = result.counts;
    counts.file = file;
    counts.set = o.set;
    counts.origins = OriginsName(o.origins);
    const AnalysisSettings settings = Settings(o);
    counts.cover = EffectiveCover(settings);
    counts.showPlacements = SummarisesPlacements(o.origins);
    counts.showLacunarity = o.lacunarity;
    counts.thresholdAuto = o.threshold == ThresholdMode::Auto;
    const auto fail = [&result](const std::string& message, int status) {
        result.messages.push_back(message);
        result.counts.error = QString::fromStdString(message);
        result.status = std::max(result.status, status);
        return result;
    };
    BitPlane plane;
    std::unique_ptr<PictureFile> picture;
    try {
        picture = std::make_unique<PictureFile>(LocalFileName(file));
        ReadPlane(*picture, o, plane, counts, result.messages, pool);
    } catch (const std::bad_alloc&) {
        return fail(TooLarge(file), 1);
    } catch (const QuimbrelError& e) {
        // Only the pixel limit refuses a picture as a value.
        return fail(e.what() + std::string(e.Kind() == ErrorKind::Value
                                               ? " (raise it with --max-pixels N)"
                                               : ""),
                    1);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
    counts.width = plane.Width;
    counts.height = plane.Height;
    counts.sizes = o.sizesGiven || !o.dimension ? o.sizes
                                                : DefaultSizeSeries(plane.Width, plane.Height);
    // The painted copy needs the 24-bit picture: read only when asked for.
    if (!o.paintFile.isEmpty()) {
        try {
            if (counts.sizes.empty()) {
                throw FileError(ErrorKind::Value, file.toStdString(),
                                "no size to paint: the picture is too small for the default "
                                "series (give --sizes)");
            }
            TFastBMP buffer;
            ReadLimits limits;
            limits.maxPixels = o.maxPixels;
            picture->LoadPicture(buffer, limits);
            Paint(buffer, o, counts.sizes.back());
        } catch (const std::exception& e) {
            return fail(e.what(), 1);
        }
    }
    PlaneAnalysis analysis;
    try {
        counts.sums = CountSeries(plane, counts.sizes, &pool);
        analysis = AnalysePlane(plane, counts.sizes, counts.sums, settings, &pool);
    } catch (const std::bad_alloc&) {
        counts.sums.clear();
        return fail(TooLarge(file), 1);
    } catch (const std::exception& e) {
        counts.sums.clear();
        return fail(e.what(), 1);
    }
    result.counted = true;
    for (const SizeAnalysis& s : analysis.sizes) {
        if (counts.showPlacements) {
            counts.placements.push_back(s.placements.value_or(PlacementSummary{}));
        }
        counts.lacunarity.push_back(s.lacunarity);
    }
    counts.lacunarityMean = analysis.lacunarityMean;
    result.points = analysis.points;
    if (!o.dimension) {
        // Without a fit the plot shows every counted size, as it always has.
        std::vector<double> fitCounts;
        for (const SizeAnalysis& s : analysis.sizes) {
            fitCounts.push_back(CoverCount(s, counts.cover, o.set == FitSet::White));
        }
        result.points = UsablePoints(counts.sizes, fitCounts);
        return result;
    }
    const std::string name = Quoted(file.toStdString());
    for (const std::string& note : FitSelectionNotes(analysis.selection, name, "--fit-sizes")) {
        result.messages.push_back("note: " + note);
    }
    counts.fit = analysis.fit;
    if (!counts.fit) {
        const size_t n = analysis.points.size();
        return fail(name + ": " + NoFitReason(n), 3);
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

// Writes the --summary file whole, or not at all. Returns false after saying why.
bool WriteSummary(const QString& fileName, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const file::Chunk chunk{bytes.constData(), static_cast<size_t>(bytes.size())};
    const file::WriteResult written = file::WriteFileSafely(LocalFileName(fileName), &chunk, 1);
    if (written.ok()) {
        if (const std::string warning = OtherNamesWarning(LocalFileName(fileName), written);
            !warning.empty()) {
            Fail("warning: " + warning);
        }
        return true;
    }
    Fail(FileError(ErrorKind::File, fileName.toStdString(),
                   std::string("cannot write: ") + std::strerror(written.error))
             .what());
    return false;
}

int Run(const CountOptions& o) {
    ThreadPool pool(o.jobs);
    const std::vector<FileResult> results = CountFiles(o, pool);

    bool failed = false;   // a file could not be read or written
    bool unfitted = false; // a fit was impossible
    const bool named = o.files.size() > 1;
    bool csvHeader = false;
    QJsonArray json;
    std::vector<PlotSeries> plot;
    QString summary = SummaryHeader();
    bool firstBlock = true;
    for (const FileResult& result : results) {
        for (const std::string& message : result.messages) {
            Fail(message);
        }
        const FileCounts& counts = result.counts;
        failed = failed || result.status == 1;
        unfitted = unfitted || result.status == 3;
        summary += SummaryRow(counts);
        if (!result.counted) {
            // A single file that fails prints nothing, as it always has.
            if (o.format == OutputFormat::Json && named) {
                json.append(ErrorJson(counts.file, counts.error));
            }
            continue; // nothing was counted
        }
        switch (o.format) {
        case OutputFormat::Table:
            Print(stdout,
                  (firstBlock ? QString() : QStringLiteral("\n")) + FormatTable(counts, named));
            firstBlock = false;
            break;
        case OutputFormat::Csv:
            Print(stdout, (csvHeader ? QString()
                                     : CsvHeader(named, counts.showPlacements,
                                                 counts.showLacunarity)) +
                              FormatCsvRows(counts, named));
            csvHeader = true;
            break;
        case OutputFormat::Json: {
            QJsonObject object = ToJson(counts);
            if (!counts.error.isEmpty()) {
                object.insert("error", counts.error);
            }
            json.append(object);
            break;
        }
        }
        if (!o.plotFile.isEmpty()) {
            plot.push_back(
                {QFileInfo(counts.file).fileName(), result.points, counts.fit, QColor()});
        }
    }
    // The fit of every file after the per-size rows.
    if (o.format == OutputFormat::Csv && o.dimension) {
        Print(stdout, QStringLiteral("\n") + summary);
    }
    // Several files make an array of every one of them, failed ones included.
    if (o.format == OutputFormat::Json && !json.isEmpty()) {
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
            failed = true;
        }
    }
    if (!o.summaryFile.isEmpty() && !WriteSummary(o.summaryFile, summary)) {
        failed = true;
    }
    return failed ? 1 : (unfitted ? 3 : 0);
}

// Whether the command line asks for a plot, which needs fonts and so a GUI
// application (on the offscreen platform: nothing is shown).
bool WantsPlot(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            return false;
        }
        if (std::strncmp(argv[i], "--plot", 6) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    std::unique_ptr<QCoreApplication> app;
    if (WantsPlot(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Starting the platform may warn about the session (no runtime folder):
        // nothing this program's user needs to hear.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        app = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(previous);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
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
