#include "ui/CountSeries.h"

#include <algorithm>

#include "count/CountRequest.h"
#include "platform/Error.h"

double SetCount(const BoxSums& sums, SeriesSet set) {
    return set == SeriesSet::BlackPlusBW ? sums.BPlusBW : sums.White + sums.BlackWhite;
}

void TCountSeries::Clear() {
    Rows_.clear();
    Current_.reset();
}

void TCountSeries::Record(int32_t size, const BoxSums& sums) {
    const auto at = std::lower_bound(Rows_.begin(), Rows_.end(), size,
                                     [](const SeriesRow& r, int32_t s) { return r.size < s; });
    if (at != Rows_.end() && at->size == size) {
        at->sums = sums;
    } else {
        Rows_.insert(at, SeriesRow{size, sums});
    }
}

std::vector<FitPoint> TCountSeries::Points(SeriesSet set) const {
    std::vector<int32_t> sizes;
    std::vector<double> counts;
    sizes.reserve(Rows_.size());
    counts.reserve(Rows_.size());
    for (const SeriesRow& r : Rows_) {
        sizes.push_back(r.size);
        counts.push_back(SetCount(r.sums, set));
    }
    return UsablePoints(sizes, counts);
}

std::optional<DimensionFit> TCountSeries::Fit(SeriesSet set) const {
    return FitDimension(Points(set));
}

std::string TCountSeries::Csv() const {
    std::string out = "N,Black,BlackWhite,White,B + BW\n";
    for (const SeriesRow& r : Rows_) {
        out += std::to_string(r.size);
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
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}
