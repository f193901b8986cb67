// The masses of the boxes of one grid over a bit plane: how many pixels of a
// set (the black pixels, or the white ones) each box holds, for the boxes
// wholly inside the picture. What the multifractal spectrum is worked out from.
//
// A box of size N holds one of N^2 + 1 masses, so a grid is kept as a
// histogram of its masses (mass -> number of boxes) rather than a mass per box.
// The counts are exact integers and do not depend on the number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/GridPlacements.h"
#include "bitmap/BitPlane.h"

class ThreadPool;

struct MassBin {
    int64_t mass = 0;
    int64_t boxes = 0;
    friend bool operator==(const MassBin&, const MassBin&) = default;
};

struct BoxMasses {
    int32_t size = 0;
    GridOffset offset;
    // Boxes wholly inside the picture, the empty ones included.
    int64_t boxes = 0;
    // The masses above 0, ascending, each with the number of boxes holding it.
    std::vector<MassBin> bins;

    // The sum of the masses: the pixels of the set inside the boxes.
    int64_t TotalMass() const;
};

// The grid of size N whose boxes have their left edges at x = offset.x + k N
// and their top edges at y = offset.y + l N (k, l >= 0): the boxes wholly
// inside the picture, (W - offset.x) div N by (H - offset.y) div N of them
// (none when the offset is past the edge). With offset (0, 0) that is the
// picture cropped to floor(W / N) N x floor(H / N) N from its top-left corner.
// The mass of a box is its number of black pixels, or of white ones with
// `white`. One pass over the rows the grid covers; the rows of boxes are spread
// over `pool` (null: the calling thread alone). N below 1 throws as
// CheckGridSize, a negative offset throws QuimbrelError (Value).
BoxMasses CountBoxMasses(const BitPlane& plane, int32_t N, GridOffset offset, bool white,
                         ThreadPool* pool = nullptr);

// One grid to count.
struct MassGrid {
    int32_t size = 0;
    GridOffset offset;
};

// CountBoxMasses for each grid, in the order given, the grids spread over
// `pool` as well. Every grid is checked before anything is counted.
std::vector<BoxMasses> CountBoxMassesOf(const BitPlane& plane, const std::vector<MassGrid>& grids,
                                        bool white, ThreadPool* pool = nullptr);

// Whether the kernels may use the processor's population-count instruction
// where it has one (the default); off, they run the plain loops every build
// has. Returns the previous setting. For tests and benchmarks.
bool SetMassPopcount(bool enabled);
