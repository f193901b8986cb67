// Box counts of one grid size laid at several placements over a bit plane.
//
// Under the whole-box edge rule (EdgeRule::Whole) every box with a pixel
// inside counts 1 instead, cut or not: the quantities are numbers of boxes.
//
// A placement (ox, oy), 0 <= ox, oy < N, puts the grid lines at the columns
// x = ox (mod N) and the rows y = oy (mod N); (0, 0) is the grid of CountBoxes.
// A shifted grid cuts boxes at the left and top edges as well as at the right
// and bottom ones. Every box weighs exactly (its area inside the picture) / N^2:
// the areas of each class are summed as integers and divided once, so each of
// the four quantities is the double nearest to its exact value. (These are not
// the counter's 32-bit sums: the (0, 0) count the window shows comes from
// CountBoxes or CountBitPlane.)
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/BoxGrid.h"
#include "bitmap/BitPlane.h"

class ThreadPool;

// How a box cut by the picture's edge counts: by the fraction of it inside
// (Weight), or as one whole box (Whole).
enum class EdgeRule { Weight, Whole };

struct GridOffset {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const GridOffset&, const GridOffset&) = default;
};

// The four quantities of one placement, exactly weighted, the rows of boxes
// spread over `pool` (null: the calling thread alone; same result).
BoxSums CountPlacement(const BitPlane& plane, int32_t N, GridOffset offset,
                       EdgeRule edge = EdgeRule::Weight, ThreadPool* pool = nullptr);

// Minimum, mean and maximum of each quantity over a set of placements, each
// quantity on its own (the placement with the least Black need not be the one
// with the least B + BW).
struct PlacementSummary {
    int64_t placements = 0;
    BoxSums min;
    BoxSums mean;
    BoxSums max;
    // The same for White + BlackWhite (the count of the white pixels' cover),
    // which is none of the four.
    double minWhitePlusBW = 0;
    double meanWhitePlusBW = 0;
    double maxWhitePlusBW = 0;
};

// Over every one of the N^2 placements, in one pass over the picture: an N x N
// sliding OR and AND of the plane (clipped at its edges) gives the class of
// every box of every placement, and the box areas are folded by
// (x0 mod N, y0 mod N). Needs about 4 (W + N)(H + N) / 8 bytes besides the plane.
PlacementSummary CountAllPlacements(const BitPlane& plane, int32_t N,
                                    EdgeRule edge = EdgeRule::Weight);

// Over the given placements (a placement given twice counts twice). Many
// placements are counted with the one-pass fold, a few one by one with the
// row kernels (the placements, and the rows of boxes of each, spread over
// `pool`; same result without it).
PlacementSummary CountPlacements(const BitPlane& plane, int32_t N,
                                 const std::vector<GridOffset>& offsets,
                                 EdgeRule edge = EdgeRule::Weight, ThreadPool* pool = nullptr);

// The first `count` placements for size N: (0, 0), then the points of the
// Halton sequence in bases 2 and 3, (floor(N * h2(i)), floor(N * h3(i))) for
// i = 1, 2, ..., with h_b the radical inverse in base b worked out in integers,
// skipping placements already taken. Should the sequence not have produced
// enough distinct placements after 16 * count + 1024 terms, the rest are the
// unused placements in row order. Distinct, and the same on every machine;
// when count >= N^2 every placement, (0, 0) first and then in row order.
std::vector<GridOffset> PlacementOffsets(int32_t N, int64_t count);

// floor(N * h_b(i)), h_b the radical inverse of i in base b, worked out in
// integers: a coordinate of the Halton sequence the placements are taken from.
int32_t HaltonCoordinate(uint64_t i, uint64_t base, int32_t N);

// The top-left corner of the bounding box of the figure (the black pixels, or
// the white ones with `figureWhite`); empty when the picture has none. The
// rows are spread over `pool` (null: the calling thread alone).
std::optional<GridOffset> FigureCorner(const BitPlane& plane, bool figureWhite,
                                       ThreadPool* pool = nullptr);

// Where the grids of one size go.
struct OriginChoice {
    enum class Kind {
        // `count` placements from PlacementOffsets; every one when count >= N^2.
        Count,
        // Every placement.
        All,
        // One grid whose lines pass through the top-left corner of the
        // figure's bounding box ((0, 0) when there is no figure).
        BoundingBox,
    };
    Kind kind = Kind::Count;
    int64_t count = 1;
};

// The summary of the placements `choice` picks for size N (the bounding box of
// the black pixels, or of the white ones with `figureWhite`), counted under
// `edge`, on `pool` where the placements are counted one by one.
PlacementSummary CountOrigins(const BitPlane& plane, int32_t N, const OriginChoice& choice,
                              bool figureWhite, EdgeRule edge = EdgeRule::Weight,
                              ThreadPool* pool = nullptr);

// The same with the figure's corner given (only a BoundingBox choice uses it),
// for a caller that counts many sizes of one picture.
PlacementSummary CountOriginsFrom(const BitPlane& plane, int32_t N, const OriginChoice& choice,
                                  GridOffset corner, EdgeRule edge = EdgeRule::Weight,
                                  ThreadPool* pool = nullptr);

// About how many bytes besides the plane CountOrigins takes for size N: the
// fold's planes when it folds, a few rows otherwise.
int64_t OriginsScratchBytes(const BitPlane& plane, int32_t N, const OriginChoice& choice);
