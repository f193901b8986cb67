#include "analysis/VolumePlacements.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "analysis/BitSlide.h"
#include "platform/ThreadPool.h"

using namespace bitslide;

namespace {

__extension__ using Wide = unsigned __int128;

// Min / mean / max of placements given by their two volumes, each with a
// weight (how many placements share them).
class SummaryBuilder {
public:
    SummaryBuilder(int64_t all, int32_t size) : All(all), N(size) {}

    void Add(int64_t any, int64_t allWhite, int64_t weight) {
        if (weight <= 0) {
            return;
        }
        const int64_t bw = any - allWhite;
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
        if (Placements == 0) {
            return out;
        }
        const double n3 = static_cast<double>(N) * static_cast<double>(N) * static_cast<double>(N);
        const auto d = [n3](int64_t v) { return static_cast<double>(v) / n3; };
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

// The inside length of the window starting at s, `len` long, on an axis of `extent`.
int64_t Inside(int64_t s, int64_t len, int64_t extent) {
    return std::min(extent, s + len) - std::max<int64_t>(0, s);
}

// How many placements along an axis the class r stands for: with n = min(N,
// extent), the placements n ... N - 1 cut the axis as placement 0 does.
int64_t ClassWeight(int64_t r, int32_t N, int64_t n) {
    return r == 0 ? N - n + 1 : 1;
}

// Along one axis of `extent` voxels, windows n = min(N, extent) long start at
// s = q - (n - 1) for the positions q in [0, extent + n - 1); the window at q
// is of class (q + 1) mod n.
struct Axis {
    int64_t extent = 0;
    int64_t n = 1;
    int64_t positions = 0;
    Axis(int64_t e, int32_t N) : extent(e), n(std::min<int64_t>(N, e)), positions(e + n - 1) {}
    int64_t Length(int64_t q) const { return Inside(q - (n - 1), n, extent); }
    int64_t Class(int64_t q) const { return (q + 1) % n; }
};

// The slid slices, the fold and its results for one size.
class Fold {
public:
    Fold(const BitVolume& v, int32_t N)
        : V(v), X(v.Width, N), Y(v.Height, N), Z(v.Depth, N),
          RowWords(static_cast<size_t>(v.Width + 2 * (X.n - 1)) / 64 + 2),
          PlaneWords(RowWords * static_cast<size_t>(Y.positions)),
          Any(static_cast<size_t>(Z.n * Y.n * X.n), 0), All(Any.size(), 0),
          Locks(static_cast<size_t>(Z.n)) {}

    // Folds the z positions [a, b).
    void Run(int64_t a, int64_t b) {
        if (Y.extent <= 0xFFFF) {
            RunWith<uint16_t>(a, b);
        } else {
            RunWith<uint32_t>(a, b);
        }
    }

    template <class Visit> void Visit3(Visit visit) const {
        for (int64_t rz = 0; rz < Z.n; ++rz) {
            for (int64_t ry = 0; ry < Y.n; ++ry) {
                for (int64_t rx = 0; rx < X.n; ++rx) {
                    const size_t i = static_cast<size_t>((rz * Y.n + ry) * X.n + rx);
                    visit(rx, ry, rz, Any[i], All[i]);
                }
            }
        }
    }

    const Axis& AxisX() const { return X; }
    const Axis& AxisY() const { return Y; }
    const Axis& AxisZ() const { return Z; }
    int64_t PositionsZ() const { return Z.positions; }
    size_t VolumeBytes() const { return V.Bits.size() * 8; }
    // The memory of one run of Run(): 2 n_z + 1 planes of any and all bits,
    // the padded rows of a slice, and the sums of a plane.
    size_t RunBytes() const {
        const size_t planes = (2 * static_cast<size_t>(Z.n) + 1) * PlaneWords * 16;
        const size_t rows = static_cast<size_t>(Y.extent + 2 * (Y.n - 1)) * RowWords * 16;
        const size_t sums = RowWords * (64 * 4 + 16) + static_cast<size_t>(Y.n * X.n) * 16;
        return planes + rows + sums;
    }

private:
    // `count` planes of any / all bits, PlaneWords each.
    struct Planes {
        Planes(size_t count, size_t words) : Words(words), AnyBits(count * words), AllBits(count * words) {}
        uint64_t* AnyAt(size_t i) { return AnyBits.data() + i * Words; }
        uint64_t* AllAt(size_t i) { return AllBits.data() + i * Words; }
        size_t Words;
        std::vector<uint64_t> AnyBits;
        std::vector<uint64_t> AllBits;
    };
    // The padded rows of one slice before the slide along y.
    struct Scratch {
        explicit Scratch(const Fold& f)
            : Rows(static_cast<size_t>(f.Y.extent + 2 * (f.Y.n - 1))),
              AnyRows(Rows * f.RowWords), AllRows(Rows * f.RowWords) {}
        size_t Rows;
        std::vector<uint64_t> AnyRows;
        std::vector<uint64_t> AllRows;
    };

    size_t PaddedX() const { return (static_cast<size_t>(X.positions) + 63) / 64 * 64; }

    // The weighted column sums of one row class never pass the height, so
    // `Acc` is 16 bits wide whenever the height allows.
    template <class Acc> struct Sums {
        explicit Sums(const Fold& f)
            : Joined(f.RowWords), Ones(f.RowWords * 64), Full(f.RowWords),
              Segment(static_cast<size_t>(f.X.n)),
              AnyOut(static_cast<size_t>(f.Y.n * f.X.n)), AllOut(AnyOut.size()) {}
        std::vector<uint64_t> Joined; // one row of the window
        // A row class's sums by x position: Ones[qx] + Full[qx / 64].
        std::vector<Acc> Ones;
        std::vector<uint64_t> Full;
        std::vector<uint64_t> Segment;
        std::vector<int64_t> AnyOut; // one plane's volumes by (ry, rx)
        std::vector<int64_t> AllOut;
    };

    // The window at q covers the slid slices j in [q, q + n_z) (slice z = j -
    // (n_z - 1)), in blocks of n_z from a: the suffix ORs / ANDs of a block
    // combined with the running prefix of the next one.
    template <class Acc> void RunWith(int64_t a, int64_t b) {
        const auto nz = static_cast<size_t>(Z.n);
        Planes block(nz, PlaneWords);
        Planes next(nz, PlaneWords);
        Planes pre(1, PlaneWords);
        Scratch scratch(*this);
        Sums<Acc> sums(*this);
        for (size_t i = 0; i < nz; ++i) {
            Slice(a + static_cast<int64_t>(i), block, i, scratch);
        }
        for (int64_t s0 = a; s0 < b; s0 += Z.n) {
            Suffix(block);
            for (size_t i = 0; i < nz && s0 + static_cast<int64_t>(i) < b; ++i) {
                const int64_t q = s0 + static_cast<int64_t>(i);
                if (i == 0) {
                    FoldPlane(q, block.AnyAt(0), nullptr, block.AllAt(0), nullptr, sums);
                    continue;
                }
                Slice(s0 + Z.n + static_cast<int64_t>(i) - 1, next, i - 1, scratch);
                if (i == 1) {
                    std::copy_n(next.AnyAt(0), PlaneWords, pre.AnyAt(0));
                    std::copy_n(next.AllAt(0), PlaneWords, pre.AllAt(0));
                } else {
                    Combine(pre.AnyAt(0), pre.AllAt(0), next.AnyAt(i - 1), next.AllAt(i - 1));
                }
                FoldPlane(q, block.AnyAt(i), pre.AnyAt(0), block.AllAt(i), pre.AllAt(0), sums);
            }
            if (s0 + Z.n >= b) {
                break;
            }
            // The rest of the next block's slices, then it becomes the block.
            const size_t made = static_cast<size_t>(std::min<int64_t>(Z.n, b - s0)) - 1;
            for (size_t i = made; i < nz; ++i) {
                Slice(s0 + Z.n + static_cast<int64_t>(i), next, i, scratch);
            }
            std::swap(block, next);
        }
    }

    // any: some voxel white, outside counting as black; all: every voxel
    // white, outside counting as white, so that a cut window sees only its
    // inside voxels.
    void Combine(uint64_t* any, uint64_t* all, const uint64_t* any2, const uint64_t* all2) const {
        for (size_t w = 0; w < PlaneWords; ++w) {
            any[w] |= any2[w];
            all[w] &= all2[w];
        }
    }

    void Suffix(Planes& p) const {
        for (size_t i = static_cast<size_t>(Z.n) - 1; i-- > 0;) {
            Combine(p.AnyAt(i), p.AllAt(i), p.AnyAt(i + 1), p.AllAt(i + 1));
        }
    }

    // Plane `i` of `out` becomes slid slice j (slice z = j - (n_z - 1)): bit p of
    // row q the OR / AND of the window of n_x by n_y voxels starting at
    // (p - (n_x - 1), q - (n_y - 1)).
    void Slice(int64_t j, Planes& out, size_t i, Scratch& s) const {
        uint64_t* any = out.AnyAt(i);
        uint64_t* all = out.AllAt(i);
        const int64_t z = j - (Z.n - 1);
        if (z < 0 || z >= Z.extent) {
            std::fill_n(any, PlaneWords, 0);
            std::fill_n(all, PlaneWords, kOnes);
            return;
        }
        const auto pad = static_cast<size_t>(Y.n - 1);
        const auto left = static_cast<size_t>(X.n - 1);
        const auto w = static_cast<size_t>(X.extent);
        for (size_t r = 0; r < s.Rows; ++r) {
            uint64_t* a = s.AnyRows.data() + r * RowWords;
            uint64_t* b = s.AllRows.data() + r * RowWords;
            std::fill_n(a, RowWords, 0);
            if (r < pad || r >= pad + static_cast<size_t>(Y.extent)) {
                std::fill_n(b, RowWords, kOnes);
                continue;
            }
            std::fill_n(b, RowWords, 0);
            const uint64_t* src =
                V.Row(static_cast<int32_t>(r - pad), static_cast<int32_t>(z));
            PlaceBits(a, left, src, w);
            PlaceBits(b, left, src, w);
            SetRange(b, 0, left);
            SetRange(b, left + w, RowWords * 64);
        }
        // Along x, the rows of the slice as one run of bits: a row's windows
        // end inside its own padding (a row holds W + 2 (n_x - 1) bits and more), which
        // is clear for any and set for all.
        const size_t inside = static_cast<size_t>(Y.extent) * RowWords;
        SlideBits<true>(s.AnyRows.data() + pad * RowWords, inside, static_cast<size_t>(X.n), 0);
        SlideBits<false>(s.AllRows.data() + pad * RowWords, inside, static_cast<size_t>(X.n),
                         kOnes);
        // Along y by doubling: row q becomes the OR / AND of rows [q, q + n_y).
        const auto step = [&](size_t shift) {
            const size_t count = (s.Rows - shift) * RowWords;
            const size_t by = shift * RowWords;
            uint64_t* a = s.AnyRows.data();
            uint64_t* b = s.AllRows.data();
            for (size_t k = 0; k < count; ++k) {
                a[k] |= a[k + by];
                b[k] &= b[k + by];
            }
        };
        size_t k = 1;
        while (2 * k <= static_cast<size_t>(Y.n)) {
            step(k);
            k *= 2;
        }
        if (static_cast<size_t>(Y.n) > k) {
            step(static_cast<size_t>(Y.n) - k);
        }
        std::copy_n(s.AnyRows.data(), PlaneWords, any);
        std::copy_n(s.AllRows.data(), PlaneWords, all);
    }

    // The windows at z position q (the rows of `a` combined with those of `b`
    // when given, OR for any and AND for all): summed by row class with their
    // inside heights, then by column class with their inside widths, and
    // added times the inside depth to the volumes of the z class.
    template <class Acc>
    void FoldPlane(int64_t q, const uint64_t* anyA, const uint64_t* anyB, const uint64_t* allA,
                   const uint64_t* allB, Sums<Acc>& s) {
        FoldBits<true>(anyA, anyB, s, s.AnyOut.data());
        FoldBits<false>(allA, allB, s, s.AllOut.data());
        const int64_t lz = Z.Length(q);
        const auto rz = static_cast<size_t>(Z.Class(q));
        const size_t classes = s.AnyOut.size();
        int64_t* outAny = Any.data() + rz * classes;
        int64_t* outAll = All.data() + rz * classes;
        std::lock_guard<std::mutex> lock(Locks[rz]);
        for (size_t i = 0; i < classes; ++i) {
            outAny[i] += lz * s.AnyOut[i];
            outAll[i] += lz * s.AllOut[i];
        }
    }

    // out[ry * n_x + rx] = the sum of Ly * Lx over the set bits of class (rx,
    // ry) of the plane a (op b).
    template <bool kOr, class Acc>
    void FoldBits(const uint64_t* a, const uint64_t* b, Sums<Acc>& s, int64_t* out) const {
        const auto nx = static_cast<size_t>(X.n);
        // The words and bits of a row that hold positions.
        const size_t words = (static_cast<size_t>(X.positions) + 63) / 64;
        const auto tail = static_cast<unsigned>(X.positions % 64);
        const uint64_t lastMask = tail == 0 ? kOnes : Mask(0, tail);
        for (int64_t ry = 0; ry < Y.n; ++ry) {
            std::fill(s.Full.begin(), s.Full.end(), 0);
            bool touched = false;
            // Rows of class ry: qy + 1 = ry (mod n_y).
            for (int64_t qy = ry == 0 ? Y.n - 1 : ry - 1; qy < Y.positions; qy += Y.n) {
                const size_t at = static_cast<size_t>(qy) * RowWords;
                const uint64_t* row = a + at;
                if (b != nullptr) {
                    uint64_t* joined = s.Joined.data();
                    for (size_t w = 0; w < words; ++w) {
                        joined[w] = kOr ? (a[at + w] | b[at + w]) : (a[at + w] & b[at + w]);
                    }
                    row = joined;
                }
                touched |= AddBitsWeighted(s.Ones.data(), s.Full.data(), row, words, lastMask,
                                           static_cast<Acc>(Y.Length(qy)));
            }
            int64_t* outRow = out + static_cast<size_t>(ry) * nx;
            if (!touched &&
                std::all_of(s.Full.begin(), s.Full.begin() + static_cast<ptrdiff_t>(words),
                            [&](uint64_t f) { return f == s.Full[0]; })) {
                // The same sum at every x: each class's widths add up to the width.
                std::fill_n(outRow, nx, static_cast<int64_t>(s.Full[0]) * X.extent);
                continue;
            }
            FoldColumns(s, outRow);
            if (touched) {
                std::fill(s.Ones.begin(), s.Ones.end(), Acc{0}); // zero for the next class
            }
        }
    }

    // out[rx] = the sum of Lx * column[qx] over the positions qx of class rx:
    // the cut windows at both ends one by one, the whole ones (Lx = n_x) as
    // runs of n_x positions that start at class 0.
    template <class Acc> void FoldColumns(Sums<Acc>& sums, int64_t* out) const {
        const int64_t n = X.n;
        const int64_t extent = X.extent;
        const Acc* ones = sums.Ones.data();
        const uint64_t* full = sums.Full.data();
        const auto column = [&](int64_t qx) {
            const auto i = static_cast<size_t>(qx);
            return static_cast<int64_t>(ones[i] + full[i / 64]);
        };
        uint64_t* segment = sums.Segment.data();
        std::fill_n(out, static_cast<size_t>(n), 0);
        std::fill_n(segment, static_cast<size_t>(n), 0);
        for (int64_t qx = 0; qx < n - 1; ++qx) {
            out[qx + 1] += (qx + 1) * column(qx);
        }
        for (int64_t s = n - 1; s < extent; s += n) {
            const auto len = static_cast<size_t>(std::min(n, extent - s));
            const auto at = static_cast<size_t>(s);
            for (size_t j = 0; j < len; ++j) {
                segment[j] += ones[at + j] + full[(at + j) / 64];
            }
        }
        for (int64_t j = 0; j < n; ++j) {
            out[j] += n * static_cast<int64_t>(segment[j]);
        }
        for (int64_t qx = extent; qx < X.positions; ++qx) {
            out[(qx + 1) % n] += (extent + n - 1 - qx) * column(qx);
        }
    }

    const BitVolume& V;
    Axis X, Y, Z;
    size_t RowWords;
    size_t PlaneWords;
    std::vector<int64_t> Any; // by (rz, ry, rx)
    std::vector<int64_t> All;
    std::vector<std::mutex> Locks; // one per z class
};

// Runs the fold over every z position, in runs spread over the pool.
void RunFold(Fold& fold, ThreadPool* pool) {
    const int64_t pz = fold.PositionsZ();
    const int64_t nz = fold.AxisZ().n;
    const int64_t threads = pool == nullptr ? 1 : pool->Size();
    // Each run holds its own slid slices: as many runs as fit in the larger
    // of 64 MiB and the volume's own size, one at least.
    const auto volumeBytes = static_cast<int64_t>(fold.VolumeBytes());
    const int64_t cap = std::max<int64_t>(int64_t{64} << 20, volumeBytes);
    const int64_t fits = std::max<int64_t>(1, cap / static_cast<int64_t>(fold.RunBytes()));
    const int64_t runs = std::clamp<int64_t>((pz + nz - 1) / nz, 1, std::min(threads, fits));
    ParallelFor(pool, static_cast<size_t>(runs), [&](size_t i) {
        const int64_t a = pz * static_cast<int64_t>(i) / runs;
        const int64_t b = pz * static_cast<int64_t>(i + 1) / runs;
        if (a < b) {
            fold.Run(a, b);
        }
    });
}

} // namespace

PlacementSummary CountAllVolumePlacements(const BitVolume& volume, int32_t N, ThreadPool* pool) {
    CheckVolumeGrid(N, {});
    SummaryBuilder builder(volume.Voxels(), N);
    if (volume.Voxels() == 0) {
        builder.Add(0, 0, int64_t{N} * N * N);
        return builder.Build();
    }
    Fold fold(volume, N);
    RunFold(fold, pool);
    const int64_t nx = fold.AxisX().n;
    const int64_t ny = fold.AxisY().n;
    const int64_t nz = fold.AxisZ().n;
    fold.Visit3([&](int64_t rx, int64_t ry, int64_t rz, int64_t any, int64_t all) {
        builder.Add(any, all,
                    ClassWeight(rx, N, nx) * ClassWeight(ry, N, ny) * ClassWeight(rz, N, nz));
    });
    return builder.Build();
}

PlacementSummary CountVolumePlacements(const BitVolume& volume, int32_t N,
                                       const std::vector<VolumeOffset>& offsets,
                                       ThreadPool* pool) {
    CheckVolumeGrid(N, {});
    for (const VolumeOffset& o : offsets) {
        CheckVolumeGrid(N, o);
    }
    SummaryBuilder builder(volume.Voxels(), N);
    if (offsets.empty()) {
        return builder.Build();
    }
    const auto W = static_cast<double>(volume.Width);
    const auto H = static_cast<double>(volume.Height);
    const auto D = static_cast<double>(volume.Depth);
    // One placement costs about H * D row operations of a word each; the fold
    // about a step per window of (W + N)(H + N)(D + N).
    const double one = H * D * static_cast<double>(volume.WordsPerRow + 1) * 2 +
                       (W / N + 2) * (H / N + 2) * (D / N + 2) * 4;
    const double n = N;
    const double fold = (W + std::min(n, W)) * (H + std::min(n, H)) * (D + std::min(n, D));
    if (volume.Voxels() == 0 || static_cast<double>(offsets.size()) * one < fold) {
        for (const VolumeOffset& o : offsets) {
            const VolumeAreas a = CountVolumeAreas(volume, N, o, pool);
            builder.Add(a.anyWhite, a.allWhite, 1);
        }
        return builder.Build();
    }
    Fold f(volume, N);
    const int64_t nx = f.AxisX().n;
    const int64_t ny = f.AxisY().n;
    const int64_t nz = f.AxisZ().n;
    std::unordered_map<int64_t, int64_t> wanted;
    for (const VolumeOffset& o : offsets) {
        const int64_t rx = o.x < nx ? o.x : 0;
        const int64_t ry = o.y < ny ? o.y : 0;
        const int64_t rz = o.z < nz ? o.z : 0;
        ++wanted[(rz * ny + ry) * nx + rx];
    }
    RunFold(f, pool);
    f.Visit3([&](int64_t rx, int64_t ry, int64_t rz, int64_t any, int64_t all) {
        const auto it = wanted.find((rz * ny + ry) * nx + rx);
        if (it != wanted.end()) {
            builder.Add(any, all, it->second);
        }
    });
    return builder.Build();
}

namespace {

// floor(N * h_b(i)), h_b the radical inverse of i in base b.
int32_t Halton(uint64_t i, uint64_t base, int32_t N) {
    uint64_t digits = 0;
    uint64_t scale = 1;
    while (i > 0) {
        digits = digits * base + i % base;
        scale *= base;
        i /= base;
    }
    return static_cast<int32_t>(static_cast<Wide>(digits) * static_cast<Wide>(N) /
                                static_cast<Wide>(scale));
}

} // namespace

std::vector<VolumeOffset> VolumePlacementOffsets(int32_t N, int64_t count) {
    CheckVolumeGrid(N, {});
    std::vector<VolumeOffset> out;
    if (count <= 0) {
        return out;
    }
    const Wide total = static_cast<Wide>(N) * static_cast<Wide>(N) * static_cast<Wide>(N);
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
    const auto take = [&](VolumeOffset o) {
        if (taken.insert((int64_t{o.z} * N + o.y) * N + o.x).second) {
            out.push_back(o);
        }
        return static_cast<int64_t>(out.size()) < count;
    };
    take({0, 0, 0});
    const uint64_t terms = 16 * static_cast<uint64_t>(count) + 1024;
    for (uint64_t i = 1; i <= terms && static_cast<int64_t>(out.size()) < count; ++i) {
        take({Halton(i, 2, N), Halton(i, 3, N), Halton(i, 5, N)});
    }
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
                uint64_t v = figureWhite ? row[w] : ~row[w];
                if (w + 1 == words && volume.Width % 64 != 0) {
                    v &= Mask(0, static_cast<unsigned>(volume.Width % 64));
                }
                if (v == 0) {
                    continue;
                }
                const auto x =
                    static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(v)));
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
        const VolumeOffset c = VolumeFigureCorner(volume, figureWhite).value_or(VolumeOffset{});
        return CountVolumePlacements(volume, N, {VolumeOffset{c.x % N, c.y % N, c.z % N}}, pool);
    }
    case OriginChoice::Kind::Count:
        break;
    }
    const Wide total = static_cast<Wide>(N) * static_cast<Wide>(N) * static_cast<Wide>(N);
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
                    const uint64_t spread = cur | (cur << 1) | (cur >> 1) | (prev >> 63) |
                                            (next << 63);
                    // White stays white; black stays black only beside white.
                    dst[w] = ((self[w] ^ flip) | ~spread) ^ flip;
                }
            }
            dst[words - 1] &= lastMask;
        }
    });
    return out;
}
