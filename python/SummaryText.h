// The summary CSV's text, written by quimbrel-count's own formatter, so that
// a row from the module has the bytes quimbrel-count --summary writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analysis/DimensionFit.h"
#include "analysis/PlaneAnalysis.h"
#include "analysis/GridPlacements.h"

struct SummaryFields {
    std::string file; // as the command line prints it
    // 0 x 0 when the picture could not be read.
    int32_t width = 0;
    int32_t height = 0;
    // The level used; unset for the window's rule, or for "auto" on a picture
    // that could not be read.
    std::optional<int> threshold;
    bool thresholdAuto = false;
    OriginChoice origins;
    Cover cover = Cover::Origin;
    std::optional<DimensionFit> fit;
    std::optional<double> lacunarityMean;
    std::string error; // empty when the picture was counted and fitted
};

// "file,width,...,error\n".
std::string SummaryHeaderText();
// One row, with its line break.
std::string SummaryRowText(const SummaryFields& fields);
