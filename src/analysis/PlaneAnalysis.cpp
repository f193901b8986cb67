#include "analysis/PlaneAnalysis.h"

#include <algorithm>
#include <stdexcept>

#include "analysis/FitSelection.h"
#include "analysis/Lacunarity.h"
#include "platform/ThreadPool.h"

bool SummarisesPlacements(const OriginChoice& origins) {
    return origins.kind != OriginChoice::Kind::Count || origins.count != 1;
}

Cover EffectiveCover(const AnalysisSettings& settings) {
    if (settings.cover) {
        return *settings.cover;
    }
    return SummarisesPlacements(settings.origins) ? Cover::Min : Cover::Origin;
}

double FittedCount(const BoxSums& sums, bool figureWhite) {
    return figureWhite ? sums.White + sums.BlackWhite : sums.BPlusBW;
}

double CoverCount(const SizeAnalysis& size, Cover cover, bool figureWhite) {
    if (cover == Cover::Origin || !size.placements) {
        return FittedCount(size.origin, figureWhite);
    }
    const PlacementSummary& p = *size.placements;
    if (cover == Cover::Mean) {
        return FittedCount(p.mean, figureWhite);
    }
    if (figureWhite) {
        return p.minWhitePlusBW;
    }
    return p.min.BPlusBW;
}

PlaneAnalysis AnalysePlane(const BitPlane& plane, const std::vector<int32_t>& sizes,
                           const std::vector<BoxSums>& originCounts,
                           const AnalysisSettings& settings, ThreadPool* pool) {
    if (originCounts.size() != sizes.size()) {
        throw std::logic_error("AnalysePlane: one origin count per size");
    }
    PlaneAnalysis out;
    out.width = plane.Width;
    out.height = plane.Height;
    const Cover cover = EffectiveCover(settings);
    const bool summarise = SummarisesPlacements(settings.origins) || cover != Cover::Origin;
    std::vector<int32_t> fitSizes;
    std::vector<double> fitCounts;
    std::vector<std::optional<double>> lacunarity;
    // The costly parts, a size to an item; the rest in order below. Folding
    // every placement of a large size takes several times the plane: sizes
    // that would together take more than 2 GiB at once go one after another.
    if (pool != nullptr && summarise) {
        double largest = 0;
        for (const int32_t n : sizes) {
            const double nx = std::min<double>(n, plane.Width);
            const double ny = std::min<double>(n, plane.Height);
            largest = std::max(largest, 2 * (plane.Height + 2 * ny) *
                                            ((plane.Width + 2 * nx) / 64 + 2) * 8);
        }
        if (largest * pool->Size() > 2147483648.0) {
            pool = nullptr;
        }
    }
    out.sizes.resize(sizes.size());
    ParallelFor(pool, sizes.size(), [&](size_t i) {
        SizeAnalysis& s = out.sizes[i];
        s.size = sizes[i];
        s.origin = originCounts[i];
        if (summarise) {
            s.placements = CountOrigins(plane, s.size, settings.origins, settings.figureWhite);
        }
        if (settings.lacunarity) {
            s.lacunarity = Lacunarity(plane, s.size, settings.figureWhite);
        }
    });
    out.selection = SelectFitSizes(sizes, plane.Width, plane.Height, settings.fitSizes);
    const FitSelection& selection = out.selection;
    out.beyondPicture = selection.beyondPicture;
    out.fitSizesNotCounted = selection.fitSizesNotCounted;
    for (size_t i = 0; i < out.sizes.size(); ++i) {
        SizeAnalysis& s = out.sizes[i];
        if (settings.lacunarity) {
            lacunarity.push_back(s.lacunarity);
        }
        s.inFit = selection.inFit[i];
        if (s.inFit) {
            fitSizes.push_back(s.size);
            fitCounts.push_back(CoverCount(s, cover, settings.figureWhite));
        }
    }
    out.points = UsablePoints(fitSizes, fitCounts);
    out.fit = FitDimension(out.points);
    if (settings.lacunarity) {
        out.lacunarityMean = MeanLacunarity(lacunarity);
    }
    return out;
}
