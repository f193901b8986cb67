/*
 * Keeps the counts of one picture as rows in ascending size, one per size, and derives the fit's
 * points, the plot's outside points and the CSV table from them. Record is the one way in for new
 * rows and keeps the order by binary search. The picture's size has to be set before a size is
 * first recorded, because the fit selection judges a row only at that moment. After that the tick
 * alone decides whether Points, Fit and FitSizes take the row. The free functions at the end turn
 * typed text into a sorted list of sizes.
 */
#include "ui/CountSeries.h"

#include <algorithm>

#include "analysis/FitSelection.h"
#include "count/CountRequest.h"
#include "platform/Error.h"

double SetCount(const BoxSums& sums, SeriesSet set) {
    return set == SeriesSet::BlackPlusBW ? sums.BPlusBW : sums.White + sums.BlackWhite;
}

// Width_ and Height_ survive, so rows recorded after a clear are judged against the same picture.
void TCountSeries::Clear() {
    Rows_.clear();
    Current_.reset();
}

void TCountSeries::SetPictureSize(int32_t width, int32_t height) {
    Width_ = width;
    Height_ = height;
}

void TCountSeries::Record(int32_t size, const BoxSums& sums) {
    // Finds the first row that is not smaller, which is either the row to update or the place to
    // insert. With rows 2, 4 and 8, size 4 finds its own row, while size 5 finds 8 and goes in
    // before it.
    const auto at = std::lower_bound(Rows_.begin(), Rows_.end(), size,
                                     [](const SeriesRow& r, int32_t s) { return r.size < s; });
    if (at != Rows_.end() && at->size == size) {
        at->sums = sums;
        return;
    }
    SeriesRow row{size, sums};
    if (Width_ > 0 && Height_ > 0) {
        // The selection is asked about this size alone, so front() is its whole answer and the
        // other rows have no say in it.
        const FitSelection selection = SelectFitSizes({size}, Width_, Height_, {});
        row.inFit = selection.inFit.front();
        if (!row.inFit) {
            const std::vector<std::string> notes =
                FitSelectionNotes(selection, "the picture", "its \"in fit\" tick");
            row.leftOut = notes.empty() ? std::string() : notes.front();
        }
    }
    Rows_.insert(at, std::move(row));
}

bool TCountSeries::SetInFit(int32_t size, bool inFit) {
    for (SeriesRow& r : Rows_) {
        if (r.size == size) {
            r.inFit = inFit;
            return true;
        }
    }
    return false;
}

void TCountSeries::SetTicks(const std::vector<bool>& ticks) {
    // Ticks beyond the last row are ignored.
    for (size_t i = 0; i < ticks.size() && i < Rows_.size(); ++i) {
        Rows_[i].inFit = ticks[i];
    }
}

bool TCountSeries::Remove(int32_t size) {
    const auto at = std::find_if(Rows_.begin(), Rows_.end(),
                                 [size](const SeriesRow& r) { return r.size == size; });
    if (at == Rows_.end()) {
        return false;
    }
    Rows_.erase(at);
    return true;
}

bool TCountSeries::Has(int32_t size) const {
    return std::any_of(Rows_.begin(), Rows_.end(),
                       [size](const SeriesRow& r) { return r.size == size; });
}

std::vector<FitPoint> TCountSeries::Points(SeriesSet set) const {
    std::vector<int32_t> sizes;
    std::vector<double> counts;
    sizes.reserve(Rows_.size());
    counts.reserve(Rows_.size());
    for (const SeriesRow& r : Rows_) {
        if (r.inFit) {
            sizes.push_back(r.size);
            counts.push_back(SetCount(r.sums, set));
        }
    }
    return UsablePoints(sizes, counts);
}

std::vector<FitPoint> TCountSeries::OutsidePoints(SeriesSet set) const {
    std::vector<FitPoint> points;
    for (const SeriesRow& r : Rows_) {
        const double count = SetCount(r.sums, set);
        // SetInFit never touches leftOut, so a row the selection refused stays off the plot even
        // after it is ticked and unticked again.
        if (!r.inFit && r.leftOut.empty() && count > 0) {
            points.push_back({r.size, count});
        }
    }
    return points;
}

std::vector<int32_t> TCountSeries::FitSizes() const {
    std::vector<int32_t> sizes;
    for (const SeriesRow& r : Rows_) {
        if (r.inFit) {
            sizes.push_back(r.size);
        }
    }
    return sizes;
}

std::optional<DimensionFit> TCountSeries::Fit(SeriesSet set) const {
    return FitDimension(Points(set));
}

std::string TCountSeries::Csv() const {
    std::string out = "N,Black,BlackWhite,White,B + BW\n";
    for (const SeriesRow& r : Rows_) {
        out += std::to_string(r.size);
        // The order must match the column names in the header line above.
        for (const double v : {r.sums.Black, r.sums.BlackWhite, r.sums.White, r.sums.BPlusBW}) {
            out += ',';
            out += FormatCounter(v, ".");
        }
        out += '\n';
    }
    return out;
}

std::vector<int32_t> DefaultSeriesSizes() {
    std::vector<int32_t> sizes;
    for (int32_t n = 2; n <= 100; ++n) {
        sizes.push_back(n);
    }
    return sizes;
}

std::vector<int32_t> ParseSeriesSizes(const std::string& text) {
    if (text.find_first_not_of(" \t") == std::string::npos) {
        return DefaultSeriesSizes();
    }
    std::vector<int32_t> sizes;
    try {
        sizes = ParseSizeList(text, kMaxSeriesSizes);
    } catch (const QuimbrelError& e) {
        throw QuimbrelError(ErrorKind::Value,
                            Quoted(text) + " is not a list of grid sizes: " + e.what());
    }
    // unique drops only neighbouring duplicates, so the sort comes first: 9, 3, 9 becomes 3, 9, 9
    // and then 3, 9.
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}
