// The format of a plot file, told by its name; free of Qt, so that the command
// line checks --plot before it loads what draws the plot.
#pragma once

#include <optional>
#include <string>

enum class PlotFormat { Svg, Png };

// The format a plot file's name asks for: .png a PNG picture, .svg or no
// extension an SVG document, in any letter case; empty for any other.
inline std::optional<PlotFormat> PlotFormatOf(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return PlotFormat::Svg;
    }
    std::string extension = base.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (extension == "svg") {
        return PlotFormat::Svg;
    }
    if (extension == "png") {
        return PlotFormat::Png;
    }
    return std::nullopt;
}
