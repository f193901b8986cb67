#include "analysis/PlaneAnalysis.h"

#include <algorithm>
#include <stdexcept>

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
    const int32_t shorter = std::min(plane.Width, plane.Height);
    const auto listed = [&settings](int32_t n) {
        return std::find(settings.fitSizes.begin(), settings.fitSizes.end(), n) !=
               settings.fitSizes.end();
    };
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
    for (SizeAnalysis& s : out.sizes) {
        if (settings.lacunarity) {
            lacunarity.push_back(s.lacunarity);
        }
        if (settings.fitSizes.empty()) {
            s.inFit = s.size <= shorter;
            if (!s.inFit && std::find(out.beyondPicture.begin(), out.beyondPicture.end(), s.size) ==
                                out.beyondPicture.end()) {
                out.beyondPicture.push_back(s.size);
            }
        } else {
            s.inFit = listed(s.size);
        }
        if (s.inFit) {
            fitSizes.push_back(s.size);
            fitCounts.push_back(CoverCount(s, cover, settings.figureWhite));
        }
    }
    for (const int32_t n : settings.fitSizes) {
        if (std::find(sizes.begin(), sizes.end(), n) == sizes.end() &&
            std::find(out.fitSizesNotCounted.begin(), out.fitSizesNotCounted.end(), n) ==
                out.fitSizesNotCounted.end()) {
            out.fitSizesNotCounted.push_back(n);
        }
    }
    out.points = UsablePoints(fitSizes, fitCounts);
    out.fit = FitDimension(out.points);
    if (settings.lacunarity) {
        out.lacunarityMean = MeanLacunarity(lacunarity);
    }
    return out;
}
