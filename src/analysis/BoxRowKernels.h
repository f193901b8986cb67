// Classifying one row of boxes from its column bits.
//
// For a row of boxes, `any` is the OR and `all` the AND of its pixel rows of
// a bit plane (bit x set: column x holds a white pixel / only white pixels).
// The box over columns [a, b) then holds a white pixel when `any` has a set
// bit there and only white ones when `all` has every bit set there. Both rows
// are followed by one readable word (its bits are ignored), as in a BitPlane.
//
// Each kernel gives the row's BoxRowCounts for the grid; they differ only in
// how many boxes they look at per step.
#pragma once

#include <cstdint>

#include "analysis/BoxGrid.h"

// The class of the box over columns [a, b), a < b: one box at a time, the
// plain form the others are checked against.
BoxClass ClassOfColumns(const uint64_t* any, const uint64_t* all, int64_t a, int64_t b);

// Box by box with ClassOfColumns: any N.
BoxRowCounts ClassifyRowByBoxes(const uint64_t* any, const uint64_t* all, const BoxGrid& grid);

// N = 1: every column is a box; its class is its bit of `any` (= `all`).
BoxRowCounts ClassifyRowOfPixels(const uint64_t* any, const BoxGrid& grid);

// N <= 64: the boxes in 64 / N fields of N bits per 64-bit window, each window
// tested with word arithmetic at once.
BoxRowCounts ClassifyRowByFields(const uint64_t* any, const uint64_t* all, const BoxGrid& grid);

// The kernel for the grid's N.
BoxRowCounts ClassifyRow(const uint64_t* any, const uint64_t* all, const BoxGrid& grid);

// The same for a grid whose column 0 is bit `begin` of the rows: the boxes
// over bits [begin + c N, begin + c N + N), the last one cut at bit
// begin + grid.width (a window of the rows, or a grid laid from a column other
// than 0). The bits outside [begin, begin + grid.width) may be anything.
BoxRowCounts ClassifyRowFrom(const uint64_t* any, const uint64_t* all, int64_t begin,
                             const BoxGrid& grid);

// A run of `count` whole boxes of `n` columns from bit `begin` on
// (begin + count * n at most the rows' width): how many hold a white pixel,
// and how many hold only white ones. Word arithmetic for n <= 64, box by box
// with ClassOfColumns above.
struct BoxRunTally {
    uint64_t anyWhite = 0;
    uint64_t allWhite = 0;
};
BoxRunTally TallyBoxRun(const uint64_t* any, const uint64_t* all, int64_t begin, int64_t count,
                        int64_t n);
