#include <cstring>
#include <vector>

#include "paint/BoxPaint.h"
#include "paint/Mesh.h"

std::vector<uint8_t> MeshLine(int64_t width, int32_t color) {
    const PaintColor c = SplitColor(color);
    std::vector<uint8_t> line(static_cast<size_t>(3 * width));
    for (size_t i = 0; i < line.size(); i += 3) {
        line[i] = c.PaintBlue;
        line[i + 1] = c.PaintGreen;
        line[i + 2] = c.PaintRed;
    }
    return line;
}

void DrawMeshRows(TFastBMP& bmp, int64_t N, const std::vector<uint8_t>& line, int64_t y0,
                  int64_t y1) {
    const int64_t width = bmp.Width;
    // Horizontal lines: the top row of every row of boxes but the first.
    const int64_t first = y0 <= N ? N : y0 + (N - y0 % N) % N;
    for (int64_t y = first; y < y1; y += N) {
        std::memcpy(bmp.Rows[y], line.data(), line.size());
    }
    // Vertical lines: the left column of every column of boxes but the first.
    if (N >= width) {
        return;
    }
    const uint8_t blue = line[0];
    const uint8_t green = line[1];
    const uint8_t red = line[2];
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* row = bmp.Rows[y];
        if (N == 1) {
            std::memcpy(row + 3, line.data(), line.size() - 3);
            continue;
        }
        for (int64_t x = N; x < width; x += N) {
            uint8_t* p = row + 3 * x;
            p[0] = blue;
            p[1] = green;
            p[2] = red;
        }
    }
}

// Grid sizes below 1 draw nothing: there is no grid to show, and the line
// walks would never end.
void DrawMesh(TFastBMP& bmp, int32_t N, int32_t color) {
    if (N < 1 || bmp.Width == 0 || bmp.Height == 0) {
        return;
    }
    DrawMeshRows(bmp, N, MeshLine(bmp.Width, color), 0, bmp.Height);
}
