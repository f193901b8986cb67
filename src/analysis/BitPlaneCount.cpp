#include "analysis/BitPlaneCount.h"

#include <algorithm>

#include "analysis/BoxRowKernels.h"
#include "analysis/ThreadPool.h"

namespace {

// Rows of boxes [from, to) of the grid: for each, the OR and AND of its pixel
// rows, classified into rows[r].
void ClassifyRows(const BitPlane& plane, const BoxGrid& grid, int64_t from, int64_t to,
                  std::vector<BoxRowCounts>& rows) {
    const size_t words = plane.WordsPerRow;
    std::vector<uint64_t> any;
    std::vector<uint64_t> all;
    for (int64_t r = from; r < to; ++r) {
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
        std::copy(first, first + words, any.begin());
        std::copy(first, first + words, all.begin());
        for (int64_t y = y0 + 1; y < y1; ++y) {
            const uint64_t* row = plane.Row(static_cast<int32_t>(y));
            for (size_t w = 0; w < words; ++w) {
                any[w] |= row[w];
                all[w] &= row[w];
            }
        }
        rows[static_cast<size_t>(r)] = ClassifyRow(any.data(), all.data(), grid);
    }
}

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
    ParallelFor(pool, sizes.size(),
                [&](size_t i) { sums[i] = CountBitPlane(plane, sizes[i], pool); });
    return sums;
}
