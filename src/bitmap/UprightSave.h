// Saving a picture upright: its rows turned over for the write and back.
#pragma once

#include <string>

#include "bitmap/FastBMP.h"

// Reverses the order of the rows in place (pixel bytes only; filler stays).
void FlipRows(TFastBMP& bmp);

// Writes `bmp` as an upright bitmap file; the buffer ends exactly as it began,
// whether or not the write succeeded.
// Returns SaveBmpFile's warning, or "".
std::string SaveUpright(TFastBMP& bmp, const std::string& fileName);
