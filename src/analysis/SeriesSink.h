// The (0, 0) counts of a series taken while a picture is read, by the
// window's rule or a luminance level, without the whole bit plane: each thread packs the rows it
// reads into a chunk of rows of its own (SeriesCounter::ChunkRows() of them)
// and counts the chunk as soon as it is whole, then reuses the memory for
// the next. A large plane costs more to fault in and give back than reading
// the file does; this holds a few chunks instead.
//
// A series whose chunks would be long (sizes whose common multiple is large)
// is counted from a whole plane instead, as CountSeries counts it. Rows may
// come in any order within a chunk and chunks in any order; a chunk whose
// rows do not all come while it is the one being filled (a reader that jumps
// between distant rows) leaves the counts unusable: Counted() is then false
// and the caller reads the plane as ever.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "analysis/BitPlaneCount.h"
#include "analysis/Threshold.h"
#include "bitmap/BitPlane.h"
#include "bitmap/RowSink.h"

class ThreadPool;

class SeriesSink : public IRowSink {
public:
    // The series of a picture of the given size.
    using SizesFor = std::function<std::vector<int32_t>(int32_t width, int32_t height)>;
    // For reading on `threads` threads: chunks of up to 256 rows, or of up to
    // a thread's share of the rows; longer ones go by the whole plane. By the
    // window's rule (WindowPlaneSink, with its count of the colours), or by
    // `level` when given (LevelPlaneSink).
    SeriesSink(SizesFor sizesFor, unsigned threads,
               std::optional<ThresholdLevel> level = std::nullopt);
    ~SeriesSink() override;

    void Begin(int32_t width, int32_t height) override;
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override;
    bool TakesOneBitRows() const override { return true; }
    void OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                    const uint8_t (&colours)[2][3]) override;
    std::unique_ptr<IRowSink> Part() override;
    void Join(IRowSink& part) override;
    int32_t PartRows() const override;

    // After the read: whether every row was counted.
    bool Counted();
    // The series and its sums (CountSeries of the plane the rows make), once
    // Counted().
    const std::vector<int32_t>& Sizes() const { return Sizes_; }
    std::vector<BoxSums> Sums(ThreadPool* pool) const;
    int32_t Width() const { return Width_; }
    int32_t Height() const { return Height_; }
    // What WindowPlaneSink tells of the same rows (by the window's rule).
    uint64_t Colours() const;
    bool BothClasses() const;
    bool AnyWhite() const;

private:
    class ChunkPart;
    ChunkPart& Own();
    // The window's colours of every row: the parts' joined, or the plane's.
    const WindowPlaneSink& CensusSink() const;
    // A sink packing rows into `plane` by the sink's rule.
    std::unique_ptr<IRowSink> Packer(BitPlane& plane) const;
    // The end of the chunk whose first row is y0.
    int64_t ChunkEnd(int64_t y0) const;
    // Marks a chunk as taken by one part; false when it was taken already.
    bool Claim(int64_t chunk);
    void Break();

    SizesFor SizesFor_;
    unsigned Threads;
    std::optional<ThresholdLevel> Level;
    int32_t Width_ = 0;
    int32_t Height_ = 0;
    std::vector<int32_t> Sizes_;
    std::unique_ptr<SeriesCounter> Counter;
    int64_t Chunk = 0; // rows a chunk; 0: the whole plane (Whole())
    std::mutex Marking;
    std::vector<uint8_t> Done; // by chunk: counted
    std::atomic<bool> Broken{false};
    std::unique_ptr<ChunkPart> Own_; // the rows given to this sink itself
    BitPlane NoRows;                 // the census sink's plane: never written
    WindowPlaneSink Census{NoRows};  // the parts' colours, joined
    // The whole plane, for a series of long chunks.
    bool Whole() const { return Chunk == 0; }
    BitPlane Plane;
    std::unique_ptr<IRowSink> PlaneSink;
};
