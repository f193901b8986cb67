// Cube counts of a bit volume: for size N the volume is divided into N x N x N
// cubes, each Black (only black voxels), White (only white) or BlackWhite
// (both).
//
// A placement (ox, oy, oz), 0 <= o < N, puts the grid planes at x = ox, y = oy
// and z = oz (mod N); (0, 0, 0) starts the grid at the volume's corner. A cube
// cut by a face of the volume weighs exactly (its volume inside) / N^3: the
// volumes of each class are summed as integers and divided once in double
// precision, so a filled volume gives N^3 * count = W * H * D at every size
// (D = 3 exactly).
#pragma once

#include <cstdint>

#include "analysis/BitVolume.h"
#include "analysis/BoxGrid.h"

class ThreadPool;

struct VolumeOffset {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    friend bool operator==(const VolumeOffset&, const VolumeOffset&) = default;
};

// The inside volume of the cubes holding some white voxel and of the cubes
// holding only white voxels; with the volume's W * H * D voxels they give the
// four quantities (Black = all - anyWhite, White = allWhite, BlackWhite =
// anyWhite - allWhite, B + BW = all - allWhite, each / N^3).
struct VolumeAreas {
    int64_t anyWhite = 0;
    int64_t allWhite = 0;
};

// Throws QuimbrelError (Value) for N < 1 ("Division by zero" for 0, as in 2-D)
// and for an offset outside [0, N) on some axis.
void CheckVolumeGrid(int32_t N, VolumeOffset offset);

// The cubes of one placement, word-wise: the rows of each row of cubes are
// ORed and ANDed together, then each cube's run of bits is tested (for N < 64
// by a sliding OR / AND along the row and a population count of the cube
// starts). Rows of cubes are spread over `pool` (null: the calling thread
// alone); the result does not depend on the number of threads. Needs about 3
// rows of words per thread besides the volume.
VolumeAreas CountVolumeAreas(const BitVolume& volume, int32_t N, VolumeOffset offset,
                             ThreadPool* pool = nullptr);

// The four quantities from the two areas.
BoxSums VolumeSums(const BitVolume& volume, int32_t N, const VolumeAreas& areas);

// The four quantities of the placement; CountVolume is the grid at (0, 0, 0).
BoxSums CountVolumePlacement(const BitVolume& volume, int32_t N, VolumeOffset offset,
                             ThreadPool* pool = nullptr);
BoxSums CountVolume(const BitVolume& volume, int32_t N, ThreadPool* pool = nullptr);
