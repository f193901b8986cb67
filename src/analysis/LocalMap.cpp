#include "analysis/LocalMap.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "analysis/BitPlaneCount.h"
#include "analysis/BoxRowKernels.h"
#include "analysis/FitSelection.h"
#include "analysis/DimensionFit.h"
#include "analysis/SizeSeries.h"
#include "platform/Error.h"
#include "platform/Interrupt.h"
#include "platform/ThreadPool.h"

namespace {

void CheckSettings(const BitPlane& plane, const LocalMapSettings& s) {
    const int32_t shorter = std::min(plane.Width, plane.Height);
    if (s.window < 1 || s.window > shorter) {
        throw QuimbrelError(ErrorKind::Value,
                            "Window " + std::to_string(s.window) +
                                " is not valid: it must be at least 1 and at most the "
                                "picture's shorter side (" +
                                std::to_string(std::max(0, shorter)) + " pixels)");
    }
    if (s.step < 0) {
        throw QuimbrelError(ErrorKind::Value, "Step " + std::to_string(s.step) +
                                                  " is not valid: it must be at least 1");
    }
    for (const int32_t n : s.sizes) {
        CheckGridSize(n);
    }
}

// The scratch rows of one thread: the OR and AND of a row of boxes over the
// words a window spans, with one readable word after each.
struct Scratch {
    std::vector<uint64_t> any;
    std::vector<uint64_t> all;
};

// BoxTally's totals with the ones of consecutive rows added in one step:
// adding ones a and then b times is adding them a + b times (WeightedSum), so
// only a cut box of a class, which adds a fraction to its total, needs the
// ones before it added first. Same sums as BoxTally, far fewer steps.
class BatchedTally {
public:
    explicit BatchedTally(const BoxGrid& grid) : Grid(grid) {}

    void AddRow(int64_t r, const BoxRowCounts& row) {
        const bool cutRow = Grid.IsCutRow(r);
        for (const BoxClass k : {kBlackBox, kWhiteBox, kBlackWhiteBox}) {
            if (!cutRow) {
                Ones[k] += row.whole[k];
                continue;
            }
            Flush(k);
            for (uint64_t i = 0; i < row.whole[k]; ++i) {
                Totals[k].Add(Grid.bottomWeight);
            }
        }
        if (Grid.cutRight && row.last != kEmptyBox) {
            Flush(row.last);
            Totals[row.last].Add(cutRow ? Grid.cornerWeight : Grid.rightWeight);
        }
    }

    BoxSums Sums() {
        BoxSums s;
        for (const BoxClass k : {kBlackBox, kWhiteBox, kBlackWhiteBox}) {
            Flush(k);
        }
        s.Black = Totals[kBlackBox].Value();
        s.White = Totals[kWhiteBox].Value();
        s.BlackWhite = Totals[kBlackWhiteBox].Value();
        s.BPlusBW = WeightedSum::Plus(s.Black, s.BlackWhite);
        return s;
    }

private:
    void Flush(BoxClass k) {
        Totals[k].AddOnes(Ones[k]);
        Ones[k] = 0;
    }

    const BoxGrid& Grid;
    std::array<WeightedSum, 4> Totals{};
    std::array<uint64_t, 4> Ones{};
};

// The count of the fitted set of the window at (x0, y0) for one size, by the
// rule of AnalysePlane's (0, 0) count of the window cut out.
double WindowCount(const BitPlane& plane, int64_t x0, int64_t y0, const BoxGrid& grid,
                   const LocalMapSettings& s, Scratch& scratch) {
    const auto word0 = static_cast<size_t>(x0 / 64);
    const int64_t begin = x0 % 64;
    const auto words = static_cast<size_t>((begin + grid.width + 63) / 64);
    if (scratch.any.size() < words + 1) {
        scratch.any.assign(words + 1, 0);
        scratch.all.assign(words + 1, 0);
    }
    const bool window32 = s.edge == EdgeRule::Weight && !s.exact;
    const bool whole = s.edge == EdgeRule::Whole;
    BatchedTally tally(grid);
    // Integer tallies otherwise: the weight of the boxes with some white pixel,
    // with only white pixels, and of all of them.
    int64_t anyWhite = 0;
    int64_t allWhite = 0;
    int64_t total = 0;
    const int64_t cutWidth = grid.width - grid.wholeColumns * grid.n;
    for (int64_t r = 0; r < grid.rows; ++r) {
        OrAndRows(plane, y0 + grid.RowBegin(r), y0 + grid.RowEnd(r), word0, words,
                  scratch.any.data(), scratch.all.data());
        const BoxRowCounts row =
            ClassifyRowFrom(scratch.any.data(), scratch.all.data(), begin, grid);
        if (window32) {
            tally.AddRow(r, row);
            continue;
        }
        const int64_t h = grid.RowEnd(r) - grid.RowBegin(r);
        const int64_t boxW = whole ? 1 : grid.n * h;
        const int64_t cutW = whole ? 1 : cutWidth * h;
        const auto some = static_cast<int64_t>(row.whole[kWhiteBox] + row.whole[kBlackWhiteBox]);
        const auto only = static_cast<int64_t>(row.whole[kWhiteBox]);
        anyWhite += some * boxW;
        allWhite += only * boxW;
        total += (whole ? grid.columns : grid.width * h);
        if (grid.cutRight) {
            anyWhite += (row.last & kWhiteBox) != 0 ? cutW : 0;
            allWhite += row.last == kWhiteBox ? cutW : 0;
        }
    }
    BoxSums sums;
    if (window32) {
        sums = tally.Sums();
    } else {
        const double d = whole ? 1.0 : static_cast<double>(grid.n) * static_cast<double>(grid.n);
        sums.Black = static_cast<double>(total - anyWhite) / d;
        sums.White = static_cast<double>(allWhite) / d;
        sums.BlackWhite = static_cast<double>(anyWhite - allWhite) / d;
        sums.BPlusBW = static_cast<double>(total - allWhite) / d;
    }
    return FittedCount(sums, s.set);
}

} // namespace

LocalMap LocalDimensionMap(const BitPlane& plane, const LocalMapSettings& settings,
                           ThreadPool* pool) {
    CheckSettings(plane, settings);
    LocalMap map;
    map.window = settings.window;
    map.step = settings.step > 0 ? settings.step : std::max(1, settings.window / 4);
    map.columns = (plane.Width - map.window) / map.step + 1;
    map.rows = (plane.Height - map.window) / map.step + 1;
    map.sizes = settings.sizes.empty() ? DefaultSizeSeries(map.window, map.window)
                                       : settings.sizes;
    map.values.assign(static_cast<size_t>(map.columns) * static_cast<size_t>(map.rows),
                      std::numeric_limits<float>::quiet_NaN());
    // The sizes each window's fit takes, the same for every window.
    const FitSelection selection =
        SelectFitSizes(map.sizes, map.window, map.window, settings.fitSizes);
    std::vector<int32_t> fitSizes;
    std::vector<BoxGrid> grids;
    for (size_t i = 0; i < map.sizes.size(); ++i) {
        if (selection.inFit[i]) {
            fitSizes.push_back(map.sizes[i]);
            grids.emplace_back(map.window, map.window, map.sizes[i]);
        }
    }
    // A row of windows to an item.
    ParallelFor(pool, static_cast<size_t>(map.rows), [&](size_t l) {
        Scratch scratch;
        std::vector<double> counts(fitSizes.size());
        const int64_t y0 = static_cast<int64_t>(l) * map.step;
        for (int32_t k = 0; k < map.columns; ++k) {
            CheckStop();
            const int64_t x0 = int64_t{k} * map.step;
            for (size_t i = 0; i < grids.size(); ++i) {
                counts[i] = WindowCount(plane, x0, y0, grids[i], settings, scratch);
            }
            const std::vector<FitPoint> points = UsablePoints(fitSizes, counts);
            if (points.size() >= 2) {
                map.values[l * static_cast<size_t>(map.columns) + static_cast<size_t>(k)] =
                    static_cast<float>(FitSlope(points.data(), points.size()).slope);
            }
        }
    });
    return map;
}
