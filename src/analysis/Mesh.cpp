#include <cstring>
#include <vector>

#include "analysis/BoxCount.h"

// Grid sizes below 1 draw nothing: there is no grid to show, and the line
// walks would never end.
void DrawMesh(TFastBMP& bmp, int32_t N, int32_t color) {
    const int64_t width = bmp.Width;
    const int64_t height = bmp.Height;
    if (N < 1 || width == 0 || height == 0) {
        return;
    }
    const PaintColor c = SplitColor(color);
    std::vector<uint8_t> line(static_cast<size_t>(3 * width));
    for (size_t i = 0; i < line.size(); i += 3) {
        line[i] = c.PaintBlue;
        line[i + 1] = c.PaintGreen;
        line[i + 2] = c.PaintRed;
    }

    // Horizontal lines: the top row of every row of boxes but the first.
    for (int64_t y = N; y < height; y += N) {
        std::memcpy(bmp.Rows[y], line.data(), line.size());
    }
    // Vertical lines: the left column of every column of boxes but the first.
    if (N >= width) {
        return;
    }
    for (int64_t y = 0; y < height; ++y) {
        uint8_t* row = bmp.Rows[y];
        if (N == 1) {
            std::memcpy(row + 3, line.data(), line.size() - 3);
            continue;
        }
        for (int64_t x = N; x < width; x += N) {
            uint8_t* p = row + 3 * x;
            p[0] = c.PaintBlue;
            p[1] = c.PaintGreen;
            p[2] = c.PaintRed;
        }
    }
}
