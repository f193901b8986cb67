/*
 * Counts the boxes of a three-dimensional volume and fits a dimension to the counts. A stack file
 * is read by CountStackFile, a volume in memory comes in through CountVolumeAnalysis, and both
 * then go through PrepareAndCount. There the volume is first reduced to its surface if the request
 * wants that, and then counted size by size and fitted. Both entry points turn exceptions from the
 * reading or counting steps into an error and status on the result, while the functions they call
 * simply throw.
 */
#include "count/VolumeRun.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "analysis/FitSelection.h"
#include "analysis/PlaneAnalysis.h"
#include "analysis/SizeSeries.h"
#include "analysis/Threshold.h"
#include "analysis/VolumeCount.h"
#include "analysis/VolumePlacements.h"
#include "count/CountRun.h"
#include "platform/Error.h"
#include "platform/ThreadPool.h"

namespace {

int32_t ShortestSide(int32_t width, int32_t height, int32_t depth) {
    return std::min({width, height, depth});
}

// The stack into the volume by one rule, its pages spread over `jobs`; with
// `colours`, the number of colours it holds there. `volume` is left as it was
// when the read fails.
TiffStackInfo ReadStackBy(TiffStackFile& stack, BitVolume& volume, WhiteRule rule,
                          const JobRunner* jobs, uint64_t* colours) {
    BitVolume read;
    BitVolumeSink volumeSink(read, stack.Info().pages, rule, colours != nullptr);
    TiffStackInfo info = stack.Read(volumeSink, jobs);
    // Asked for only after Read has passed all pages through the sink, as the number is not
    // complete before.
    if (colours != nullptr) {
        *colours = volumeSink.Colours();
    }
    volume = std::move(read);
    return info;
}

CountResult& Failed(CountResult& result, const std::string& message) {
    // CountVolumeSeries adds to these lists one size at a time, so a failure at the third size
    // would leave two entries behind. Notes, sizes and dimensions are kept.
    result.sums.clear();
    result.placements.clear();
    result.counted = false;
    result.error = message;
    // The larger status wins, so a higher one set earlier is not lowered.
    result.status = std::max(result.status, kStatusFailed);
    return result;
}

// Prepares and counts, a failure made the result's.
CountResult& PrepareAndCount(BitVolume& volume, const CountRequest& r, CountResult& result,
                             ThreadPool* pool) {
    try {
        PrepareCountVolume(volume, r, pool);
        CountVolumeSeries(volume, r, result, pool);
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so this handler has to stand before the general
        // one for its message to be used.
        return Failed(result, TooLargeForMemory(PictureSubject(result.file)));
    } catch (const std::exception& e) {
        return Failed(result, e.what());
    }
    return result;
}

} // namespace

std::vector<int32_t> VolumeSizesFor(const CountRequest& r, int32_t width, int32_t height,
                                    int32_t depth) {
    // With the default series switched off the request's own sizes are returned even when there
    // are none.
    if (r.sizesGiven || !r.defaultSeries) {
        return r.sizes;
    }
    const int32_t shortest = ShortestSide(width, height, depth);
    // The shortest side is passed for both sides, as if for a square picture: a volume of 200 x
    // 100 x 40 gets the series of a 40 x 40 one.
    return DefaultSizeSeries(shortest, shortest);
}

TiffStackInfo ReadCountVolume(const std::string& file, const CountRequest& r, BitVolume& volume,
                              CountResult& result, ThreadPool* pool) {
    // Declared before the stack, so that it is destroyed after it and the pointer in jobs stays
    // valid as long as the stack may need it. Without a pool the pointer is null.
    std::optional<JobRunner> runner;
    if (pool != nullptr) {
        runner = JobRunner{pool->Size(),
                           [pool](size_t count, const std::function<void(size_t)>& job) {
                               pool->ParallelFor(count, job);
                           }};
    }
    const JobRunner* jobs = runner ? &*runner : nullptr;
    TiffStackFile stack(file, r.maxPixels, jobs);
    // The decoder's warnings go first, before what the count has to say.
    size_t warnings = result.notes.size();
    TiffStackInfo info;
    switch (r.threshold) {
    case ThresholdMode::Window: {
        uint64_t colours = 0;
        info = ReadStackBy(stack, volume, WhiteRule{}, jobs, &colours);
        if (colours > 2) {
            result.notes.push_back({CountNote::Kind::Warning,
                                    ManyColoursWarning(Quoted(file), colours, r.words)});
        }
        break;
    }
    case ThresholdMode::Level:
        info = ReadStackBy(stack, volume, WhiteRule{WhiteRule::Kind::Luminance, r.thresholdLevel},
                           jobs, nullptr);
        // Set after the read, so a read that throws leaves the result's threshold alone.
        result.threshold = r.thresholdLevel;
        break;
    case ThresholdMode::Auto: {
        // One level for the whole stack: the histogram of every page first,
        // so that no more than the bit volume is kept.
        VolumeHistogramSink histogram;
        stack.Read(histogram, jobs);
        const int level = OtsuLevel(histogram.Histogram());
        // From here auto works like a given level: the same stack is read again, now into bits,
        // with the level found from the histogram.
        info = ReadStackBy(stack, volume, WhiteRule{WhiteRule::Kind::Luminance, level}, jobs,
                           nullptr);
        result.threshold = level;
        break;
    }
    }
    // Read twice for auto: what the file said is said once, from the second read.
    for (const std::string& warning : info.warnings) {
        result.notes.insert(result.notes.begin() + static_cast<ptrdiff_t>(warnings),
                            {CountNote::Kind::Warning, warning});
        // Moving the place on keeps the warnings in the file's order; a fixed place would reverse
        // them.
        ++warnings;
    }
    const std::string shape = VoxelShapeNote(file, info);
    if (!shape.empty()) {
        result.notes.push_back({CountNote::Kind::Remark, shape});
    }
    return info;
}

void PrepareCountVolume(BitVolume& volume, const CountRequest& r, ThreadPool* pool) {
    if (!r.surface) {
        return;
    }
    // Replaces the caller's volume, so this must run once per volume and before the count: a
    // second call would take the surface of the surface.
    volume = SurfaceVolume(volume, pool, r.set == FitSet::White);
}

void CountVolumeSeries(const BitVolume& volume, const CountRequest& r, CountResult& result,
                       ThreadPool* pool) {
    // Remembered across DescribeCountResult and combined with its answer below, so that an
    // automatic threshold already recorded in the result is not lost.
    const bool autoThreshold = result.thresholdAuto;
    DescribeCountResult(r, result);
    result.thresholdAuto = result.thresholdAuto || autoThreshold;
    result.width = volume.Width;
    result.height = volume.Height;
    result.depth = volume.Depth;
    result.surface = r.surface;
    // Sizes already in the result are kept, as when CountStackFile has chosen them; otherwise they
    // are derived from the volume here.
    if (result.sizes.empty()) {
        result.sizes = VolumeSizesFor(r, volume.Width, volume.Height, volume.Depth);
    }
    const bool figureWhite = r.set == FitSet::White;
    const Cover cover = result.cover;
    // A cover other than Origin needs the placements too, even if the request's origins alone
    // would not call for them.
    const bool summarise = SummarisesPlacements(r.origins) || cover != Cover::Origin;
    std::vector<SizeAnalysis> sizes(result.sizes.size());
    // Emptied first, because the loop appends and a result used before would otherwise hold old
    // entries next to new ones.
    result.sums.clear();
    result.placements.clear();
    result.lacunarity.clear();
    for (size_t i = 0; i < sizes.size(); ++i) {
        SizeAnalysis& s = sizes[i];
        s.size = result.sizes[i];
        s.origin = CountVolume(volume, s.size, pool);
        if (summarise) {
            s.placements = CountVolumeOrigins(volume, s.size, r.origins, figureWhite, pool);
            // The list has one entry per size or, when nothing is summarised, stays empty.
            result.placements.push_back(*s.placements);
        }
        result.sums.push_back(s.origin);
    }
    // No lacunarity is computed for a volume; one empty entry per size keeps the list parallel to
    // the sizes.
    result.lacunarity.assign(sizes.size(), std::nullopt);
    result.lacunarityMean.reset();
    result.counted = true;
    std::vector<int32_t> fitSizes;
    std::vector<double> counts;
    const int32_t shortest = ShortestSide(volume.Width, volume.Height, volume.Depth);
    if (r.dimension) {
        result.selection = SelectFitSizes(result.sizes, shortest, shortest, r.fitSizes);
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
        // inFit is parallel to the sizes, so sizes 2, 4, 8, 16 with the first one out leave 4, 8,
        // 16 for the points. Without a dimension there is no selection to consult and every size
        // goes in.
        if (r.dimension && !result.selection.inFit[i]) {
            continue;
        }
        fitSizes.push_back(sizes[i].size);
        counts.push_back(CoverCount(sizes[i], cover, figureWhite));
    }
    result.points = UsablePoints(fitSizes, counts);
    if (!r.dimension) {
        // Without a fit the plot shows every counted size.
        return;
    }
    // The fit is stored before NoteCountFit is called, which gets nothing but the result and the
    // words to work from.
    result.fit = FitDimension(result.points);
    NoteCountFit(result, r.words);
}

CountResult CountStackFile(const std::string& file, const CountRequest& r, ThreadPool* pool) {
    CountResult result;
    result.file = file;
    // Done before the read, so that a file that cannot be read still gives a result that describes
    // the request.
    DescribeCountResult(r, result);
    BitVolume volume;
    try {
        ReadCountVolume(file, r, volume, result, pool);
    } catch (const std::bad_alloc&) {
        return Failed(result, TooLargeForMemory(Quoted(file)));
    } catch (const std::exception& e) {
        return Failed(result, ReadFailure(e, r.words));
    }
    // CountVolumeSeries sets the dimensions again, but filling them and the sizes here means that
    // a failure while preparing still reports them.
    result.width = volume.Width;
    result.height = volume.Height;
    result.depth = volume.Depth;
    result.sizes = VolumeSizesFor(r, volume.Width, volume.Height, volume.Depth);
    return PrepareAndCount(volume, r, result, pool);
}

CountResult CountVolumeAnalysis(BitVolume volume, const CountRequest& r, CountResult known,
                                ThreadPool* pool) {
    // A fresh result: the file, threshold and notes are taken from known, and any counts or fit it
    // may hold are left behind.
    CountResult result;
    result.file = known.file;
    DescribeCountResult(r, result);
    result.threshold = known.threshold;
    result.notes = std::move(known.notes);
    // No sizes are chosen here; CountVolumeSeries derives them from the volume if the result still
    // has none.
    return PrepareAndCount(volume, r, result, pool);
}
