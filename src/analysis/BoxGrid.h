// The geometry every box count shares: the grid-size checks, the walk of the
// boxes, the weights of the boxes cut by the right and bottom edges, the three
// classes and the order in which the weights are added up.
//
// The grid starts at the picture's top-left corner. Its boxes are visited row
// of boxes by row of boxes, left to right within a row; a box that sticks out
// to the right (W < x0 + N) or at the bottom (H < y0 + N) has the weight
// (W / N - W div N), (H / N - H div N) or their product, the quotients W / N
// and H / N rounded to 32-bit floats; every other box has weight 1. Each class
// total gets its box weights in walk order under the rule of WeightedSum.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/WeightedSum.h"

// The four weighted counts.
struct BoxSums {
    double Black = 0;
    double White = 0;
    double BlackWhite = 0;
    double BPlusBW = 0;
};

// Bit 0: the box holds a black pixel; bit 1: it holds a white one. Only a box
// without pixels is kEmptyBox, and it adds nothing.
enum BoxClass : uint8_t { kEmptyBox = 0, kBlackBox = 1, kWhiteBox = 2, kBlackWhiteBox = 3 };

constexpr BoxClass ClassOf(bool hasBlack, bool hasWhite) {
    return static_cast<BoxClass>((hasBlack ? kBlackBox : 0) | (hasWhite ? kWhiteBox : 0));
}

// Throws QuimbrelError (Value) for a grid size below 1: "Division by zero" for
// 0, the integer division the count starts with; "Grid size -5 is not valid:
// it must be at least 1" for a negative size, whose walk would not end.
void CheckGridSize(int32_t N);

// The grid of N x N boxes over a width x height picture (both at least 0).
struct BoxGrid {
    // Checks N with CheckGridSize.
    BoxGrid(int64_t width, int64_t height, int32_t N);

    int64_t width = 0;
    int64_t height = 0;
    int64_t n = 1;
    int64_t wholeColumns = 0; // width div N: boxes wholly inside in a row of boxes
    int64_t wholeRows = 0;    // height div N
    int64_t columns = 0;      // boxes per row of boxes with a pixel inside
    int64_t rows = 0;         // rows of boxes with a pixel inside
    bool cutRight = false;    // the last box of each row sticks out to the right
    bool cutBottom = false;   // the last row of boxes sticks out at the bottom
    float rightWeight = 1;    // cut by the right edge only
    float bottomWeight = 1;   // cut by the bottom edge only
    float cornerWeight = 1;   // cut by both

    // The image rows [RowBegin(r), RowEnd(r)) of row of boxes r.
    int64_t RowBegin(int64_t r) const { return r * n; }
    int64_t RowEnd(int64_t r) const { return r * n + n < height ? r * n + n : height; }
    // Whether row of boxes r is the cut-off last one.
    bool IsCutRow(int64_t r) const { return cutBottom && r == rows - 1; }
};

// What one row of boxes contributes: how many whole boxes (those not cut by the
// right edge) of each class, and the class of the cut box at its end when the
// grid has one.
struct BoxRowCounts {
    std::array<uint64_t, 4> whole{}; // by BoxClass; kEmptyBox stays 0
    BoxClass last = kEmptyBox;
};

// The three class totals, fed a row of boxes at a time in walk order.
class BoxTally {
public:
    explicit BoxTally(const BoxGrid& grid) : Grid(grid) {}

    // Row of boxes r: its whole boxes (weight 1, or the bottom weight in a
    // cut-off last row), then its cut box. The totals are independent, so
    // adding a row's whole boxes of one class before the cut box keeps every
    // total in box order.
    void AddRow(int64_t r, const BoxRowCounts& row);

    BoxSums Sums() const;

private:
    const BoxGrid& Grid;
    std::array<WeightedSum, 4> Totals{}; // by BoxClass
};
