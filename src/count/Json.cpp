/*
 * Builds a JSON document as a tree of JsonValue nodes and writes it out as indented text. Type_
 * says which of a node's fields holds its value. Set keeps object members sorted as they arrive,
 * so Write simply walks the tree in stored order, and JsonNumber chooses the text of a double.
 */
#include "count/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "count/ShowText.h"

std::string JsonNumber(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    if (value == 0) {
        return "0";
    }
    // The bound also keeps the cast to int64_t within range; larger whole numbers go on to the
    // digit handling below.
    if (std::floor(value) == value && std::fabs(value) < 9007199254740992.0) {
        return std::to_string(static_cast<int64_t>(value));
    }
    // The longest shortest-form double in scientific notation takes 24 characters, so the
    // conversion cannot run out of room and its error code is not examined.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    std::string s(text, end.ptr);
    std::string sign;
    if (s[0] == '-') {
        sign = "-";
        s.erase(0, 1);
    }
    const size_t e = s.find('e');
    const int exponent = std::atoi(s.c_str() + e + 1);
    std::string digits;
    for (size_t i = 0; i < e; ++i) {
        if (s[i] != '.') {
            digits += s[i];
        }
    }
    const auto n = static_cast<int>(digits.size());
    // For 0.00012 the text is 1.2e-04: digits "12", exponent -4, point -3. That gives "0.00012"
    // and "1.2e-04", both 7 long, and the tie goes to decimal. For 0.000012 decimal needs 8
    // characters, so 1.2e-05 is written.
    const int point = exponent + 1; // digits before the decimal point
    std::string power = std::to_string(std::abs(exponent));
    if (power.size() < 2) {
        power.insert(power.begin(), '0');
    }
    const std::string scientific = digits.substr(0, 1) + (n > 1 ? "." + digits.substr(1) : "") +
                                   (exponent < 0 ? "e-" : "e+") + power;
    std::string decimal;
    if (point <= 0) {
        decimal = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= n) {
        decimal = digits + std::string(static_cast<size_t>(point - n), '0');
    } else {
        decimal = digits.substr(0, static_cast<size_t>(point)) + "." +
                  digits.substr(static_cast<size_t>(point));
    }
    return sign + (decimal.size() <= scientific.size() ? decimal : scientific);
}

JsonValue::JsonValue(bool value) : Type_(Type::Bool), Bool_(value) {}
JsonValue::JsonValue(int value) : Type_(Type::Integer), Integer_(value) {}
JsonValue::JsonValue(int64_t value) : Type_(Type::Integer), Integer_(value) {}
JsonValue::JsonValue(double value) : Type_(Type::Double), Double_(value) {}
JsonValue::JsonValue(std::string value) : Type_(Type::String), String_(std::move(value)) {}
// Without this overload a string literal would turn into a bool, as the built-in pointer
// conversion is preferred to building a std::string.
JsonValue::JsonValue(const char* value) : Type_(Type::String), String_(value) {}

JsonValue JsonValue::Array() {
    JsonValue v;
    v.Type_ = Type::Array;
    return v;
}

JsonValue JsonValue::Object() {
    JsonValue v;
    v.Type_ = Type::Object;
    return v;
}

JsonValue& JsonValue::Append(JsonValue value) {
    Items_.push_back(std::move(value));
    return *this;
}

JsonValue& JsonValue::Set(const std::string& key, JsonValue value) {
    // Finds the first member whose key is not less than `key`: either the member to replace or the
    // place where an insertion keeps the byte order.
    const auto at = std::lower_bound(
        Members_.begin(), Members_.end(), key,
        [](const std::pair<std::string, JsonValue>& m, const std::string& k) { return m.first < k; });
    if (at != Members_.end() && at->first == key) {
        at->second = std::move(value);
    } else {
        Members_.emplace(at, key, std::move(value));
    }
    return *this;
}

bool JsonValue::Empty() const {
    // Also true for null, numbers, flags and strings, since only array items and object members
    // are looked at.
    return Items_.empty() && Members_.empty();
}

std::string JsonValue::Indented() const {
    std::string out;
    Write(out, 0);
    return out + '\n';
}

void JsonValue::Write(std::string& out, int level) const {
    // The caller has already written the indentation before this value, so an opening bracket
    // stays on its key's line. At level 1 the items get 8 spaces and the closing bracket 4.
    const std::string inner(static_cast<size_t>(4 * (level + 1)), ' ');
    const std::string outer(static_cast<size_t>(4 * level), ' ');
    switch (Type_) {
    case Type::Null:
        out += "null";
        return;
    case Type::Bool:
        out += Bool_ ? "true" : "false";
        return;
    case Type::Integer:
        out += std::to_string(Integer_);
        return;
    case Type::Double:
        out += JsonNumber(Double_);
        return;
    case Type::String:
        out += '"' + JsonText(String_) + '"';
        return;
    case Type::Array:
        out += "[\n";
        for (size_t i = 0; i < Items_.size(); ++i) {
            out += inner;
            Items_[i].Write(out, level + 1);
            out += i + 1 < Items_.size() ? ",\n" : "\n";
        }
        out += outer + "]";
        return;
    case Type::Object:
        out += "{\n";
        for (size_t i = 0; i < Members_.size(); ++i) {
            out += inner + '"' + JsonText(Members_[i].first) + "\": ";
            Members_[i].second.Write(out, level + 1);
            out += i + 1 < Members_.size() ? ",\n" : "\n";
        }
        out += outer + "}";
        return;
    }
}
