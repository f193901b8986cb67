// quimbrel-count: box-count series, dimension fit and log-log plot of pictures,
// counted with the desktop program's rule. The command line becomes the
// count's request; the core counts and formats, this program prints.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bitmap/UprightSave.h"
#include "cli/CountOptions.h"
#include "cli/LocalMapFile.h"
#include "cli/QtParts.h"
#include "count/LocalMapRun.h"
#include "count/CountFormat.h"
#include "count/CountRun.h"
#include "count/ShowText.h"
#include "count/MultifractalFormat.h"
#include "paint/BoxCount.h"
#include "paint/Mesh.h"
#include "picture/PictureFile.h"
#include "platform/Error.h"
#include "platform/File.h"
#include "platform/Memory.h"
#include "platform/ThreadPool.h"
#include "platform/WholeFile.h"

namespace {

// A write to standard output that failed: the first failure ends the output.
struct OutputFailed {
    int error = 0;
};

// Writes all of `text` to standard output, and flushes it; a failure throws
// OutputFailed with the system's reason.
void PrintOut(const std::string& text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        throw OutputFailed{errno};
    }
    if (std::fflush(stdout) != 0) {
        throw OutputFailed{errno};
    }
}

// Closes standard output, so that what the system keeps back until then
// (a file on a full disk, a pipe's reader gone) is known before the status.
void CloseOut() {
    if (std::fclose(stdout) != 0) {
        throw OutputFailed{errno};
    }
}

void PrintErr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void Fail(const std::string& message) {
    PrintErr("quimbrel-count: " + ShowText(message) + "\n");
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
    // --paint takes one file: nothing else is printed meanwhile.
    if (const std::string warning = SaveUpright(work, o.paintFile); !warning.empty()) {
        Fail("warning: " + warning);
    }
}

// Reads the 24-bit picture and paints it, once the core knows the sizes.
void PaintFile(PictureFile& file, const CountOptions& o, const CountResult& result) {
    if (result.sizes.empty()) {
        throw FileError(ErrorKind::Value, file.Name(),
                        "no size to paint: the picture is too small for the default "
                        "series (give --sizes)");
    }
    TFastBMP picture;
    ReadLimits limits;
    limits.maxPixels = o.request.maxPixels;
    file.LoadPicture(picture, limits);
    Paint(picture, o, result.sizes.back());
}

// Counts every file, several at a time on the pool; the results come back in
// the order of the files.
std::vector<CountResult> CountFiles(const CountOptions& o, ThreadPool& pool) {
    std::vector<CountResult> results(o.files.size());
    pool.ParallelFor(results.size(), [&](size_t i) {
        const std::string& file = o.files[i];
        CountHook paint;
        if (!o.paintFile.empty()) {
            paint = [&](const CountResult& r, PictureFile& picture) { PaintFile(picture, o, r); };
        }
        results[i] = CountPictureFile(file, o.request, &pool, paint);
    });
    return results;
}

// Writes the --summary file whole, or not at all. Returns false after saying why.
bool WriteSummary(const std::string& fileName, const std::string& text) {
    const file::Chunk chunk{text.data(), text.size()};
    const file::WriteResult written = file::WriteFileSafely(fileName, &chunk, 1);
    if (written.ok()) {
        if (const std::string warning = OtherNamesWarning(fileName, written); !warning.empty()) {
            Fail("warning: " + warning);
        }
        return true;
    }
    Fail(FileError(ErrorKind::File, fileName,
                   std::string("cannot write: ") + std::strerror(written.error))
             .what());
    return false;
}

// What made an output, for the plot's description.
std::string MadeBy(const std::vector<std::string>& raw) {
    std::string text = std::string("quimbrel-count ") + CountVersion();
    for (size_t i = 1; i < raw.size(); ++i) {
        text += ' ' + raw[i];
    }
    return ShowText(text);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUIMBREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUIMBREL_SANITIZED 1
#endif
#endif

// The threads of the count, made once and kept to the end of the process (a
// pointer that is never deleted): then the system ends the idle workers
// together with the process, where waking and joining them one by one would
// take a good part of a short run. A build with a sanitizer joins them before
// main returns instead (JoinWorkers): before the leak checker stops the world
// to look, which can fail with dozens of threads still waiting, and before the
// libraries loaded later than the pool (Qt, for a PNG read on a worker) are
// finalised, so that what they keep for each thread is freed as the thread
// ends.
#ifdef QUIMBREL_SANITIZED
std::unique_ptr<ThreadPool>& WorkerPool() {
    static std::unique_ptr<ThreadPool> pool;
    return pool;
}
#endif

ThreadPool& Workers(unsigned jobs) {
#ifdef QUIMBREL_SANITIZED
    std::unique_ptr<ThreadPool>& pool = WorkerPool();
    if (!pool) {
        pool = std::make_unique<ThreadPool>(jobs);
    }
    return *pool;
#else
    static ThreadPool* const pool = new ThreadPool(jobs);
    return *pool;
#endif
}

void JoinWorkers() {
#ifdef QUIMBREL_SANITIZED
    WorkerPool().reset();
#endif
}

int Run(const CountOptions& o, const std::vector<std::string>& raw) {
    ThreadPool& pool = Workers(o.request.jobs);
    const std::vector<CountResult> results = CountFiles(o, pool);

    bool failed = false;   // a file could not be read or written
    bool unfitted = false; // a fit was impossible
    const bool named = o.files.size() > 1;
    bool csvHeader = false;
    JsonValue json = JsonValue::Array();
    PlotRequest plot;
    std::string spectrumRows;
    std::string summary = SummaryHeader();
    bool firstBlock = true;
    for (const CountResult& result : results) {
        for (const CountNote& note : result.notes) {
            Fail((note.kind == CountNote::Kind::Warning ? "warning: " : "note: ") + note.text);
        }
        if (!result.error.empty()) {
            Fail(result.error);
        }
        failed = failed || result.status == kStatusFailed;
        unfitted = unfitted || result.status == kStatusNoFit;
        summary += SummaryRow(result);
        if (!result.counted) {
            // A single file that fails prints nothing.
            if (o.format == OutputFormat::Json && named) {
                json.Append(ResultJson(result));
            }
            continue;
        }
        switch (o.format) {
        case OutputFormat::Table:
            PrintOut((firstBlock ? "" : "\n") + FormatTable(result, named));
            firstBlock = false;
            break;
        case OutputFormat::Csv:
            PrintOut((csvHeader ? std::string()
                                : CsvHeader(named, result.showPlacements, result.showLacunarity)) +
                     FormatCsvRows(result, named));
            csvHeader = true;
            spectrumRows += SpectrumCsvRows(result, named);
            break;
        case OutputFormat::Json:
            json.Append(ResultJson(result));
            break;
        }
        if (!o.plotFile.empty()) {
            const size_t slash = result.file.rfind('/');
            const std::string base =
                slash == std::string::npos ? result.file : result.file.substr(slash + 1);
            // Each picture keeps its colour in the panels, an empty curve
            // where it has no spectrum.
            plot.lines.push_back({ShowText(base), result.points, result.fit,
                                  result.spectrum.value_or(MultifractalSpectrum{})});
        }
    }
    // The fit of every file after the per-size rows.
    if (o.format == OutputFormat::Csv && (o.request.dimension || o.request.multifractal)) {
        PrintOut("\n" + summary);
    }
    // Then the spectra, one row per q.
    if (o.format == OutputFormat::Csv && o.request.multifractal) {
        PrintOut("\n" + SpectrumCsvHeader(named) + spectrumRows);
    }
    // Several files make an array of every one of them, failed ones included.
    if (o.format == OutputFormat::Json && !json.Empty()) {
        PrintOut(named ? json.Indented() : ResultJson(results.front()).Indented());
    }
    if (!o.plotFile.empty()) {
        try {
            plot.file = o.plotFile;
            plot.countName = o.request.set == FitSet::Black   ? "B + BW"
                             : o.request.set == FitSet::White ? "White + BW"
                                                              : "BlackWhite";
            plot.madeBy = MadeBy(raw);
            plot.spectrum = o.request.multifractal;
            const std::string warning = QtParts().writePlot(plot);
            if (!warning.empty()) {
                Fail("warning: " + warning);
            }
        } catch (const std::exception& e) {
            Fail(e.what());
            failed = true;
        }
    }
    if (!o.summaryFile.empty() && !WriteSummary(o.summaryFile, summary)) {
        failed = true;
    }
    return failed ? 1 : (unfitted ? 3 : 0);
}

// The local map of the one file, written to its file; what the reader says
// of the picture on stderr, one line about the map on stdout.
int RunLocalMap(const CountOptions& o) {
    ThreadPool& pool = Workers(o.request.jobs);
    LocalMapRequest request;
    request.count = o.request;
    request.window = o.mapWindow;
    request.step = o.mapStep;
    LocalMapResult result;
    try {
        result = MapPictureFile(o.files.front(), request, &pool);
    } catch (const std::bad_alloc&) {
        Fail(TooLargeForMemory(Quoted(o.files.front())));
        return 1;
    } catch (const std::exception& e) {
        Fail(e.what());
        return 1;
    }
    for (const CountNote& note : result.notes) {
        Fail("warning: " + note.text);
    }
    try {
        WriteLocalMap(o.localMapFile, result.map);
    } catch (const std::exception& e) {
        Fail(e.what());
        return 1;
    }
    std::string text = LocalMapLine(result);
    if (result.threshold) {
        text += "threshold: " + std::to_string(*result.threshold) +
                (o.request.threshold == ThresholdMode::Auto ? " (auto)" : "") + '\n';
    }
    PrintOut(text);
    return 0;
}

// The status after standard output was found broken.
int OutputError(const OutputFailed& e) {
    Fail(std::string("error: standard output: ") + std::strerror(e.error));
    return 1;
}

int Main(int argc, char* argv[]) {
    const std::vector<std::string> raw(argv, argv + argc);
    ParsedCommand command;
    try {
        command = ParseCommandLine(raw, QUIMBREL_VERSION);
    } catch (const QuimbrelError& e) {
        Fail(e.what());
        if (e.Kind() != ErrorKind::Usage) {
            return 1;
        }
        PrintErr("Try 'quimbrel-count --help' for more information.\n");
        return 2;
    }
    if (command.action != CommandAction::Run) {
        PrintOut(command.text);
        CloseOut();
        return 0;
    }
    int status = 0;
    try {
        status = command.options.localMapFile.empty() ? Run(command.options, raw)
                                                      : RunLocalMap(command.options);
    } catch (const OutputFailed&) {
        throw;
    } catch (const std::exception& e) {
        Fail(e.what());
        status = 1;
    }
    FinishQtParts();
    CloseOut();
    return status;
}

} // namespace

int main(int argc, char* argv[]) {
    KeepFreedMemoryForReuse();
    int status = 0;
    try {
        status = Main(argc, argv);
    } catch (const OutputFailed& e) {
        status = OutputError(e);
    }
    JoinWorkers();
    return status;
}
