/*
 * Turns the text of a q list into numbers, throwing a Usage error at the first item that does not
 * fit. ParseQList cuts the text at commas and expands ranges, while ParseNumber converts each
 * written number, so the limit on |q| applies to a range's ends and step too. Values pass through
 * SnapToOne as they enter the list, and the cap on its length is tested before each is added.
 */
#include "analysis/QList.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <string>
#include <system_error>

#include "platform/Error.h"

namespace {

// Distance from 1 within which q counts as 1, and the slack past a range's end.
constexpr double kTolerance = 1e-9;

QuimbrelError Usage(const std::string& message) {
    return {ErrorKind::Usage, message};
}

std::string_view Trimmed(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Near 1 the quotient tau(q) / (q - 1) loses its meaning and D(1) has its own formula, so a q such
// as 1.0000000005 has to become exactly 1.
double SnapToOne(double q) {
    return std::abs(q - 1) <= kTolerance ? 1.0 : q;
}

// One finite number, the whole of `number` (a leading '+' allowed), |q| at
// most kMaxAbsQ.
double ParseNumber(std::string_view number, std::string_view item) {
    const std::string_view text = Trimmed(number);
    std::string_view digits = text;
    // from_chars accepts a leading minus but no plus, so the plus is removed first.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() == '+' || digits.front() == ' ') {
        throw Usage("malformed q list item " + Quoted(item));
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        throw Usage("q " + Quoted(text) + " is out of range (|q| at most 1000000)");
    }
    // from_chars stops at the first character it cannot use, so the end test is what refuses
    // "1.5x". It also reads "inf" and "nan", which the finite test refuses.
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
        throw Usage("malformed q list item " + Quoted(item));
    }
    if (std::abs(value) > kMaxAbsQ) {
        throw Usage("q " + Quoted(text) + " is out of range (|q| at most 1000000)");
    }
    return value;
}

} // namespace

std::vector<double> ParseQList(std::string_view text) {
    if (Trimmed(text).empty()) {
        throw Usage("the q list is empty");
    }
    const auto tooMany = [text] {
        return Usage("the q list " + Quoted(text) + " has more than " +
                     std::to_string(kMaxQValues) + " values");
    };
    std::vector<double> q;
    size_t start = 0;
    // The bound is inclusive so that a trailing comma, as in "1,", yields one more, empty item for
    // ParseNumber to refuse.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        const std::string_view item = Trimmed(text.substr(start, comma - start));
        start = comma + 1;
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos) {
            if (q.size() == kMaxQValues) {
                throw tooMany();
            }
            q.push_back(SnapToOne(ParseNumber(item, item)));
            continue;
        }
        const size_t colon2 = item.find(':', colon + 1);
        if (colon2 == std::string_view::npos || item.find(':', colon2 + 1) != std::string_view::npos) {
            throw Usage("malformed q list item " + Quoted(item) + " (a range is FROM:TO:STEP)");
        }
        const double from = ParseNumber(item.substr(0, colon), item);
        const double to = ParseNumber(item.substr(colon + 1, colon2 - colon - 1), item);
        const double step = ParseNumber(item.substr(colon2 + 1), item);
        if (!(step > 0)) {
            throw Usage("q range " + Quoted(item) + " has a step that is not above 0");
        }
        if (from > to) {
            throw Usage("q range " + Quoted(item) + " runs backwards");
        }
        // (to - from) / step bounds the count before any value is made.
        if ((to - from) / step >= static_cast<double>(kMaxQValues - q.size())) {
            throw tooMany();
        }
        for (int64_t k = 0;; ++k) {
            // Multiplying by k rather than adding the step repeatedly keeps rounding errors from
            // building up along the range.
            const double value = from + static_cast<double>(k) * step;
            // In 0:0.3:0.1 the value for k = 3 comes out slightly above 0.3, and the slack keeps
            // it.
            if (value > to + kTolerance) {
                break;
            }
            // Still needed after the estimate above, which ignores the slack: 0:0:1e-15 has an
            // estimate of 0 but would give about a million values within 1e-9.
            if (q.size() == kMaxQValues) {
                throw tooMany();
            }
            q.push_back(SnapToOne(value));
        }
    }
    return q;
}
