/*
 * Makes arbitrary bytes fit for a terminal, XML, JSON or CSV. EachSequence splits the input into
 * valid UTF-8 sequences and stray bytes, with Utf8Length as the sole judge of validity, and the
 * writers differ in what they do with each kind. XmlText and CsvTextCell work on the output of
 * ShowText, so control characters are already spelled out when they add their own escapes.
 */
#include "count/ShowText.h"

#include <cstdint>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the UTF-8 sequence at `i` (1 to 4), or 0 when the bytes there
// are not one (overlong forms, surrogates and code points past U+10FFFF
// included). `code` gets the code point.
size_t Utf8Length(std::string_view s, size_t i, uint32_t& code) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // fail the mask and range tests.
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b = byte(i);
    if (b < 0x80) {
        code = b;
        return 1;
    }
    size_t n = 0;
    uint32_t least = 0;
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        code = b & 0x1Fu;
        // The smallest code point that needs this many bytes; C0 80 decodes to 0, which is below
        // 0x80, and is refused as overlong.
        least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        code = b & 0x0Fu;
        least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        code = b & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    // Tested before the loop, so a sequence cut off by the end of the text is never read past it.
    if (i + n > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return n;
}

bool IsControl(uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

void Hex(std::string& out, std::string_view prefix, uint8_t b) {
    out += prefix;
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
}

// Calls sequence(i, n, code) for each UTF-8 sequence of `s` (n bytes at i)
// and stray(i) for each byte that is not part of one.
template <class Sequence, class Stray>
void EachSequence(std::string_view s, Sequence sequence, Stray stray) {
    for (size_t i = 0; i < s.size();) {
        uint32_t code = 0;
        const size_t n = Utf8Length(s, i, code);
        if (n == 0) {
            stray(i);
            // Only one byte is skipped, so that good text right after a broken lead byte survives:
            // E2 41 is a stray E2 and then the letter A.
            ++i;
            continue;
        }
        sequence(i, n, code);
        i += n;
    }
}

} // namespace

std::string ShowText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto hex = [&](size_t i, size_t n) {
        for (size_t k = 0; k < n; ++k) {
            Hex(out, "\\x", static_cast<uint8_t>(s[i + k]));
        }
    };
    EachSequence(
        s,
        [&](size_t i, size_t n, uint32_t code) {
            if (IsControl(code)) {
                // All bytes of the sequence are spelled out, since a C1 control takes two: U+0085
                // appears as \xc2\x85.
                hex(i, n);
            } else {
                out.append(s.substr(i, n));
            }
        },
        [&](size_t i) { hex(i, 1); });
    return out;
}

std::string Utf8Text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // The code point is ignored because valid sequences are copied whole; the three bytes written
    // for a stray one are U+FFFD in UTF-8.
    EachSequence(
        s, [&](size_t i, size_t n, uint32_t) { out.append(s.substr(i, n)); },
        [&](size_t) { out += "\xEF\xBF\xBD"; });
    return out;
}

std::string XmlText(std::string_view s) {
    std::string out;
    // Going byte by byte is enough: the five characters are ASCII and cannot occur inside a longer
    // UTF-8 sequence.
    for (const char c : ShowText(s)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string JsonText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto sequence = [&](size_t i, size_t n, uint32_t code) {
        // Longer sequences need no escape in JSON, so C1 controls also pass unchanged here, unlike
        // in ShowText.
        if (n > 1) {
            out.append(s.substr(i, n));
            return;
        }
        const char c = static_cast<char>(code);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (code < 0x20) {
                Hex(out, "\\u00", static_cast<uint8_t>(code));
            } else {
                out += c;
            }
        }
    };
    EachSequence(s, sequence, [&](size_t i) { Hex(out, "\\udc", static_cast<uint8_t>(s[i])); });
    return out;
}

std::string CsvTextCell(std::string_view text) {
    std::string shown = ShowText(text);
    // Judged on the text as given: a leading tab or carriage return is shown
    // as \x09 or \x0d, and guarded all the same.
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                          text[0] == '\t' || text[0] == '\r')) {
        // Put in before the quoting, so that the apostrophe ends up inside the quotes: =a,b
        // becomes "'=a,b".
        shown.insert(shown.begin(), '\'');
    }
    if (shown.find_first_of(",\"\n\r") == std::string::npos) {
        return shown;
    }
    std::string quoted = "\"";
    for (const char c : shown) {
        if (c == '"') {
            // A quote inside a quoted cell is doubled: a"b becomes "a""b".
            quoted += '"';
        }
        quoted += c;
    }
    return quoted + '"';
}
