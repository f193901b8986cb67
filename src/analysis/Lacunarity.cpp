#include "analysis/Lacunarity.h"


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
    std::vector<uint64_t> prefix(w + 1, 0);
    const auto addRow = [&](int32_t y, bool add) {
        const uint64_t* row = plane.Row(y);
        for (size_t x = 0; x < w; ++x) {
            const bool white = ((row[x / 64] >> (x % 64)) & 1U) != 0;
            if (white == figureWhite) {
                column[x] = add ? column[x] + 1 : column[x] - 1;
            }
        }
    };
    Wide sum = 0;
    Wide sumSquares = 0;
    for (int32_t y = 0; y < H; ++y) {
        addRow(y, true);
        if (y >= r) {
            addRow(y - r, false);
        }
        if (y < r - 1) {
            continue;
        }
        for (size_t x = 0; x < w; ++x) {
            prefix[x + 1] = prefix[x] + column[x];
        }
        for (size_t x = 0; x + n <= w; ++x) {
            const uint64_t m = prefix[x + n] - prefix[x];
            sum += m;
            sumSquares += static_cast<Wide>(m) * m;
        }
    }
    if (sum == 0) {
        return std::nullopt;
    }
    const double positions = static_cast<double>(W - r + 1) * static_cast<double>(H - r + 1);
    const double mean = static_cast<double>(sum) / positions;
    return static_cast<double>(sumSquares) / positions / (mean * mean);
}

std::vector<std::optional<double>> LacunaritySeries(const BitPlane& plane,
                                                    const std::vector<int32_t>& sizes,
                                                    bool figureWhite) {
    std::vector<std::optional<double>> out;
    out.reserve(sizes.size());
    for (const int32_t r : sizes) {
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
