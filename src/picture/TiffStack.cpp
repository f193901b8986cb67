/*
 * Looks up key=value lines in an ImageJ description and words the note for stacks whose slice
 * spacing differs from their pixel size.
 */
#include "picture/TiffStack.h"

#include <cmath>
#include <cstdio>

#include "platform/Error.h"

// The key must open the line and be followed by '=', so "spacing" does not match "spacings=2"; a
// bare "unit=" yields an empty string, not nullopt.
std::optional<std::string> ImageJField(const std::string& description, const std::string& key) {
    size_t start = 0;
    while (start <= description.size()) {
        size_t end = description.find('\n', start);
        if (end == std::string::npos) {
            end = description.size();
        }
        const std::string line = description.substr(start, end - start);
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
            line[key.size()] == '=') {
            std::string value = line.substr(key.size() + 1);
            if (!value.empty() && value.back() == '\r') {
                value.pop_back();
            }
            return value;
        }
        start = end + 1;
    }
    return std::nullopt;
}

namespace {

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// The tolerance is relative, so 1 and 1.0000005 agree; <= lets two zeros match.
bool Same(double a, double b) {
    return std::fabs(a - b) <= 1e-6 * std::max(std::fabs(a), std::fabs(b));
}

} // namespace

std::string VoxelShapeNote(const std::string& fileName, const TiffStackInfo& info) {
    if (!info.zSpacing) {
        return {};
    }
    // A missing width counts as 1 and a missing height as the width, so a spacing of 1 alone gives
    // no note.
    const double pw = info.pixelWidth.value_or(1);
    const double ph = info.pixelHeight.value_or(pw);
    const double dz = *info.zSpacing;
    if (Same(dz, pw) && Same(dz, ph)) {
        return {};
    }
    const std::string unit = info.unit.empty() ? std::string() : " " + info.unit;
    return Quoted(fileName) + ": the slices are " + Number(dz) + unit + " apart, the pixels " +
           Number(pw) + " x " + Number(ph) + unit + "; the voxels are counted as cubes";
}
