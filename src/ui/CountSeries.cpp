#include "ui/CountSeries.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "analysis/FitSelection.h"
#include "platform/Error.h"

double SetCount(const BoxSums& sums, SeriesSet set) {
    return set == SeriesSet::BlackPlusBW ? sums.BPlusBW : sums.White + sums.BlackWhite;
}

void TCountSeries::Clear() {
    Rows_.clear();
    Current_.reset();
}

void TCountSeries::SetPictureSize(int32_t width, int32_t height) {
    Width_ = width;
    Height_ = height;
}

void TCountSeries::Record(int32_t size, const BoxSums& sums) {
    const auto at = std::lower_bound(Rows_.begin(), Rows_.end(), size,
                                     [](const SeriesRow& r, int32_t s) { return r.size < s; });
    if (at != Rows_.end() && at->size == size) {
        at->sums = sums;
        return;
    }
    SeriesRow row{size, sums};
    if (Width_ > 0 && Height_ > 0) {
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

namespace {

[[noreturn]] void Refuse(const std::string& text, const std::string& why) {
    throw QuimbrelError(ErrorKind::Value, Quoted(text) + " is not a list of grid sizes: " + why);
}

// A whole decimal number from 1 to 2147483647.
int32_t Size(const std::string& text, const std::string& item) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        Refuse(item, "'" + text + "' is not a whole number");
    }
    if (value < 1 || value > std::numeric_limits<int32_t>::max()) {
        Refuse(item, "a grid size is at least 1 and at most 2147483647");
    }
    return static_cast<int32_t>(value);
}

} // namespace

std::vector<int32_t> ParseSeriesSizes(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    for (const char c : text) {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (!item.empty()) {
                items.push_back(item);
            }
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) {
        items.push_back(item);
    }
    if (items.empty()) {
        return DefaultSeriesSizes();
    }
    std::vector<int32_t> sizes;
    for (const std::string& it : items) {
        const auto dash = it.find('-', 1);
        if (dash == std::string::npos) {
            sizes.push_back(Size(it, text));
        } else {
            const auto colon = it.find(':', dash);
            const int32_t from = Size(it.substr(0, dash), text);
            const int32_t to = Size(it.substr(dash + 1, colon == std::string::npos
                                                            ? std::string::npos
                                                            : colon - dash - 1),
                                    text);
            const int32_t step = colon == std::string::npos ? 1 : Size(it.substr(colon + 1), text);
            if (to < from) {
                Refuse(text, "the range " + it + " runs backwards");
            }
            if (static_cast<size_t>((static_cast<int64_t>(to) - from) / step) + sizes.size() >=
                kMaxSeriesSizes) {
                Refuse(text, "more than " + std::to_string(kMaxSeriesSizes) + " sizes");
            }
            for (int64_t n = from; n <= to; n += step) {
                sizes.push_back(static_cast<int32_t>(n));
            }
        }
        if (sizes.size() > kMaxSeriesSizes) {
            Refuse(text, "more than " + std::to_string(kMaxSeriesSizes) + " sizes");
        }
    }
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}
