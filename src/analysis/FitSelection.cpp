/*
 * Decides which box sizes enter a dimension fit and words the notes about the rest. SelectFitSizes
 * marks each counted size in inFit, and ApplyAutoFitRange can then narrow those marks, so it has
 * to be given the same sizes in the same order. It gathers the marked sizes with their counts,
 * lets AutoFitRange choose a range among the usable points, and clears the marks outside it.
 * FitSelectionNotes only reads the selection, so it can mention the automatic range only after
 * that narrowing.
 */
#include "analysis/FitSelection.h"

#include <algorithm>
#include <cmath>

#include "analysis/DimensionFit.h"

namespace {

bool Contains(const std::vector<int32_t>& list, int32_t n) {
    return std::find(list.begin(), list.end(), n) != list.end();
}

} // namespace

FitSelection SelectFitSizes(const std::vector<int32_t>& sizes, int32_t width, int32_t height,
                            const std::vector<int32_t>& fitSizes) {
    FitSelection out;
    out.shorterSide = std::min(width, height);
    out.inFit.reserve(sizes.size());
    for (const int32_t n : sizes) {
        if (fitSizes.empty()) {
            const bool in = n <= out.shorterSide;
            // Every occurrence gets an entry, which keeps inFit parallel to `sizes`; only the list
            // for the notes drops repeats. With a shorter side of 243, sizes 243, 400, 400 give
            // true, false, false and beyondPicture {400}.
            out.inFit.push_back(in);
            if (!in && !Contains(out.beyondPicture, n)) {
                out.beyondPicture.push_back(n);
            }
        } else {
            out.inFit.push_back(Contains(fitSizes, n));
        }
    }
    for (const int32_t n : fitSizes) {
        if (!Contains(sizes, n) && !Contains(out.fitSizesNotCounted, n)) {
            out.fitSizesNotCounted.push_back(n);
        }
    }
    return out;
}

std::string SizeListText(const std::vector<int32_t>& sizes) {
    std::string text;
    for (const int32_t n : sizes) {
        text += (text.empty() ? "" : ", ") + std::to_string(n);
    }
    return text;
}

std::vector<std::string> FitSelectionNotes(const FitSelection& selection, std::string_view subject,
                                           std::string_view keepOption) {
    std::vector<std::string> notes;
    const std::string name(subject);
    if (!selection.beyondPicture.empty()) {
        const bool one = selection.beyondPicture.size() == 1;
        notes.push_back(name + ": size" + (one ? " " : "s ") +
                        SizeListText(selection.beyondPicture) + (one ? " exceeds" : " exceed") +
                        " the picture's shorter side (" + std::to_string(selection.shorterSide) +
                        " pixels) and " + (one ? "is" : "are") + " left out of the fit; " +
                        std::string(keepOption) + " keeps them");
    }
    // SelectFitSizes fills this list only when fit sizes were given, and beyondPicture only when
    // none were, so a selection it made yields at most one of these two notes.
    if (!selection.fitSizesNotCounted.empty()) {
        notes.push_back(name + ": fit sizes " + SizeListText(selection.fitSizesNotCounted) +
                        " are not among the sizes counted for it");
    }
    if (selection.autoRange && selection.rangeUsable < kAutoRangeSizes) {
        const size_t n = selection.rangeUsable;
        notes.push_back(name + ": only " + std::to_string(n) + " size" + (n == 1 ? "" : "s") +
                        " with a non-zero count, fewer than the " +
                        std::to_string(kAutoRangeSizes) +
                        " an automatic fit range chooses among; the fit takes all of them");
    }
    return notes;
}

std::string NoFitReason(size_t points) {
    return "no dimension: " + std::to_string(points) + " size" + (points == 1 ? "" : "s") +
           " with a non-zero count, a fit needs at least two";
}

FitRange AutoFitRange(const std::vector<FitPoint>& points) {
    std::vector<FitPoint> sorted = points;
    // The runs below are index ranges, so neighbours in the vector must be neighbouring sizes.
    std::sort(sorted.begin(), sorted.end(),
              [](const FitPoint& a, const FitPoint& b) { return a.size < b.size; });
    if (sorted.empty()) {
        return {};
    }
    const size_t n = sorted.size();
    if (n < kAutoRangeSizes) {
        return {sorted.front().size, sorted.back().size};
    }
    // The best run so far: its adjusted R^2 in thousandths, its length, its start.
    int64_t bestScore = 0;
    // Length 0 means no run has been scored yet. The first run must win whatever its score, which
    // can be negative: R^2 = 0 over 4 sizes gives 1 - 3/2, a score of -500.
    size_t bestLength = 0;
    size_t bestFirst = 0;
    for (size_t first = 0; first + kAutoRangeSizes <= n; ++first) {
        for (size_t length = kAutoRangeSizes; first + length <= n; ++length) {
            const double r2 = FitSlope(sorted.data() + first, length).r2;
            const auto m = static_cast<double>(length);
            // For the same R^2 a longer run scores higher: 0.99 gives 0.985 over 4 sizes and about
            // 0.988 over 8. The divisor stays positive because a run has at least kAutoRangeSizes
            // sizes.
            const double adjusted = 1 - (1 - r2) * (m - 1) / (m - 2);
            // Whole thousandths make ties exact, so 0.9991 and 0.9994 both score 999 and the
            // length decides.
            const auto score = static_cast<int64_t>(std::llround(adjusted * 1000));
            // Runs come by first size ascending, so a later run of the same
            // score and length never wins.
            if (bestLength == 0 || score > bestScore ||
                (score == bestScore && length > bestLength)) {
                bestScore = score;
                bestLength = length;
                bestFirst = first;
            }
        }
    }
    return {sorted[bestFirst].size, sorted[bestFirst + bestLength - 1].size};
}

void ApplyAutoFitRange(FitSelection& selection, const std::vector<int32_t>& sizes,
                       const std::vector<double>& counts) {
    std::vector<int32_t> fitSizes;
    std::vector<double> fitCounts;
    for (size_t i = 0; i < sizes.size() && i < counts.size() && i < selection.inFit.size(); ++i) {
        if (selection.inFit[i]) {
            fitSizes.push_back(sizes[i]);
            fitCounts.push_back(counts[i]);
        }
    }
    const std::vector<FitPoint> usable = UsablePoints(fitSizes, fitCounts);
    const FitRange range = AutoFitRange(usable);
    selection.autoRange = true;
    selection.rangeFirst = range.first;
    selection.rangeLast = range.last;
    selection.rangeUsable = usable.size();
    for (size_t i = 0; i < selection.inFit.size() && i < sizes.size(); ++i) {
        // Marks are only ever cleared: a size already left out stays out even inside the range.
        // With no usable point the range is [0, 0], which clears every positive size.
        selection.inFit[i] =
            selection.inFit[i] && sizes[i] >= range.first && sizes[i] <= range.last;
    }
}
