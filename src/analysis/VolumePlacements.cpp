#include "analysis/VolumePlacements.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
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

// A part of the fold: the z positions [a, b) of the y positions [ya, yb).
struct Part {
    int64_t a = 0, b = 0;
    int64_t ya = 0, yb = 0;
};

// The slid slices, the fold and its results for one size.
//
// Slid slice j (slice z = j - (n_z - 1), empty past either end) holds at bit p
// of row q the OR (any) / AND (all) of the n_x by n_y voxels from (p - (n_x -
// 1), q - (n_y - 1)); the windows at z position q cover the slid slices [q, q +
// n_z). The positions are cut into parts, stretches of z by stripes of y, each
// folded on one thread through its own slid slices (a part's stripe and the
// n_z - 1 slices past its stretch are made again by the neighbouring parts).
class Fold {
public:
    Fold(const BitVolume& v, int32_t N)
        : V(v), X(v.Width, N), Y(v.Height, N), Z(v.Depth, N),
          RowWords(static_cast<size_t>(v.Width + 2 * (X.n - 1)) / 64 + 2),
          OutWords((static_cast<size_t>(X.positions) + 63) / 64),
          Any(static_cast<size_t>(Z.n * Y.n * X.n), 0), All(Any.size(), 0),
          Locks(static_cast<size_t>(Z.n)), Padding(RowWords, 0) {
        const auto left = static_cast<size_t>(X.n - 1);
        SetRange(Padding.data(), 0, left);
        SetRange(Padding.data(), left + static_cast<size_t>(X.extent), RowWords * 64);
    }

    // Folds the part in `memory` (PartWords(its height) words).
    void Run(const Part& part, uint64_t* memory) {
        if (Y.extent <= 0xFFFF) {
            RunWith<uint16_t>(part, memory);
        } else {
            RunWith<uint32_t>(part, memory);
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
    size_t WordsPerRow() const { return RowWords; }

    // The memory of a part `rows` positions high, in words: n_z + 1 planes of
    // any and all bits (the slid slices of a block, then of the next one as
    // the first are used up, and a running prefix), and the padded rows of a
    // slice with their prefixes.
    size_t PartWords(int64_t rows) const {
        const auto r = static_cast<size_t>(rows);
        const size_t planes = (static_cast<size_t>(Z.n) + 1) * r * OutWords * 2;
        const size_t padded = (r + static_cast<size_t>(Y.n - 1)) * RowWords * 4;
        return planes + padded;
    }
    // The same in bytes, with the sums of a plane and the bit-sliced
    // counters of a row class.
    size_t PartBytes(int64_t rows) const {
        const auto levels = static_cast<size_t>(std::bit_width(static_cast<uint64_t>(rows)));
        return PartWords(rows) * 8 + RowWords * (64 * 4 + 16) + OutWords * levels * 8 +
               static_cast<size_t>(Y.n * X.n) * 16;
    }

private:
    // The padded rows of a part's stripe of one slice (input rows ya - (n_y -
    // 1) ... yb - 1, empty outside the volume) and the prefixes of their slide
    // along y, in memory the part holds.
    struct Scratch {
        Scratch(const Fold& f, const Part& p, uint64_t* memory)
            : Rows(static_cast<size_t>(p.yb - p.ya + f.Y.n - 1)), Top(p.ya - (f.Y.n - 1)),
              Any(memory), All(Any + Rows * f.RowWords), AnyPre(All + Rows * f.RowWords),
              AllPre(AnyPre + Rows * f.RowWords) {}
        size_t Rows;
        int64_t Top; // the input row of padded row 0
        uint64_t* Any;
        uint64_t* All;
        uint64_t* AnyPre;
        uint64_t* AllPre;
    };

    // The weighted column sums of one row class never pass the height, so
    // `Acc` is 16 bits wide whenever the height allows.
    template <class Acc> struct Sums {
        Sums(const Fold& f, const Part& p)
            : Levels(static_cast<size_t>(
                  std::bit_width(static_cast<uint64_t>((p.yb - p.ya + f.Y.n - 1) / f.Y.n)))),
              Stack(f.OutWords * Levels), Joined(f.OutWords), Ones(f.OutWords * 64), Full(f.OutWords),
              Segment(static_cast<size_t>(f.X.n)),
              AnyOut(static_cast<size_t>(f.Y.n * f.X.n)), AllOut(AnyOut.size()) {}
        size_t Levels; // of the bit-sliced counters: a class's rows are fewer than 2^Levels
        std::vector<uint64_t> Stack;
        std::vector<uint64_t> Joined; // one row of the window
        // A row class's sums by x position: Ones[qx] + Full[qx / 64], the
        // whole rows first counted in Stack.
        std::vector<Acc> Ones;
        std::vector<uint64_t> Full;
        std::vector<uint64_t> Segment;
        std::vector<int64_t> AnyOut; // one plane's volumes by (ry, rx)
        std::vector<int64_t> AllOut;
    };

    // The window at q covers the slid slices j in [q, q + n_z) (slice z = j -
    // (n_z - 1)), in blocks of n_z from a: the suffix ORs / ANDs of a block
    // combined with the running prefix of the next one. The next block's
    // slices take the places of the suffixes already used.
    template <class Acc> void RunWith(const Part& p, uint64_t* memory) {
        const auto nz = static_cast<size_t>(Z.n);
        const size_t words = static_cast<size_t>(p.yb - p.ya) * OutWords;
        uint64_t* any = memory;
        uint64_t* all = any + nz * words;
        uint64_t* preAny = all + nz * words;
        uint64_t* preAll = preAny + words;
        Scratch scratch(*this, p, preAll + words);
        Sums<Acc> sums(*this, p);
        const auto slot = [&](uint64_t* base, size_t i) { return base + i * words; };
        const int64_t a = p.a;
        const int64_t b = p.b;
        for (size_t i = 0; i < nz; ++i) {
            Slice(a + static_cast<int64_t>(i), slot(any, i), slot(all, i), words, scratch);
        }
        for (int64_t s0 = a; s0 < b; s0 += Z.n) {
            for (size_t i = nz - 1; i-- > 0;) {
                Combine(slot(any, i), slot(all, i), slot(any, i + 1), slot(all, i + 1), words);
            }
            for (size_t i = 0; i < nz && s0 + static_cast<int64_t>(i) < b; ++i) {
                const int64_t q = s0 + static_cast<int64_t>(i);
                if (i == 0) {
                    FoldPlane(q, p, any, nullptr, all, nullptr, sums);
                    continue;
                }
                // Slice i - 1 of the next block, where suffix i - 1 was.
                uint64_t* nextAny = slot(any, i - 1);
                uint64_t* nextAll = slot(all, i - 1);
                Slice(s0 + Z.n + static_cast<int64_t>(i) - 1, nextAny, nextAll, words, scratch);
                if (i == 1) {
                    std::copy_n(nextAny, words, preAny);
                    std::copy_n(nextAll, words, preAll);
                } else {
                    Combine(preAny, preAll, nextAny, nextAll, words);
                }
                FoldPlane(q, p, slot(any, i), preAny, slot(all, i), preAll, sums);
            }
            if (s0 + Z.n >= b) {
                break;
            }
            // The next block's last slice; it then becomes the block.
            Slice(s0 + 2 * Z.n - 1, slot(any, nz - 1), slot(all, nz - 1), words, scratch);
        }
    }

    static void Combine(uint64_t* any, uint64_t* all, const uint64_t* any2, const uint64_t* all2,
                        size_t words) {
        for (size_t w = 0; w < words; ++w) {
            any[w] |= any2[w];
            all[w] &= all2[w];
        }
    }

    // any / all (`words` words) become the part's stripe of slid slice j: bit
    // p of row q the OR / AND of the window of n_x by n_y voxels starting at
    // (p - (n_x - 1), q - (n_y - 1)). Any: some voxel white, outside counting
    // as black; all: every voxel white, outside counting as white, so that a
    // cut window sees only its inside voxels.
    void Slice(int64_t j, uint64_t* any, uint64_t* all, size_t words, Scratch& s) const {
        const int64_t z = j - (Z.n - 1);
        if (z < 0 || z >= Z.extent) {
            std::fill_n(any, words, 0);
            std::fill_n(all, words, kOnes);
            return;
        }
        const auto left = static_cast<size_t>(X.n - 1);
        const auto w = static_cast<size_t>(X.extent);
        // The padded rows that hold input rows: [r0, r1).
        const auto r0 = static_cast<size_t>(std::max<int64_t>(0, -s.Top));
        const auto r1 = static_cast<size_t>(
            std::clamp<int64_t>(Y.extent - s.Top, static_cast<int64_t>(r0), static_cast<int64_t>(s.Rows)));
        // A padded row: the input row from bit n_x - 1 on, its word k made of
        // input words k - skip - 1 and k - skip; for all, the padding set.
        const size_t skip = left / 64;
        const auto shift = static_cast<unsigned>(left % 64);
        const size_t srcWords = V.WordsPerRow;
        const uint64_t srcLast = w % 64 == 0 ? kOnes : Mask(0, static_cast<unsigned>(w % 64));
        const uint64_t* pad = Padding.data();
        for (size_t r = 0; r < s.Rows; ++r) {
            uint64_t* a = s.Any + r * RowWords;
            uint64_t* b = s.All + r * RowWords;
            if (r < r0 || r >= r1) {
                std::fill_n(a, RowWords, 0);
                std::fill_n(b, RowWords, kOnes);
                continue;
            }
            const uint64_t* src = V.Row(static_cast<int32_t>(s.Top + static_cast<int64_t>(r)),
                                        static_cast<int32_t>(z));
            const auto input = [&](size_t i) {
                return i + 1 < srcWords ? src[i] : i + 1 == srcWords ? src[i] & srcLast : 0;
            };
            uint64_t low = 0; // input word k - skip - 1
            for (size_t k = 0; k < RowWords; ++k) {
                uint64_t v = 0;
                if (k >= skip) {
                    const uint64_t high = input(k - skip);
                    // The double shift is 0 when shift is 0.
                    v = (high << shift) | ((low >> 1) >> (63 - shift));
                    low = high;
                }
                a[k] = v;
                b[k] = v | pad[k];
            }
        }
        // Along x, the input rows as one run of bits: a row's windows end
        // inside its own padding (a row holds W + 2 (n_x - 1) bits and more),
        // which is clear for any and set for all.
        const size_t inside = (r1 - r0) * RowWords;
        SlideBits<true>(s.Any + r0 * RowWords, inside, static_cast<size_t>(X.n), 0);
        SlideBits<false>(s.All + r0 * RowWords, inside, static_cast<size_t>(X.n), kOnes);
        // Along y: row q becomes the OR / AND of padded rows [q, q + n_y).
        const auto ny = static_cast<size_t>(Y.n);
        SlideRows<true>(s.Any, s.AnyPre, s.Rows, RowWords, OutWords, ny, any);
        SlideRows<false>(s.All, s.AllPre, s.Rows, RowWords, OutWords, ny, all);
    }

    // The windows at z position q of the part's stripe (the rows of `a`
    // combined with those of `b` when given, OR for any and AND for all):
    // summed by row class with their inside heights, then by column class
    // with their inside widths, and added times the inside depth to the
    // volumes of the z class.
    template <class Acc>
    void FoldPlane(int64_t q, const Part& p, const uint64_t* anyA, const uint64_t* anyB,
                   const uint64_t* allA, const uint64_t* allB, Sums<Acc>& s) {
        FoldBits<true>(p, anyA, anyB, s, s.AnyOut.data());
        FoldBits<false>(p, allA, allB, s, s.AllOut.data());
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
    // ry) of the part's rows of plane a (op b). Lane adds cost a step per
    // eight bits, carry-save adds a few steps per word: counting a class's
    // whole rows (Ly = n_y, all but two at most) in bit-sliced counters and
    // spreading these into the lanes once, a lane add per counter bit, is
    // cheaper whenever a class has more than a few rows.
    template <bool kOr, class Acc>
    void FoldBits(const Part& p, const uint64_t* a, const uint64_t* b, Sums<Acc>& s,
                  int64_t* out) const {
        const auto nx = static_cast<size_t>(X.n);
        // The words and bits of a row that hold positions.
        const size_t words = (static_cast<size_t>(X.positions) + 63) / 64;
        const auto tail = static_cast<unsigned>(X.positions % 64);
        const uint64_t lastMask = tail == 0 ? kOnes : Mask(0, tail);
        for (int64_t ry = 0; ry < Y.n; ++ry) {
            std::fill(s.Full.begin(), s.Full.end(), 0);
            bool touched = false;
            // Rows of class ry: qy + 1 = ry (mod n_y); the cut ones (qy < n_y -
            // 1 or qy >= H) added one by one, the whole ones between counted
            // down the rows into bit-sliced counters and spread once.
            const int64_t first = p.ya + ((ry - 1 - p.ya) % Y.n + Y.n) % Y.n;
            const auto word = [&](int64_t qy, size_t w) {
                const size_t at = static_cast<size_t>(qy - p.ya) * OutWords + w;
                if (b == nullptr) {
                    return a[at];
                }
                return kOr ? (a[at] | b[at]) : (a[at] & b[at]);
            };
            int64_t wholeFirst = -1;
            size_t wholes = 0;
            for (int64_t qy = first; qy < p.yb; qy += Y.n) {
                const int64_t ly = Y.Length(qy);
                if (ly == Y.n) {
                    wholeFirst = wholes == 0 ? qy : wholeFirst;
                    ++wholes;
                    continue;
                }
                for (size_t w = 0; w < words; ++w) {
                    s.Joined[w] = word(qy, w);
                }
                touched |= AddBitsWeighted(s.Ones.data(), s.Full.data(), s.Joined.data(), words,
                                           lastMask, static_cast<Acc>(ly));
            }
            const auto ny = static_cast<uint64_t>(Y.n);
            if (wholes > 0 &&
                StackRows(s.Stack.data(), s.Full.data(), words, lastMask, ny, wholes,
                          [&](size_t r, size_t w) {
                              return word(wholeFirst + static_cast<int64_t>(r) * Y.n, w);
                          })) {
                touched |= SpreadStack(s.Ones.data(), s.Stack.data(), s.Levels, words, ny);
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
    size_t RowWords; // a padded row of a slice
    size_t OutWords; // a row of positions in the planes
    std::vector<int64_t> Any; // by (rz, ry, rx)
    std::vector<int64_t> All;
    std::vector<std::mutex> Locks; // one per z class
    std::vector<uint64_t> Padding; // the bits of a padded row outside the input row
};


// The work cut into `runs` stretches of z by `stripes` of y, `atOnce` parts
// folded at a time.
struct Cuts {
    int64_t runs = 1;
    int64_t stripes = 1;
    int64_t atOnce = 1;
};

void RunParts(Fold& fold, Cuts cuts, ThreadPool* pool) {
    const int64_t pz = fold.AxisZ().positions;
    const int64_t py = fold.AxisY().positions;
    const int64_t runs = std::clamp<int64_t>(cuts.runs, 1, pz);
    const int64_t stripes = std::clamp<int64_t>(cuts.stripes, 1, py);
    const int64_t parts = runs * stripes;
    const int64_t atOnce = std::clamp<int64_t>(cuts.atOnce, 1, parts);
    // One block of memory for the parts at once, reused by the next ones.
    const size_t each = fold.PartWords((py + stripes - 1) / stripes);
    const std::unique_ptr<uint64_t[]> memory(new uint64_t[each * static_cast<size_t>(atOnce)]);
    for (int64_t first = 0; first < parts; first += atOnce) {
        const int64_t count = std::min(atOnce, parts - first);
        ParallelFor(pool, static_cast<size_t>(count), [&](size_t i) {
            const int64_t k = first + static_cast<int64_t>(i);
            const int64_t r = k / stripes;
            const int64_t s = k % stripes;
            fold.Run(Part{pz * r / runs, pz * (r + 1) / runs, py * s / stripes,
                          py * (s + 1) / stripes},
                     memory.get() + i * each);
        });
    }
}

// The cuts that take the least time on `threads` threads by a rough count of
// word operations (making the slid slices, which both cuts repeat in part,
// folding them, and folding the columns of each stripe's row classes), the
// parts held at once fitting in `cap` bytes (one at least).
Cuts ChooseCuts(const Fold& fold, int64_t threads, size_t cap) {
    const Axis& X = fold.AxisX();
    const Axis& Y = fold.AxisY();
    const Axis& Z = fold.AxisZ();
    const auto rowWords = static_cast<double>(fold.WordsPerRow());
    const double passes = 2 * std::ceil(std::log2(static_cast<double>(X.n))) + 8;
    const auto px = static_cast<double>(X.positions);
    const auto py = static_cast<double>(Y.positions);
    const auto pz = static_cast<double>(Z.positions);
    const double foldCost = pz * py * (px / 64 + 1) * 12;
    Cuts best;
    double bestTime = -1;
    const int64_t most = 4 * std::max<int64_t>(1, threads);
    for (int64_t r = 1; r <= std::min(most, Z.positions); ++r) {
        for (int64_t s = 1; s <= std::min(most, Y.positions); ++s) {
            const int64_t parts = r * s;
            const int64_t height = (Y.positions + s - 1) / s;
            const auto bytes = static_cast<int64_t>(fold.PartBytes(height));
            const int64_t fit = std::max<int64_t>(1, static_cast<int64_t>(cap) / bytes);
            const int64_t atOnce = std::min({threads, parts, fit});
            if (atOnce < std::min(threads, parts) && (r > 1 || s > 1)) {
                continue; // more parts only to wait for memory
            }
            const double slices = pz + static_cast<double>(r * (Z.n - 1));
            const double rows = py + static_cast<double>(s * (Y.n - 1));
            const double columns =
                pz * std::min(py, static_cast<double>(s * Y.n)) * px * 2;
            const double total = slices * rows * rowWords * passes + foldCost + columns;
            const double waves = std::ceil(static_cast<double>(parts) / static_cast<double>(atOnce));
            const double time = total / static_cast<double>(parts) * waves;
            if (bestTime < 0 || time < bestTime) {
                bestTime = time;
                best = Cuts{r, s, atOnce};
            }
        }
    }
    return best;
}

// The slid slices' memory: the larger of 64 MiB and the volume's own size.
size_t BufferBytes(const BitVolume& volume) {
    return std::max<size_t>(size_t{64} << 20, volume.Bits.size() * 8);
}

void RunFold(Fold& fold, const BitVolume& volume, ThreadPool* pool) {
    const int64_t threads = pool == nullptr ? 1 : pool->Size();
    const Cuts c = ChooseCuts(fold, threads, BufferBytes(volume));
    RunParts(fold, c, pool);
}

} // namespace

namespace {

PlacementSummary AllPlacements(const BitVolume& volume, int32_t N, const Cuts* cuts,
                               ThreadPool* pool) {
    CheckVolumeGrid(N, {});
    SummaryBuilder builder(volume.Voxels(), N);
    if (volume.Voxels() == 0) {
        builder.Add(0, 0, int64_t{N} * N * N);
        return builder.Build();
    }
    Fold fold(volume, N);
    if (cuts != nullptr) {
        RunParts(fold, *cuts, pool);
    } else {
        RunFold(fold, volume, pool);
    }
    const int64_t nx = fold.AxisX().n;
    const int64_t ny = fold.AxisY().n;
    const int64_t nz = fold.AxisZ().n;
    fold.Visit3([&](int64_t rx, int64_t ry, int64_t rz, int64_t any, int64_t all) {
        builder.Add(any, all,
                    ClassWeight(rx, N, nx) * ClassWeight(ry, N, ny) * ClassWeight(rz, N, nz));
    });
    return builder.Build();
}

} // namespace

PlacementSummary CountAllVolumePlacements(const BitVolume& volume, int32_t N, ThreadPool* pool) {
    return AllPlacements(volume, N, nullptr, pool);
}

PlacementSummary CountAllVolumePlacementsInParts(const BitVolume& volume, int32_t N,
                                                 int64_t runs, int64_t stripes, ThreadPool* pool) {
    const Cuts cuts{runs, stripes, pool == nullptr ? 1 : pool->Size()};
    return AllPlacements(volume, N, &cuts, pool);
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
    RunFold(f, volume, pool);
    f.Visit3([&](int64_t rx, int64_t ry, int64_t rz, int64_t any, int64_t all) {
        const auto it = wanted.find((rz * ny + ry) * nx + rx);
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
        take({HaltonCoordinate(i, 2, N), HaltonCoordinate(i, 3, N), HaltonCoordinate(i, 5, N)});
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
