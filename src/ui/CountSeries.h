// The series the window collects as the student works: for each grid size
// counted on the current picture, the four sums. Plain C++, no Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/BoxGrid.h"
#include "paint/CounterText.h"
#include "analysis/DimensionFit.h"

struct SeriesRow {
    int32_t size = 0;
    BoxSums sums;
    // Whether the fit takes this row: the fit selection's choice when the row
    // was first counted, then the student's tick.
    bool inFit = true;
    // Why the fit selection left the row out; empty when it took it.
    std::string leftOut = {};
};

// Which count the dimension is fitted for.
enum class SeriesSet { BlackPlusBW, WhitePlusBW };

// The count a fit takes from the sums: B + BW or White + BW, as the command
// line's --dimension and --set take them.
double SetCount(const BoxSums& sums, SeriesSet set);

class TCountSeries {
public:
    // A new picture: no rows, no current size.
    void Clear();

    // The picture's size, which decides the rows the fit selection leaves out
    // (SelectFitSizes); 0 x 0, the default, leaves none out.
    void SetPictureSize(int32_t width, int32_t height);

    // The sums of one count of the current picture; a size counted again
    // replaces its sums and keeps its tick (the same picture gives the same
    // sums). A new row is ticked as the fit selection decides.
    void Record(int32_t size, const BoxSums& sums);

    // The student's tick; false when there is no row of that size.
    bool SetInFit(int32_t size, bool inFit);
    // Ticks every row by `ticks` (parallel to Rows(); a shorter list leaves
    // the rest as they are).
    void SetTicks(const std::vector<bool>& ticks);
    // Removes the row of that size; false when there is none.
    bool Remove(int32_t size);
    // Whether a row of that size exists.
    bool Has(int32_t size) const;

    // The grid size the window shows now (its point is highlighted).
    void SetCurrent(int32_t size) { Current_ = size; }
    std::optional<int32_t> Current() const { return Current_; }

    // One row per distinct size, by size.
    const std::vector<SeriesRow>& Rows() const { return Rows_; }

    // The points a fit uses (ticked rows with a count above 0) and the fit
    // itself: FitDimension on UsablePoints, as the command line fits.
    std::vector<FitPoint> Points(SeriesSet set) const;
    std::optional<DimensionFit> Fit(SeriesSet set) const;
    // The unticked rows worth a point on the plot: a count above 0 and a size
    // the fit selection would take (sizes beyond the picture count a sliver
    // of a box and would drag the axis far down).
    std::vector<FitPoint> OutsidePoints(SeriesSet set) const;
    // The ticked sizes, in order.
    std::vector<int32_t> FitSizes() const;

    // The table as CSV: a header line, then one line per row, counts as the
    // counters write them with "." for the decimal point.
    std::string Csv() const;

private:
    std::vector<SeriesRow> Rows_;
    std::optional<int32_t> Current_;
    int32_t Width_ = 0;
    int32_t Height_ = 0;
};

// The sizes "Count all sizes" counts when no list is typed: the arrows' range.
std::vector<int32_t> DefaultSeriesSizes();

// A typed list of grid sizes in the one size-list grammar (ParseSizeList:
// "3, 9, 27", "2-64:2"); empty means DefaultSeriesSizes().
// Sorted, each size once. Throws QuimbrelError (ErrorKind::Value) naming the
// text and the reason.
std::vector<int32_t> ParseSeriesSizes(const std::string& text);

// The most sizes one list may hold.
inline constexpr size_t kMaxSeriesSizes = 100000;
