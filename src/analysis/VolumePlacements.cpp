/*
 * Turns cube counts of one size N over a bit volume into minimum, mean and maximum fractions, and
 * also picks placements, finds the corner of the set and extracts its surface. The counting
 * functions check the grid first, then feed pairs of volumes, the part inside cubes with some
 * white and the part inside all-white cubes, into a SummaryBuilder that divides only when the
 * summary is built. The pairs come from one fold over the whole volume, where a class can stand
 * for several placements, or from counting one placement at a time. CountVolumeOrigins sits on top
 * and turns an origin choice into one of these calls.
 */
#include "analysis/VolumePlacements.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "analysis/BitSlide.h"
#include "analysis/VolumeFold.h"
#include "platform/ThreadPool.h"

using namespace bitslide;

namespace {

// Sums of volume times weight can pass 64 bits: 2^33 voxels at 2^33 placements already make 2^66.
__extension__ using Wide = unsigned __int128;

// Min / mean / max of placements given by their two volumes, each with a
// weight (how many placements share them).
class SummaryBuilder {
public:
    // `all` is the volume's voxel count, the same for every placement, so the black share follows
    // from it by subtraction.
    SummaryBuilder(int64_t all, int32_t size) : All(all), N(size) {}

    // A weight of 0 or less leaves the builder untouched, so Placements counts only what was
    // really added.
    void Add(int64_t any, int64_t allWhite, int64_t weight) {
        if (weight <= 0) {
            return;
        }
        // Mixed volume needs its own extremes. Placements (any 10, all 6) and (any 8, all 2) have
        // 4 and 6 mixed, whereas the largest any minus the smallest all would give 8.
        const int64_t bw = any - allWhite;
        // The first placement seeds the extremes; starting from the zeros of the fields would pin
        // every minimum at 0.
        if (Placements == 0) {
            MinAny = MaxAny = any;
            MinAll = MaxAll = allWhite;
            MinBw = MaxBw = bw;
        }
        MinAny = std::min(MinAny, any);
        MaxAny = std::max(MaxAny, any);
        MinAll = std::min(MinAll, allWhite);
        MaxAll = std::max(MaxAll, allWhite);
        MinBw = std::min(MinBw, bw);
        MaxBw = std::max(MaxBw, bw);
        SumAny += static_cast<Wide>(any) * static_cast<Wide>(weight);
        SumAll += static_cast<Wide>(allWhite) * static_cast<Wide>(weight);
        Placements += weight;
    }

    PlacementSummary Build() const {
        PlacementSummary out;
        out.placements = Placements;
        // Without placements the default summary goes back, which also avoids dividing by zero
        // below.
        if (Placements == 0) {
            return out;
        }
        const double n3 = static_cast<double>(N) * static_cast<double>(N) * static_cast<double>(N);
        const auto d = [n3](int64_t v) { return static_cast<double>(v) / n3; };
        // Black is what the cubes with some white leave over, so its least value comes from the
        // largest any: with All = 100 and any from 40 to 70, black runs from 30 to 60.
        out.min.Black = d(All - MaxAny);
        out.max.Black = d(All - MinAny);
        out.min.White = d(MinAll);
        out.max.White = d(MaxAll);
        out.min.BlackWhite = d(MinBw);
        out.max.BlackWhite = d(MaxBw);
        out.min.BPlusBW = d(All - MaxAll);
        out.max.BPlusBW = d(All - MinAll);
        out.minWhitePlusBW = d(MinAny);
        out.maxWhitePlusBW = d(MaxAny);
        const double p = static_cast<double>(Placements);
        // All summed over the placements. Each any and all volume is a part of All, so the
        // unsigned differences below do not wrap.
        const Wide total = static_cast<Wide>(All) * static_cast<Wide>(Placements);
        out.mean.Black = static_cast<double>(total - SumAny) / n3 / p;
        out.mean.White = static_cast<double>(SumAll) / n3 / p;
        out.mean.BlackWhite = static_cast<double>(SumAny - SumAll) / n3 / p;
        out.mean.BPlusBW = static_cast<double>(total - SumAll) / n3 / p;
        out.meanWhitePlusBW = static_cast<double>(SumAny) / n3 / p;
        return out;
    }

private:
    int64_t All;
    int32_t N;
    int64_t Placements = 0;
    int64_t MinAny = 0, MaxAny = 0, MinAll = 0, MaxAll = 0, MinBw = 0, MaxBw = 0;
    Wide SumAny = 0;
    Wide SumAll = 0;
};

// How many placements along an axis the class r stands for: with n = min(N,
// extent), the placements n ... N - 1 cut the axis as placement 0 does.
int64_t ClassWeight(int64_t r, int32_t N, int64_t n) {
    // For N = 8 and n = 5 class 0 stands for placements 0, 5, 6 and 7, weight 4, and classes 1 to
    // 4 weigh 1 each, 8 in all.
    return r == 0 ? N - n + 1 : 1;
}


// The slid slices' memory: the larger of 64 MiB and the volume's own size.
size_t BufferBytes(const BitVolume& volume) {
    return std::max<size_t>(size_t{64} << 20, volume.Bits.size() * 8);
}

// Given cuts are used as they are; a null pointer lets them be chosen to fit the buffer size.
VolumeClassVolumes Classes(const BitVolume& volume, int32_t N, const VolumeFoldCuts* cuts,
                           ThreadPool* pool) {
    const VolumeFoldCuts c =
        cuts != nullptr ? *cuts : ChooseVolumeFoldCuts(volume, N, BufferBytes(volume));
    return FoldVolumeClasses(volume, N, c, pool);
}

// Walks the classes with x fastest. CountVolumePlacements builds its keys with the same index
// formula, so the two have to change together.
template <class Visit> void VisitClasses(const VolumeClassVolumes& v, Visit visit) {
    for (int64_t rz = 0; rz < v.nz; ++rz) {
        for (int64_t ry = 0; ry < v.ny; ++ry) {
            for (int64_t rx = 0; rx < v.nx; ++rx) {
                const auto i = static_cast<size_t>((rz * v.ny + ry) * v.nx + rx);
                visit(rx, ry, rz, v.any[i], v.all[i]);
            }
        }
    }
}

PlacementSummary AllPlacements(const BitVolume& volume, int32_t N, const VolumeFoldCuts* cuts,
                               ThreadPool* pool) {
    CheckVolumeGrid(N, {});
    SummaryBuilder builder(volume.Voxels(), N);
    // An empty volume has nothing to fold, yet all N^3 placements still count, each with zero
    // volumes.
    if (volume.Voxels() == 0) {
        builder.Add(0, 0, int64_t{N} * N * N);
        return builder.Build();
    }
    const VolumeClassVolumes v = Classes(volume, N, cuts, pool);
    VisitClasses(v, [&](int64_t rx, int64_t ry, int64_t rz, int64_t any, int64_t all) {
        // A class weighs the product of its three axis weights, so the weights of all classes add
        // up to N^3.
        builder.Add(any, all,
                    ClassWeight(rx, N, v.nx) * ClassWeight(ry, N, v.ny) * ClassWeight(rz, N, v.nz));
    });
    return builder.Build();
}

} // namespace

PlacementSummary CountAllVolumePlacements(const BitVolume& volume, int32_t N, ThreadPool* pool) {
    return AllPlacements(volume, N, nullptr, pool);
}

PlacementSummary CountAllVolumePlacementsInParts(const BitVolume& volume, int32_t N,
                                                 int64_t runs, int64_t stripes, ThreadPool* pool) {
    const VolumeFoldCuts cuts{runs, stripes};
    return AllPlacements(volume, N, &cuts, pool);
}

// Estimates the cost of both ways and takes the cheaper one. For 256^3 voxels in 4 words a row and
// N = 64, one placement costs 656,224 and the fold 32,768,000, so 49 offsets are counted singly
// and 50 are folded.
PlacementSummary CountVolumePlacements(const BitVolume& volume, int32_t N,
                                       const std::vector<VolumeOffset>& offsets,
                                       ThreadPool* pool) {
    CheckVolumeGrid(N, {});
    // Every offset is checked before any counting starts, whichever way is taken later.
    for (const VolumeOffset& o : offsets) {
        CheckVolumeGrid(N, o);
    }
    SummaryBuilder builder(volume.Voxels(), N);
    if (offsets.empty()) {
        return builder.Build();
    }
    // The estimates are made in double, where products of three extents cannot overflow.
    const auto W = static_cast<double>(volume.Width);
    const auto H = static_cast<double>(volume.Height);
    const auto D = static_cast<double>(volume.Depth);
    // One placement costs about H * D row operations of a word each; the fold
    // about a step per window of (W + N)(H + N)(D + N).
    const double one = H * D * static_cast<double>(volume.WordsPerRow + 1) * 2 +
                       (W / N + 2) * (H / N + 2) * (D / N + 2) * 4;
    const double n = N;
    const double fold = (W + std::min(n, W)) * (H + std::min(n, H)) * (D + std::min(n, D));
    // An empty volume takes the single counts whatever the number of offsets, as it has no classes
    // to look up.
    if (volume.Voxels() == 0 || static_cast<double>(offsets.size()) * one < fold) {
        for (const VolumeOffset& o : offsets) {
            const VolumeAreas a = CountVolumeAreas(volume, N, o, pool);
            builder.Add(a.anyWhite, a.allWhite, 1);
        }
        return builder.Build();
    }
    const VolumeClassVolumes v = Classes(volume, N, nullptr, pool);
    // Class index to the number of offsets that fall into it; an offset given twice raises its
    // weight to 2.
    std::unordered_map<int64_t, int64_t> wanted;
    for (const VolumeOffset& o : offsets) {
        // Offsets from n on cut the axis as offset 0 does: with N = 8 and nx = 5, x = 6 goes to
        // class 0 and x = 3 stays 3.
        const int64_t rx = o.x < v.nx ? o.x : 0;
        const int64_t ry = o.y < v.ny ? o.y : 0;
        const int64_t rz = o.z < v.nz ? o.z : 0;
        ++wanted[(rz * v.ny + ry) * v.nx + rx];
    }
    VisitClasses(v, [&](int64_t rx, int64_t ry, int64_t rz, int64_t any, int64_t all) {
        const auto it = wanted.find((rz * v.ny + ry) * v.nx + rx);
        if (it != wanted.end()) {
            builder.Add(any, all, it->second);
        }
    });
    return builder.Build();
}


std::vector<VolumeOffset> VolumePlacementOffsets(int32_t N, int64_t count) {
    CheckVolumeGrid(N, {});
    std::vector<VolumeOffset> out;
    if (count <= 0) {
        return out;
    }
    // N^3 is taken in 128 bits because a 32-bit N can push it past 64.
    const Wide total = static_cast<Wide>(N) * static_cast<Wide>(N) * static_cast<Wide>(N);
    // Hands placements to `take` with x fastest; a false answer ends all three loops at once.
    const auto inOrder = [&](auto take) {
        for (int32_t z = 0; z < N; ++z) {
            for (int32_t y = 0; y < N; ++y) {
                for (int32_t x = 0; x < N; ++x) {
                    if (!take(VolumeOffset{x, y, z})) {
                        return;
                    }
                }
            }
        }
    };
    if (static_cast<Wide>(count) >= total) {
        out.reserve(static_cast<size_t>(total));
        inOrder([&](VolumeOffset o) {
            out.push_back(o);
            return true;
        });
        return out;
    }
    out.reserve(static_cast<size_t>(count));
    std::unordered_set<int64_t> taken;
    // Keeps a placement only the first time it comes, and answers whether more are wanted. Only
    // inOrder uses the answer; the Halton loop tests the size itself.
    const auto take = [&](VolumeOffset o) {
        if (taken.insert((int64_t{o.z} * N + o.y) * N + o.x).second) {
            out.push_back(o);
        }
        return static_cast<int64_t>(out.size()) < count;
    };
    take({0, 0, 0});
    const uint64_t terms = 16 * static_cast<uint64_t>(count) + 1024;
    for (uint64_t i = 1; i <= terms && static_cast<int64_t>(out.size()) < count; ++i) {
        // For N = 8 the first term has fractions 1/2, 1/3 and 1/5 and gives (4, 2, 1); the second
        // has 1/4, 2/3 and 2/5 and gives (2, 5, 3).
        take({HaltonCoordinate(i, 2, N), HaltonCoordinate(i, 3, N), HaltonCoordinate(i, 5, N)});
    }
    // Fewer than N^3 are wanted here, so enough unused placements remain for the ordered walk to
    // reach the count.
    if (static_cast<int64_t>(out.size()) < count) {
        inOrder(take);
    }
    return out;
}

std::optional<VolumeOffset> VolumeFigureCorner(const BitVolume& volume, bool figureWhite) {
    std::optional<VolumeOffset> corner;
    const size_t words = volume.WordsPerRow;
    for (int32_t z = 0; z < volume.Depth; ++z) {
        for (int32_t y = 0; y < volume.Height; ++y) {
            const uint64_t* row = volume.Row(y, z);
            for (size_t w = 0; w < words; ++w) {
                // Black voxels are clear bits, so the row is inverted to look for them. That also
                // sets the unused bits past the width, which the last word must drop.
                uint64_t v = figureWhite ? row[w] : ~row[w];
                if (w + 1 == words && volume.Width % 64 != 0) {
                    v &= Mask(0, static_cast<unsigned>(volume.Width % 64));
                }
                if (v == 0) {
                    continue;
                }
                const auto x =
                    static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(v)));
                // Slices come in rising z, so the first voxel found already fixes the least z. A
                // later slice can still hold a smaller x or y.
                if (!corner) {
                    corner = VolumeOffset{x, y, z};
                } else {
                    corner->x = std::min(corner->x, x);
                    corner->y = std::min(corner->y, y);
                }
                break; // the row's first figure voxel is its leftmost
            }
        }
    }
    return corner;
}

PlacementSummary CountVolumeOrigins(const BitVolume& volume, int32_t N, const OriginChoice& choice,
                                    bool figureWhite, ThreadPool* pool) {
    CheckVolumeGrid(N, {});
    switch (choice.kind) {
    case OriginChoice::Kind::All:
        return CountAllVolumePlacements(volume, N, pool);
    case OriginChoice::Kind::BoundingBox: {
        // The corner is reduced to a placement: x = 130 with N = 64 gives offset 2, whose grid has
        // a plane through 130. Without a figure the offset is (0, 0, 0).
        const VolumeOffset c = VolumeFigureCorner(volume, figureWhite).value_or(VolumeOffset{});
        return CountVolumePlacements(volume, N, {VolumeOffset{c.x % N, c.y % N, c.z % N}}, pool);
    }
    case OriginChoice::Kind::Count:
        break;
    }
    const Wide total = static_cast<Wide>(N) * static_cast<Wide>(N) * static_cast<Wide>(N);
    // A negative count is raised to 0 first, since it would turn into a huge value in the unsigned
    // type and select every placement.
    if (static_cast<Wide>(std::max<int64_t>(choice.count, 0)) >= total) {
        return CountAllVolumePlacements(volume, N, pool);
    }
    return CountVolumePlacements(volume, N, VolumePlacementOffsets(N, choice.count), pool);
}

BitVolume SurfaceVolume(const BitVolume& volume, ThreadPool* pool, bool figureWhite) {
    BitVolume out;
    out.Resize(volume.Width, volume.Height, volume.Depth);
    if (volume.Voxels() == 0) {
        return out;
    }
    const size_t words = volume.WordsPerRow;
    const auto tail = static_cast<unsigned>(volume.Width) % 64;
    const uint64_t lastMask = tail == 0 ? kOnes : (uint64_t{1} << tail) - 1;
    // The white set's surface is the black set's of the flipped volume, flipped back.
    const uint64_t flip = figureWhite ? kOnes : 0;
    // A task writes only the rows of its own slice and has its own `near` buffer, so slices need
    // no locking.
    ParallelFor(pool, static_cast<size_t>(volume.Depth), [&](size_t zi) {
        const auto z = static_cast<int32_t>(zi);
        std::vector<uint64_t> near(words);
        for (int32_t y = 0; y < volume.Height; ++y) {
            // White anywhere in the 3 x 3 rows around (y, z), outside white.
            std::fill(near.begin(), near.end(), 0);
            bool outside = false;
            for (int32_t dz = -1; dz <= 1; ++dz) {
                for (int32_t dy = -1; dy <= 1; ++dy) {
                    const int32_t yy = y + dy;
                    const int32_t zz = z + dz;
                    if (yy < 0 || yy >= volume.Height || zz < 0 || zz >= volume.Depth) {
                        outside = true;
                        continue;
                    }
                    const uint64_t* row = volume.Row(yy, zz);
                    for (size_t w = 0; w < words; ++w) {
                        near[w] |= row[w] ^ flip;
                    }
                }
            }
            uint64_t* dst = out.Row(y, z);
            const uint64_t* self = volume.Row(y, z);
            // This holds for the first and last rows and slices, where the spreading along x can
            // be skipped.
            if (outside) {
                // Every voxel of the set in the row touches the outside.
                std::copy_n(self, words, dst);
            } else {
                // Spread along x by one voxel each way; voxel -1 and W are white.
                for (size_t w = 0; w < words; ++w) {
                    const uint64_t prev = w > 0 ? near[w - 1] : kOnes;
                    const uint64_t next = w + 1 < words ? near[w + 1] : kOnes;
                    uint64_t cur = near[w];
                    if (w + 1 == words) {
                        cur |= ~lastMask; // past the width counts as white
                    }
                    // Bit 0 is the smallest x of a word. The shifts by 63 carry in the
                    // neighbouring voxel across the word border: voxel 63 of the previous word
                    // reaches bit 0, voxel 0 of the next reaches bit 63.
                    const uint64_t spread = cur | (cur << 1) | (cur >> 1) | (prev >> 63) |
                                            (next << 63);
                    // White stays white; black stays black only beside white.
                    dst[w] = ((self[w] ^ flip) | ~spread) ^ flip;
                }
            }
            // The unused bits past the width are left clear in both branches.
            dst[words - 1] &= lastMask;
        }
    });
    return out;
}
