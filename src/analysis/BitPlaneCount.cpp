#include "analysis/BitPlaneCount.h"

#include <algorithm>
#include <numeric>
#include <utility>

#if defined(__SSE2__) && !defined(QUIMBREL_NO_SIMD)
#include <emmintrin.h>
#endif

#include "analysis/BoxRowKernels.h"
#include "platform/Interrupt.h"
#include "platform/ThreadPool.h"

namespace {

// any = a | b, all = a & b over `words` words (first == true), or any |= a | b,
// all &= a & b; two words per step where SSE2 is there (every x86-64).
inline void OrAnd2(const uint64_t* a, const uint64_t* b, uint64_t* any, uint64_t* all, size_t words,
                   bool first) {
    size_t w = 0;
#if defined(__SSE2__) && !defined(QUIMBREL_NO_SIMD)
    for (; w + 2 <= words; w += 2) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + w));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + w));
        __m128i o = _mm_or_si128(va, vb);
        __m128i n = _mm_and_si128(va, vb);
        if (!first) {
            o = _mm_or_si128(o, _mm_loadu_si128(reinterpret_cast<const __m128i*>(any + w)));
            n = _mm_and_si128(n, _mm_loadu_si128(reinterpret_cast<const __m128i*>(all + w)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(any + w), o);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(all + w), n);
    }
#endif
    for (; w < words; ++w) {
        any[w] = first ? a[w] | b[w] : any[w] | a[w] | b[w];
        all[w] = first ? a[w] & b[w] : all[w] & a[w] & b[w];
    }
}

// Rows of boxes [from, to) of the grid: for each, the OR and AND of its pixel
// rows, classified into rows[r].
void ClassifyRows(const BitPlane& plane, const BoxGrid& grid, int64_t from, int64_t to,
                  std::vector<BoxRowCounts>& rows) {
    const size_t words = plane.WordsPerRow;
    // One readable word after each, as after a plane's row.
    std::vector<uint64_t> any;
    std::vector<uint64_t> all;
    for (int64_t r = from; r < to; ++r) {
        CheckStop();
        const int64_t y0 = grid.RowBegin(r);
        const int64_t y1 = grid.RowEnd(r);
        const uint64_t* first = plane.Row(static_cast<int32_t>(y0));
        if (y1 - y0 == 1) {
            // The plane's own row, followed by a readable word.
            rows[static_cast<size_t>(r)] = ClassifyRow(first, first, grid);
            continue;
        }
        if (any.empty()) {
            any.assign(words + 1, 0);
            all.assign(words + 1, 0);
        }
        OrAndRows(plane, y0, y1, 0, words, any.data(), all.data());
        rows[static_cast<size_t>(r)] = ClassifyRow(any.data(), all.data(), grid);
    }
}

} // namespace

void OrAndRows(const BitPlane& plane, int64_t y0, int64_t y1, size_t word0, size_t words,
               uint64_t* any, uint64_t* all) {
    OrAndRows(plane.Row(static_cast<int32_t>(y0)), plane.WordsPerRow, y1 - y0, word0, words, any,
              all);
}

void OrAndRows(const uint64_t* first, size_t stride, int64_t rows, size_t word0, size_t words,
               uint64_t* any, uint64_t* all) {
    const auto row = [&](int64_t y) { return first + static_cast<size_t>(y) * stride + word0; };
    if (rows == 1) {
        std::copy_n(row(0), words, any);
        std::copy_n(row(0), words, all);
        return;
    }
    OrAnd2(row(0), row(1), any, all, words, true);
    int64_t y = 2;
    for (; y + 1 < rows; y += 2) {
        OrAnd2(row(y), row(y + 1), any, all, words, false);
    }
    if (y < rows) {
        // The last row twice: a | a = a & a = a.
        OrAnd2(row(y), row(y), any, all, words, false);
    }
}

namespace {

// Words of the plane worth a task of their own.
constexpr int64_t kWordsPerTask = 32768;

} // namespace

BoxSums CountBitPlane(const BitPlane& plane, int32_t N, ThreadPool* pool) {
    const BoxGrid grid(plane.Width, plane.Height, N);
    if (plane.Width <= 0 || plane.Height <= 0) {
        // Only the empty box at (0, 0) is visited; it adds nothing.
        return BoxSums{};
    }
    std::vector<BoxRowCounts> rows(static_cast<size_t>(grid.rows));
    const int64_t planeWords = static_cast<int64_t>(plane.WordsPerRow) * grid.height;
    int64_t tasks = 1;
    if (pool != nullptr && pool->Size() > 1) {
        tasks = std::min<int64_t>({grid.rows, 4 * static_cast<int64_t>(pool->Size()),
                                   std::max<int64_t>(1, planeWords / kWordsPerTask)});
    }
    ParallelFor(tasks > 1 ? pool : nullptr, static_cast<size_t>(tasks), [&](size_t t) {
        const auto task = static_cast<int64_t>(t);
        ClassifyRows(plane, grid, grid.rows * task / tasks, grid.rows * (task + 1) / tasks, rows);
    });
    BoxTally tally(grid);
    for (int64_t r = 0; r < grid.rows; ++r) {
        tally.AddRow(r, rows[static_cast<size_t>(r)]);
    }
    return tally.Sums();
}

namespace {

// One size of a series and where the OR and AND of its rows of boxes come
// from: the plane's rows (a root), or the rows of boxes of a smaller size of
// the series that divides it, `factor` of them to one of its own. A row of
// boxes of size N = factor * P covers the pixel rows of rows factor * r ..
// factor * r + factor - 1 of size P (the last cut at the plane's end as
// both are), so its OR is theirs ORed and its AND theirs ANDed: each pixel
// row is read once for a whole chain 2, 4, 8, ... of sizes, while it is in
// cache, instead of once per size.
struct SizeNode {
    SizeNode(int32_t width, int32_t height, int32_t size) : grid(width, height, size) {}
    BoxGrid grid;
    int parent = -1;
    int64_t factor = 1;
    int root = 0;
    std::vector<int> children;
    std::vector<BoxRowCounts> rows; // by row of boxes
};

// A root and the sizes below it: pixel rows [0, height) are split into
// chunks whose ends are multiples of `unit` (a multiple of every size of the
// tree, so that no row of boxes of any of them crosses a chunk's end).
struct SizeTree {
    int root = 0;
    int64_t unit = 1;
};

// The OR and AND of one size's rows of boxes, built up row by row of its
// parent; `words` words each and one readable word after them.
struct RowPair {
    std::vector<uint64_t> any;
    std::vector<uint64_t> all;
};

class SeriesPass {
public:
    // The pixel rows from `firstRow` on, `rows` pointing to the first of them
    // and the rows `stride` words apart (a plane's rows, or a band of them).
    SeriesPass(const uint64_t* rows, int64_t firstRow, size_t stride, size_t words,
               std::vector<SizeNode>& nodes)
        : Rows(rows), FirstRow(firstRow), Stride(stride), Nodes(nodes), Words(words),
          Pairs(nodes.size()) {}

    // The rows of boxes of `root` that start in pixel rows [y0, y1), and
    // every row of its sizes that they make up; the rows must hold them.
    void Run(int root, int64_t y0, int64_t y1) {
        SizeNode& node = Nodes[static_cast<size_t>(root)];
        const BoxGrid& grid = node.grid;
        for (int64_t r = y0 / grid.n; r < grid.rows && grid.RowBegin(r) < y1; ++r) {
            CheckStop();
            const int64_t begin = grid.RowBegin(r);
            const int64_t end = grid.RowEnd(r);
            const uint64_t* any = Row(begin);
            const uint64_t* all = any;
            if (end - begin > 1) {
                RowPair& pair = PairOf(root);
                OrAndRows(any, Stride, end - begin, 0, Words, pair.any.data(), pair.all.data());
                any = pair.any.data();
                all = pair.all.data();
            }
            node.rows[static_cast<size_t>(r)] = ClassifyRow(any, all, grid);
            for (const int child : node.children) {
                Add(child, r, any, all);
            }
        }
    }

private:
    const uint64_t* Row(int64_t y) const {
        return Rows + static_cast<size_t>(y - FirstRow) * Stride;
    }

    RowPair& PairOf(int i) {
        RowPair& pair = Pairs[static_cast<size_t>(i)];
        if (pair.any.empty()) {
            pair.any.assign(Words + 1, 0);
            pair.all.assign(Words + 1, 0);
        }
        return pair;
    }

    // Row `p` of the parent of size node `i`, given by its OR and AND.
    void Add(int i, int64_t p, const uint64_t* any, const uint64_t* all) {
        SizeNode& node = Nodes[static_cast<size_t>(i)];
        RowPair& pair = PairOf(i);
        uint64_t* own = pair.any.data();
        uint64_t* only = pair.all.data();
        if (p % node.factor == 0) {
            std::copy_n(any, Words, own);
            std::copy_n(all, Words, only);
        } else {
            for (size_t w = 0; w < Words; ++w) {
                own[w] |= any[w];
                only[w] &= all[w];
            }
        }
        const int64_t parentRows = Nodes[static_cast<size_t>(node.parent)].grid.rows;
        if (p % node.factor != node.factor - 1 && p != parentRows - 1) {
            return; // the row of boxes goes on below
        }
        const int64_t r = p / node.factor;
        node.rows[static_cast<size_t>(r)] = ClassifyRow(own, only, node.grid);
        for (const int child : node.children) {
            Add(child, r, own, only);
        }
    }

    const uint64_t* Rows;
    int64_t FirstRow;
    size_t Stride;
    std::vector<SizeNode>& Nodes;
    size_t Words;
    std::vector<RowPair> Pairs; // by node
};

} // namespace

// The sizes of a series in trees (each size below the largest smaller size of
// the series that divides it) and the rows of boxes of each size.
struct SeriesCounter::Trees {
    std::vector<int32_t> distinct; // the sizes, ascending, once each
    std::vector<SizeNode> nodes;   // by distinct size
    std::vector<SizeTree> trees;
};

SeriesCounter::SeriesCounter(int32_t width, int32_t height, const std::vector<int32_t>& sizes)
    : Sizes(sizes), Words((static_cast<size_t>(std::max(width, 0)) + 63) / 64),
      T(std::make_unique<Trees>()) {
    for (const int32_t n : sizes) {
        CheckGridSize(n);
    }
    if (sizes.empty() || width <= 0 || height <= 0) {
        return; // only the empty box at (0, 0) of every grid: nothing
    }
    std::vector<int32_t>& distinct = T->distinct;
    distinct = sizes;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    // Each size below the largest smaller size of the series that divides
    // it, as long as the chunks of its tree stay small enough to share out;
    // size 1 (every pixel row a row of boxes) has no sizes below it.
    const int64_t unitLimit = std::max<int64_t>(int64_t{height} / 8, 64);
    std::vector<SizeNode>& nodes = T->nodes;
    std::vector<SizeTree>& trees = T->trees;
    nodes.reserve(distinct.size());
    for (size_t i = 0; i < distinct.size(); ++i) {
        nodes.emplace_back(width, height, distinct[i]);
        SizeNode& node = nodes.back();
        node.rows.resize(static_cast<size_t>(node.grid.rows));
        const int64_t n = distinct[i];
        for (size_t j = i; j-- > 0;) {
            const int64_t p = distinct[j];
            if (p < 2 || n % p != 0) {
                continue;
            }
            SizeTree& tree = trees[static_cast<size_t>(nodes[j].root)];
            const int64_t unit = tree.unit / std::gcd(tree.unit, n) * n; // at most unitLimit * n
            if (unit <= unitLimit) {
                tree.unit = unit;
                node.parent = static_cast<int>(j);
                node.factor = n / p;
                node.root = nodes[j].root;
                nodes[j].children.push_back(static_cast<int>(i));
            }
            break;
        }
        if (node.parent < 0) {
            node.root = static_cast<int>(trees.size());
            trees.push_back({static_cast<int>(i), n});
        }
    }
    // Roots index trees while the trees are built; the passes need the node.
    for (SizeNode& node : nodes) {
        node.root = trees[static_cast<size_t>(node.root)].root;
    }
}

SeriesCounter::~SeriesCounter() = default;

int64_t SeriesCounter::ChunkRows(int64_t limit) const {
    int64_t rows = 1;
    for (const SizeTree& tree : T->trees) {
        rows = rows / std::gcd(rows, tree.unit) * tree.unit;
        if (rows > limit) {
            return 0;
        }
    }
    return rows;
}

void SeriesCounter::Count(int64_t y0, int64_t y1, const uint64_t* rows, size_t stride, int root) {
    SeriesPass pass(rows, y0, stride, Words, T->nodes);
    for (const SizeTree& tree : T->trees) {
        if (root < 0 || tree.root == root) {
            pass.Run(tree.root, y0, y1);
        }
    }
}

std::vector<BoxSums> SeriesCounter::Sums(ThreadPool* pool) const {
    std::vector<BoxSums> sums(Sizes.size());
    const std::vector<SizeNode>& nodes = T->nodes;
    if (nodes.empty()) {
        return sums;
    }
    std::vector<BoxSums> bySize(nodes.size());
    ParallelFor(nodes.size() > 1 ? pool : nullptr, nodes.size(), [&](size_t i) {
        BoxTally tally(nodes[i].grid);
        for (int64_t r = 0; r < nodes[i].grid.rows; ++r) {
            tally.AddRow(r, nodes[i].rows[static_cast<size_t>(r)]);
        }
        bySize[i] = tally.Sums();
    });
    const std::vector<int32_t>& distinct = T->distinct;
    for (size_t i = 0; i < Sizes.size(); ++i) {
        const auto at = std::lower_bound(distinct.begin(), distinct.end(), Sizes[i]);
        sums[i] = bySize[static_cast<size_t>(at - distinct.begin())];
    }
    return sums;
}

std::vector<BoxSums> CountSeries(const BitPlane& plane, const std::vector<int32_t>& sizes,
                                 ThreadPool* pool) {
    SeriesCounter counter(plane.Width, plane.Height, sizes);
    const int64_t height = plane.Height;
    // Each tree's pixel rows in chunks of whole units, a few per thread.
    struct Chunk {
        int root;
        int64_t y0;
        int64_t y1;
    };
    std::vector<Chunk> chunks;
    const int64_t planeWords = static_cast<int64_t>(plane.WordsPerRow) * height;
    const int64_t threads = pool != nullptr ? static_cast<int64_t>(pool->Size()) : 1;
    for (const SizeTree& tree : counter.T->trees) {
        const int64_t units = (height + tree.unit - 1) / tree.unit;
        int64_t parts = 1;
        if (threads > 1) {
            parts = std::min<int64_t>({units, 4 * threads,
                                       std::max<int64_t>(1, planeWords / kWordsPerTask)});
        }
        for (int64_t k = 0; k < parts; ++k) {
            chunks.push_back({tree.root, std::min(height, units * k / parts * tree.unit),
                              std::min(height, units * (k + 1) / parts * tree.unit)});
        }
    }
    ParallelFor(chunks.size() > 1 ? pool : nullptr, chunks.size(), [&](size_t c) {
        counter.Count(chunks[c].y0, chunks[c].y1, plane.Row(static_cast<int32_t>(chunks[c].y0)),
                      plane.WordsPerRow, chunks[c].root);
    });
    return counter.Sums(pool);
}
