// The list of moments q the multifractal spectrum is worked out for, as
// written on a command line or in a text field.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// The list used when none is given: -10, -9.5, ..., 10 (41 values).
inline constexpr std::string_view kDefaultQList = "-10:10:0.5";

// The longest list ParseQList accepts, and the largest |q|.
inline constexpr size_t kMaxQValues = 100000;
inline constexpr double kMaxAbsQ = 1e6;

// Comma-separated items, each a number (C locale: "-2", "0.25", "1e-3") or a
// range FROM:TO:STEP standing for FROM + k STEP, k = 0, 1, ..., while that is at
// most TO + 1e-9 (STEP above 0, FROM at most TO). Spaces around items and
// numbers are ignored. A q within 1e-9 of 1 is taken as exactly 1. The values
// come in the order written, duplicates kept. Throws QuimbrelError (Usage)
// naming the item for an empty list or item, a malformed number or range, a
// range that runs backwards or does not step forward, a |q| above kMaxAbsQ,
// or more than kMaxQValues values in all.
std::vector<double> ParseQList(std::string_view text);
