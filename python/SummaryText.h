// The summary CSV's text: its header and one picture's row, the bytes
// quimbrel-count --summary writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analysis/DimensionFit.h"

struct SummaryFields {
    std::string file;
    // Unset when the picture could not be read.
    std::optional<int32_t> width;
    std::optional<int32_t> height;
    std::string threshold; // "window" or the level
    std::string origins;   // "1", K or "all"
    std::string cover;
    std::optional<DimensionFit> fit;
    std::optional<double> lacunarityMean;
    std::string error; // empty when the picture was counted and fitted
};

// "file,width,...,error\n".
std::string SummaryHeader();
// One row, ending in a line break; text fields quoted as RFC 4180 asks.
std::string SummaryRowText(const SummaryFields& fields);
// The shortest text that reads back to the same double; empty for NaN.
std::string ShortestDouble(double value);
