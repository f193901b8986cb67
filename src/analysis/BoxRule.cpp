/*
 * Sorts the boxes of a grid into classes from a yes-or-no test per pixel and returns the weighted
 * total of each class. The first function does the whole walk, row of boxes by row of boxes from
 * the top left. The other two only wrap a bit plane or a bitmap in such a test and pass it on.
 */
#include "analysis/BoxRule.h"

#include "bitmap/BitPlane.h"
#include "bitmap/FastBMP.h"

BoxSums CountByRule(int64_t width, int64_t height, int32_t N,
                    const std::function<bool(int64_t x, int64_t y)>& isWhite) {
    // An N that fails the grid size check has to stop here, since the walks below would not
    // advance with a step of 0.
    const BoxGrid grid(width, height, N);
    const int64_t n = N;
    std::array<WeightedSum, 4> totals{};
    // Both walks step after the box: the box at (0, 0) is always visited.
    int64_t y0 = 0;
    do {
        int64_t x0 = 0;
        do {
            bool hasBlack = false;
            bool hasWhite = false;
            for (int64_t i = 0; i < n && y0 + i <= height - 1; ++i) {
                for (int64_t j = 0; j < n && x0 + j <= width - 1; ++j) {
                    if (isWhite(x0 + j, y0 + i)) {
                        hasWhite = true;
                    } else {
                        hasBlack = true;
                    }
                }
            }
            // With width 10 and n 4 the box at x0 = 8 is cut, as 10 < 12; with width 8 the box at
            // x0 = 4 still counts as whole.
            const bool outRight = width < x0 + n;
            const bool outBottom = height < y0 + n;
            const float weight = outRight && outBottom ? grid.cornerWeight
                                 : outRight            ? grid.rightWeight
                                 : outBottom           ? grid.bottomWeight
                                                       : 1.0f;
            const BoxClass k = ClassOf(hasBlack, hasWhite);
            // Neither flag is set only when the picture has no width or no height.
            if (k != kEmptyBox) {
                totals[k].Add(weight);
            }
            x0 += n;
        } while (x0 <= width - 1);
        y0 += n;
    } while (y0 <= height - 1);

    BoxSums s;
    s.Black = totals[kBlackBox].Value();
    s.White = totals[kWhiteBox].Value();
    s.BlackWhite = totals[kBlackWhiteBox].Value();
    s.BPlusBW = WeightedSum::Plus(s.Black, s.BlackWhite);
    return s;
}

BoxSums CountByRule(const BitPlane& plane, int32_t N) {
    return CountByRule(plane.Width, plane.Height, N, [&plane](int64_t x, int64_t y) {
        return plane.IsWhite(static_cast<int32_t>(x), static_cast<int32_t>(y));
    });
}

BoxSums CountByRule(const TFastBMP& bmp, int32_t N) {
    // Three bytes per pixel with red last: x = 5 reads byte 17.
    return CountByRule(bmp.Width, bmp.Height, N,
                       [&bmp](int64_t x, int64_t y) { return bmp.Rows[y][3 * x + 2] == 255; });
}
