#include "analysis/FitSelection.h"

#include <algorithm>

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
    if (!selection.fitSizesNotCounted.empty()) {
        notes.push_back(name + ": fit sizes " + SizeListText(selection.fitSizesNotCounted) +
                        " are not among the sizes counted for it");
    }
    return notes;
}

std::string NoFitReason(size_t points) {
    return "no dimension: " + std::to_string(points) + " size" + (points == 1 ? "" : "s") +
           " with a non-zero count, a fit needs at least two";
}
