#include "analysis/GridPlacements.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "analysis/BitSlide.h"
#include "analysis/BitPlaneCount.h"
#include "analysis/BoxRowKernels.h"
#include "platform/Error.h"
#include "platform/Interrupt.h"
#include "platform/ThreadPool.h"

namespace {

__extension__ using Wide = unsigned __int128;

// The row-of-bits helpers the volume counts share.
using bitslide::FoldShift;
using bitslide::kOnes;
using bitslide::Mask;
using bitslide::PlaceBits;
using bitslide::SetRange;
using bitslide::SlideBits;

void CheckSize(int32_t N) {
    if (N < 1) {
        throw QuimbrelError(ErrorKind::Value, "Grid size " + std::to_string(N) +
                                                  " is not valid: it must be at least 1");
    }
}

// The integer tallies of one placement: the weight of all its boxes, of those
// with some white pixel and of those with only white pixels. Under the
// weighting edge rule a box weighs its area inside the picture (the picture's
// W * H in all, whatever the placement), under the whole-box rule 1.
struct Tally {
    int64_t total = 0;
    int64_t anyWhite = 0;
    int64_t allWhite = 0;
    Tally& operator+=(const Tally& o) {
        total += o.total;
        anyWhite += o.anyWhite;
        allWhite += o.allWhite;
        return *this;
    }
};

// What a tally's unit is worth: 1 / N^2 under the weighting rule, 1 under the
// whole-box rule.
double Divisor(int32_t N, EdgeRule edge) {
    return edge == EdgeRule::Whole ? 1.0 : static_cast<double>(N) * static_cast<double>(N);
}

BoxSums FromTally(const Tally& t, double divisor) {
    BoxSums s;
    s.Black = static_cast<double>(t.total - t.anyWhite) / divisor;
    s.White = static_cast<double>(t.allWhite) / divisor;
    s.BlackWhite = static_cast<double>(t.anyWhite - t.allWhite) / divisor;
    s.BPlusBW = static_cast<double>(t.total - t.allWhite) / divisor;
    return s;
}

// Min / mean / max of placements given by their tallies, each with a weight
// (how many placements share it). Each quantity is an integer of the tally,
// so extremes and sums are exact; each is divided once.
class SummaryBuilder {
public:
    explicit SummaryBuilder(double divisor) : Divide(divisor) {}

    void Add(const Tally& t, int64_t weight) {
        if (weight <= 0) {
            return;
        }
        // Black, White, BlackWhite, B + BW, White + BW.
        const std::array<int64_t, 5> q{t.total - t.anyWhite, t.allWhite, t.anyWhite - t.allWhite,
                                       t.total - t.allWhite, t.anyWhite};
        for (size_t i = 0; i < q.size(); ++i) {
            Min[i] = Placements == 0 ? q[i] : std::min(Min[i], q[i]);
            Max[i] = Placements == 0 ? q[i] : std::max(Max[i], q[i]);
            Sum[i] += static_cast<Wide>(q[i]) * static_cast<Wide>(weight);
        }
        Placements += weight;
    }

    PlacementSummary Build() const {
        PlacementSummary out;
        out.placements = Placements;
        if (Placements == 0) {
            return out;
        }
        const double p = static_cast<double>(Placements);
        const auto value = [&](const std::array<int64_t, 5>& v, size_t i) {
            return static_cast<double>(v[i]) / Divide;
        };
        const auto mean = [&](size_t i) { return static_cast<double>(Sum[i]) / Divide / p; };
        out.min = {value(Min, 0), value(Min, 1), value(Min, 2), value(Min, 3)};
        out.max = {value(Max, 0), value(Max, 1), value(Max, 2), value(Max, 3)};
        out.mean = {mean(0), mean(1), mean(2), mean(3)};
        out.minWhitePlusBW = value(Min, 4);
        out.maxWhitePlusBW = value(Max, 4);
        out.meanWhitePlusBW = mean(4);
        return out;
    }

private:
    double Divide;
    int64_t Placements = 0;
    std::array<int64_t, 5> Min{};
    std::array<int64_t, 5> Max{};
    std::array<Wide, 5> Sum{};
};

void CheckOffset(int32_t N, GridOffset o) {
    if (o.x < 0 || o.x >= N || o.y < 0 || o.y >= N) {
        throw QuimbrelError(ErrorKind::Value,
                            "Grid offset (" + std::to_string(o.x) + ", " + std::to_string(o.y) +
                                ") is not valid for grid size " + std::to_string(N));
    }
}

// How a placement cuts one axis of `extent` pixels: a first box [0, lead) cut
// by the edge when the offset is above 0 (the whole extent when the offset
// reaches past it), `whole` boxes of N from `lead` on, and a last box of
// `tail` pixels cut by the far edge when one is left.
struct AxisCut {
    int64_t lead = 0;
    int64_t whole = 0;
    int64_t tail = 0;
    int64_t Boxes() const { return (lead > 0 ? 1 : 0) + whole + (tail > 0 ? 1 : 0); }
};

AxisCut CutAxis(int64_t offset, int64_t N, int64_t extent) {
    AxisCut c;
    c.lead = std::min(offset, extent);
    c.whole = (extent - c.lead) / N;
    c.tail = extent - c.lead - c.whole * N;
    return c;
}

// The tally of the bands [from, to) of one placement: for each band, the OR
// and AND of its pixel rows, then its boxes with the row kernels.
Tally TallyBands(const BitPlane& plane, int32_t N, const AxisCut& cx, const AxisCut& cy,
                 EdgeRule edge, int64_t from, int64_t to) {
    const int64_t W = plane.Width;
    const int64_t n = N;
    const size_t words = plane.WordsPerRow;
    const bool whole = edge == EdgeRule::Whole;
    // One readable word after each, as after a plane's row.
    std::vector<uint64_t> orRow;
    std::vector<uint64_t> andRow;
    Tally out;
    for (int64_t band = from; band < to; ++band) {
        CheckStop();
        // Band 0 is the lead band when there is one.
        const int64_t j = cy.lead > 0 ? band - 1 : band;
        const int64_t top = j < 0 ? 0 : cy.lead + j * n;
        const int64_t bottom = j < 0 ? cy.lead : std::min<int64_t>(plane.Height, top + n);
        const uint64_t* any = plane.Row(static_cast<int32_t>(top));
        const uint64_t* all = any;
        if (bottom - top > 1) {
            if (orRow.empty()) {
                orRow.assign(words + 1, 0);
                andRow.assign(words + 1, 0);
            }
            OrAndRows(plane, top, bottom, 0, words, orRow.data(), andRow.data());
            any = orRow.data();
            all = andRow.data();
        }
        const BoxRunTally run = TallyBoxRun(any, all, cx.lead, cx.whole, n);
        // Weights of the lead box, of each whole box and of the tail box.
        const int64_t h = bottom - top;
        const int64_t leadW = whole ? 1 : cx.lead * h;
        const int64_t boxW = whole ? 1 : n * h;
        const int64_t tailW = whole ? 1 : cx.tail * h;
        out.total += whole ? cx.Boxes() : W * h;
        out.anyWhite += static_cast<int64_t>(run.anyWhite) * boxW;
        out.allWhite += static_cast<int64_t>(run.allWhite) * boxW;
        const auto addCut = [&](int64_t a, int64_t b, int64_t weight) {
            const BoxClass k = ClassOfColumns(any, all, a, b);
            out.anyWhite += (k & kWhiteBox) != 0 ? weight : 0;
            out.allWhite += k == kWhiteBox ? weight : 0;
        };
        if (cx.lead > 0) {
            addCut(0, cx.lead, leadW);
        }
        if (cx.tail > 0) {
            addCut(W - cx.tail, W, tailW);
        }
    }
    return out;
}

// Words of the plane worth a task of their own.
constexpr int64_t kWordsPerTask = 32768;

// The tally of one placement, its bands spread over `pool` (null: the calling
// thread alone); integer sums, so the result does not depend on it.
Tally PlacementTally(const BitPlane& plane, int32_t N, GridOffset offset, EdgeRule edge,
                     ThreadPool* pool) {
    const int64_t W = plane.Width;
    const int64_t H = plane.Height;
    if (W <= 0 || H <= 0) {
        return {};
    }
    const AxisCut cx = CutAxis(offset.x, N, W);
    const AxisCut cy = CutAxis(offset.y, N, H);
    const int64_t bands = cy.Boxes();
    int64_t tasks = 1;
    if (pool != nullptr && pool->Size() > 1) {
        const int64_t planeWords = static_cast<int64_t>(plane.WordsPerRow) * H;
        tasks = std::min<int64_t>({bands, 4 * static_cast<int64_t>(pool->Size()),
                                   std::max<int64_t>(1, planeWords / kWordsPerTask)});
    }
    std::vector<Tally> parts(static_cast<size_t>(tasks));
    ParallelFor(tasks > 1 ? pool : nullptr, parts.size(), [&](size_t t) {
        const auto task = static_cast<int64_t>(t);
        parts[t] = TallyBands(plane, N, cx, cy, edge, bands * task / tasks,
                              bands * (task + 1) / tasks);
    });
    Tally out;
    for (const Tally& part : parts) {
        out += part;
    }
    return out;
}

// The inside length of the box starting at x0 (may be negative) along an axis
// of `extent` pixels, the box `len` long.
int64_t Inside(int64_t x0, int64_t len, int64_t extent) {
    return std::min(extent, x0 + len) - std::max<int64_t>(0, x0);
}

// Visits every class of placements for size N: visit(rx, ry, anyWhite,
// allWhite), rows of classes ry = 0, 1, ... in turn. Along an axis of extent E,
// the class r < min(N, E) stands for the placement r; when N > E the
// placements E ... N - 1 cut that axis exactly as placement 0 does (one box
// over the whole extent), so class 0 stands for N - E + 1 of them.
// Under the whole-box rule every box weighs 1 instead of its inside area.
template <class Visit>
void FoldPlacements(const BitPlane& plane, int32_t N, EdgeRule edge, Visit visit) {
    const bool whole = edge == EdgeRule::Whole;
    const int64_t W = plane.Width;
    const int64_t H = plane.Height;
    const int64_t nx = std::min<int64_t>(N, W);
    const int64_t ny = std::min<int64_t>(N, H);
    // Box positions along x: x0 = p - (nx - 1) for p in [0, px), each box nx
    // long; likewise along y.
    const auto px = static_cast<size_t>(W + nx - 1);
    const auto py = static_cast<size_t>(H + ny - 1);
    const size_t paddedBits = static_cast<size_t>(W + 2 * (nx - 1));
    const size_t rowWords = paddedBits / 64 + 2;
    const size_t rows = static_cast<size_t>(H + 2 * (ny - 1));

    // any: some pixel white (outside the picture counts as black); all: every
    // pixel white (outside counts as white), so that a clipped box sees only
    // its inside pixels.
    std::vector<uint64_t> any(rows * rowWords, 0);
    std::vector<uint64_t> all(rows * rowWords, 0);
    const auto pad = static_cast<size_t>(ny - 1);
    for (size_t r = 0; r < pad; ++r) {
        std::fill_n(all.data() + r * rowWords, rowWords, kOnes);
        std::fill_n(all.data() + (rows - 1 - r) * rowWords, rowWords, kOnes);
    }
    const auto left = static_cast<size_t>(nx - 1);
    for (int64_t y = 0; y < H; ++y) {
        CheckStop();
        uint64_t* a = any.data() + (static_cast<size_t>(y) + pad) * rowWords;
        uint64_t* b = all.data() + (static_cast<size_t>(y) + pad) * rowWords;
        const uint64_t* src = plane.Row(static_cast<int32_t>(y));
        PlaceBits(a, left, src, static_cast<size_t>(W));
        PlaceBits(b, left, src, static_cast<size_t>(W));
        SetRange(b, 0, left);
        SetRange(b, left + static_cast<size_t>(W), rowWords * 64);
        SlideBits<true>(a, rowWords, static_cast<size_t>(nx), 0);
        SlideBits<false>(b, rowWords, static_cast<size_t>(nx), kOnes);
    }
    // The same along the columns: row q becomes the OR / AND of rows [q, q + ny).
    {
        size_t k = 1;
        const auto step = [&](size_t shift) {
            for (size_t q = 0; q + shift < rows; ++q) {
                CheckStop();
                uint64_t* a = any.data() + q * rowWords;
                uint64_t* b = all.data() + q * rowWords;
                const uint64_t* a2 = a + shift * rowWords;
                const uint64_t* b2 = b + shift * rowWords;
                for (size_t w = 0; w < rowWords; ++w) {
                    a[w] |= a2[w];
                    b[w] &= b2[w];
                }
            }
        };
        while (2 * k <= static_cast<size_t>(ny)) {
            step(k);
            k *= 2;
        }
        if (static_cast<size_t>(ny) > k) {
            step(static_cast<size_t>(ny) - k);
        }
    }

    std::vector<int64_t> lenX(px);
    for (size_t p = 0; p < px; ++p) {
        lenX[p] = whole ? 1 : Inside(static_cast<int64_t>(p) - (nx - 1), nx, W);
    }
    std::vector<int64_t> rowAny(static_cast<size_t>(nx));
    std::vector<int64_t> rowAll(static_cast<size_t>(nx));
    for (int64_t ry = 0; ry < ny; ++ry) {
        std::fill(rowAny.begin(), rowAny.end(), 0);
        std::fill(rowAll.begin(), rowAll.end(), 0);
        // y0 = q - (ny - 1) = ry (mod ny).
        for (auto q = static_cast<size_t>((ry + ny - 1) % ny); q < py;
             q += static_cast<size_t>(ny)) {
            CheckStop();
            const int64_t lenY = whole ? 1 : Inside(static_cast<int64_t>(q) - (ny - 1), ny, H);
            const uint64_t* a = any.data() + q * rowWords;
            const uint64_t* b = all.data() + q * rowWords;
            // x0 = p - (nx - 1), so p = 0 is in class (1 - nx) mod nx = 1 mod nx.
            // Stretches of positions within one word and one run of classes
            // rx, rx + 1, ... go together, so the inner loop has no branch.
            size_t rx = nx == 1 ? 0 : 1;
            const auto n = static_cast<size_t>(nx);
            for (size_t p = 0; p < px;) {
                const size_t len = std::min({64 - p % 64, n - rx, px - p});
                const uint64_t wa = a[p / 64] >> (p % 64);
                const uint64_t wb = b[p / 64] >> (p % 64);
                int64_t* outA = rowAny.data() + rx;
                int64_t* outB = rowAll.data() + rx;
                const int64_t* lx = lenX.data() + p;
                for (size_t k = 0; k < len; ++k) {
                    const int64_t area = lx[k] * lenY;
                    outA[k] += static_cast<int64_t>((wa >> k) & 1U) * area;
                    outB[k] += static_cast<int64_t>((wb >> k) & 1U) * area;
                }
                p += len;
                rx += len;
                if (rx == n) {
                    rx = 0;
                }
            }
        }
        for (int64_t rx = 0; rx < nx; ++rx) {
            visit(rx, ry, rowAny[static_cast<size_t>(rx)], rowAll[static_cast<size_t>(rx)]);
        }
    }
}

// How many placements along an axis of extent E the class r stands for.
int64_t ClassWeight(int64_t r, int32_t N, int64_t extent) {
    return r == 0 ? N - std::min<int64_t>(N, extent) + 1 : 1;
}

// The total weight of the boxes of each class of placements along an axis of
// `extent` pixels (class r: the boxes starting at x0 = r mod min(N, extent)):
// the extent under the weighting rule, the number of boxes under the
// whole-box rule.
std::vector<int64_t> ClassTotals(int32_t N, int64_t extent, EdgeRule edge) {
    const int64_t n = std::min<int64_t>(N, extent);
    std::vector<int64_t> out(static_cast<size_t>(n), edge == EdgeRule::Whole ? 0 : extent);
    if (edge == EdgeRule::Whole) {
        for (int64_t x0 = -(n - 1); x0 < extent; ++x0) {
            ++out[static_cast<size_t>((x0 % n + n) % n)];
        }
    }
    return out;
}

// The fold for the classes wanted (all when `wanted` is null), each added to
// `builder` with its weight.
void FoldInto(const BitPlane& plane, int32_t N, EdgeRule edge,
              const std::unordered_map<int64_t, int64_t>* wanted, SummaryBuilder& builder) {
    const int64_t W = plane.Width;
    const int64_t H = plane.Height;
    const int64_t nx = std::min<int64_t>(N, W);
    const std::vector<int64_t> totalX = ClassTotals(N, W, edge);
    const std::vector<int64_t> totalY = ClassTotals(N, H, edge);
    FoldPlacements(plane, N, edge, [&](int64_t rx, int64_t ry, int64_t anyWhite, int64_t allWhite) {
        int64_t weight = ClassWeight(rx, N, W) * ClassWeight(ry, N, H);
        if (wanted != nullptr) {
            const auto it = wanted->find(ry * nx + rx);
            weight = it == wanted->end() ? 0 : it->second;
        }
        const int64_t total =
            totalX[static_cast<size_t>(rx)] * totalY[static_cast<size_t>(ry)];
        builder.Add({total, anyWhite, allWhite}, weight);
    });
}

} // namespace

BoxSums CountPlacement(const BitPlane& plane, int32_t N, GridOffset offset, EdgeRule edge,
                       ThreadPool* pool) {
    CheckSize(N);
    CheckOffset(N, offset);
    return FromTally(PlacementTally(plane, N, offset, edge, pool), Divisor(N, edge));
}

PlacementSummary CountAllPlacements(const BitPlane& plane, int32_t N, EdgeRule edge) {
    CheckSize(N);
    SummaryBuilder builder(Divisor(N, edge));
    if (plane.Width <= 0 || plane.Height <= 0) {
        // Every placement of an empty picture counts nothing.
        builder.Add({}, int64_t{N} * N);
        return builder.Build();
    }
    FoldInto(plane, N, edge, nullptr, builder);
    return builder.Build();
}

namespace {

// Whether counting `placements` placements one by one costs less than the
// one-pass fold over every placement.
bool OneByOne(const BitPlane& plane, int32_t N, size_t placements) {
    const int64_t W = plane.Width;
    const int64_t H = plane.Height;
    if (W <= 0 || H <= 0) {
        return true;
    }
    // One placement: the OR and AND of every row, word by word, and a test
    // per word of each row of boxes; the fold: a few steps per pixel.
    const double one = static_cast<double>(H) * static_cast<double>(plane.WordsPerRow + 1) * 2 +
                       (static_cast<double>(H) / N + 2) * static_cast<double>(plane.WordsPerRow + 2) * 4;
    const double fold = static_cast<double>(W + std::min<int64_t>(N, W)) *
                        static_cast<double>(H + std::min<int64_t>(N, H)) * 2;
    return static_cast<double>(placements) * one < fold;
}

} // namespace

PlacementSummary CountPlacements(const BitPlane& plane, int32_t N,
                                 const std::vector<GridOffset>& offsets, EdgeRule edge,
                                 ThreadPool* pool) {
    CheckSize(N);
    for (const GridOffset& o : offsets) {
        CheckOffset(N, o);
    }
    SummaryBuilder builder(Divisor(N, edge));
    if (offsets.empty()) {
        return builder.Build();
    }
    if (OneByOne(plane, N, offsets.size())) {
        // The placements side by side on the pool, the bands of each as well
        // when there are fewer placements than threads.
        std::vector<Tally> tallies(offsets.size());
        ThreadPool* bandPool =
            pool != nullptr && offsets.size() < 2 * static_cast<size_t>(pool->Size()) ? pool
                                                                                     : nullptr;
        ParallelFor(pool, offsets.size(), [&](size_t i) {
            tallies[i] = PlacementTally(plane, N, offsets[i], edge, bandPool);
        });
        for (const Tally& t : tallies) {
            builder.Add(t, 1);
        }
        return builder.Build();
    }
    const int64_t nx = std::min<int64_t>(N, plane.Width);
    const int64_t ny = std::min<int64_t>(N, plane.Height);
    std::unordered_map<int64_t, int64_t> wanted;
    for (const GridOffset& o : offsets) {
        const int64_t rx = o.x < nx ? o.x : 0;
        const int64_t ry = o.y < ny ? o.y : 0;
        ++wanted[ry * nx + rx];
    }
    FoldInto(plane, N, edge, &wanted, builder);
    return builder.Build();
}

int64_t OriginsScratchBytes(const BitPlane& plane, int32_t N, const OriginChoice& choice) {
    const int64_t W = std::max(0, plane.Width);
    const int64_t H = std::max(0, plane.Height);
    const int64_t nx = std::min<int64_t>(N, W);
    const int64_t ny = std::min<int64_t>(N, H);
    const int64_t foldBytes = 2 * (H + 2 * ny) * ((W + 2 * nx) / 64 + 2) * 8;
    const int64_t rowBytes = 2 * static_cast<int64_t>(plane.WordsPerRow + 1) * 8;
    const int64_t every = int64_t{N} * N;
    int64_t placements = 1;
    switch (choice.kind) {
    case OriginChoice::Kind::All:
        placements = every;
        break;
    case OriginChoice::Kind::BoundingBox:
        break;
    case OriginChoice::Kind::Count:
        placements = std::clamp<int64_t>(choice.count, 0, every);
        break;
    }
    const bool fold = !OneByOne(plane, N, static_cast<size_t>(placements));
    return fold ? foldBytes : rowBytes;
}

int32_t HaltonCoordinate(uint64_t i, uint64_t base, int32_t N) {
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

std::vector<GridOffset> PlacementOffsets(int32_t N, int64_t count) {
    CheckSize(N);
    std::vector<GridOffset> out;
    if (count <= 0) {
        return out;
    }
    const int64_t total = int64_t{N} * N;
    if (count >= total) {
        out.reserve(static_cast<size_t>(total));
        for (int32_t y = 0; y < N; ++y) {
            for (int32_t x = 0; x < N; ++x) {
                out.push_back({x, y});
            }
        }
        return out;
    }
    out.reserve(static_cast<size_t>(count));
    std::unordered_set<int64_t> taken;
    const auto take = [&](int32_t x, int32_t y) {
        if (taken.insert(int64_t{y} * N + x).second) {
            out.push_back({x, y});
        }
    };
    take(0, 0);
    const uint64_t terms = 16 * static_cast<uint64_t>(count) + 1024;
    for (uint64_t i = 1; i <= terms && static_cast<int64_t>(out.size()) < count; ++i) {
        take(HaltonCoordinate(i, 2, N), HaltonCoordinate(i, 3, N));
    }
    for (int32_t y = 0; y < N && static_cast<int64_t>(out.size()) < count; ++y) {
        for (int32_t x = 0; x < N && static_cast<int64_t>(out.size()) < count; ++x) {
            take(x, y);
        }
    }
    return out;
}

namespace {

// The corner of the figure's pixels in rows [from, to).
std::optional<GridOffset> CornerOfRows(const BitPlane& plane, bool figureWhite, int32_t from,
                                       int32_t to) {
    std::optional<GridOffset> corner;
    const size_t words = plane.WordsPerRow;
    for (int32_t y = from; y < to; ++y) {
        const uint64_t* row = plane.Row(y);
        // Only words up to the leftmost figure pixel so far can move the corner.
        const size_t end = corner ? static_cast<size_t>(corner->x) / 64 + 1 : words;
        for (size_t w = 0; w < end; ++w) {
            uint64_t v = figureWhite ? row[w] : ~row[w];
            if (w + 1 == words && plane.Width % 64 != 0) {
                v &= Mask(0, static_cast<unsigned>(plane.Width % 64));
            }
            if (v == 0) {
                continue;
            }
            const auto x = static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(v)));
            if (!corner) {
                corner = GridOffset{x, y};
            } else {
                corner->x = std::min(corner->x, x);
            }
            break; // the first figure pixel of the row is its leftmost
        }
    }
    return corner;
}

} // namespace

std::optional<GridOffset> FigureCorner(const BitPlane& plane, bool figureWhite, ThreadPool* pool) {
    const int32_t H = std::max(0, plane.Height);
    size_t tasks = 1;
    if (pool != nullptr && pool->Size() > 1) {
        const int64_t planeWords = static_cast<int64_t>(plane.WordsPerRow) * H;
        tasks = static_cast<size_t>(std::min<int64_t>(
            {int64_t{H}, 4 * static_cast<int64_t>(pool->Size()),
             std::max<int64_t>(1, planeWords / kWordsPerTask)}));
    }
    std::vector<std::optional<GridOffset>> parts(tasks);
    ParallelFor(tasks > 1 ? pool : nullptr, tasks, [&](size_t t) {
        const auto h = static_cast<size_t>(H);
        parts[t] = CornerOfRows(plane, figureWhite, static_cast<int32_t>(h * t / tasks),
                                static_cast<int32_t>(h * (t + 1) / tasks));
    });
    std::optional<GridOffset> corner;
    for (const auto& part : parts) {
        if (part) {
            corner = corner ? GridOffset{std::min(corner->x, part->x), corner->y} : part;
        }
    }
    return corner;
}

namespace {

std::vector<GridOffset> EveryOffset(int32_t N) {
    return PlacementOffsets(N, int64_t{N} * N);
}

} // namespace

PlacementSummary CountOriginsFrom(const BitPlane& plane, int32_t N, const OriginChoice& choice,
                                  GridOffset corner, EdgeRule edge, ThreadPool* pool) {
    CheckSize(N);
    switch (choice.kind) {
    case OriginChoice::Kind::All:
        // Every placement, folded or (for small sizes, where that is quicker)
        // one by one.
        return CountPlacements(plane, N, EveryOffset(N), edge, pool);
    case OriginChoice::Kind::BoundingBox:
        return CountPlacements(plane, N, {GridOffset{corner.x % N, corner.y % N}}, edge, pool);
    case OriginChoice::Kind::Count:
        break;
    }
    if (choice.count >= int64_t{N} * N) {
        return CountPlacements(plane, N, EveryOffset(N), edge, pool);
    }
    return CountPlacements(plane, N, PlacementOffsets(N, choice.count), edge, pool);
}

PlacementSummary CountOrigins(const BitPlane& plane, int32_t N, const OriginChoice& choice,
                              bool figureWhite, EdgeRule edge, ThreadPool* pool) {
    CheckSize(N);
    const GridOffset corner = choice.kind == OriginChoice::Kind::BoundingBox
                                  ? FigureCorner(plane, figureWhite).value_or(GridOffset{})
                                  : GridOffset{};
    return CountOriginsFrom(plane, N, choice, corner, edge, pool);
}
