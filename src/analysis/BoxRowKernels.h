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
