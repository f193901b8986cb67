// Cube counts of one size at several placements over a bit volume, and the
// surface of a volume's set.
//
// Placements and weights as in VolumeCount.h: every cube weighs exactly (its
// volume inside) / N^3, summed as integers per class and divided once. The
// summaries are GridPlacements.h's, so 2-D and 3-D results read alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/BitVolume.h"
#include "analysis/GridPlacements.h"
#include "analysis/VolumeCount.h"

class ThreadPool;

// Over every one of the N^3 placements, exactly, in one pass per size
// (VolumeFold.h): each slice is slid N wide along x (bits of a row) and y
// (rows) once and kept; each row of positions is then slid N deep along z
// through the kept slices (blocks of prefix and suffix ORs / ANDs), which
// gives the class of every cube of every placement; the cube volumes are
// folded by (x mod N, y mod N, z mod N), the rows of a (y class, z class)
// into bit-sliced counters, spread into lane counters and folded by x class
// once. Slices are slid on many threads, y classes folded on many threads.
// With n = min(N, side) on each axis, P_x = W + n_x - 1 (P_y, P_z alike) and
// w = ceil(P_x / 64), peak memory besides the volume is bounded by
//   16 n^3 bytes (the folded volumes of every placement)
//   + 16 w R S bytes (the kept slices, S slices of R rows: every slice of all
//     P_y rows while that fits in max(64 MiB, the volume's bytes), else
//     stretches of z of as many as fit, else n_z slices by stripes of y that
//     fit, one row at least)
//   + per thread at once, 48 (h + n_y) (W / 64 + n_x / 32 + 3) bytes while
//     sliding (h the rows of a stripe) and 8 w (4 (p + n_z) + 18 n_z (1 + b)
//     + 32 * 1024 / w + 64) bytes while folding (p the z positions of an
//     item, b = bit_width(H D)), with the item's row pointers.
// For 256^3 and N = 64 that is 4 MB + 6.5 MB + under 1 MB for six threads;
// for sizes up to a quarter of the side, 16 n^3 is at most twice the
// volume's bytes.
PlacementSummary CountAllVolumePlacements(const BitVolume& volume, int32_t N,
                                          ThreadPool* pool = nullptr);

// CountAllVolumePlacements with the positions cut into `runs` stretches of z
// by `stripes` of y (each clamped to [1, the positions on its axis]), done one
// after the other, whatever the memory: the cuts it otherwise chooses by
// itself, forced.
PlacementSummary CountAllVolumePlacementsInParts(const BitVolume& volume, int32_t N,
                                                 int64_t runs, int64_t stripes,
                                                 ThreadPool* pool = nullptr);

// Over the given placements (a placement given twice counts twice): few one by
// one (CountVolumeAreas), many with the one-pass fold.
PlacementSummary CountVolumePlacements(const BitVolume& volume, int32_t N,
                                       const std::vector<VolumeOffset>& offsets,
                                       ThreadPool* pool = nullptr);

// The first `count` placements for size N: (0, 0, 0), then the points of the
// Halton sequence in bases 2, 3 and 5, (floor(N h2(i)), floor(N h3(i)),
// floor(N h5(i))) for i = 1, 2, ..., worked out in integers, skipping
// placements already taken; should 16 * count + 1024 terms not give enough,
// the rest are the unused placements in order (x fastest, then y, then z).
// Distinct, the same on every machine; every placement once count >= N^3.
std::vector<VolumeOffset> VolumePlacementOffsets(int32_t N, int64_t count);

// The corner (least x, least y, least z) of the bounding box of the set (the
// black voxels, or the white ones with `figureWhite`); empty without any.
std::optional<VolumeOffset> VolumeFigureCorner(const BitVolume& volume, bool figureWhite);

// The summary of the placements `choice` picks for size N (as CountOrigins in
// 2-D: K from VolumePlacementOffsets, every one, or one grid through the
// corner of the set's bounding box).
PlacementSummary CountVolumeOrigins(const BitVolume& volume, int32_t N, const OriginChoice& choice,
                                    bool figureWhite, ThreadPool* pool = nullptr);

// The surface of the set: for the black set the black voxels with at least
// one white voxel among their 26 neighbours, voxels outside the volume
// counting as white, every other voxel becoming white; with `figureWhite` the
// white voxels with a black one among their 26 neighbours, the outside
// counting as black, every other voxel becoming black. Slices spread over
// `pool`.
BitVolume SurfaceVolume(const BitVolume& volume, ThreadPool* pool = nullptr,
                        bool figureWhite = false);
