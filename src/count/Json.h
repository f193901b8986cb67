// A small JSON document writer that lays documents out exactly as
// QJsonDocument::Indented does: members sorted by key, four spaces a level,
// empty arrays and objects over two lines, numbers as Qt writes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class JsonValue {
public:
    JsonValue() = default; // null
    JsonValue(bool value);
    JsonValue(int value);
    JsonValue(int64_t value);
    JsonValue(double value);
    // Text in bytes: UTF-8, or a file name as the system has it (JsonText).
    JsonValue(std::string value);
    JsonValue(const char* value);

    static JsonValue Array();
    static JsonValue Object();

    // For arrays.
    JsonValue& Append(JsonValue value);
    // For objects: sets `key` (replacing a member of that key).
    JsonValue& Set(const std::string& key, JsonValue value);
    bool Empty() const;

    // The document, with its final line break.
    std::string Indented() const;

private:
    enum class Type { Null, Bool, Integer, Double, String, Array, Object };
    void Write(std::string& out, int level) const;

    Type Type_ = Type::Null;
    bool Bool_ = false;
    int64_t Integer_ = 0;
    double Double_ = 0;
    std::string String_;
    std::vector<JsonValue> Items_;
    std::vector<std::pair<std::string, JsonValue>> Members_;
};

// A double as QJsonDocument writes it: a whole number below 2^53 in digits, any
// other in the shortest digits that read back as the same double, in decimal
// or exponent form (e+XX, at least two digits), whichever is shorter (decimal
// on a tie); "null" when not finite.
std::string JsonNumber(double value);
