#include "analysis/VolumeFold.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <memory>
#include <mutex>

#include "analysis/BitSlide.h"
#include "platform/Interrupt.h"
#include "platform/ThreadPool.h"

using namespace bitslide;

namespace {

// The inside length of the window starting at s, `len` long, on an axis of `extent`.
int64_t Inside(int64_t s, int64_t len, int64_t extent) {
    return std::min(extent, s + len) - std::max<int64_t>(0, s);
}

struct Axis {
    int64_t extent = 0;
    int64_t n = 1;
    int64_t positions = 0;
    Axis(int64_t e, int32_t N) : extent(e), n(std::min<int64_t>(N, e)), positions(e + n - 1) {}
    int64_t Length(int64_t q) const { return Inside(q - (n - 1), n, extent); }
    int64_t Class(int64_t q) const { return (q + 1) % n; }
    // 0 for a window cut by the low end, 1 for a whole one, 2 for one cut by
    // the high end. Within one class the cut windows are one at each end at
    // most, so (class, kind) gives the inside length.
    int Kind(int64_t q) const { return q < n - 1 ? 0 : q < extent ? 1 : 2; }
    // The positions of class r in [a, b), and those of each kind.
    int64_t First(int64_t r, int64_t a) const { return a + ((r - 1 - a) % n + n) % n; }
};

constexpr int kKinds = 3;
constexpr int kGroups = kKinds * kKinds; // (y kind, z kind)

// The lane counters of the spread are 16 bits wide (the SSE2 adds); sums that
// would pass that are folded by x class first, and weights above it fold
// their plane alone.
using Lane = uint16_t;
constexpr uint64_t kLaneMax = std::numeric_limits<Lane>::max();

// The axes of size N and the words of a row of x positions.
struct Geometry {
    Axis X, Y, Z;
    size_t OutWords;
    Geometry(const BitVolume& v, int32_t N)
        : X(v.Width, N), Y(v.Height, N), Z(v.Depth, N),
          OutWords((static_cast<size_t>(X.positions) + 63) / 64) {}
    // A row of x positions in the slid slices, for any and all.
    size_t PlaneRowBytes() const { return OutWords * 16; }
};

// A chunk: z positions [za, zb) by y positions [ya, yb); its slid slices are
// those of the slices [s0, s1).
struct Chunk {
    int64_t za = 0, zb = 0;
    int64_t ya = 0, yb = 0;
    int64_t s0 = 0, s1 = 0;
};

class Engine {
public:
    Engine(const BitVolume& v, int32_t N)
        : V(v), X(v.Width, N), Y(v.Height, N), Z(v.Depth, N),
          RowWords(static_cast<size_t>(v.Width + 2 * (X.n - 1)) / 64 + 2),
          OutWords((static_cast<size_t>(X.positions) + 63) / 64),
          LastMask(X.positions % 64 == 0 ? kOnes
                                         : Mask(0, static_cast<unsigned>(X.positions % 64))),
          Padding(RowWords, 0), Zeros(OutWords, 0), Ones(OutWords, kOnes) {
        const auto left = static_cast<size_t>(X.n - 1);
        SetRange(Padding.data(), 0, left);
        SetRange(Padding.data(), left + static_cast<size_t>(X.extent), RowWords * 64);
        Result.nx = X.n;
        Result.ny = Y.n;
        Result.nz = Z.n;
        Result.any.resize(static_cast<size_t>(X.n * Y.n * Z.n));
        Result.all.resize(Result.any.size());
    }

    Chunk MakeChunk(int64_t za, int64_t zb, int64_t ya, int64_t yb) const {
        return Chunk{za, zb, ya, yb, std::max<int64_t>(0, za - (Z.n - 1)), std::min(Z.extent, zb)};
    }

    // Slides every slice of the chunk along x and y, then folds its positions.
    void Run(const Chunk& c, ThreadPool* pool) {
        const auto slices = static_cast<size_t>(c.s1 - c.s0);
        const size_t words = slices * static_cast<size_t>(c.yb - c.ya) * 2 * OutWords;
        if (words > SlidWords) {
            // Not cleared: every word is written before it is read, and the
            // pages are first touched by the threads that slide the slices.
            Slid.reset(new uint64_t[words]);
            SlidWords = words;
        }
        SlidSlices = slices;
        const size_t threads = pool == nullptr ? 1 : pool->Size();
        const size_t blocks = std::min(slices, 4 * threads);
        ParallelFor(pool, blocks, [&](size_t b) {
            Scratch s(*this, c);
            for (size_t i = slices * b / blocks; i < slices * (b + 1) / blocks; ++i) {
                CheckStop();
                Slice(c, c.s0 + static_cast<int64_t>(i), s);
            }
        });
        // Items of one y class each, or when the classes are fewer than the
        // threads could take, of a stretch of the chunk's z positions too.
        const int64_t classes = std::min(Y.n, c.yb - c.ya);
        const int64_t stretches = std::clamp<int64_t>(
            (2 * static_cast<int64_t>(threads) + classes - 1) / classes, 1, c.zb - c.za);
        const auto items = static_cast<size_t>(classes * stretches);
        ParallelFor(pool, items, [&](size_t i) {
            const auto k = static_cast<int64_t>(i);
            const int64_t ry = Y.Class(c.ya + k % classes);
            const int64_t s = k / classes;
            const int64_t len = c.zb - c.za;
            FoldClass(c, ry, c.za + len * s / stretches, c.za + len * (s + 1) / stretches);
        });
    }

    VolumeClassVolumes Take() { return std::move(Result); }

private:
    // Row qy of slid slice z: its any words, then its all words. A row's
    // slices follow one another, so that the slide along z reads on.
    uint64_t* SlidRow(const Chunk& c, int64_t qy, int64_t z) {
        return Slid.get() +
               (static_cast<size_t>(qy - c.ya) * SlidSlices + static_cast<size_t>(z - c.s0)) * 2 *
                   OutWords;
    }

    // The padded rows of one slice's rows for a chunk (input rows ya - (n_y -
    // 1) ... yb - 1, empty outside the volume) and the prefixes of their
    // slide along y.
    struct Scratch {
        Scratch(const Engine& e, const Chunk& c)
            : Rows(static_cast<size_t>(c.yb - c.ya + e.Y.n - 1)), Top(c.ya - (e.Y.n - 1)),
              Words(Rows * e.RowWords * 4), Any(Words.data()), All(Any + Rows * e.RowWords),
              AnyPre(All + Rows * e.RowWords), AllPre(AnyPre + Rows * e.RowWords),
              Out(static_cast<size_t>(c.yb - c.ya) * e.OutWords * 2) {}
        size_t Rows;
        int64_t Top; // the input row of padded row 0
        std::vector<uint64_t> Words;
        uint64_t* Any;
        uint64_t* All;
        uint64_t* AnyPre;
        uint64_t* AllPre;
        std::vector<uint64_t> Out; // the slid rows, any then all
    };

    // The chunk's rows of slice z slid along x and y (SlidRow): bit p of row
    // q the OR / AND of the n_x by n_y voxels from (p - (n_x - 1), q - (n_y -
    // 1)). Any: outside voxels black; all: outside voxels white, so that a
    // cut window sees only its inside.
    void Slice(const Chunk& c, int64_t z, Scratch& s) {
        const auto left = static_cast<size_t>(X.n - 1);
        const auto w = static_cast<size_t>(X.extent);
        // The padded rows that hold input rows: [r0, r1).
        const auto r0 = static_cast<size_t>(std::max<int64_t>(0, -s.Top));
        const auto r1 = static_cast<size_t>(std::clamp<int64_t>(
            Y.extent - s.Top, static_cast<int64_t>(r0), static_cast<int64_t>(s.Rows)));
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
        const size_t outRows = static_cast<size_t>(c.yb - c.ya);
        uint64_t* any = s.Out.data();
        uint64_t* all = any + outRows * OutWords;
        SlideRows<true>(s.Any, s.AnyPre, s.Rows, RowWords, OutWords, ny, any);
        SlideRows<false>(s.All, s.AllPre, s.Rows, RowWords, OutWords, ny, all);
        for (size_t r = 0; r < outRows; ++r) {
            uint64_t* to = SlidRow(c, c.ya + static_cast<int64_t>(r), z);
            std::copy_n(any + r * OutWords, OutWords, to);
            std::copy_n(all + r * OutWords, OutWords, to + OutWords);
        }
    }

    // Bit-sliced counters of the rows of one y class, for one of any / all:
    // per z class and group (y kind, z kind) `Levels[g]` planes of OutWords
    // words, and per word the count of rows whose word was full (all its
    // positions set), which the planes leave out.
    struct Counters {
        std::array<size_t, kGroups> Levels{};
        std::array<size_t, kGroups> At{}; // group g's planes from At[g] words in a z class
        size_t PerClass = 0;              // words of one z class
        std::vector<uint64_t> Planes;
        std::vector<uint64_t> Full; // (rz, g, word)
    };

    void SizeCounters(Counters& k, const std::array<int64_t, kKinds>& rowsY,
                      const std::array<int64_t, kKinds>& rowsZ) const {
        size_t at = 0;
        for (int g = 0; g < kGroups; ++g) {
            const auto most = static_cast<uint64_t>(rowsY[static_cast<size_t>(g / kKinds)] *
                                                    rowsZ[static_cast<size_t>(g % kKinds)]);
            k.Levels[static_cast<size_t>(g)] = static_cast<size_t>(std::bit_width(most));
            k.At[static_cast<size_t>(g)] = at;
            at += k.Levels[static_cast<size_t>(g)] * OutWords;
        }
        k.PerClass = at;
        k.Planes.assign(at * static_cast<size_t>(Z.n), 0);
        k.Full.assign(static_cast<size_t>(Z.n) * kGroups * OutWords, 0);
    }

    // Adds the rows (OutWords words each) to
    // a group's counters: a word full within the row's positions to `full`,
    // the other words to the planes. Down the rows sixteen at a time in
    // carry-save adds (ones, twos, fours and eights held in registers), the
    // sixteens carried on into the planes, which then hold the counts so far
    // (below 2^levels by the group's size).
    void AddRows(uint64_t* planes, uint64_t* full, const std::vector<const uint64_t*>& rows) const {
        const size_t n = OutWords;
        const size_t count = rows.size();
        for (size_t i = 0; i < n; ++i) {
            const uint64_t care = i + 1 == n ? LastMask : kOnes;
            uint64_t wholes = 0;
            const auto take = [&](size_t r) {
                const uint64_t v = rows[r][i] & care;
                const bool whole = v == care;
                wholes += whole ? 1 : 0;
                return whole ? 0 : v;
            };
            uint64_t ones = 0;
            uint64_t twos = 0;
            uint64_t fours = 0;
            uint64_t eights = 0;
            // Two rows into ones, their carry out.
            const auto pair = [&](size_t r) {
                uint64_t carry = 0;
                AddThree(carry, ones, ones, take(r), take(r + 1));
                return carry;
            };
            const auto quad = [&](size_t r) {
                uint64_t carry = 0;
                const uint64_t a = pair(r);
                const uint64_t b = pair(r + 2);
                AddThree(carry, twos, twos, a, b);
                return carry;
            };
            const auto octet = [&](size_t r) {
                uint64_t carry = 0;
                const uint64_t a = quad(r);
                const uint64_t b = quad(r + 4);
                AddThree(carry, fours, fours, a, b);
                return carry;
            };
            size_t r = 0;
            for (; r + 16 <= count; r += 16) {
                uint64_t sixteens = 0;
                const uint64_t a = octet(r);
                const uint64_t b = octet(r + 8);
                AddThree(sixteens, eights, eights, a, b);
                StackWord(planes + 4 * n, n, i, sixteens);
            }
            for (; r < count; ++r) {
                // The rest one by one, carried up through the registers.
                uint64_t v = take(r);
                uint64_t carry = ones & v;
                ones ^= v;
                v = carry;
                carry = twos & v;
                twos ^= v;
                v = carry;
                carry = fours & v;
                fours ^= v;
                v = carry;
                carry = eights & v;
                eights ^= v;
                StackWord(planes + 4 * n, n, i, carry);
            }
            StackWord(planes, n, i, ones);
            StackWord(planes + n, n, i, twos);
            StackWord(planes + 2 * n, n, i, fours);
            StackWord(planes + 3 * n, n, i, eights);
            full[i] += wholes;
        }
    }

    // Adds to out[rx] (rx < n_x) `weight` times the sum of Lx(qx) col(qx)
    // over the x positions qx of class rx, col(qx) = ones[qx] + full[qx / 64]
    // (full may be null).
    void FoldColumns(const Lane* ones, const uint64_t* full, uint64_t weight, int64_t* out,
                     std::vector<int64_t>& segment) const {
        const int64_t n = X.n;
        const int64_t extent = X.extent;
        const auto column = [&](int64_t qx) {
            const auto i = static_cast<size_t>(qx);
            return static_cast<int64_t>(ones[i]) +
                   (full == nullptr ? 0 : static_cast<int64_t>(full[i / 64]));
        };
        segment.assign(static_cast<size_t>(n), 0);
        int64_t* sums = segment.data();
        for (int64_t qx = 0; qx < n - 1; ++qx) {
            sums[qx + 1] += (qx + 1) * column(qx);
        }
        // The whole windows, Lx = n: runs of n positions starting at class 0.
        for (int64_t s = n - 1; s < extent; s += n) {
            const int64_t len = std::min(n, extent - s);
            for (int64_t j = 0; j < len; ++j) {
                sums[j] += n * column(s + j);
            }
        }
        for (int64_t qx = extent; qx < X.positions; ++qx) {
            sums[(qx + 1) % n] += (extent + n - 1 - qx) * column(qx);
        }
        const auto w = static_cast<int64_t>(weight);
        for (int64_t j = 0; j < n; ++j) {
            out[j] += w * sums[j];
        }
    }

    // out[rx] for one (y class, z class) of one of any / all: the groups'
    // planes spread into 16-bit lanes with the group's weight Ly Lz times
    // 2^level, folded by x class whenever the lanes could overflow.
    void Spread(const Counters& k, size_t rz, const std::array<uint64_t, kGroups>& weight,
                std::vector<Lane>& ones, std::vector<uint64_t>& full,
                std::vector<int64_t>& segment, int64_t* out) const {
        std::fill(full.begin(), full.end(), 0);
        uint64_t bound = 0; // the largest sum a lane can hold
        bool touched = false;
        const uint64_t* planes = k.Planes.data() + rz * k.PerClass;
        for (size_t g = 0; g < kGroups; ++g) {
            const uint64_t w = weight[g];
            if (w == 0 || k.Levels[g] == 0) {
                continue;
            }
            const uint64_t* counts = k.Full.data() + (rz * kGroups + g) * OutWords;
            for (size_t i = 0; i < OutWords; ++i) {
                full[i] += w * counts[i];
            }
            for (size_t level = 0; level < k.Levels[g]; ++level) {
                const uint64_t* plane = planes + k.At[g] + level * OutWords;
                if (std::all_of(plane, plane + OutWords, [](uint64_t v) { return v == 0; })) {
                    continue;
                }
                const uint64_t a = w << level;
                if (a > kLaneMax) {
                    // Too heavy for a lane: counted once, the fold weighs it.
                    std::vector<Lane> single(ones.size(), 0);
                    for (size_t i = 0; i < OutWords; ++i) {
                        AddLanes(single.data() + 64 * i, plane[i], 1);
                    }
                    FoldColumns(single.data(), nullptr, a, out, segment);
                    continue;
                }
                if (bound + a > kLaneMax) {
                    FoldColumns(ones.data(), nullptr, 1, out, segment);
                    std::fill(ones.begin(), ones.end(), Lane{0});
                    bound = 0;
                }
                for (size_t i = 0; i < OutWords; ++i) {
                    if (plane[i] != 0) {
                        AddLanes(ones.data() + 64 * i, plane[i], a);
                    }
                }
                bound += a;
                touched = true;
            }
        }
        if (!touched) {
            // Only full words: each x class's widths add up to the width.
            if (std::all_of(full.begin(), full.end(), [&](uint64_t f) { return f == full[0]; })) {
                for (int64_t rx = 0; rx < X.n; ++rx) {
                    out[rx] += static_cast<int64_t>(full[0]) * X.extent;
                }
                return;
            }
        }
        FoldColumns(ones.data(), full.data(), 1, out, segment);
        if (touched) {
            std::fill(ones.begin(), ones.end(), Lane{0});
        }
    }

    // The OR (kOr) or AND of the slid slices [t, t + len) of a column of
    // `count` rows (rows[t], OutWords words each), for every t in [0, count -
    // len]: in blocks of len, suffixes and prefixes (the window at t is
    // suf[t], or suf[t] op pre[t + len - 1] when t does not start a block).
    // Suffixes of rows from `limit` on go to `tail` instead of `suf`.
    template <bool kOr>
    void ScanBlocks(const uint64_t* const* rows, size_t count, size_t len, uint64_t* suf,
                    uint64_t* pre, size_t limit, uint64_t* tail) const {
        const size_t words = OutWords;
        const auto sufRow = [&](size_t t) {
            return t < limit ? suf + t * words : tail + (t - limit) * words;
        };
        for (size_t b0 = 0; b0 < count; b0 += len) {
            const size_t b1 = std::min(count, b0 + len);
            std::copy_n(rows[b0], words, pre + b0 * words);
            for (size_t r = b0 + 1; r < b1; ++r) {
                const uint64_t* prev = pre + (r - 1) * words;
                const uint64_t* in = rows[r];
                uint64_t* o = pre + r * words;
                for (size_t w = 0; w < words; ++w) {
                    o[w] = Op<kOr>(prev[w], in[w]);
                }
            }
            std::copy_n(rows[b1 - 1], words, sufRow(b1 - 1));
            for (size_t r = b1 - 1; r-- > b0;) {
                const uint64_t* next = sufRow(r + 1);
                const uint64_t* in = rows[r];
                uint64_t* o = sufRow(r);
                for (size_t w = 0; w < words; ++w) {
                    o[w] = Op<kOr>(next[w], in[w]);
                }
            }
        }
    }

    // The windows along z of row qy at the positions [za, za + count - (n_z -
    // 1)), into anyWin / allWin (a row of OutWords words each): the OR / AND
    // of the row in the slid slices [q - (n_z - 1), q], those outside the
    // volume empty (all black for any, all white for all).
    void SlideAlongZ(const Chunk& c, int64_t qy, int64_t za, size_t count,
                     std::vector<const uint64_t*>& anyRows, std::vector<const uint64_t*>& allRows,
                     std::vector<uint64_t>& pre, uint64_t* anyWin, uint64_t* allWin) {
        const auto nz = static_cast<size_t>(Z.n);
        const size_t positions = count - (nz - 1);
        for (size_t t = 0; t < count; ++t) {
            const int64_t z = za - (Z.n - 1) + static_cast<int64_t>(t);
            const bool inside = z >= 0 && z < Z.extent;
            anyRows[t] = inside ? SlidRow(c, qy, z) : Zeros.data();
            allRows[t] = inside ? SlidRow(c, qy, z) + OutWords : Ones.data();
        }
        if (nz <= 3) {
            for (size_t t = 0; t < positions; ++t) {
                uint64_t* a = anyWin + t * OutWords;
                uint64_t* b = allWin + t * OutWords;
                std::copy_n(anyRows[t], OutWords, a);
                std::copy_n(allRows[t], OutWords, b);
                for (size_t k = 1; k < nz; ++k) {
                    const uint64_t* ak = anyRows[t + k];
                    const uint64_t* bk = allRows[t + k];
                    for (size_t w = 0; w < OutWords; ++w) {
                        a[w] |= ak[w];
                        b[w] &= bk[w];
                    }
                }
            }
            return;
        }
        // The windows' rows hold the suffixes of their blocks, the last
        // n_z - 1 rows' suffixes past the windows in `pre` with the prefixes.
        uint64_t* anyPre = pre.data();
        uint64_t* allPre = anyPre + count * OutWords;
        uint64_t* tail = allPre + count * OutWords;
        ScanBlocks<true>(anyRows.data(), count, nz, anyWin, anyPre, positions, tail);
        ScanBlocks<false>(allRows.data(), count, nz, allWin, allPre, positions, tail);
        for (size_t t = 0; t < positions; ++t) {
            if (t % nz == 0) {
                continue;
            }
            uint64_t* a = anyWin + t * OutWords;
            uint64_t* b = allWin + t * OutWords;
            const uint64_t* ap = anyPre + (t + nz - 1) * OutWords;
            const uint64_t* bp = allPre + (t + nz - 1) * OutWords;
            for (size_t w = 0; w < OutWords; ++w) {
                a[w] |= ap[w];
                b[w] &= bp[w];
            }
        }
    }

    // The rows of y class ry in the chunk's y positions, at the z positions
    // [za, zb): each slid along z through the kept slices (outside slices
    // empty: all black for any, all white for all) and counted by z class and
    // group, then spread and folded by x class into the class volumes.
    void FoldClass(const Chunk& c, int64_t ry, int64_t za, int64_t zb) {
        const auto nz = static_cast<size_t>(Z.n);
        const auto count = static_cast<size_t>(zb - za) + nz - 1; // slices za - (n_z - 1) ... zb - 1
        std::array<int64_t, kKinds> rowsY{};
        std::array<uint64_t, kKinds> lengthY{};
        for (int64_t qy = Y.First(ry, c.ya); qy < c.yb; qy += Y.n) {
            ++rowsY[static_cast<size_t>(Y.Kind(qy))];
            lengthY[static_cast<size_t>(Y.Kind(qy))] = static_cast<uint64_t>(Y.Length(qy));
        }
        std::array<int64_t, kKinds> rowsZ{};
        std::vector<std::array<uint64_t, kKinds>> lengthZ(nz, std::array<uint64_t, kKinds>{});
        {
            std::vector<std::array<int64_t, kKinds>> perClass(nz, std::array<int64_t, kKinds>{});
            for (int64_t q = za; q < zb; ++q) {
                const auto rz = static_cast<size_t>(Z.Class(q));
                const auto kz = static_cast<size_t>(Z.Kind(q));
                rowsZ[kz] = std::max(rowsZ[kz], ++perClass[rz][kz]);
                lengthZ[rz][kz] = static_cast<uint64_t>(Z.Length(q));
            }
        }
        Counters any;
        Counters all;
        SizeCounters(any, rowsY, rowsZ);
        SizeCounters(all, rowsY, rowsZ);
        // The positions of each z class by kind, as runs n_z apart (a cut
        // one at each end at most, the whole ones between).
        struct Run {
            size_t rz = 0;
            size_t kz = 0;
            size_t first = 0; // position za + first
            size_t count = 0;
        };
        std::vector<Run> runs;
        for (int64_t rz = 0; rz < Z.n; ++rz) {
            for (int64_t q = Z.First(rz, za); q < zb; q += Z.n) {
                const auto kz = static_cast<size_t>(Z.Kind(q));
                if (runs.empty() || runs.back().rz != static_cast<size_t>(rz) || runs.back().kz != kz) {
                    runs.push_back(Run{static_cast<size_t>(rz), kz, static_cast<size_t>(q - za), 0});
                }
                ++runs.back().count;
            }
        }
        const auto positions = static_cast<size_t>(zb - za);
        const size_t rowWords = positions * OutWords; // the windows of one row
        // Rows of the class are slid in batches of one kind, as many as keep
        // their windows within about 256 KiB, then counted together.
        const size_t batch = std::max<size_t>(1, (size_t{32} << 10) / (2 * rowWords));
        std::vector<int64_t> rowsOf;
        for (int64_t qy = Y.First(ry, c.ya); qy < c.yb; qy += Y.n) {
            rowsOf.push_back(qy);
        }
        std::vector<uint64_t> windows(std::min(batch, rowsOf.size()) * 2 * rowWords);
        std::vector<const uint64_t*> anyRows(count);
        std::vector<const uint64_t*> allRows(count);
        std::vector<uint64_t> pre(nz > 3 ? (2 * count + nz) * OutWords : 0);
        std::vector<const uint64_t*> anyList;
        std::vector<const uint64_t*> allList;
        for (size_t b0 = 0; b0 < rowsOf.size();) {
            CheckStop();
            const int ky = Y.Kind(rowsOf[b0]);
            size_t b1 = b0 + 1;
            while (b1 < rowsOf.size() && b1 - b0 < batch && Y.Kind(rowsOf[b1]) == ky) {
                ++b1;
            }
            for (size_t b = b0; b < b1; ++b) {
                uint64_t* anyWin = windows.data() + (b - b0) * 2 * rowWords;
                SlideAlongZ(c, rowsOf[b], za, count, anyRows, allRows, pre, anyWin,
                            anyWin + rowWords);
            }
            for (const Run& r : runs) {
                const size_t g = static_cast<size_t>(ky) * kKinds + r.kz;
                anyList.clear();
                allList.clear();
                for (size_t b = b0; b < b1; ++b) {
                    const uint64_t* anyWin = windows.data() + (b - b0) * 2 * rowWords;
                    for (size_t k = 0; k < r.count; ++k) {
                        const uint64_t* at = anyWin + (r.first + k * nz) * OutWords;
                        anyList.push_back(at);
                        allList.push_back(at + rowWords);
                    }
                }
                AddRows(any.Planes.data() + r.rz * any.PerClass + any.At[g],
                        any.Full.data() + (r.rz * kGroups + g) * OutWords, anyList);
                AddRows(all.Planes.data() + r.rz * all.PerClass + all.At[g],
                        all.Full.data() + (r.rz * kGroups + g) * OutWords, allList);
            }
            b0 = b1;
        }
        // Spread each z class and fold it by x class.
        std::vector<Lane> ones(OutWords * 64, 0);
        std::vector<uint64_t> full(OutWords, 0);
        std::vector<int64_t> segment;
        std::vector<int64_t> outAny(nz * static_cast<size_t>(X.n), 0);
        std::vector<int64_t> outAll(outAny.size(), 0);
        for (size_t rz = 0; rz < nz; ++rz) {
            std::array<uint64_t, kGroups> weight{};
            for (size_t g = 0; g < kGroups; ++g) {
                weight[g] = lengthY[g / kKinds] * lengthZ[rz][g % kKinds];
            }
            const size_t at = rz * static_cast<size_t>(X.n);
            Spread(any, rz, weight, ones, full, segment, outAny.data() + at);
            Spread(all, rz, weight, ones, full, segment, outAll.data() + at);
        }
        const std::lock_guard<std::mutex> lock(ResultLock);
        for (size_t rz = 0; rz < nz; ++rz) {
            const size_t to = (rz * static_cast<size_t>(Y.n) + static_cast<size_t>(ry)) *
                              static_cast<size_t>(X.n);
            const size_t from = rz * static_cast<size_t>(X.n);
            for (size_t rx = 0; rx < static_cast<size_t>(X.n); ++rx) {
                Result.any[to + rx] += outAny[from + rx];
                Result.all[to + rx] += outAll[from + rx];
            }
        }
    }

    const BitVolume& V;
    Axis X, Y, Z;
    size_t RowWords; // a padded row of a slice
    size_t OutWords; // a row of x positions
    uint64_t LastMask; // the positions of a row's last word
    std::vector<uint64_t> Padding; // the bits of a padded row outside the input row
    std::vector<uint64_t> Zeros;   // a slid row outside the volume, for any
    std::vector<uint64_t> Ones;    // and for all
    std::unique_ptr<uint64_t[]> Slid; // the chunk's slid slices (SlidRow)
    size_t SlidWords = 0;
    size_t SlidSlices = 0;
    std::mutex ResultLock;
    VolumeClassVolumes Result;
};

VolumeFoldCuts Clamped(const Geometry& e, VolumeFoldCuts cuts) {
    return VolumeFoldCuts{std::clamp<int64_t>(cuts.runs, 1, e.Z.positions),
                          std::clamp<int64_t>(cuts.stripes, 1, e.Y.positions)};
}

size_t ChunkBytes(const Geometry& e, VolumeFoldCuts cuts) {
    const Axis& Y = e.Y;
    const Axis& Z = e.Z;
    const int64_t positions = (Z.positions + cuts.runs - 1) / cuts.runs;
    const int64_t slices = std::min(Z.extent, positions + Z.n - 1);
    const int64_t rows = (Y.positions + cuts.stripes - 1) / cuts.stripes;
    return static_cast<size_t>(slices * rows) * e.PlaneRowBytes();
}

} // namespace

VolumeFoldCuts ChooseVolumeFoldCuts(const BitVolume& volume, int32_t N, size_t cap) {
    const Geometry e(volume, N);
    const Axis& Y = e.Y;
    const Axis& Z = e.Z;
    const size_t row = e.PlaneRowBytes();
    const size_t sliceBytes = static_cast<size_t>(Y.positions) * row;
    const auto fit = static_cast<int64_t>(cap / sliceBytes); // whole slices that fit
    if (fit >= Z.extent) {
        return {};
    }
    if (fit >= Z.n) {
        // A stretch of p positions holds p + n_z - 1 slices.
        const int64_t positions = fit - (Z.n - 1);
        return {(Z.positions + positions - 1) / positions, 1};
    }
    const int64_t slices = std::min(Z.extent, Z.n);
    const int64_t rows = std::max<int64_t>(1, static_cast<int64_t>(cap / (static_cast<size_t>(slices) * row)));
    return {Z.positions, (Y.positions + rows - 1) / rows};
}

size_t VolumeFoldChunkBytes(const BitVolume& volume, int32_t N, VolumeFoldCuts cuts) {
    const Geometry e(volume, N);
    return ChunkBytes(e, Clamped(e, cuts));
}

VolumeClassVolumes FoldVolumeClasses(const BitVolume& volume, int32_t N, VolumeFoldCuts cuts,
                                     ThreadPool* pool) {
    Engine e(volume, N);
    const Geometry g(volume, N);
    const VolumeFoldCuts c = Clamped(g, cuts);
    const int64_t pz = g.Z.positions;
    const int64_t py = g.Y.positions;
    for (int64_t r = 0; r < c.runs; ++r) {
        for (int64_t s = 0; s < c.stripes; ++s) {
            e.Run(e.MakeChunk(pz * r / c.runs, pz * (r + 1) / c.runs, py * s / c.stripes,
                              py * (s + 1) / c.stripes),
                  pool);
        }
    }
    return e.Take();
}
