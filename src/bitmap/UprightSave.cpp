#include <algorithm>
#include <cstddef>

#include "bitmap/UprightSave.h"

void FlipRows(TFastBMP& bmp) {
    const int32_t height = bmp.Height;
    const auto bytes = static_cast<ptrdiff_t>(bmp.Width) * 3; // the filler bytes stay put
    for (int32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::swap_ranges(bmp.Rows[top], bmp.Rows[top] + bytes, bmp.Rows[bottom]);
    }
}

// The writer stores the rows in buffer order under a header that says
// bottom-up, so the rows are turned over for the write and back after it,
// also when the write fails.
std::string SaveUpright(TFastBMP& bmp, const std::string& fileName) {
    FlipRows(bmp);
    std::string warning;
    try {
        warning = bmp.SaveBmpFile(fileName);
    } catch (...) {
        FlipRows(bmp);
        throw;
    }
    FlipRows(bmp);
    return warning;
}
