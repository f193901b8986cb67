#include "count/CountRun.h"

#include <algorithm>
#include <new>

#include "analysis/BitPlaneCount.h"
#include "analysis/FitSelection.h"
#include "analysis/PlaneAnalysis.h"
#include "analysis/SizeSeries.h"
#include "analysis/Threshold.h"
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

std::vector<int32_t> SizesFor(const CountRequest& request, int32_t width, int32_t height) {
    if (request.sizesGiven || !request.defaultSeries) {
        return request.sizes;
    }
    return DefaultSizeSeries(width, height);
}

namespace {

void Warn(CountResult& result, const std::string& text) {
    result.notes.push_back({CountNote::Kind::Warning, text});
}

void ReadBy(const std::string& file, const CountRequest& r, BitPlane& plane,
            CountResult& result, const JobRunner* jobs) {
    switch (r.threshold) {
    case ThresholdMode::Window: {
        BitPlaneSink planeSink(plane, WhiteRule{});
        ColourCountSink colours;
        TeeSink both(planeSink, colours);
        ReadPictureFile(file, both, r.maxPixels, jobs);
        if (colours.Colours() > 2) {
            Warn(result, ManyColoursWarning(Quoted(file), colours.Colours(), r.words));
        }
        return;
    }
    case ThresholdMode::Level: {
        BitPlaneSink planeSink(plane, WhiteRule{WhiteRule::Kind::Luminance, r.thresholdLevel});
        ReadPictureFile(file, planeSink, r.maxPixels, jobs);
        result.threshold = r.thresholdLevel;
        return;
    }
    case ThresholdMode::Auto:
        break;
    }
    // Two reads, the histogram first, so that no more than the plane is kept.
    HistogramSink histogram;
    ReadPictureFile(file, histogram, r.maxPixels, jobs);
    const int level = OtsuLevel(histogram.Histogram());
    BitPlaneSink planeSink(plane, WhiteRule{WhiteRule::Kind::Luminance, level});
    ReadPictureFile(file, planeSink, r.maxPixels, jobs);
    result.threshold = level;
}

// What the request says of every result, before any picture is read.
void Describe(const CountRequest& r, CountResult& result) {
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
    result.status = std::max(result.status, status);
    return result;
}

// The fit's notes and, without a fit, its error.
void NoteFit(CountResult& result, const FrontEndWords& words) {
    const std::string subject = PictureSubject(result.file);
    for (std::string& note : FitSelectionNotes(result.selection, subject, words.fitSizes)) {
        result.notes.push_back({CountNote::Kind::Note, std::move(note)});
    }
    if (!result.fit) {
        const std::string reason = NoFitReason(result.points.size());
        Fail(result, result.file.empty() ? reason : subject + ": " + reason, kStatusNoFit);
    }
}

} // namespace

void ReadCountPlane(const std::string& file, const CountRequest& r, BitPlane& plane,
                    CountResult& result, ThreadPool* pool) {
    std::optional<JobRunner> jobs;
    if (pool != nullptr) {
        jobs = JobRunner{pool->Size(),
                         [pool](size_t count, const std::function<void(size_t)>& job) {
                             pool->ParallelFor(count, job);
                         }};
    }
    // What the reader says of a damaged picture it reads all the same comes
    // first, then the program's own warnings.
    const PluginNotes reader;
    CountResult own;
    ReadBy(file, r, plane, own, jobs ? &*jobs : nullptr);
    result.threshold = own.threshold;
    for (const std::string& note : reader.Notes()) {
        Warn(result, note);
    }
    result.notes.insert(result.notes.end(), own.notes.begin(), own.notes.end());
}

void CountPlane(const BitPlane& plane, const CountRequest& r, CountResult& result,
                ThreadPool* pool) {
    const bool autoThreshold = result.thresholdAuto;
    Describe(r, result);
    result.thresholdAuto = result.thresholdAuto || autoThreshold;
    result.width = plane.Width;
    result.height = plane.Height;
    if (result.sizes.empty()) {
        result.sizes = SizesFor(r, plane.Width, plane.Height);
    }
    const AnalysisSettings settings = AnalysisSettingsOf(r);
    result.sums = CountOriginSeries(plane, result.sizes, r.edge, r.exact, pool);
    const PlaneAnalysis analysis = AnalysePlane(plane, result.sizes, result.sums, settings, pool);
    result.placements.clear();
    result.lacunarity.clear();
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
        result.points = UsablePoints(result.sizes, counts);
        return;
    }
    result.selection = analysis.selection;
    result.points = analysis.points;
    result.fit = analysis.fit;
    NoteFit(result, r.words);
}

namespace {

CountResult Analyse(const BitPlane& plane, const CountRequest& r, CountResult result,
                    ThreadPool* pool) {
    try {
        CountPlane(plane, r, result, pool);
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

} // namespace

CountResult CountPictureFile(const std::string& file, const CountRequest& r, ThreadPool* pool,
                             const std::function<void(const CountResult&)>& beforeCount) {
    CountResult result = Begin(file, r);
    BitPlane plane;
    try {
        ReadCountPlane(file, r, plane, result, pool);
    } catch (const std::bad_alloc&) {
        return Fail(result, TooLargeForMemory(Quoted(file)), kStatusFailed);
    } catch (const std::exception& e) {
        return Fail(result, ReadFailure(e, r.words), kStatusFailed);
    }
    result.width = plane.Width;
    result.height = plane.Height;
    result.sizes = SizesFor(r, plane.Width, plane.Height);
    if (beforeCount) {
        try {
            beforeCount(result);
        } catch (const std::exception& e) {
            return Fail(result, e.what(), kStatusFailed);
        }
    }
    return Analyse(plane, r, std::move(result), pool);
}

CountResult CountPictureAnalysis(const BitPlane& plane, const CountRequest& r,
                                 CountResult known, ThreadPool* pool) {
    CountResult result = Begin(known.file, r);
    result.threshold = known.threshold;
    result.notes = std::move(known.notes);
    return Analyse(plane, r, std::move(result), pool);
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
    if (result.status == kStatusNoFit) {
        result.status = kStatusCounted;
        result.error.clear();
    }
    result.selection = SelectFitSizes(result.sizes, result.width, result.height, fitSizes);
    std::vector<double> every;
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
        ApplyAutoFitRange(result.selection, result.sizes, every);
    }
    std::vector<int32_t> sizes;
    std::vector<double> counts;
    for (size_t i = 0; i < result.sizes.size(); ++i) {
        if (result.selection.inFit[i]) {
            sizes.push_back(result.sizes[i]);
            counts.push_back(every[i]);
        }
    }
    result.points = UsablePoints(sizes, counts);
    result.fit = FitDimension(result.points);
    NoteFit(result, words);
}
