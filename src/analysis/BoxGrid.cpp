/*
 * Turns a picture size and a box size into a grid with edge weights, then adds up weighted boxes
 * per class. The tally reads the weights through a reference to its grid, so the grid must outlive
 * it. Rows of boxes go in from top to bottom, and the sums reflect whatever has been added so far.
 */
#include "analysis/BoxGrid.h"

#include <string>

#include "platform/Error.h"

void CheckGridSize(int32_t N) {
    if (N == 0) {
        throw QuimbrelError(ErrorKind::Value, "Division by zero");
    }
    if (N < 0) {
        throw QuimbrelError(ErrorKind::Value,
                            "Grid size " + std::to_string(N) + " is not valid: it must be at least 1");
    }
}

BoxGrid::BoxGrid(int64_t w, int64_t h, int32_t N) : width(w), height(h), n(N) {
    // Must precede the divisions below, which N = 0 would break.
    CheckGridSize(N);
    wholeColumns = width / n;
    wholeRows = height / n;
    cutRight = width % n != 0;
    cutBottom = height % n != 0;
    columns = wholeColumns + (cutRight ? 1 : 0);
    rows = wholeRows + (cutBottom ? 1 : 0);
    // Both differences are exact in double, and so is their product (two
    // 24-bit significands); each weight is rounded to 32 bits once.
    const double dw = static_cast<double>(Quotient32(width, n)) - static_cast<double>(wholeColumns);
    const double dh = static_cast<double>(Quotient32(height, n)) - static_cast<double>(wholeRows);
    rightWeight = static_cast<float>(dw);
    bottomWeight = static_cast<float>(dh);
    // Width 10, height 7 and N = 4 give dw = 0.5, dh = 0.75 and a corner weight of 0.375.
    cornerWeight = static_cast<float>(dw * dh);
}

void BoxTally::AddRow(int64_t r, const BoxRowCounts& row) {
    const bool cutRow = Grid.IsCutRow(r);
    for (const BoxClass k : {kBlackBox, kWhiteBox, kBlackWhiteBox}) {
        if (cutRow) {
            // Added box by box, because a single product could round differently from successive
            // additions.
            for (uint64_t i = 0; i < row.whole[k]; ++i) {
                Totals[k].Add(Grid.bottomWeight);
            }
        } else {
            Totals[k].AddOnes(row.whole[k]);
        }
    }
    if (Grid.cutRight && row.last != kEmptyBox) {
        Totals[row.last].Add(cutRow ? Grid.cornerWeight : Grid.rightWeight);
    }
}

BoxSums BoxTally::Sums() const {
    BoxSums s;
    s.Black = Totals[kBlackBox].Value();
    s.White = Totals[kWhiteBox].Value();
    s.BlackWhite = Totals[kBlackWhiteBox].Value();
    // Combines the two finished totals, not the individual box weights.
    s.BPlusBW = WeightedSum::Plus(s.Black, s.BlackWhite);
    return s;
}
