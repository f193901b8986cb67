#include "SummaryText.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

} // namespace

std::string SummaryHeader() {
    return "file,width,height,threshold,origins,cover,sizes_fitted,dimension,std_error,ci_low,"
           "ci_high,r2,lacunarity_mean,error\n";
}

std::string ShortestDouble(double value) {
    if (std::isnan(value)) {
        return {};
    }
    char buffer[64];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string();
}

std::string SummaryRowText(const SummaryFields& f) {
    std::string row = CsvField(f.file);
    const auto add = [&row](const std::string& text) {
        row += ',';
        row += text;
    };
    add(f.width ? std::to_string(*f.width) : std::string());
    add(f.height ? std::to_string(*f.height) : std::string());
    add(CsvField(f.threshold));
    add(CsvField(f.origins));
    add(CsvField(f.cover));
    if (f.fit) {
        add(std::to_string(f.fit->sizes));
        add(ShortestDouble(f.fit->value));
        add(ShortestDouble(f.fit->stdError));
        add(ShortestDouble(f.fit->ciLow));
        add(ShortestDouble(f.fit->ciHigh));
        add(ShortestDouble(f.fit->r2));
    } else {
        for (int i = 0; i < 6; ++i) {
            add({});
        }
    }
    add(f.lacunarityMean ? ShortestDouble(*f.lacunarityMean) : std::string());
    add(CsvField(f.error));
    row += '\n';
    return row;
}
