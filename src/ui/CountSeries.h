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

    // The sums of one count of the current picture; a size counted again
    // replaces its row (the same picture gives the same sums).
    void Record(int32_t size, const BoxSums& sums);

    // The grid size the window shows now (its point is highlighted).
    void SetCurrent(int32_t size) { Current_ = size; }
    std::optional<int32_t> Current() const { return Current_; }

    // One row per distinct size, by size.
    const std::vector<SeriesRow>& Rows() const { return Rows_; }

    // The points a fit uses (sizes with a count above 0) and the fit itself:
    // FitDimension on UsablePoints, as the command line fits.
    std::vector<FitPoint> Points(SeriesSet set) const;
    std::optional<DimensionFit> Fit(SeriesSet set) const;

    // The table as CSV: a header line, then one line per row, counts as the
    // counters write them with "." for the decimal point.
    std::string Csv() const;

private:
    std::vector<SeriesRow> Rows_;
    std::optional<int32_t> Current_;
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
