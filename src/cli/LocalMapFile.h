// The local-dimension map as a file: a 32-bit float TIFF of the values (NaN
// where a window has no fit), or a colour-coded PNG with a colour bar and its
// scale, chosen by the name's extension.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include "analysis/LocalMap.h"

enum class MapFileFormat { Tiff, Png };

// .tif or .tiff: TIFF; .png: PNG (any letter case); otherwise none.
std::optional<MapFileFormat> MapFileFormatOf(const std::string& name);

// One sample per window, row by row, 32-bit IEEE floats, one strip per 64
// rows, uncompressed. Throws QuimbrelError (File) naming the file.
void WriteLocalMapTiff(const std::string& name, const LocalMap& map);

// The side in pixels of one window's square in the PNG: the map is drawn at
// least 512 pixels along its longer side (at most 64 per window).
inline int MapCellPixels(const LocalMap& map) {
    const int longer = std::max({map.columns, map.rows, 1});
    return std::clamp(512 / longer, 1, 64);
}
// The strip right of the map that holds the colour bar and its labels.
inline constexpr int kMapBarStrip = 140;
// The PNG's height at least, so that the bar and its labels fit.
inline constexpr int kMapMinHeight = 240;

// The map drawn cell by cell in a blue-to-yellow ramp from its least to its
// greatest value (grey where a window has no fit), beside a colour bar
// labelled with D at its ends and middle. Needs a QGuiApplication (fonts).
// Throws QuimbrelError (File) naming the file.
void WriteLocalMapPng(const std::string& name, const LocalMap& map);

// By MapFileFormatOf(name), which must be one.
void WriteLocalMap(const std::string& name, const LocalMap& map);
