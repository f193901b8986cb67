// Box counts of a bit plane: the library's counting entry points for every
// count that paints nothing (the command line, series, and what builds on
// them). Qt-free; plain data in, sums out.
//
// The sums are exactly those CountBoxes shows for the same picture: the same
// walk, classes and edge weights (BoxGrid.h), each class total added in box
// order under the 32-bit rule with its 2^24 continuation (WeightedSum.h).
// They do not depend on the number of threads: the rows of boxes are
// classified in parallel and their counts added up afterwards in walk order.
//
// Memory: besides the plane, two rows of bits and one BoxRowCounts per row of
// boxes for each count running at a time; a series, one BoxRowCounts per row
// of boxes of every size and two rows of bits per size for each thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/BoxGrid.h"
#include "bitmap/BitPlane.h"

class ThreadPool;

// The sums for grid size N; the rows of boxes are spread over `pool` (null:
// the calling thread alone). N below 1 throws as CheckGridSize. Safe to call from several threads on the same plane.
BoxSums CountBitPlane(const BitPlane& plane, int32_t N, ThreadPool* pool = nullptr);

// CountBitPlane for each size, in the order given (duplicates kept), the sizes
// spread over `pool` as well. Every size is checked before anything is counted:
// the first size below 1 throws as CountBitPlane would. A size that a smaller
// one of the series divides is counted from that one's rows of boxes in the
// same pass over the plane (2, 4, 8, ... and 3, 6, 12, ... each read the
// pixel rows once).
std::vector<BoxSums> CountSeries(const BitPlane& plane, const std::vector<int32_t>& sizes,
                                 ThreadPool* pool = nullptr);

// CountSeries taken row by row: the (0, 0) sums of a series on a plane of
// `width` x `height` pixels whose rows come in chunks, for a reader that never
// holds the whole plane. Chunks of ChunkRows() rows from the top (the last one
// cut at the height) are counted on their own, on any threads at once, each
// exactly once; Sums() then gives what CountSeries gives for the whole plane.
class SeriesCounter {
public:
    // Throws as CountSeries does for a size below 1.
    SeriesCounter(int32_t width, int32_t height, const std::vector<int32_t>& sizes);
    ~SeriesCounter();
    SeriesCounter(const SeriesCounter&) = delete;
    SeriesCounter& operator=(const SeriesCounter&) = delete;

    // The rows of a chunk, a multiple of every size's unit of rows; 0 when
    // that is above `limit`.
    int64_t ChunkRows(int64_t limit) const;
    // Pixel rows [y0, y1) (y0 a multiple of ChunkRows(), y1 the next one or
    // the height), `rows` pointing to row y0 and the rows `stride` words
    // apart, laid out as a BitPlane's (bits past the width clear, a readable
    // word after the last row). `root` >= 0: the sizes of that tree only.
    void Count(int64_t y0, int64_t y1, const uint64_t* rows, size_t stride, int root = -1);
    // The sums of each size in the order given, once every row was counted.
    std::vector<BoxSums> Sums(ThreadPool* pool = nullptr) const;

private:
    friend std::vector<BoxSums> CountSeries(const BitPlane&, const std::vector<int32_t>&,
                                            ThreadPool*);
    struct Trees;
    std::vector<int32_t> Sizes;
    size_t Words;
    std::unique_ptr<Trees> T;
};

// The OR (`any`) and AND (`all`) of the plane's rows [y0, y1), y0 < y1, over
// words [word0, word0 + words) of each row, written to `any` and `all`
// (`words` words each, outside the plane).
void OrAndRows(const BitPlane& plane, int64_t y0, int64_t y1, size_t word0, size_t words,
               uint64_t* any, uint64_t* all);
// The same of `rows` rows from `first` on, `stride` words apart.
void OrAndRows(const uint64_t* first, size_t stride, int64_t rows, size_t word0, size_t words,
               uint64_t* any, uint64_t* all);
