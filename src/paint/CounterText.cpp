// Counter text: fixed-point with 4 decimals and at most 12 significant digits.
//
// The value is rounded on its exact decimal expansion, with ties going away
// from zero (0.03125 shows 0.0313), which printf's round-half-even does not do.
// Digits past the 12th significant one show as zeros (1234567890.12345 shows
// 1234567890.1200). A value whose integer part needs more than 12 digits,
// after that rounding, is shown in scientific form instead: the 12 significant
// digits without trailing zeros, "E" and the exponent (1E15, 1.23456789012E14).

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

#include "paint/CounterText.h"

namespace {

constexpr int kDecimals = 4;
constexpr int kPrecision = 12;

// Adds one unit in the last place of a string of decimal digits; returns
// false when the carry runs off the front (all nines became zeros).
bool Increment(std::string& digits) {
    for (auto i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return true;
        }
        digits[i] = '0';
    }
    return false;
}

std::string Scientific(const std::string& digits, int exponent, bool negative,
                       const std::string& sep) {
    // digits: every significant digit, the first one non-zero; exponent: the
    // power of ten of the first digit.
    std::string mantissa = digits.substr(0, kPrecision);
    if (digits.size() > static_cast<size_t>(kPrecision) && digits[kPrecision] >= '5' &&
        !Increment(mantissa)) {
        mantissa.insert(mantissa.begin(), '1');
        mantissa.pop_back();
        ++exponent;
    }
    while (mantissa.size() > 1 && mantissa.back() == '0') {
        mantissa.pop_back();
    }
    std::string text = negative ? "-" : "";
    text += mantissa[0];
    if (mantissa.size() > 1) {
        text += sep;
        text.append(mantissa, 1);
    }
    return text + "E" + std::to_string(exponent);
}

} // namespace

std::string FormatCounter(double value, const std::string& decimalSeparator) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : "INF";
    }
    const bool negative = std::signbit(value);

    // Every double has a finite decimal expansion: at most 309 integer digits
    // and 1074 decimals.
    char buffer[1400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                         std::chars_format::fixed, 1074);
    if (ec != std::errc()) {
        throw std::logic_error("FormatCounter: no room for the digits of the value");
    }
    const std::string exact(buffer, end);
    const auto dot = exact.find('.');
    std::string integer = exact.substr(0, dot);
    const std::string fraction = exact.substr(dot + 1);
    integer.erase(0, integer.find_first_not_of('0')); // "0" becomes ""

    const auto integerDigits = static_cast<int>(integer.size());
    if (integerDigits > kPrecision) {
        return Scientific(integer + fraction, integerDigits - 1, negative, decimalSeparator);
    }

    // Keep `kept` decimals: 4, fewer when the integer part leaves less room
    // under the 12 significant digits.
    const int kept = std::min(kDecimals, kPrecision - integerDigits);
    std::string digits = integer + fraction.substr(0, static_cast<size_t>(kept));
    if (fraction[static_cast<size_t>(kept)] >= '5' && !Increment(digits)) {
        digits.insert(digits.begin(), '1');
    }
    const auto roundedInteger = static_cast<int>(digits.size()) - kept;
    if (roundedInteger > kPrecision) {
        return Scientific(digits, roundedInteger - 1, negative, decimalSeparator);
    }

    std::string text;
    if (negative && digits.find_first_not_of('0') != std::string::npos) {
        text = "-"; // a value that rounds to zero shows no sign
    }
    text += roundedInteger == 0 ? "0" : digits.substr(0, static_cast<size_t>(roundedInteger));
    text += decimalSeparator;
    text.append(digits, static_cast<size_t>(roundedInteger));
    text.append(static_cast<size_t>(kDecimals - kept), '0');
    return text;
}
