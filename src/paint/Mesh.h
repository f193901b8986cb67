// The grid mesh: one-pixel lines over a picture, whole or a band of rows at a
// time (the box counter's refresh draws it while the rows of a box row are in
// the caches).
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap/FastBMP.h"

// One-pixel grid lines at x, y = N, 2N, ... in the given colour; a grid size
// below 1 draws nothing.
void DrawMesh(TFastBMP& bmp, int32_t N, int32_t color);

// A row of `width` pixels in the colour value `color`.
std::vector<uint8_t> MeshLine(int64_t width, int32_t color);

// The mesh of grid size N >= 1 in rows [y0, y1) of `bmp`: the whole of the
// rows at y = N, 2N, ... and the pixels at x = N, 2N, ... of the others;
// `line` is MeshLine(bmp.Width, color).
void DrawMeshRows(TFastBMP& bmp, int64_t N, const std::vector<uint8_t>& line, int64_t y0,
                  int64_t y1);
