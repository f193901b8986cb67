/*
 * Turns a bit plane, or (0, 0) counts already made, into the per-size results of a box-counting
 * run and the dimension fitted to them. AnalysePlane fills one slot per size, spread over the
 * pool, then hands the result to FinishAnalysis, which selects the sizes, reads each one's count
 * through CoverCount and fits. AnalyseCounts reaches the same last step without a plane. The
 * counting and the fitting each derive the cover and the set from the settings through
 * EffectiveCover and FittedSet, so the two stages agree.
 */
#include "analysis/PlaneAnalysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "analysis/BitPlaneCount.h"
#include "analysis/FitSelection.h"
#include "analysis/Lacunarity.h"
#include "platform/Interrupt.h"
#include "platform/ThreadPool.h"

// A bounding-box choice is true here even though it is a single grid, because its corner need not
// be (0, 0).
bool SummarisesPlacements(const OriginChoice& origins) {
    return origins.kind != OriginChoice::Kind::Count || origins.count != 1;
}

Cover EffectiveCover(const AnalysisSettings& settings) {
    if (settings.cover) {
        return *settings.cover;
    }
    return SummarisesPlacements(settings.origins) ? Cover::Min : Cover::Origin;
}

FigureSet FittedSet(const AnalysisSettings& settings) {
    if (settings.set) {
        return *settings.set;
    }
    return settings.figureWhite ? FigureSet::White : FigureSet::Black;
}

double FittedCount(const BoxSums& sums, bool figureWhite) {
    return FittedCount(sums, figureWhite ? FigureSet::White : FigureSet::Black);
}

double FittedCount(const BoxSums& sums, FigureSet set) {
    switch (set) {
    case FigureSet::White:
        return sums.White + sums.BlackWhite;
    case FigureSet::BlackWhite:
        return sums.BlackWhite;
    case FigureSet::Black:
        break;
    }
    // Taken as the counter stored it, not added again here, so the fit sees the counter's own
    // rounding of the sum.
    return sums.BPlusBW;
}

double CoverCount(const SizeAnalysis& size, Cover cover, bool figureWhite) {
    return CoverCount(size, cover, figureWhite ? FigureSet::White : FigureSet::Black);
}

double CoverCount(const SizeAnalysis& size, Cover cover, FigureSet set) {
    // A size without placements falls back to its origin count whatever the cover, so the
    // dereference below is reached only when a summary exists.
    if (cover == Cover::Origin || !size.placements) {
        return FittedCount(size.origin, set);
    }
    const PlacementSummary& p = *size.placements;
    if (cover == Cover::Mean) {
        return FittedCount(p.mean, set);
    }
    // The least White + BW has a field of its own because the least of a sum is not the sum of the
    // least parts: placements with (White, BW) of (2, 3) and (4, 1) both total 5, while the least
    // parts, 2 and 1, total only 3.
    switch (set) {
    case FigureSet::White:
        return p.minWhitePlusBW;
    case FigureSet::BlackWhite:
        return p.min.BlackWhite;
    case FigureSet::Black:
        break;
    }
    return p.min.BPlusBW;
}

std::vector<BoxSums> CountOriginSeries(const BitPlane& plane, const std::vector<int32_t>& sizes,
                                       EdgeRule edge, bool exact, ThreadPool* pool) {
    if (OriginCountsAreSeries(edge, exact)) {
        return CountSeries(plane, sizes, pool);
    }
    // Every size is checked on the calling thread before any item goes to the pool.
    for (const int32_t n : sizes) {
        CheckGridSize(n);
    }
    std::vector<BoxSums> sums(sizes.size());
    // With fewer than two sizes per thread, the rows of each size are shared out as well, or
    // threads would idle behind the last large sizes. For a pool of 8, 15 sizes share their rows
    // and 16 do not.
    ThreadPool* rowPool =
        pool != nullptr && sizes.size() < 2 * static_cast<size_t>(pool->Size()) ? pool : nullptr;
    ParallelFor(pool, sizes.size(), [&](size_t i) {
        sums[i] = CountPlacement(plane, sizes[i], GridOffset{}, edge, rowPool);
    });
    return sums;
}

namespace {

// How many sizes may run side by side so that their scratch memory stays
// within the budget: the budget over the largest need, at least one.
size_t SizesAtOnce(const BitPlane& plane, const std::vector<int32_t>& sizes,
                   const OriginChoice& origins, int64_t budget) {
    double largest = 1;
    for (const int32_t n : sizes) {
        largest = std::max(largest, static_cast<double>(OriginsScratchBytes(plane, n, origins)));
    }
    // Dividing by the largest need keeps any mix of sizes within the budget: 2048 MiB over 600 MiB
    // gives 3 at once. A need above the budget still gives 1, so the work goes on one size at a
    // time.
    return static_cast<size_t>(std::max(1.0, std::floor(static_cast<double>(budget) / largest)));
}

} // namespace

PlaneAnalysis AnalysePlane(const BitPlane& plane, const std::vector<int32_t>& sizes,
                           const AnalysisSettings& settings, ThreadPool* pool) {
    return AnalysePlane(plane, sizes,
                        CountOriginSeries(plane, sizes, settings.edge, settings.exact, pool),
                        settings, pool);
}

PlaneAnalysis AnalysePlane(const BitPlane& plane, const std::vector<int32_t>& sizes,
                           const std::vector<BoxSums>& originCounts,
                           const AnalysisSettings& settings, ThreadPool* pool) {
    // countSize reads originCounts by the index of the size, so unequal lengths would read out of
    // range.
    if (originCounts.size() != sizes.size()) {
        throw std::logic_error("AnalysePlane: one origin count per size");
    }
    PlaneAnalysis out;
    out.width = plane.Width;
    out.height = plane.Height;
    const Cover cover = EffectiveCover(settings);
    const FigureSet set = FittedSet(settings);
    const bool white = set == FigureSet::White;
    // An explicit Min or Mean cover needs a placement summary even when the only grid is the one
    // at (0, 0). Conversely, several placements are summarised even if the fit takes the Origin
    // cover.
    const bool summarise = SummarisesPlacements(settings.origins) || cover != Cover::Origin;
    out.sizes.resize(sizes.size());
    // The figure's corner once for every size.
    const GridOffset corner = summarise && settings.origins.kind == OriginChoice::Kind::BoundingBox
                                  ? FigureCorner(plane, white, pool).value_or(GridOffset{})
                                  : GridOffset{};
    // Safe to run side by side for different i: each call writes only out.sizes[i], and the vector
    // has its full length before the first call, so no slot moves.
    const auto countSize = [&](size_t i, ThreadPool* inner) {
        SizeAnalysis& s = out.sizes[i];
        s.size = sizes[i];
        s.origin = originCounts[i];
        if (summarise) {
            s.placements =
                CountOriginsFrom(plane, s.size, settings.origins, corner, settings.edge, inner);
        }
        if (settings.lacunarity) {
            s.lacunarity = Lacunarity(plane, s.size, white);
        }
    };
    // The costly parts, a size to an item; the rest in order below. Folding
    // every placement of a large size takes several times the plane: no more
    // sizes run side by side than the scratch budget allows. Placements
    // counted one by one spread their rows over the pool as well, so that a
    // few sizes keep every thread busy.
    const size_t atOnce = summarise ? SizesAtOnce(plane, sizes, settings.origins, settings.scratchBudget) : sizes.size();
    if (pool == nullptr || atOnce >= sizes.size()) {
        ParallelFor(pool, sizes.size(), [&](size_t i) { countSize(i, pool); });
    } else {
        // Each worker takes the next index from the shared counter and finishes that size before
        // taking another, so the number of workers bounds the sizes in progress. With 3 at once, 8
        // threads and 10 sizes, 3 workers run and a slow size holds up only its own worker.
        std::atomic<size_t> next{0};
        ParallelFor(pool, std::min<size_t>(atOnce, pool->Size()), [&](size_t) {
            for (size_t i = next++; i < sizes.size(); i = next++) {
                CheckStop();
                countSize(i, pool);
            }
        });
    }
    // Must come after the loops above, since the selection and the fit read the counts of all
    // sizes.
    FinishAnalysis(out, sizes, settings);
    return out;
}

bool OriginCountsAreSeries(EdgeRule edge, bool exact) {
    return edge == EdgeRule::Weight && !exact;
}

bool AnalysesCountsAlone(const AnalysisSettings& settings) {
    // The cover is tested separately because a single placement with an explicit Mean or Min cover
    // still asks for a summary, which cannot be made without the plane.
    return !SummarisesPlacements(settings.origins) && EffectiveCover(settings) == Cover::Origin &&
           !settings.lacunarity;
}

PlaneAnalysis AnalyseCounts(int32_t width, int32_t height, const std::vector<int32_t>& sizes,
                            const std::vector<BoxSums>& originCounts,
                            const AnalysisSettings& settings) {
    if (originCounts.size() != sizes.size() || !AnalysesCountsAlone(settings)) {
        throw std::logic_error("AnalyseCounts: one origin count per size, and nothing but them");
    }
    PlaneAnalysis out;
    out.width = width;
    out.height = height;
    out.sizes.resize(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        out.sizes[i].size = sizes[i];
        out.sizes[i].origin = originCounts[i];
    }
    FinishAnalysis(out, sizes, settings);
    return out;
}

// Expects out.width, out.height and out.sizes to be filled already, with out.sizes parallel to the
// given sizes, because selection.inFit is read by the same index.
void FinishAnalysis(PlaneAnalysis& out, const std::vector<int32_t>& sizes,
                    const AnalysisSettings& settings) {
    const Cover cover = EffectiveCover(settings);
    const FigureSet set = FittedSet(settings);
    std::vector<int32_t> fitSizes;
    std::vector<double> fitCounts;
    std::vector<std::optional<double>> lacunarity;
    out.selection = SelectFitSizes(sizes, out.width, out.height, settings.fitSizes);
    if (settings.autoFitSizes) {
        std::vector<double> counts;
        counts.reserve(out.sizes.size());
        // Counts are gathered for all sizes, not just the selected ones, to stay parallel to the
        // sizes passed along with them.
        for (const SizeAnalysis& s : out.sizes) {
            counts.push_back(CoverCount(s, cover, set));
        }
        ApplyAutoFitRange(out.selection, sizes, counts);
    }
    const FitSelection& selection = out.selection;
    out.beyondPicture = selection.beyondPicture;
    out.fitSizesNotCounted = selection.fitSizesNotCounted;
    for (size_t i = 0; i < out.sizes.size(); ++i) {
        SizeAnalysis& s = out.sizes[i];
        // Lacunarity is collected before the fit range is looked at, so its mean also covers sizes
        // the fit leaves out.
        if (settings.lacunarity) {
            lacunarity.push_back(s.lacunarity);
        }
        s.inFit = selection.inFit[i];
        if (s.inFit) {
            fitSizes.push_back(s.size);
            fitCounts.push_back(CoverCount(s, cover, set));
        }
    }
    out.points = UsablePoints(fitSizes, fitCounts);
    out.fit = FitDimension(out.points);
    if (settings.lacunarity) {
        out.lacunarityMean = MeanLacunarity(lacunarity);
    }
}
