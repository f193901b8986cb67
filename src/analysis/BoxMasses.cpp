// The kernels count the white pixels of each box (the set bits of the plane);
// a black mass is N^2 less that, the box being wholly inside the picture.
//
// Three kernels, chosen by N:
// - N = 1: each pixel is a box, so only the number of set bits matters.
// - N = 2: the two rows of a row of boxes are added bit-sliced, 32 boxes per
//   64-bit word, into three bit planes of the box sums (0 ... 4), and the boxes
//   of each sum are counted with a population count of those planes.
// - any N: the N rows of a row of boxes are added into bit-sliced column
//   counters (bit s of every column's count in slice s), then each box's count
//   is the population count of its N columns in each slice, weighted by 2^s.
//   That is N row additions of a few word operations and one short population
//   count per box and slice, instead of one per box and pixel row.
//
// Each kernel is written once, over a population count it is given: the plain
// one (bitwords::CountBits) that every build has, and the processor's
// instruction, chosen at run time, unless QUIMBREL_NO_SIMD is defined.

#include "analysis/BoxMasses.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <string>

#include "analysis/BitWords.h"
#include "analysis/BoxGrid.h"
#include "platform/ThreadPool.h"
#include "platform/Error.h"
#include "platform/Cpu.h"
#include "platform/Interrupt.h"

#if !defined(QUIMBREL_NO_SIMD) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUIMBREL_MASS_POPCNT 1
#define QUIMBREL_MASS_INLINE inline __attribute__((always_inline))
#else
#define QUIMBREL_MASS_POPCNT 0
#define QUIMBREL_MASS_INLINE inline
#endif

namespace {

using bitwords::LowBits;

struct PlainCount {
    static QUIMBREL_MASS_INLINE uint64_t Of(uint64_t x) { return bitwords::CountBits(x); }
};

#if QUIMBREL_MASS_POPCNT
// Compiled into the functions with the popcnt target, where it is the instruction.
struct InstructionCount {
    static QUIMBREL_MASS_INLINE uint64_t Of(uint64_t x) {
        return static_cast<uint64_t>(std::popcount(x));
    }
};
#endif

// Boxes of more than this size are gathered one mass per box and sorted; up
// to it, each part of the work keeps a histogram of all N^2 + 1 masses.
constexpr int64_t kDenseUpTo = 56;
// At most this many parts of one grid's work, each a run of rows of boxes.
constexpr int64_t kMaxParts = 256;

struct Grid {
    int64_t n = 1;
    int64_t ox = 0;
    int64_t oy = 0;
    int64_t columns = 0; // boxes per row of boxes
    int64_t rows = 0;    // rows of boxes
    bool white = false;
};

// What one part of the work found: a histogram by mass (N <= kDenseUpTo), or
// the mass of every box.
struct Part {
    std::vector<int64_t> dense;
    std::vector<int64_t> masses;
};

// The 64 bits of `row` from bit a on; bits past the row's last word come from
// the readable word after it. Branch-free: the double shift is 0 when a is a
// multiple of 64.
QUIMBREL_MASS_INLINE uint64_t Window(const uint64_t* row, int64_t a) {
    const auto w = static_cast<size_t>(a >> 6);
    const auto s = static_cast<unsigned>(a & 63);
    return (row[w] >> s) | ((row[w + 1] << 1) << (63 - s));
}

// The set bits among [a, a + len) of `row`.
template <class Pop>
QUIMBREL_MASS_INLINE uint64_t CountRange(const uint64_t* row, int64_t a, int64_t len) {
    uint64_t count = 0;
    for (int64_t at = 0; at < len; at += 64) {
        count += Pop::Of(Window(row, a + at) & LowBits(len - at));
    }
    return count;
}

// Adds `boxes` boxes of `whitePixels` white pixels each to a part.
QUIMBREL_MASS_INLINE void AddBoxes(const Grid& g, int64_t whitePixels, int64_t boxes, Part& part) {
    const int64_t mass = g.white ? whitePixels : g.n * g.n - whitePixels;
    if (boxes == 0 || mass == 0) {
        return;
    }
    if (!part.dense.empty()) {
        part.dense[static_cast<size_t>(mass)] += boxes;
    } else {
        part.masses.insert(part.masses.end(), static_cast<size_t>(boxes), mass);
    }
}

template <class Pop>
QUIMBREL_MASS_INLINE void Pixels(const BitPlane& plane, const Grid& g, int64_t r0, int64_t r1,
                                 Part& part) {
    uint64_t set = 0;
    for (int64_t r = r0; r < r1; ++r) {
        CheckStop();
        set += CountRange<Pop>(plane.Row(static_cast<int32_t>(g.oy + r)), g.ox, g.columns);
    }
    const int64_t boxes = g.columns * (r1 - r0);
    const auto white = static_cast<int64_t>(set);
    AddBoxes(g, 1, white, part);
    AddBoxes(g, 0, boxes - white, part);
}

template <class Pop>
QUIMBREL_MASS_INLINE void Pairs(const BitPlane& plane, const Grid& g, int64_t r0, int64_t r1,
                                Part& part) {
    constexpr uint64_t kEven = 0x5555555555555555ull;
    const int64_t bits = 2 * g.columns;
    // Over the part: set bits of the sum planes s0, s1, s2 and of s0 & s1.
    uint64_t p0 = 0;
    uint64_t p1 = 0;
    uint64_t p2 = 0;
    uint64_t p01 = 0;
    for (int64_t r = r0; r < r1; ++r) {
        CheckStop();
        const uint64_t* top = plane.Row(static_cast<int32_t>(g.oy + 2 * r));
        const uint64_t* bottom = plane.Row(static_cast<int32_t>(g.oy + 2 * r + 1));
        for (int64_t at = 0; at < bits; at += 64) {
            const uint64_t used = LowBits(bits - at);
            const uint64_t a = Window(top, g.ox + at) & used;
            const uint64_t b = Window(bottom, g.ox + at) & used;
            // Per column: a + b = h0 + 2 h1.
            const uint64_t h0 = a ^ b;
            const uint64_t h1 = a & b;
            // Per box (the even bits): the two columns' sums added.
            const uint64_t l0 = h0 & kEven;
            const uint64_t l1 = (h0 >> 1) & kEven;
            const uint64_t u0 = h1 & kEven;
            const uint64_t u1 = (h1 >> 1) & kEven;
            const uint64_t s0 = l0 ^ l1;
            const uint64_t carry = l0 & l1;
            const uint64_t t = u0 ^ u1;
            const uint64_t s1 = t ^ carry;
            const uint64_t s2 = (u0 & u1) | (t & carry);
            p0 += Pop::Of(s0);
            p1 += Pop::Of(s1);
            p2 += Pop::Of(s2);
            p01 += Pop::Of(s0 & s1);
        }
    }
    // A sum of 3 sets s0 and s1, 4 sets s2 alone.
    const auto c3 = static_cast<int64_t>(p01);
    const auto c4 = static_cast<int64_t>(p2);
    const int64_t c1 = static_cast<int64_t>(p0) - c3;
    const int64_t c2 = static_cast<int64_t>(p1) - c3;
    const int64_t boxes = g.columns * (r1 - r0);
    AddBoxes(g, 0, boxes - c1 - c2 - c3 - c4, part);
    AddBoxes(g, 1, c1, part);
    AddBoxes(g, 2, c2, part);
    AddBoxes(g, 3, c3, part);
    AddBoxes(g, 4, c4, part);
}

template <class Pop>
QUIMBREL_MASS_INLINE void Boxes(const BitPlane& plane, const Grid& g, int64_t r0, int64_t r1,
                                Part& part) {
    // The words that hold the grid's columns, [w0, w0 + span).
    const int64_t w0 = g.ox / 64;
    const int64_t span = (g.ox + g.columns * g.n - 1) / 64 + 1 - w0;
    const int64_t first = g.ox - 64 * w0; // the first column, within the span
    const auto slices = static_cast<size_t>(std::bit_width(static_cast<uint64_t>(g.n)));
    const auto stride = static_cast<size_t>(span) + 1; // one readable word after each slice
    std::vector<uint64_t> counters(slices * stride);
    // Boxes by their number of white pixels (N <= kDenseUpTo), four times over.
    std::vector<int64_t> histograms;
    for (int64_t r = r0; r < r1; ++r) {
        CheckStop();
        std::fill(counters.begin(), counters.end(), 0);
        uint64_t* const c = counters.data();
        const int64_t y0 = g.oy + r * g.n;
        // Two rows at a time: their sum per column, h0 + 2 h1 (never both
        // set), added to the counters; after `added` rows no count needs more
        // than bit_width(added) slices, so the carry runs that far, branch-free.
        int64_t added = 0;
        for (int64_t y = y0; y + 1 < y0 + g.n; y += 2) {
            const uint64_t* a = plane.Row(static_cast<int32_t>(y)) + w0;
            const uint64_t* b = plane.Row(static_cast<int32_t>(y + 1)) + w0;
            added += 2;
            const auto active = static_cast<size_t>(std::bit_width(static_cast<uint64_t>(added)));
            for (size_t w = 0; w < static_cast<size_t>(span); ++w) {
                const uint64_t h0 = a[w] ^ b[w];
                const uint64_t h1 = a[w] & b[w];
                uint64_t carry = (c[w] & h0) | h1;
                c[w] ^= h0;
                for (size_t s = 1; s < active; ++s) {
                    uint64_t& slice = c[s * stride + w];
                    const uint64_t next = slice & carry;
                    slice ^= carry;
                    carry = next;
                }
            }
        }
        if (g.n % 2 != 0) {
            const uint64_t* a = plane.Row(static_cast<int32_t>(y0 + g.n - 1)) + w0;
            const auto active = static_cast<size_t>(std::bit_width(static_cast<uint64_t>(g.n)));
            for (size_t w = 0; w < static_cast<size_t>(span); ++w) {
                uint64_t carry = a[w];
                for (size_t s = 0; s < active; ++s) {
                    uint64_t& slice = c[s * stride + w];
                    const uint64_t next = slice & carry;
                    slice ^= carry;
                    carry = next;
                }
            }
        }
        if (g.n <= kDenseUpTo) {
            // One window per slice and box. Neighbouring boxes often hold the
            // same mass, so they go to four histograms in turn: an increment
            // then need not wait for the one before it.
            const auto masses = static_cast<size_t>(g.n * g.n + 1);
            if (histograms.empty()) {
                histograms.assign(4 * masses, 0);
            }
            for (int64_t k = 0; k < g.columns; ++k) {
                const int64_t at = first + k * g.n;
                uint64_t white = 0;
                for (size_t s = 0; s < slices; ++s) {
                    // N <= 56: one unaligned load holds the box's columns.
                    white += Pop::Of(bitwords::ReadWindow(c + s * stride, at, g.n)) << s;
                }
                ++histograms[(static_cast<size_t>(k) & 3) * masses + static_cast<size_t>(white)];
            }
            continue;
        }
        for (int64_t k = 0; k < g.columns; ++k) {
            const int64_t at = first + k * g.n;
            uint64_t white = 0;
            for (size_t s = 0; s < slices; ++s) {
                white += CountRange<Pop>(c + s * stride, at, g.n) << s;
            }
            AddBoxes(g, static_cast<int64_t>(white), 1, part);
        }
    }
    const size_t masses = histograms.size() / 4;
    for (size_t white = 0; white < masses; ++white) {
        const int64_t boxes = histograms[white] + histograms[masses + white] +
                              histograms[2 * masses + white] + histograms[3 * masses + white];
        AddBoxes(g, static_cast<int64_t>(white), boxes, part);
    }
}

template <class Pop>
QUIMBREL_MASS_INLINE void CountPart(const BitPlane& plane, const Grid& g, int64_t r0, int64_t r1,
                                    Part& part) {
    if (g.n == 1) {
        Pixels<Pop>(plane, g, r0, r1, part);
    } else if (g.n == 2) {
        Pairs<Pop>(plane, g, r0, r1, part);
    } else {
        Boxes<Pop>(plane, g, r0, r1, part);
    }
}

void CountPartPlain(const BitPlane& plane, const Grid& g, int64_t r0, int64_t r1, Part& part) {
    CountPart<PlainCount>(plane, g, r0, r1, part);
}

std::atomic<bool> gPopcountAllowed{true};

#if QUIMBREL_MASS_POPCNT
__attribute__((target("popcnt"))) void CountPartPopcnt(const BitPlane& plane, const Grid& g,
                                                       int64_t r0, int64_t r1, Part& part) {
    CountPart<InstructionCount>(plane, g, r0, r1, part);
}

bool HasPopcnt() {
    return cpu::HasPopcnt();
}
#endif

using PartKernel = void (*)(const BitPlane&, const Grid&, int64_t, int64_t, Part&);

PartKernel ChooseKernel() {
#if QUIMBREL_MASS_POPCNT
    if (HasPopcnt() && gPopcountAllowed.load(std::memory_order_relaxed)) {
        return CountPartPopcnt;
    }
#endif
    return CountPartPlain;
}

void CheckGrid(int32_t N, GridOffset offset) {
    CheckGridSize(N);
    if (offset.x < 0 || offset.y < 0) {
        throw QuimbrelError(ErrorKind::Value, "grid offset (" + std::to_string(offset.x) + ", " +
                                                  std::to_string(offset.y) +
                                                  ") is not valid: it must not be negative");
    }
}

// The histogram of the parts' masses, ascending, without mass 0.
std::vector<MassBin> Bins(std::vector<Part>& parts, int64_t n) {
    std::vector<MassBin> bins;
    if (n <= kDenseUpTo) {
        std::vector<int64_t> total(static_cast<size_t>(n * n + 1), 0);
        for (const Part& p : parts) {
            for (size_t m = 0; m < total.size(); ++m) {
                total[m] += p.dense[m];
            }
        }
        for (size_t m = 1; m < total.size(); ++m) {
            if (total[m] != 0) {
                bins.push_back({static_cast<int64_t>(m), total[m]});
            }
        }
        return bins;
    }
    std::vector<int64_t> masses;
    size_t count = 0;
    for (const Part& p : parts) {
        count += p.masses.size();
    }
    masses.reserve(count);
    for (Part& p : parts) {
        masses.insert(masses.end(), p.masses.begin(), p.masses.end());
        p.masses = {};
    }
    std::sort(masses.begin(), masses.end());
    for (const int64_t m : masses) {
        if (bins.empty() || bins.back().mass != m) {
            bins.push_back({m, 0});
        }
        ++bins.back().boxes;
    }
    return bins;
}

BoxMasses CountChecked(const BitPlane& plane, int32_t N, GridOffset offset, bool white,
                       ThreadPool* pool) {
    Grid g;
    g.n = N;
    g.ox = offset.x;
    g.oy = offset.y;
    g.columns = offset.x < plane.Width ? (plane.Width - offset.x) / N : 0;
    g.rows = offset.y < plane.Height ? (plane.Height - offset.y) / N : 0;
    g.white = white;
    BoxMasses result;
    result.size = N;
    result.offset = offset;
    result.boxes = g.columns * g.rows;
    if (result.boxes == 0) {
        return result;
    }
    // One part on one thread; else runs of rows of boxes, no more than kMaxParts.
    const int64_t parts =
        pool == nullptr || pool->Size() == 1 ? 1 : std::min<int64_t>(g.rows, kMaxParts);
    const int64_t perPart = (g.rows + parts - 1) / parts;
    std::vector<Part> found(static_cast<size_t>((g.rows + perPart - 1) / perPart));
    const PartKernel kernel = ChooseKernel();
    ParallelFor(pool, found.size(), [&](size_t i) {
        Part& part = found[i];
        if (g.n <= kDenseUpTo) {
            part.dense.assign(static_cast<size_t>(g.n * g.n + 1), 0);
        }
        const auto r0 = static_cast<int64_t>(i) * perPart;
        kernel(plane, g, r0, std::min(g.rows, r0 + perPart), part);
    });
    result.bins = Bins(found, g.n);
    return result;
}

} // namespace

int64_t BoxMasses::TotalMass() const {
    int64_t total = 0;
    for (const MassBin& b : bins) {
        total += b.mass * b.boxes;
    }
    return total;
}

BoxMasses CountBoxMasses(const BitPlane& plane, int32_t N, GridOffset offset, bool white,
                         ThreadPool* pool) {
    CheckGrid(N, offset);
    return CountChecked(plane, N, offset, white, pool);
}

std::vector<BoxMasses> CountBoxMassesOf(const BitPlane& plane, const std::vector<MassGrid>& grids,
                                        bool white, ThreadPool* pool) {
    for (const MassGrid& grid : grids) {
        CheckGrid(grid.size, grid.offset);
    }
    std::vector<BoxMasses> result(grids.size());
    ParallelFor(pool, grids.size(), [&](size_t i) {
        result[i] = CountChecked(plane, grids[i].size, grids[i].offset, white, pool);
    });
    return result;
}

bool SetMassPopcount(bool enabled) {
    return gPopcountAllowed.exchange(enabled);
}
