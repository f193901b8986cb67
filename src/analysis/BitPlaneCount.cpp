#include "analysis/BitPlaneCount.h"

#include <algorithm>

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
    const auto row = [&](int64_t y) { return plane.Row(static_cast<int32_t>(y)) + word0; };
    if (y1 - y0 == 1) {
        std::copy_n(row(y0), words, any);
        std::copy_n(row(y0), words, all);
        return;
    }
    OrAnd2(row(y0), row(y0 + 1), any, all, words, true);
    int64_t y = y0 + 2;
    for (; y + 1 < y1; y += 2) {
        OrAnd2(row(y), row(y + 1), any, all, words, false);
    }
    if (y < y1) {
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

std::vector<BoxSums> CountSeries(const BitPlane& plane, const std::vector<int32_t>& sizes,
                                 ThreadPool* pool) {
    for (const int32_t n : sizes) {
        CheckGridSize(n);
    }
    std::vector<BoxSums> sums(sizes.size());
    // Many sizes keep every thread busy on their own; the rows of each are only
    // split among the threads when there are few.
    ThreadPool* rowPool =
        pool != nullptr && sizes.size() < 2 * static_cast<size_t>(pool->Size()) ? pool : nullptr;
    ParallelFor(pool, sizes.size(),
                [&](size_t i) { sums[i] = CountBitPlane(plane, sizes[i], rowPool); });
    return sums;
}
