/*
 * Turns a picture file or a ready bit plane into a CountResult: box counts over a series of sizes,
 * the figures drawn from them, a fitted dimension, and the warnings, notes or error to show with
 * them. A file is either counted while its rows arrive or read into a plane that is counted
 * afterwards. Both ways end in TakeAnalysis, which needs the sizes and sums first. The reading
 * helpers throw, and the file-level call turns exceptions into an error and a status. A counted
 * result keeps its sums, so it can be fitted again without the picture.
 */
#include "count/CountRun.h"

#include <algorithm>
#include <new>

#include "analysis/BitPlaneCount.h"
#include "analysis/FitSelection.h"
#include "analysis/PlaneAnalysis.h"
#include "analysis/SeriesSink.h"
#include "analysis/SizeSeries.h"
#include "analysis/Threshold.h"
#include "count/VolumeRun.h"
#include "count/MultifractalRun.h"
#include "picture/PictureFile.h"
#include "platform/Error.h"
#include "platform/ThreadPool.h"

double FitCount(const BoxSums& sums, FitSet set) {
    return FittedCount(sums, FigureSetOf(set));
}

std::string PictureSubject(const std::string& file) {
    return file.empty() ? std::string("the picture") : Quoted(file);
}

std::string TooLargeForMemory(const std::string& subject) {
    return subject + " is too large: no memory for its series";
}

// The cast yields null for an exception that is not a QuimbrelError, such as one from the standard
// library, so its message passes through without the hint about the pixel limit.
std::string ReadFailure(const std::exception& error, const FrontEndWords& words) {
    const auto* own = dynamic_cast<const QuimbrelError*>(&error);
    if (own != nullptr && own->Kind() == ErrorKind::Value) {
        return error.what() + std::string(" (raise it with ") + words.maxPixels + ")";
    }
    return error.what();
}

std::string ManyColoursWarning(const std::string& subject, uint64_t colours,
                               const FrontEndWords& words) {
    return subject + " holds " + std::to_string(colours) +
           " colours, not two: counted by the window's rule (white: red 255); " +
           words.thresholds + " makes it black and white by luminance";
}

std::string OneClassWarning(const std::string& subject, bool white, const FrontEndWords& words) {
    const char* cls = white ? "white" : "black";
    return subject + " holds 2 colours, both " + cls +
           " by the window's rule (white: red 255): counted as all " + cls + "; " +
           words.thresholds + " makes it black and white by luminance";
}

std::vector<int32_t> SizesFor(const CountRequest& request, int32_t width, int32_t height) {
    // The request's own list is returned as it stands, even when empty, if sizes were given or the
    // default series is off. The picture's dimensions matter only in the remaining case.
    if (request.sizesGiven || !request.defaultSeries) {
        return request.sizes;
    }
    return DefaultSizeSeries(width, height);
}

namespace {

void Warn(CountResult& result, const std::string& text) {
    result.notes.push_back({CountNote::Kind::Warning, text});
}

// The window's warnings of a picture that is not plainly black and white.
void WarnOfColours(CountResult& result, const std::string& subject, uint64_t colours,
                   bool bothClasses, bool anyWhite, const FrontEndWords& words) {
    // Two colours that fall in different classes, or a single colour, give no warning, since the
    // window's rule then loses no distinction between colours.
    if (colours > 2) {
        Warn(result, ManyColoursWarning(subject, colours, words));
    } else if (colours == 2 && !bothClasses) {
        Warn(result, OneClassWarning(subject, anyWhite, words));
    }
}

std::optional<JobRunner> JobsOf(ThreadPool* pool) {
    if (pool == nullptr) {
        return std::nullopt;
    }
    // The runner keeps the raw pool pointer, so the pool must outlive it.
    return JobRunner{pool->Size(), [pool](size_t count, const std::function<void(size_t)>& job) {
                         pool->ParallelFor(count, job);
                     }};
}

// Reads the one open file into `plane` by the request's threshold (the
// histogram first for Otsu's level, so that no more than the plane is kept).
// The plane is read aside and taken only once the read has succeeded.
ReadReport ReadBy(PictureFile& picture, const CountRequest& r, BitPlane& plane,
                  CountResult& result, const JobRunner* jobs) {
    ReadLimits limits;
    limits.maxPixels = r.maxPixels;
    limits.jobs = jobs;
    const std::string subject = Quoted(picture.Name());
    BitPlane read;
    switch (r.threshold) {
    case ThresholdMode::Window: {
        // The colours are counted in the pass that fills the plane.
        WindowPlaneSink planeSink(read);
        ReadReport report = picture.Read(planeSink, limits);
        WarnOfColours(result, subject, planeSink.Colours(), planeSink.BothClasses(),
                      planeSink.AnyWhite(), r.words);
        std::swap(plane, read);
        return report;
    }
    case ThresholdMode::Level: {
        const ThresholdLevel level = ThresholdLevel::Given(r.thresholdLevel);
        LevelPlaneSink planeSink(read, level);
        ReadReport report = picture.Read(planeSink, limits);
        result.threshold = r.thresholdLevel;
        std::swap(plane, read);
        return report;
    }
    // Leaves the switch for the two passes below, because a pixel cannot be put in a class before
    // the level is known.
    case ThresholdMode::Auto:
        break;
    }
    HistogramSink histogram;
    // The histogram must be complete before the level is taken from it, and the second pass then
    // fills the plane with that level. Both passes use the one open file.
    ReadReport report = picture.Read(histogram, limits);
    const ThresholdLevel level = ThresholdLevel::Auto(histogram);
    LevelPlaneSink planeSink(read, level);
    ReadReport second = picture.Read(planeSink, limits);
    // The same file read twice: what it says is said once.
    for (const std::string& w : second.warnings) {
        // Only warnings are merged from the second pass. The notes returned are those of the
        // first, so a note given by both passes does not appear twice.
        if (std::find(report.warnings.begin(), report.warnings.end(), w) == report.warnings.end()) {
            report.warnings.push_back(w);
        }
    }
    result.threshold = level.level8;
    if (level.deep) {
        result.thresholdReported = level.Reported();
    }
    std::swap(plane, read);
    return report;
}

// What the request says of every result, before any picture is read.
void Describe(const CountRequest& r, CountResult& result) {
    // These fields are overwritten whatever they held, so a caller that wants to keep an earlier
    // value, as CountPlane does with thresholdAuto, has to save it first.
    result.set = r.set;
    result.edge = r.edge;
    result.exact = r.exact;
    result.origins = OriginsName(r.origins);
    result.cover = EffectiveCover(AnalysisSettingsOf(r));
    result.showPlacements = SummarisesPlacements(r.origins);
    result.showLacunarity = r.lacunarity;
    result.thresholdAuto = r.threshold == ThresholdMode::Auto;
    result.dimension = r.dimension;
}

CountResult Begin(const std::string& file, const CountRequest& r) {
    CountResult result;
    result.file = file;
    Describe(r, result);
    return result;
}

CountResult& Fail(CountResult& result, const std::string& message, int status) {
    result.error = message;
    // The higher status wins while the newest message replaces the older one. After a missing fit
    // (3), a later failure (1) changes the text but leaves the status at 3.
    result.status = std::max(result.status, status);
    return result;
}

// The fit's notes and, without a fit, its error.
void NoteFit(CountResult& result, const FrontEndWords& words) {
    // Reads the selection, the points and the fit, so all three must be set before this is called.
    const std::string subject = PictureSubject(result.file);
    for (std::string& note : FitSelectionNotes(result.selection, subject, words.fitSizes)) {
        result.notes.push_back({CountNote::Kind::Note, std::move(note)});
    }
    // A missing fit is an error of the result, but the counts stay: neither the sums nor the
    // counted flag is touched here.
    if (!result.fit) {
        const std::string reason = NoFitReason(result.points.size());
        Fail(result, result.file.empty() ? reason : subject + ": " + reason, kStatusNoFit);
    }
}

// What an analysis gives the result: placements, lacunarity, points and fit.
void TakeAnalysis(const CountRequest& r, const PlaneAnalysis& analysis, CountResult& result) {
    // Emptied first because the loop below appends; filling a result a second time would otherwise
    // leave more entries than sizes.
    result.placements.clear();
    result.lacunarity.clear();
    // Placements are all or nothing. If one size has a summary, each size gets an entry, a default
    // one where its own is missing, so that index i means the same size in placements and in
    // sizes. If none has, the list stays empty, which RefitCountResult tests for.
    const bool placements = std::any_of(analysis.sizes.begin(), analysis.sizes.end(),
                                        [](const SizeAnalysis& s) { return s.placements; });
    for (const SizeAnalysis& s : analysis.sizes) {
        if (placements) {
            result.placements.push_back(s.placements.value_or(PlacementSummary{}));
        }
        result.lacunarity.push_back(s.lacunarity);
    }
    result.lacunarityMean = analysis.lacunarityMean;
    result.counted = true;
    if (!r.dimension) {
        // Without a fit the plot shows every counted size.
        std::vector<double> counts;
        for (const SizeAnalysis& s : analysis.sizes) {
            counts.push_back(CoverCount(s, result.cover, FigureSetOf(r.set)));
        }
        // The selection and the fit are left untouched on this path, and NoteFit is not called, so
        // the lack of a fit is not reported as an error when no dimension was asked for.
        result.points = UsablePoints(result.sizes, counts);
    } else {
        result.selection = analysis.selection;
        result.points = analysis.points;
        result.fit = analysis.fit;
        NoteFit(result, r.words);
    }
}

} // namespace

void ReadCountPlane(const std::string& file, const CountRequest& r, BitPlane& plane,
                    CountResult& result, ThreadPool* pool) {
    PictureFile picture(file);
    ReadCountPlane(picture, r, plane, result, pool);
}

void ReadCountPlane(PictureFile& picture, const CountRequest& r, BitPlane& plane,
                    CountResult& result, ThreadPool* pool) {
    // Held in a local because ReadBy gets a pointer to the runner inside; it has to live until the
    // read returns.
    const std::optional<JobRunner> jobs = JobsOf(pool);
    // What the reader says of a damaged picture it reads all the same comes
    // first, then its notes (a TIFF's pages), then the program's own warnings.
    CountResult own;
    const ReadReport report = ReadBy(picture, r, plane, own, jobs ? &*jobs : nullptr);
    // Copied even when unset: the window's rule puts no threshold in `own`, so a value left in
    // `result` from before is cleared.
    result.threshold = own.threshold;
    result.thresholdReported = own.thresholdReported;
    for (const std::string& warning : report.warnings) {
        Warn(result, warning);
    }
    for (const std::string& note : report.notes) {
        result.notes.push_back({CountNote::Kind::Note, note});
    }
    result.notes.insert(result.notes.end(), own.notes.begin(), own.notes.end());
}

void CountPlane(const BitPlane& plane, const CountRequest& r, CountResult& result,
                ThreadPool* pool) {
    // Describe sets this flag from the request alone. A plane made black and white by an automatic
    // level before it came here keeps its mark, even if the request now says otherwise.
    const bool autoThreshold = result.thresholdAuto;
    Describe(r, result);
    result.thresholdAuto = result.thresholdAuto || autoThreshold;
    result.width = plane.Width;
    result.height = plane.Height;
    // Sizes already in the result are kept. CountPictureFile fills them before its hook runs, so
    // the hook and the count see the same series.
    if (result.sizes.empty()) {
        result.sizes = SizesFor(r, plane.Width, plane.Height);
    }
    const AnalysisSettings settings = AnalysisSettingsOf(r);
    // The sums run parallel to the sizes, one entry per size, and both must be final before the
    // analysis, which takes them together.
    result.sums = CountOriginSeries(plane, result.sizes, r.edge, r.exact, pool);
    TakeAnalysis(r, AnalysePlane(plane, result.sizes, result.sums, settings, pool), result);
    if (r.multifractal) {
        RunSpectrum(plane, r, result, pool);
    }
}

namespace {

// Counting while the file is read (SeriesSink) gives what reading the plane
// and counting it gives, for a bitmap file by the window's rule or a given
// level when nothing but the (0, 0) series is asked for.
bool CountsWhileReading(const PictureFile& picture, const CountRequest& r) {
    return picture.Format() == PictureFormat::Bmp && r.threshold != ThresholdMode::Auto &&
           !r.multifractal && !r.stack && OriginCountsAreSeries(r.edge, r.exact) &&
           AnalysesCountsAlone(AnalysisSettingsOf(r));
}

// Runs `count` (the series and its analysis) into `result`; a failure of its
// own is the result's error, the counts dropped.
template <class Count>
CountResult& Counting(CountResult& result, Count count) {
    // The bad_alloc handler has to come first, since that type derives from std::exception and the
    // general handler would take it and lose the message about size. The flag is reset because
    // TakeAnalysis sets it before later steps, such as the spectrum, that may still throw. Notes
    // and sizes stay in the result.
    try {
        count();
    } catch (const std::bad_alloc&) {
        result.sums.clear();
        result.counted = false;
        return Fail(result, TooLargeForMemory(PictureSubject(result.file)), kStatusFailed);
    } catch (const std::exception& e) {
        result.sums.clear();
        result.counted = false;
        return Fail(result, e.what(), kStatusFailed);
    }
    return result;
}

// Reads and counts the picture as it comes; false, with `result` as it was,
// when the rows could not be counted so (then the plane is to be read).
bool CountWhileReading(PictureFile& picture, const CountRequest& r, CountResult& result,
                       ThreadPool* pool) {
    const std::optional<JobRunner> jobs = JobsOf(pool);
    ReadLimits limits;
    limits.maxPixels = r.maxPixels;
    limits.jobs = jobs ? &*jobs : nullptr;
    std::optional<ThresholdLevel> level;
    if (r.threshold == ThresholdMode::Level) {
        level = ThresholdLevel::Given(r.thresholdLevel);
    }
    // The sizes are passed as a function because the picture's dimensions are not known until it
    // is read. An empty level stands for the window's rule.
    SeriesSink sink([&r](int32_t width, int32_t height) { return SizesFor(r, width, height); },
                    pool != nullptr ? pool->Size() : 1, level);
    const ReadReport report = picture.Read(sink, limits);
    // Nothing has been written to `result` up to this point, which is what lets the caller fall
    // back to reading the plane. Keep new assignments below this check.
    if (!sink.Counted()) {
        return false;
    }
    // As ReadCountPlane orders them: the reader's warnings and notes, then
    // the program's own.
    for (const std::string& warning : report.warnings) {
        Warn(result, warning);
    }
    for (const std::string& note : report.notes) {
        result.notes.push_back({CountNote::Kind::Note, note});
    }
    if (level) {
        result.threshold = r.thresholdLevel;
    } else {
        WarnOfColours(result, Quoted(picture.Name()), sink.Colours(), sink.BothClasses(),
                      sink.AnyWhite(), r.words);
    }
    result.width = sink.Width();
    result.height = sink.Height();
    result.sizes = sink.Sizes();
    // A failure from here on is recorded in the result and the function still returns true, so the
    // picture is not read again. An exception from the read above is not caught here and reaches
    // CountPictureFile.
    Counting(result, [&] {
        result.sums = sink.Sums(pool);
        TakeAnalysis(r,
                     AnalyseCounts(result.width, result.height, result.sizes, result.sums,
                                   AnalysisSettingsOf(r)),
                     result);
    });
    return true;
}

CountResult Analyse(const BitPlane& plane, const CountRequest& r, CountResult result,
                    ThreadPool* pool) {
    return Counting(result, [&] { CountPlane(plane, r, result, pool); });
}

} // namespace

CountResult CountPictureFile(const std::string& file, const CountRequest& r, ThreadPool* pool,
                             const CountHook& beforeCount) {
    if (r.stack) {
        return CountStackFile(file, r, pool);
    }
    CountResult result = Begin(file, r);
    BitPlane plane;
    // Optional so that the file is opened inside the try block, where a failure to open becomes
    // the result's error, yet stays open after it for the hook.
    std::optional<PictureFile> picture;
    try {
        picture.emplace(file);
        // A hook rules out counting while reading, because it has to run after the read and before
        // the count. If the attempt returns false, the same open file is read again into the plane
        // below.
        if (!beforeCount && CountsWhileReading(*picture, r) &&
            CountWhileReading(*picture, r, result, pool)) {
            return result;
        }
        ReadCountPlane(*picture, r, plane, result, pool);
    } catch (const std::bad_alloc&) {
        return Fail(result, TooLargeForMemory(Quoted(file)), kStatusFailed);
    } catch (const std::exception& e) {
        return Fail(result, ReadFailure(e, r.words), kStatusFailed);
    }
    // Set before the hook, which is handed this result and may rely on the dimensions and the
    // sizes.
    result.width = plane.Width;
    result.height = plane.Height;
    result.sizes = SizesFor(r, plane.Width, plane.Height);
    if (beforeCount) {
        try {
            beforeCount(result, *picture);
        } catch (const std::exception& e) {
            return Fail(result, e.what(), kStatusFailed);
        }
    }
    return Analyse(plane, r, std::move(result), pool);
}

CountResult CountPictureAnalysis(const BitPlane& plane, const CountRequest& r,
                                 CountResult known, ThreadPool* pool) {
    // Only the file name, threshold and notes are carried over from `known`. The rest starts
    // afresh from the request, so the sizes are worked out again from the plane.
    CountResult result = Begin(known.file, r);
    result.threshold = known.threshold;
    result.notes = std::move(known.notes);
    return Analyse(plane, r, std::move(result), pool);
}

void DescribeCountResult(const CountRequest& r, CountResult& result) {
    Describe(r, result);
}

void NoteCountFit(CountResult& result, const FrontEndWords& words) {
    NoteFit(result, words);
}

void RefitCountResult(CountResult& result, FitSet set, const std::vector<int32_t>& fitSizes,
                      const FrontEndWords& words, bool autoFitSizes) {
    result.set = set;
    result.dimension = true;
    result.notes.erase(std::remove_if(result.notes.begin(), result.notes.end(),
                                      [](const CountNote& n) {
                                          return n.kind == CountNote::Kind::Note;
                                      }),
                       result.notes.end());
    // Only the error of a missing fit is withdrawn, as the new fit may succeed. Another failure
    // keeps its status and message.
    if (result.status == kStatusNoFit) {
        result.status = kStatusCounted;
        result.error.clear();
    }
    // A volume's sizes are fitted up to its shortest side.
    const int32_t side = result.depth > 0
                             ? std::min({result.width, result.height, result.depth})
                             : 0;
    result.selection = SelectFitSizes(result.sizes, side > 0 ? side : result.width,
                                      side > 0 ? side : result.height, fitSizes);
    std::vector<double> every;
    // Rebuilds the analysis of each size from the stored sums and placements, so the picture is
    // not needed. The sums must still match the sizes one to one; a result whose sums were cleared
    // after a failure cannot be refitted.
    for (size_t i = 0; i < result.sizes.size(); ++i) {
        SizeAnalysis size;
        size.size = result.sizes[i];
        size.origin = result.sums[i];
        if (!result.placements.empty()) {
            size.placements = result.placements[i];
        }
        every.push_back(CoverCount(size, result.cover, FigureSetOf(set)));
    }
    if (autoFitSizes) {
        // Comes after the loop because narrowing the range looks at the counts of all sizes, not
        // just those selected so far.
        ApplyAutoFitRange(result.selection, result.sizes, every);
    }
    std::vector<int32_t> sizes;
    std::vector<double> counts;
    for (size_t i = 0; i < result.sizes.size(); ++i) {
        // The two lists are filled together to stay aligned. With sizes 2, 4, 8 and inFit true,
        // false, true, the fit gets sizes 2 and 8 with the first and third counts.
        if (result.selection.inFit[i]) {
            sizes.push_back(result.sizes[i]);
            counts.push_back(every[i]);
        }
    }
    result.points = UsablePoints(sizes, counts);
    result.fit = FitDimension(result.points);
    NoteFit(result, words);
}
