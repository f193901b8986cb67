#include "analysis/GridPlacements.h"

#include <algorithm>
#include <bit>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/Error.h"

namespace {

__extension__ using Wide = unsigned __int128;

constexpr uint64_t kOnes = ~uint64_t{0};

void CheckSize(int32_t N) {
    if (N < 1) {
        throw QuimbrelError(ErrorKind::Value, "Grid size " + std::to_string(N) +
                                                  " is not valid: it must be at least 1");
    }
}

// Bits [a, b) of a word, 0 <= a < b <= 64.
uint64_t Mask(unsigned a, unsigned b) {
    const uint64_t upper = b == 64 ? kOnes : (uint64_t{1} << b) - 1;
    return upper & ~((uint64_t{1} << a) - 1);
}

// Whether some bit / every bit in [a, b) of `row` is set; a < b.
bool AnyInRange(const uint64_t* row, size_t a, size_t b) {
    const size_t first = a / 64;
    const size_t last = (b - 1) / 64;
    const auto lo = static_cast<unsigned>(a % 64);
    const auto hi = static_cast<unsigned>((b - 1) % 64 + 1);
    if (first == last) {
        return (row[first] & Mask(lo, hi)) != 0;
    }
    if ((row[first] & Mask(lo, 64)) != 0 || (row[last] & Mask(0, hi)) != 0) {
        return true;
    }
    return std::any_of(row + first + 1, row + last, [](uint64_t w) { return w != 0; });
}

bool AllInRange(const uint64_t* row, size_t a, size_t b) {
    const size_t first = a / 64;
    const size_t last = (b - 1) / 64;
    const auto lo = static_cast<unsigned>(a % 64);
    const auto hi = static_cast<unsigned>((b - 1) % 64 + 1);
    if (first == last) {
        const uint64_t m = Mask(lo, hi);
        return (row[first] & m) == m;
    }
    const uint64_t mFirst = Mask(lo, 64);
    const uint64_t mLast = Mask(0, hi);
    if ((row[first] & mFirst) != mFirst || (row[last] & mLast) != mLast) {
        return false;
    }
    return std::all_of(row + first + 1, row + last, [](uint64_t w) { return w == kOnes; });
}

// The quantities of a placement from the area of its boxes with some white
// pixel and the area of its boxes with only white pixels (every placement's
// boxes together cover the picture's W * H pixels once).
BoxSums FromAreas(int64_t area, int64_t anyWhite, int64_t allWhite, int32_t N) {
    const double n2 = static_cast<double>(N) * static_cast<double>(N);
    BoxSums s;
    s.Black = static_cast<double>(area - anyWhite) / n2;
    s.White = static_cast<double>(allWhite) / n2;
    s.BlackWhite = static_cast<double>(anyWhite - allWhite) / n2;
    s.BPlusBW = static_cast<double>(area - allWhite) / n2;
    return s;
}

// Min / mean / max of placements given by their two areas, each with a weight
// (how many placements share them).
class SummaryBuilder {
public:
    SummaryBuilder(int64_t area, int32_t size) : Area(area), N(size) {}

    void Add(int64_t anyWhite, int64_t allWhite, int64_t weight) {
        if (weight <= 0) {
            return;
        }
        const int64_t bw = anyWhite - allWhite;
        if (Placements == 0) {
            MinAny = MaxAny = anyWhite;
            MinAll = MaxAll = allWhite;
            MinBw = MaxBw = bw;
        }
        MinAny = std::min(MinAny, anyWhite);
        MaxAny = std::max(MaxAny, anyWhite);
        MinAll = std::min(MinAll, allWhite);
        MaxAll = std::max(MaxAll, allWhite);
        MinBw = std::min(MinBw, bw);
        MaxBw = std::max(MaxBw, bw);
        SumAny += static_cast<Wide>(anyWhite) * static_cast<Wide>(weight);
        SumAll += static_cast<Wide>(allWhite) * static_cast<Wide>(weight);
        Placements += weight;
    }

    PlacementSummary Build() const {
        PlacementSummary out;
        out.placements = Placements;
        if (Placements == 0) {
            return out;
        }
        const double n2 = static_cast<double>(N) * static_cast<double>(N);
        // Black falls as the area with some white grows, B + BW as the area
        // with only white grows; BlackWhite keeps extremes of its own.
        out.min.Black = static_cast<double>(Area - MaxAny) / n2;
        out.max.Black = static_cast<double>(Area - MinAny) / n2;
        out.min.White = static_cast<double>(MinAll) / n2;
        out.max.White = static_cast<double>(MaxAll) / n2;
        out.min.BlackWhite = static_cast<double>(MinBw) / n2;
        out.max.BlackWhite = static_cast<double>(MaxBw) / n2;
        out.min.BPlusBW = static_cast<double>(Area - MaxAll) / n2;
        out.max.BPlusBW = static_cast<double>(Area - MinAll) / n2;
        const double p = static_cast<double>(Placements);
        const Wide total = static_cast<Wide>(Area) * static_cast<Wide>(Placements);
        out.mean.Black = static_cast<double>(total - SumAny) / n2 / p;
        out.mean.White = static_cast<double>(SumAll) / n2 / p;
        out.mean.BlackWhite = static_cast<double>(SumAny - SumAll) / n2 / p;
        out.mean.BPlusBW = static_cast<double>(total - SumAll) / n2 / p;
        out.minWhitePlusBW = static_cast<double>(MinAny) / n2;
        out.maxWhitePlusBW = static_cast<double>(MaxAny) / n2;
        out.meanWhitePlusBW = static_cast<double>(SumAny) / n2 / p;
        return out;
    }

private:
    int64_t Area;
    int32_t N;
    int64_t Placements = 0;
    int64_t MinAny = 0, MaxAny = 0, MinAll = 0, MaxAll = 0, MinBw = 0, MaxBw = 0;
    Wide SumAny = 0;
    Wide SumAll = 0;
};

void CheckOffset(int32_t N, GridOffset o) {
    if (o.x < 0 || o.x >= N || o.y < 0 || o.y >= N) {
        throw QuimbrelError(ErrorKind::Value,
                            "Grid offset (" + std::to_string(o.x) + ", " + std::to_string(o.y) +
                                ") is not valid for grid size " + std::to_string(N));
    }
}

struct Areas {
    int64_t anyWhite = 0;
    int64_t allWhite = 0;
};

// The areas of the boxes with some white pixel and with only white pixels of
// one placement, box by box.
Areas PlacementAreas(const BitPlane& plane, int32_t N, GridOffset offset) {
    const int64_t W = plane.Width;
    const int64_t H = plane.Height;
    Areas out;
    if (W <= 0 || H <= 0) {
        return out;
    }
    const int64_t n = N;
    const size_t words = plane.WordsPerRow;
    std::vector<uint64_t> orRow(words + 1);
    std::vector<uint64_t> andRow(words + 1);
    for (int64_t y0 = offset.y > 0 ? offset.y - n : 0; y0 < H; y0 += n) {
        const int64_t top = std::max<int64_t>(0, y0);
        const int64_t bottom = std::min(H, y0 + n);
        std::copy_n(plane.Row(static_cast<int32_t>(top)), words, orRow.data());
        std::copy_n(plane.Row(static_cast<int32_t>(top)), words, andRow.data());
        for (int64_t y = top + 1; y < bottom; ++y) {
            const uint64_t* row = plane.Row(static_cast<int32_t>(y));
            for (size_t w = 0; w < words; ++w) {
                orRow[w] |= row[w];
                andRow[w] &= row[w];
            }
        }
        for (int64_t x0 = offset.x > 0 ? offset.x - n : 0; x0 < W; x0 += n) {
            const int64_t a = std::max<int64_t>(0, x0);
            const int64_t b = std::min(W, x0 + n);
            const int64_t area = (b - a) * (bottom - top);
            if (AnyInRange(orRow.data(), static_cast<size_t>(a), static_cast<size_t>(b))) {
                out.anyWhite += area;
                if (AllInRange(andRow.data(), static_cast<size_t>(a), static_cast<size_t>(b))) {
                    out.allWhite += area;
                }
            }
        }
    }
    return out;
}

// a[i] op= a[i + k] for every bit i, in place, ascending (so each step reads
// bits not yet changed). `n` words; bits read past the end are `fill`.
template <bool kOr> void FoldShift(uint64_t* a, size_t n, size_t k, uint64_t fill) {
    const size_t s = k / 64;
    const auto b = static_cast<unsigned>(k % 64);
    for (size_t w = 0; w < n; ++w) {
        const uint64_t lo = w + s < n ? a[w + s] : fill;
        const uint64_t hi = w + s + 1 < n ? a[w + s + 1] : fill;
        // The double shift is 0 when b is 0.
        const uint64_t shifted = (lo >> b) | ((hi << 1) << (63 - b));
        a[w] = kOr ? (a[w] | shifted) : (a[w] & shifted);
    }
}

// In place: bit i becomes the OR (kOr) or AND of bits [i, i + len) for every i
// whose window lies inside the `n` words; later bits are left undefined.
template <bool kOr> void SlideBits(uint64_t* a, size_t n, size_t len, uint64_t fill) {
    size_t k = 1;
    while (2 * k <= len) {
        FoldShift<kOr>(a, n, k, fill);
        k *= 2;
    }
    if (len > k) {
        FoldShift<kOr>(a, n, len - k, fill);
    }
}

// Sets bits [a, b) of `row`.
void SetRange(uint64_t* row, size_t a, size_t b) {
    for (size_t i = a; i < b;) {
        const size_t w = i / 64;
        const auto lo = static_cast<unsigned>(i % 64);
        const auto hi = static_cast<unsigned>(std::min<size_t>(64, b - w * 64));
        row[w] |= Mask(lo, hi);
        i = w * 64 + hi;
    }
}

// Copies `bits` bits of `src` to `dst` starting at bit `at` (dst bits there clear).
void PlaceBits(uint64_t* dst, size_t at, const uint64_t* src, size_t bits) {
    const size_t s = at / 64;
    const auto b = static_cast<unsigned>(at % 64);
    const size_t words = (bits + 63) / 64;
    for (size_t w = 0; w < words; ++w) {
        uint64_t v = src[w];
        if (w + 1 == words && bits % 64 != 0) {
            v &= Mask(0, static_cast<unsigned>(bits % 64));
        }
        dst[s + w] |= v << b;
        if (b != 0) {
            dst[s + w + 1] |= v >> (64 - b);
        }
    }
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
template <class Visit> void FoldPlacements(const BitPlane& plane, int32_t N, Visit visit) {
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
        lenX[p] = Inside(static_cast<int64_t>(p) - (nx - 1), nx, W);
    }
    std::vector<int64_t> rowAny(static_cast<size_t>(nx));
    std::vector<int64_t> rowAll(static_cast<size_t>(nx));
    for (int64_t ry = 0; ry < ny; ++ry) {
        std::fill(rowAny.begin(), rowAny.end(), 0);
        std::fill(rowAll.begin(), rowAll.end(), 0);
        // y0 = q - (ny - 1) = ry (mod ny).
        for (auto q = static_cast<size_t>((ry + ny - 1) % ny); q < py;
             q += static_cast<size_t>(ny)) {
            const int64_t lenY = Inside(static_cast<int64_t>(q) - (ny - 1), ny, H);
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

} // namespace

BoxSums CountPlacement(const BitPlane& plane, int32_t N, GridOffset offset) {
    CheckSize(N);
    CheckOffset(N, offset);
    const Areas areas = PlacementAreas(plane, N, offset);
    const int64_t area = int64_t{std::max(0, plane.Width)} * std::max(0, plane.Height);
    return FromAreas(area, areas.anyWhite, areas.allWhite, N);
}

PlacementSummary CountAllPlacements(const BitPlane& plane, int32_t N) {
    CheckSize(N);
    const int64_t W = plane.Width;
    const int64_t H = plane.Height;
    SummaryBuilder builder(W * H, N);
    if (W <= 0 || H <= 0) {
        // Every placement of an empty picture counts nothing.
        builder.Add(0, 0, int64_t{N} * N);
        return builder.Build();
    }
    FoldPlacements(plane, N, [&](int64_t rx, int64_t ry, int64_t anyWhite, int64_t allWhite) {
        builder.Add(anyWhite, allWhite, ClassWeight(rx, N, W) * ClassWeight(ry, N, H));
    });
    return builder.Build();
}

PlacementSummary CountPlacements(const BitPlane& plane, int32_t N,
                                 const std::vector<GridOffset>& offsets) {
    CheckSize(N);
    const int64_t W = plane.Width;
    const int64_t H = plane.Height;
    SummaryBuilder builder(std::max<int64_t>(0, W) * std::max<int64_t>(0, H), N);
    if (offsets.empty()) {
        return builder.Build();
    }
    // One placement costs about H * W / 64 word operations and a test per box;
    // the fold about (W + N)(H + N) bit steps.
    const double one = static_cast<double>(std::max<int64_t>(1, H)) *
                           static_cast<double>(plane.WordsPerRow + 1) * 2 +
                       (static_cast<double>(W) / N + 2) * (static_cast<double>(H) / N + 2) * 4;
    const double fold = static_cast<double>(W + std::min<int64_t>(N, W)) *
                        static_cast<double>(H + std::min<int64_t>(N, H)) * 2;
    if (W <= 0 || H <= 0 || static_cast<double>(offsets.size()) * one < fold) {
        for (const GridOffset& o : offsets) {
            CheckOffset(N, o);
            const Areas areas = PlacementAreas(plane, N, o);
            builder.Add(areas.anyWhite, areas.allWhite, 1);
        }
        return builder.Build();
    }
    for (const GridOffset& o : offsets) {
        CheckOffset(N, o);
    }
    const int64_t nx = std::min<int64_t>(N, W);
    const int64_t ny = std::min<int64_t>(N, H);
    std::unordered_map<int64_t, int64_t> wanted;
    for (const GridOffset& o : offsets) {
        const int64_t rx = o.x < nx ? o.x : 0;
        const int64_t ry = o.y < ny ? o.y : 0;
        ++wanted[ry * nx + rx];
    }
    FoldPlacements(plane, N, [&](int64_t rx, int64_t ry, int64_t anyWhite, int64_t allWhite) {
        const auto it = wanted.find(ry * nx + rx);
        if (it != wanted.end()) {
            builder.Add(anyWhite, allWhite, it->second);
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
        take(Halton(i, 2, N), Halton(i, 3, N));
    }
    for (int32_t y = 0; y < N && static_cast<int64_t>(out.size()) < count; ++y) {
        for (int32_t x = 0; x < N && static_cast<int64_t>(out.size()) < count; ++x) {
            take(x, y);
        }
    }
    return out;
}

std::optional<GridOffset> FigureCorner(const BitPlane& plane, bool figureWhite) {
    std::optional<GridOffset> corner;
    const size_t words = plane.WordsPerRow;
    for (int32_t y = 0; y < plane.Height; ++y) {
        const uint64_t* row = plane.Row(y);
        for (size_t w = 0; w < words; ++w) {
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

PlacementSummary CountOrigins(const BitPlane& plane, int32_t N, const OriginChoice& choice,
                              bool figureWhite) {
    CheckSize(N);
    switch (choice.kind) {
    case OriginChoice::Kind::All:
        return CountAllPlacements(plane, N);
    case OriginChoice::Kind::BoundingBox: {
        const GridOffset corner = FigureCorner(plane, figureWhite).value_or(GridOffset{});
        return CountPlacements(plane, N, {GridOffset{corner.x % N, corner.y % N}});
    }
    case OriginChoice::Kind::Count:
        break;
    }
    if (choice.count >= int64_t{N} * N) {
        return CountAllPlacements(plane, N);
    }
    return CountPlacements(plane, N, PlacementOffsets(N, choice.count));
}
