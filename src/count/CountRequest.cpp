/*
 * Turns the option texts of a count into typed values, refuses requests whose options contradict
 * one another, and copies an accepted request into the settings of the analysis. Each parser sees
 * a single text, so conflicts between options come to light only in CheckRequest, which reads the
 * filled CountRequest. AnalysisSettingsOf checks nothing itself and relies on CheckRequest having
 * run before it. The name functions go the other way, from enum values back to words. Errors are
 * thrown at the first problem found.
 */
#include "count/CountRequest.h"

#include <algorithm>
#include <limits>
#include <set>

#include "count/MultifractalRun.h"
#include "platform/Error.h"
#include "platform/ThreadPool.h"

namespace {

QuimbrelError Usage(const std::string& message) {
    return {ErrorKind::Usage, message};
}

// Compares directly instead of calling std::isdigit, which depends on the locale and is undefined
// for negative char values.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The result is a view into the caller's text, valid only as long as that text. Only blanks and
// tabs go; a line break stays and makes a number malformed.
std::string_view Trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A decimal number from 1 to 2147483647, digits only.
int32_t ParseSize(std::string_view number, std::string_view item) {
    // Reached by "3,,9", by "5-" and by "-5", whose part before the dash is empty.
    if (number.empty()) {
        throw Usage("malformed size list item " + Quoted(item));
    }
    int64_t value = 0;
    for (const char c : number) {
        if (!IsDigit(c)) {
            throw Usage("malformed size list item " + Quoted(item));
        }
        value = value * 10 + (c - '0');
        // Tested after each digit, so value is at most 2147483647 before the next multiplication
        // and the product stays far inside 64 bits however long the text is.
        if (value > std::numeric_limits<int32_t>::max()) {
            throw Usage("size " + Quoted(number) + " is too large (at most 2147483647)");
        }
    }
    if (value < 1) {
        throw Usage("size " + Quoted(number) + " is below 1");
    }
    return static_cast<int32_t>(value);
}

// Digits only, each step capped at `cap` so that no number overflows; empty
// when the text is not all digits.
std::optional<int64_t> Digits(std::string_view text, int64_t cap) {
    if (text.empty()) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        // Once at the cap the value stays there: with cap 1000001, "99999999" ends as 1000001. The
        // cap must therefore lie above the caller's largest accepted number, or oversized input
        // would pass as valid.
        value = std::min<int64_t>(value * 10 + (c - '0'), cap);
    }
    return value;
}

} // namespace

std::vector<int32_t> ParseSizeList(std::string_view text, size_t maxSizes) {
    if (Trimmed(text).empty()) {
        throw Usage("the size list is empty");
    }
    std::vector<int32_t> sizes;
    const auto tooMany = [&] {
        return Usage("the size list " + Quoted(text) + " has more than " +
                     std::to_string(maxSizes) + " sizes");
    };
    size_t start = 0;
    // The <= lets a trailing comma produce one last empty item, so "3," is refused by ParseSize.
    // After the final item start is text.size() + 1, which ends the loop.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = Trimmed(text.substr(start, comma - start));
        start = comma + 1;
        const size_t dash = item.find('-');
        if (dash == std::string_view::npos) {
            if (item.find(':') != std::string_view::npos) {
                throw Usage("malformed size list item " + Quoted(item) +
                            " (a step needs a range A-B:STEP)");
            }
            if (sizes.size() == maxSizes) {
                throw tooMany();
            }
            sizes.push_back(ParseSize(item, item));
            continue;
        }
        const std::string_view rest = item.substr(dash + 1);
        // Only the part after the dash is searched; in "2:4-8" the colon stays in the first number
        // and ParseSize rejects it.
        const size_t colon = rest.find(':');
        const int32_t a = ParseSize(item.substr(0, dash), item);
        const int32_t b = ParseSize(rest.substr(0, colon), item);
        const int32_t step =
            colon == std::string_view::npos ? 1 : ParseSize(rest.substr(colon + 1), item);
        if (a > b) {
            throw Usage("size range " + Quoted(item) + " runs backwards");
        }
        // Counts the range before expanding it, so "1-2147483647" is refused without filling
        // memory. "2-9:3" gives 7 / 3 + 1 = 3 sizes: 2, 5 and 8. The step is at least 1 because
        // ParseSize refuses 0.
        const int64_t count = (static_cast<int64_t>(b) - a) / step + 1;
        if (static_cast<int64_t>(sizes.size()) + count > static_cast<int64_t>(maxSizes)) {
            throw tooMany();
        }
        // n is 64 bits wide because the last step may pass the 32-bit maximum, as it does when b
        // is 2147483647.
        for (int64_t n = a; n <= b; n += step) {
            sizes.push_back(static_cast<int32_t>(n));
        }
    }
    return sizes;
}

OriginChoice ParseOrigins(std::string_view text, std::string_view option) {
    if (text == "all") {
        return {OriginChoice::Kind::All, 0};
    }
    // Capping one above the limit keeps every larger number distinguishable from kMaxOrigins
    // itself.
    const std::optional<int64_t> value = Digits(text, kMaxOrigins + 1);
    if (!value || *value < 1 || *value > kMaxOrigins) {
        throw Usage(std::string(option) + " " + Quoted(text) +
                    " is not valid: it must be 'all' or a whole number from 1 to " +
                    std::to_string(kMaxOrigins));
    }
    return {OriginChoice::Kind::Count, *value};
}

ThresholdChoice ParseThreshold(std::string_view text, std::string_view option) {
    if (text == "window") {
        return {ThresholdMode::Window, 0};
    }
    if (text == "auto") {
        return {ThresholdMode::Auto, 0};
    }
    // The length test refuses "0128" although its value is in range, while "007" is read as 7.
    // Three digits reach at most 999, so the cap never takes effect here.
    const std::optional<int64_t> value = text.size() <= 3 ? Digits(text, 1000) : std::nullopt;
    if (!value || *value > 255) {
        throw Usage(std::string(option) + " " + Quoted(text) +
                    " is not valid: it must be 'window', 'auto' or a level from 0 to 255");
    }
    return {ThresholdMode::Level, static_cast<int>(*value)};
}

Cover ParseCover(std::string_view text) {
    if (text == "min") {
        return Cover::Min;
    }
    if (text == "mean") {
        return Cover::Mean;
    }
    if (text == "origin") {
        return Cover::Origin;
    }
    throw Usage("unknown cover " + Quoted(text) + " (min, mean or origin)");
}

FitSet ParseSet(std::string_view text) {
    if (text == "black") {
        return FitSet::Black;
    }
    if (text == "white") {
        return FitSet::White;
    }
    if (text == "blackwhite") {
        return FitSet::BlackWhite;
    }
    throw Usage("unknown set " + Quoted(text) + " (black, white or blackwhite)");
}

EdgeRule ParseEdge(std::string_view text) {
    if (text == "weight") {
        return EdgeRule::Weight;
    }
    if (text == "whole") {
        return EdgeRule::Whole;
    }
    throw Usage("unknown edge rule " + Quoted(text) + " (weight or whole)");
}

// With "auto" the list stays empty and only the flag carries the choice, which CheckRequest
// depends on.
FitSizesChoice ParseFitSizes(std::string_view text) {
    if (Trimmed(text) == "auto") {
        return {true, {}};
    }
    return {false, ParseSizeList(text)};
}

unsigned ParseJobs(std::string_view text, std::string_view option) {
    const std::optional<int64_t> value = Digits(text, int64_t{kMaxJobs} + 1);
    if (!value || *value < 1 || *value > kMaxJobs) {
        throw Usage(std::string(option) + " " + Quoted(text) +
                    " is not valid: it must be a whole number from 1 to " +
                    std::to_string(kMaxJobs));
    }
    return static_cast<unsigned>(*value);
}

unsigned DefaultJobs() {
    return std::min(kMaxJobs, ThreadPool::HardwareThreads());
}

// "bbox" has no counterpart in ParseOrigins, so that kind can only be set in code.
std::string OriginsName(const OriginChoice& origins) {
    switch (origins.kind) {
    case OriginChoice::Kind::All:
        return "all";
    case OriginChoice::Kind::BoundingBox:
        return "bbox";
    case OriginChoice::Kind::Count:
        break;
    }
    return std::to_string(origins.count);
}

// These words are the ones ParseCover accepts; change both together.
const char* CoverName(Cover cover) {
    switch (cover) {
    case Cover::Min:
        return "min";
    case Cover::Mean:
        return "mean";
    case Cover::Origin:
        break;
    }
    return "origin";
}

const char* SetName(FitSet set) {
    switch (set) {
    case FitSet::White:
        return "white";
    case FitSet::BlackWhite:
        return "blackwhite";
    case FitSet::Black:
        break;
    }
    return "black";
}

const char* EdgeName(EdgeRule edge) {
    return edge == EdgeRule::Whole ? "whole" : "weight";
}

FigureSet FigureSetOf(FitSet set) {
    switch (set) {
    case FitSet::White:
        return FigureSet::White;
    case FitSet::BlackWhite:
        return FigureSet::BlackWhite;
    case FitSet::Black:
        break;
    }
    return FigureSet::Black;
}

// The set drops duplicates, so {8, 8} counts as one size.
bool HasTwoDistinctSizes(const std::vector<int32_t>& sizes) {
    return std::set<int32_t>(sizes.begin(), sizes.end()).size() >= 2;
}

// The order of the checks decides which message a request with several conflicts gets. The early
// returns further down skip whatever follows them, so a check unrelated to fit sizes belongs above
// them.
void CheckRequest(const CountRequest& r) {
    const FrontEndWords& w = r.words;
    if (r.surface && !r.stack) {
        throw Usage(w.surface + " counts the surface of a volume: it needs " + w.stack);
    }
    if (r.stack && r.lacunarity) {
        throw Usage(w.lacunarity + " is measured on pictures: it cannot be combined with " +
                    w.stack);
    }
    if (r.stack && (r.edge != EdgeRule::Weight || r.exact)) {
        throw Usage(w.stack + " counts cubes exactly, each cut cube by its volume inside: it "
                              "takes neither an edge rule nor exact counts");
    }
    if (r.stack && r.multifractal) {
        throw Usage(w.multifractal + " is measured on pictures: it cannot be combined with " +
                    w.stack);
    }
    CheckSpectrumRequest(r);
    // Without given sizes r.sizes may still hold its single default, 20, which this test would
    // wrongly refuse; hence the sizesGiven condition.
    if (r.dimension && r.sizesGiven && !HasTwoDistinctSizes(r.sizes)) {
        throw Usage(w.dimension + " needs at least two distinct sizes");
    }
    // Must precede the empty-list return, since an automatic choice comes with an empty list. A
    // spectrum alone does not satisfy it, though it does for an explicit list.
    if (r.autoFitSizes && !r.dimension) {
        throw Usage(w.fitSizes + " auto picks the sizes of the fit: it needs " + w.dimension);
    }
    if (r.fitSizes.empty()) {
        return;
    }
    if (!r.dimension && !r.multifractal) {
        throw Usage(w.fitSizes + " picks the sizes of the fit: it needs " + w.dimension);
    }
    if (!HasTwoDistinctSizes(r.fitSizes)) {
        throw Usage(w.fitSizes + " needs at least two distinct sizes");
    }
    // Sizes that were not given may come from each picture's default series, so membership cannot
    // be judged here.
    if (!r.sizesGiven) {
        return;
    }
    for (const int32_t n : r.fitSizes) {
        if (std::find(r.sizes.begin(), r.sizes.end(), n) == r.sizes.end()) {
            throw Usage("fit size " + std::to_string(n) + " is not among the " + w.countedSizes);
        }
    }
}

// Threshold, counted sizes, jobs and the spectrum options are not carried over. figureWhite is
// true for White alone; BlackWhite is told apart only through the set field.
AnalysisSettings AnalysisSettingsOf(const CountRequest& r) {
    AnalysisSettings settings;
    settings.origins = r.origins;
    settings.cover = r.cover;
    settings.figureWhite = r.set == FitSet::White;
    settings.set = FigureSetOf(r.set);
    settings.edge = r.edge;
    settings.exact = r.exact;
    settings.lacunarity = r.lacunarity;
    settings.fitSizes = r.fitSizes;
    settings.autoFitSizes = r.autoFitSizes;
    return settings;
}

const char* CountVersion() {
    return QUIMBREL_VERSION;
}
