// The text of a box counter.
#pragma once

#include <string>

// Counter text: fixed-point, 4 decimals, at most 12 significant digits, ties away
// from zero, with the given decimal separator.
std::string FormatCounter(double value, const std::string& decimalSeparator = ".");
