// The cube volumes of every placement of one size over a bit volume, by class:
// the engine under CountAllVolumePlacements (VolumePlacements.h, which states
// the placements, the weights and the memory bound).
//
// Along an axis of `extent` voxels the windows n = min(N, extent) long start
// at q - (n - 1) for the positions q in [0, extent + n - 1), the window at q
// of class (q + 1) mod n and inside length L(q). For each class (rx, ry, rz)
// the engine sums Lx Ly Lz over the windows of that class that hold some white
// voxel (any) and over those that hold only white voxels (all), outside
// voxels counting as black for any and as white for all.
//
// Two steps per chunk of the positions (one chunk unless the memory says
// otherwise): every slice of the chunk slid along x and y once, each on one
// thread, kept whole; then the rows of positions of each y class, slid along
// z through the kept slices and counted into bit-sliced counters per (z
// class, kind of row), which are spread into lane counters and folded by x
// class once per (y class, z class).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/BitVolume.h"

class ThreadPool;

struct VolumeClassVolumes {
    int64_t nx = 1, ny = 1, nz = 1; // min(N, side) on each axis
    // Index (rz * ny + ry) * nx + rx; zeroed by the allocator, so that the
    // pages of a large size are cleared by the threads that first add to them.
    std::vector<int64_t, ZeroedAllocator<int64_t>> any;
    std::vector<int64_t, ZeroedAllocator<int64_t>> all;
};

// How the positions are cut into chunks, done one after the other (each with
// every thread): `runs` stretches of z positions by `stripes` of y positions.
struct VolumeFoldCuts {
    int64_t runs = 1;
    int64_t stripes = 1;
};

// The cuts whose slid slices fit in `cap` bytes: the whole volume in one
// chunk when it fits, else the fewest stretches of z, else one z position per
// stretch and the fewest stripes of y (one row of positions at least).
VolumeFoldCuts ChooseVolumeFoldCuts(const BitVolume& volume, int32_t N, size_t cap);

// The bytes of the slid slices of the largest chunk of `cuts` (clamped as
// FoldVolumeClasses clamps them).
size_t VolumeFoldChunkBytes(const BitVolume& volume, int32_t N, VolumeFoldCuts cuts);

// The class volumes of size N (N >= 1, a volume with voxels), with the
// positions cut as `cuts` says (each clamped to [1, the positions on its
// axis]); items spread over `pool` (null: the calling thread alone). The
// result does not depend on the cuts nor on the threads.
VolumeClassVolumes FoldVolumeClasses(const BitVolume& volume, int32_t N, VolumeFoldCuts cuts,
                                     ThreadPool* pool = nullptr);
