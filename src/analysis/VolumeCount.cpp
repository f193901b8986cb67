/*
 * Counts how the cubes of one grid placement fall into black, white and mixed, as voxel volumes
 * first and as fractions of N^3 only at the end. CountVolumeAreas checks the grid, numbers the
 * rows of cubes along x as one flat list and spreads them over the pool. Each row of cubes is
 * collapsed to one OR row and one AND row, from which the volumes with some white and with only
 * white are read. The items' integer sums are then added up, and VolumeSums turns the totals into
 * the four quantities.
 */
#include "analysis/VolumeCount.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "analysis/BitSlide.h"
#include "platform/ThreadPool.h"
#include "platform/Error.h"
#include "platform/Interrupt.h"

using namespace bitslide;

void CheckVolumeGrid(int32_t N, VolumeOffset o) {
    CheckGridSize(N);
    if (o.x < 0 || o.x >= N || o.y < 0 || o.y >= N || o.z < 0 || o.z >= N) {
        throw QuimbrelError(ErrorKind::Value, "Grid offset (" + std::to_string(o.x) + ", " +
                                                  std::to_string(o.y) + ", " +
                                                  std::to_string(o.z) +
                                                  ") is not valid for grid size " +
                                                  std::to_string(N));
    }
}

namespace {

// The cube starts along an axis of `extent` voxels for grid planes at `o`
// (mod N): the first cube is cut by the face when o > 0.
int64_t FirstStart(int32_t o, int64_t n) {
    // With o = 3 and n = 10 the first cube is [-7, 3), of which [0, 3) lies inside.
    return o > 0 ? o - n : 0;
}

// Rounds up, so a cube cut by the far face counts too: extent 25, o = 3, n = 10 gives (25 + 7 + 9)
// / 10 = 4 cubes, the last being [23, 33).
int64_t Blocks(int32_t o, int64_t n, int64_t extent) {
    const int64_t start = FirstStart(o, n);
    return (extent - start + n - 1) / n;
}

// Rows of cubes handed out per item, so that an item is worth its handing out.
size_t RowsPerItem(size_t rows, ThreadPool* pool) {
    if (pool == nullptr) {
        return rows;
    }
    // Aims at about eight items per thread: 100 rows on 4 threads make 32 the goal, hence 4 rows
    // per item and 25 items.
    const size_t items = size_t{pool->Size()} * 8;
    return std::max<size_t>(1, (rows + items - 1) / items);
}

} // namespace

VolumeAreas CountVolumeAreas(const BitVolume& volume, int32_t N, VolumeOffset offset,
                             ThreadPool* pool) {
    CheckVolumeGrid(N, offset);
    const int64_t W = volume.Width;
    const int64_t H = volume.Height;
    const int64_t D = volume.Depth;
    // Must come before the division into items: without a pool, zero rows would make perItem 0, a
    // divisor below.
    if (volume.Voxels() == 0) {
        return {};
    }
    const int64_t n = N;
    const size_t words = volume.WordsPerRow;
    const int64_t rowsY = Blocks(offset.y, n, H);
    const int64_t rowsZ = Blocks(offset.z, n, D);
    const auto rows = static_cast<size_t>(rowsY * rowsZ);

    // Along x: a cut first cube [0, ox), whole cubes from `start` on, a cut last one.
    const int64_t start = offset.x > 0 ? std::min<int64_t>(offset.x, W) : 0;
    // W = 25, offset 3 and n = 10 give start 3, whole 2 and tail 23. An offset past W leaves start
    // = tail = W, so the single cut cube [0, W) is counted once.
    const int64_t whole = (W - start) / n;
    const int64_t tail = start + whole * n; // the cut last cube is [tail, W)
    const bool slide = n < 64 && whole > 0;
    std::vector<uint64_t> starts;
    if (slide) {
        starts.assign(words + 1, 0);
        for (int64_t k = 0; k < whole; ++k) {
            const auto x = static_cast<size_t>(start + k * n);
            starts[x / 64] |= uint64_t{1} << (x % 64);
        }
    }

    const size_t perItem = RowsPerItem(rows, pool);
    const size_t items = (rows + perItem - 1) / perItem;
    // Each item writes only its own slot, so no lock is needed.
    std::vector<VolumeAreas> parts(items);
    ParallelFor(pool, items, [&](size_t item) {
        std::vector<uint64_t> orRow(words + 1);
        std::vector<uint64_t> andRow(words + 1);
        VolumeAreas out;
        const size_t end = std::min(rows, (item + 1) * perItem);
        for (size_t r = item * perItem; r < end; ++r) {
            CheckStop();
            // The flat number runs along y first: with rowsY = 4, row 9 is bz = 2, by = 1.
            const int64_t bz = static_cast<int64_t>(r) / rowsY;
            const int64_t by = static_cast<int64_t>(r) % rowsY;
            const int64_t z0 = FirstStart(offset.z, n) + bz * n;
            const int64_t y0 = FirstStart(offset.y, n) + by * n;
            const int64_t front = std::max<int64_t>(0, z0);
            const int64_t back = std::min(D, z0 + n);
            const int64_t top = std::max<int64_t>(0, y0);
            const int64_t bottom = std::min(H, y0 + n);
            // Blocks yields only cubes that reach into the volume, so this row exists. It seeds
            // both rows, as an AND begun from zeros would stay zero.
            const uint64_t* first =
                volume.Row(static_cast<int32_t>(top), static_cast<int32_t>(front));
            std::copy_n(first, words, orRow.data());
            std::copy_n(first, words, andRow.data());
            orRow[words] = 0;
            andRow[words] = 0;
            for (int64_t z = front; z < back; ++z) {
                for (int64_t y = z == front ? top + 1 : top; y < bottom; ++y) {
                    const uint64_t* row =
                        volume.Row(static_cast<int32_t>(y), static_cast<int32_t>(z));
                    for (size_t w = 0; w < words; ++w) {
                        orRow[w] |= row[w];
                        andRow[w] &= row[w];
                    }
                }
            }
            // The cross-section after clipping in y and z; times a length along x it gives the
            // volume inside.
            const int64_t face = (back - front) * (bottom - top);
            const auto cube = [&](int64_t a, int64_t b) {
                if (AnyInRange(orRow.data(), static_cast<size_t>(a), static_cast<size_t>(b))) {
                    out.anyWhite += (b - a) * face;
                    if (AllInRange(andRow.data(), static_cast<size_t>(a),
                                   static_cast<size_t>(b))) {
                        out.allWhite += (b - a) * face;
                    }
                }
            };
            // The cut cubes first, on the rows as they are.
            if (start > 0) {
                // These need the unslid bits, so they must precede SlideBits, which overwrites
                // both rows in place.
                cube(0, start);
            }
            if (tail < W) {
                cube(tail, W);
            }
            if (slide) {
                // Bit i becomes the OR / AND of [i, i + n): the whole cubes
                // are the bits at their starts.
                SlideBits<true>(orRow.data(), words + 1, static_cast<size_t>(n), 0);
                SlideBits<false>(andRow.data(), words + 1, static_cast<size_t>(n), 0);
                int64_t any = 0;
                int64_t all = 0;
                for (size_t w = 0; w < words; ++w) {
                    // The mask drops windows that start anywhere but at a whole cube.
                    any += std::popcount(orRow[w] & starts[w]);
                    all += std::popcount(andRow[w] & starts[w]);
                }
                out.anyWhite += any * n * face;
                out.allWhite += all * n * face;
            } else {
                for (int64_t k = 0; k < whole; ++k) {
                    cube(start + k * n, start + (k + 1) * n);
                }
            }
        }
        parts[item] = out;
    });
    VolumeAreas total;
    for (const VolumeAreas& p : parts) {
        total.anyWhite += p.anyWhite;
        total.allWhite += p.allWhite;
    }
    return total;
}

BoxSums VolumeSums(const BitVolume& volume, int32_t N, const VolumeAreas& areas) {
    // Each factor is widened before multiplying, since N^3 passes 32 bits from N = 1291 on.
    const double n3 = static_cast<double>(N) * static_cast<double>(N) * static_cast<double>(N);
    const int64_t all = volume.Voxels();
    BoxSums s;
    // For 27 voxels, N = 2, anyWhite 19 and allWhite 8 this gives Black 1, White 1, BlackWhite
    // 1.375 and BPlusBW 2.375.
    s.Black = static_cast<double>(all - areas.anyWhite) / n3;
    s.White = static_cast<double>(areas.allWhite) / n3;
    s.BlackWhite = static_cast<double>(areas.anyWhite - areas.allWhite) / n3;
    s.BPlusBW = static_cast<double>(all - areas.allWhite) / n3;
    return s;
}

BoxSums CountVolumePlacement(const BitVolume& volume, int32_t N, VolumeOffset offset,
                             ThreadPool* pool) {
    return VolumeSums(volume, N, CountVolumeAreas(volume, N, offset, pool));
}

BoxSums CountVolume(const BitVolume& volume, int32_t N, ThreadPool* pool) {
    return CountVolumePlacement(volume, N, {}, pool);
}
