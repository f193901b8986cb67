/*
 * Glides an r x r box over the plane and compares the mean square of its pixel count with the
 * squared mean. Lacunarity updates one count per column as rows enter and leave, then slides a sum
 * along those counts; the series and mean functions build on its optional results.
 */
#include "analysis/Lacunarity.h"

#include <bit>

#include "platform/Interrupt.h"

namespace {

__extension__ using Wide = unsigned __int128;

} // namespace

std::optional<double> Lacunarity(const BitPlane& plane, int32_t r, bool figureWhite) {
    const int64_t W = plane.Width;
    const int64_t H = plane.Height;
    if (r < 1 || r > W || r > H) {
        return std::nullopt;
    }
    const auto w = static_cast<size_t>(W);
    const auto n = static_cast<size_t>(r);
    // column[x]: figure pixels of column x in rows [y - r + 1, y].
    std::vector<uint32_t> column(w, 0);
    const auto r2 = static_cast<double>(r) * static_cast<double>(r);
    // No M exceeds r^2, so a row's squares total at most r^4 (W - r + 1). Below 1.8e19, just under
    // 2^64, 64-bit sums suffice: r = 10000 allows 1799 positions.
    const bool narrow = r2 * r2 * static_cast<double>(W - r + 1) < 1.8e19;
    // Adds (or takes away) the figure pixels of row y, one set bit at a time.
    const auto addRow = [&](int32_t y, bool add) {
        const uint64_t* row = plane.Row(y);
        for (size_t wi = 0; wi < plane.WordsPerRow; ++wi) {
            uint64_t v = figureWhite ? row[wi] : ~row[wi];
            if (wi + 1 == plane.WordsPerRow && w % 64 != 0) {
                // Inverting can set padding bits past the width, which would index beyond column.
                // W = 70 keeps 6 bits; a full last word skips this, as its mask would be 0.
                v &= (uint64_t{1} << (w % 64)) - 1;
            }
            while (v != 0) {
                const size_t x = wi * 64 + static_cast<size_t>(std::countr_zero(v));
                column[x] = add ? column[x] + 1 : column[x] - 1;
                v &= v - 1;
            }
        }
    };
    Wide sum = 0;
    Wide sumSquares = 0;
    for (int32_t y = 0; y < H; ++y) {
        CheckStop();
        addRow(y, true);
        if (y >= r) {
            addRow(y - r, false);
        }
        if (y < r - 1) {
            continue;
        }
        // A sliding sum of r columns along the row; a row's totals fit in 64
        // bits for every picture below 2^64 / r^4 positions to a row.
        uint64_t m = 0;
        for (size_t x = 0; x < n; ++x) {
            m += column[x];
        }
        uint64_t rowSum = 0;
        Wide rowSquares = 0;
        uint64_t narrowSquares = 0;
        for (size_t x = 0;; ++x) {
            rowSum += m;
            if (narrow) {
                narrowSquares += m * m;
            } else {
                rowSquares += static_cast<Wide>(m) * m;
            }
            // Leaves before column[x + n] runs past the end: W = 5, r = 3 visits x = 0, 1, 2.
            if (x + n >= w) {
                break;
            }
            m = m + column[x + n] - column[x];
        }
        sum += rowSum;
        sumSquares += narrow ? static_cast<Wide>(narrowSquares) : rowSquares;
    }
    // Every pixel lies in some box, so a zero sum means no figure, and the ratio would be 0 / 0.
    if (sum == 0) {
        return std::nullopt;
    }
    const double positions = static_cast<double>(W - r + 1) * static_cast<double>(H - r + 1);
    const double mean = static_cast<double>(sum) / positions;
    // Counts 1 and 3 give 5 / 2^2 = 1.25; equal counts give 1.
    return static_cast<double>(sumSquares) / positions / (mean * mean);
}

std::vector<std::optional<double>>
LacunaritySeries(const BitPlane& plane, const std::vector<int32_t>& sizes, bool figureWhite) {
    std::vector<std::optional<double>> out;
    out.reserve(sizes.size());
    for (const int32_t r : sizes) {
        // Undefined sizes keep their slot, so out[i] belongs to sizes[i].
        out.push_back(Lacunarity(plane, r, figureWhite));
    }
    return out;
}

std::optional<double> MeanLacunarity(const std::vector<std::optional<double>>& values) {
    double sum = 0;
    int count = 0;
    for (const auto& v : values) {
        if (v) {
            sum += *v;
            ++count;
        }
    }
    if (count == 0) {
        return std::nullopt;
    }
    return sum / count;
}
