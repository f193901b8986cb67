/*
 * Converts text in one pass: StrToInt skips leading spaces, and the prefix then decides between
 * ParseHex and ParseDecimal. Both must consume the text to its end, and they reject input through
 * Refuse, which throws, so no partial value is returned.
 */
#include "platform/Convert.h"

#include <cstddef>

#include "platform/Error.h"

namespace {

[[noreturn]] void Refuse(const std::string& text) {
    throw QuimbrelError(ErrorKind::Value, Quoted(text) + " is not a valid integer value");
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Length of the hexadecimal prefix at `pos`, 0 when there is none.
size_t HexPrefixLength(const std::string& text, size_t pos) {
    if (pos >= text.size()) {
        return 0;
    }
    const char c = text[pos];
    if (c == '$' || c == 'x' || c == 'X') {
        return 1;
    }
    // A "0" without an x after it is no prefix: "012" goes on to ParseDecimal and gives 12.
    if (c == '0' && pos + 1 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        return 2;
    }
    return 0;
}

int32_t ParseHex(const std::string& text, size_t pos) {
    if (pos >= text.size()) {
        Refuse(text); // a lone prefix
    }
    uint32_t value = 0;
    int significant = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = HexValue(text[pos]);
        if (digit < 0) {
            Refuse(text);
        }
        // Leading zeros are not counted, so "$0000000001" gives 1, while "$123456789" is refused
        // at its ninth digit, before the shift could push out the top bits.
        if (significant > 0 || digit != 0) {
            if (++significant > 8) {
                Refuse(text);
            }
        }
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    // The eight digits are a two's-complement bit pattern.
    return static_cast<int32_t>(value);
}

int32_t ParseDecimal(const std::string& text, size_t pos) {
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos >= text.size()) {
        Refuse(text); // empty, or a lone sign
    }
    // Magnitude limit: 2147483647, or 2147483648 for a negative number.
    const int64_t limit = negative ? int64_t{2147483648} : int64_t{2147483647};
    // Checked after each digit, it is at most 2147483648 before the next step, so times 10 plus 9
    // fits in 64 bits.
    int64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9') {
            Refuse(text);
        }
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) {
            Refuse(text);
        }
    }
    // Negated while still 64 bits wide, because 2147483648 itself does not fit int32_t.
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

} // namespace

int32_t StrToInt(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ') {
        ++pos;
    }
    // No sign is skipped here, so "-$10" reaches ParseDecimal and is refused at the '$'.
    if (const size_t prefix = HexPrefixLength(text, pos); prefix > 0) {
        return ParseHex(text, pos + prefix);
    }
    return ParseDecimal(text, pos);
}
