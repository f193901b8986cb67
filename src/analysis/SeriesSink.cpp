/*
 * Packs picture rows to bits as they are read and has them counted chunk by chunk. Begin() fixes
 * the sizes, the counter and the chunk length; a length of 0 sends all rows to one plane through
 * PlaneSink instead. Otherwise rows reach a ChunkPart, either the sink's own or one from Part(),
 * which claims a chunk, fills its private plane and hands it to the shared Counter. Parts share
 * Done, under a mutex, and the atomic Broken. Parts must be joined before Counted(), and the sums
 * and colours read after it.
 */
#include "analysis/SeriesSink.h"

#include <algorithm>
#include <utility>

// One thread's rows: the chunk being filled, packed by the sink's rule into
// a plane of one chunk's rows, and counted once all its rows are in.
class SeriesSink::ChunkPart : public IRowSink {
public:
    // Rows_ is declared before Pack, so the plane exists when the packer takes it. Chunk 0 is the
    // longest, so a plane of its size holds whichever chunk comes later.
    explicit ChunkPart(SeriesSink& owner) : Owner(owner), Pack(owner.Packer(Rows_)) {
        Rows_.Resize(Owner.Width_, static_cast<int32_t>(Owner.ChunkEnd(0)));
    }

    void Begin(int32_t /*width*/, int32_t /*height*/) override {}

    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override {
        // The packer gets the row's place within the chunk, while the source pointer moves by the
        // row's place within this call.
        Each(y, count, [&](int32_t at, int32_t n, int32_t i) {
            Pack->Rows(at, n, pixels + static_cast<size_t>(i) * stride, stride);
        });
    }

    bool TakesOneBitRows() const override { return true; }

    void OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                    const uint8_t (&colours)[2][3]) override {
        Each(y, count, [&](int32_t at, int32_t n, int32_t i) {
            Pack->OneBitRows(at, n, bits + static_cast<size_t>(i) * stride, stride, colours);
        });
    }

    // Counts the chunk being filled, if any; an unfinished one breaks the count.
    void Finish() {
        if (Current < 0) {
            return;
        }
        const int64_t y0 = Current * Owner.Chunk;
        const int64_t y1 = Owner.ChunkEnd(y0);
        // Cleared before the check, so a second Finish() finds nothing to do.
        Current = -1;
        if (Filled != y1 - y0) {
            Owner.Break();
            return;
        }
        Owner.Counter->Count(y0, y1, Rows_.Row(0), Rows_.WordsPerRow);
    }

    // The colours met, by the window's rule.
    IRowSink& Packed() { return *Pack; }

private:
    // Calls pack(row in the chunk, rows, index of the first in the call) for
    // each run of rows [y, y + count) within one chunk.
    template <class F> void Each(int32_t y, int32_t count, F pack) {
        // A relaxed read is enough: seeing the flag late costs some needless packing, and
        // Counted() reads it again.
        if (Owner.Broken.load(std::memory_order_relaxed)) {
            return;
        }
        for (int32_t i = 0; i < count;) {
            const int64_t row = int64_t{y} + i;
            Enter(row / Owner.Chunk);
            // Enter() leaves no current chunk when the claim failed.
            if (Current < 0) {
                return;
            }
            const int64_t y0 = Current * Owner.Chunk;
            // With chunks of 256, rows 250 to 259 split into 6 rows at 250 of chunk 0 and 4 rows
            // at 0 of chunk 1.
            const auto n =
                static_cast<int32_t>(std::min<int64_t>(count - i, y0 + Owner.Chunk - row));
            pack(static_cast<int32_t>(row - y0), n, i);
            Filled += n;
            i += n;
            // The last chunk may be shorter: 600 rows in chunks of 256 end with one of 88.
            if (Filled == Owner.ChunkEnd(y0) - y0) {
                Finish(); // whole: counted while its rows are in cache
            }
        }
    }

    // Makes `chunk` the one being filled.
    void Enter(int64_t chunk) {
        if (chunk == Current) {
            return;
        }
        // Leaving a chunk before it is whole breaks the count here.
        Finish();
        if (!Owner.Claim(chunk)) {
            Owner.Break();
            return;
        }
        Current = chunk;
        Filled = 0;
    }

    SeriesSink& Owner;
    BitPlane Rows_;
    std::unique_ptr<IRowSink> Pack;
    int64_t Current = -1; // the chunk being filled
    int64_t Filled = 0;   // its rows so far
};

// At least one thread, since Begin() divides by the number.
SeriesSink::SeriesSink(SizesFor sizesFor, unsigned threads, std::optional<ThresholdLevel> level)
    : SizesFor_(std::move(sizesFor)), Threads(std::max(threads, 1U)), Level(level) {}

std::unique_ptr<IRowSink> SeriesSink::Packer(BitPlane& plane) const {
    if (Level) {
        return std::make_unique<LevelPlaneSink>(plane, *Level);
    }
    return std::make_unique<WindowPlaneSink>(plane);
}

// Defined here, where ChunkPart is a complete type, as its unique_ptr needs.
SeriesSink::~SeriesSink() = default;

void SeriesSink::Begin(int32_t width, int32_t height) {
    Width_ = width;
    Height_ = height;
    Sizes_ = SizesFor_(width, height);
    Counter = std::make_unique<SeriesCounter>(width, height, Sizes_);
    constexpr int64_t kShortChunk = 256;
    // 4000 rows on 4 threads allow chunks of 1000; 1000 rows on 8 threads give 125 each, raised to
    // 256.
    Chunk = Counter->ChunkRows(std::max<int64_t>(kShortChunk, int64_t{height} / int64_t{Threads}));
    if (Whole()) {
        PlaneSink = Packer(Plane);
        PlaneSink->Begin(width, height);
        return;
    }
    // Rounded up: 600 rows in chunks of 256 make (600 + 255) / 256 = 3 entries.
    Done.assign(static_cast<size_t>((height + Chunk - 1) / Chunk), 0);
    Census.Begin(0, 0);
}

bool SeriesSink::Claim(int64_t chunk) {
    // Parts claim from several threads. The mark is set on claiming, not on counting; a claimed
    // chunk left short is caught by Finish(), which sets Broken.
    const std::lock_guard<std::mutex> lock(Marking);
    if (chunk < 0 || static_cast<size_t>(chunk) >= Done.size() ||
        Done[static_cast<size_t>(chunk)] != 0) {
        return false;
    }
    Done[static_cast<size_t>(chunk)] = 1;
    return true;
}

int64_t SeriesSink::ChunkEnd(int64_t y0) const {
    return std::min<int64_t>(y0 + Chunk, Height_);
}

void SeriesSink::Break() {
    Broken.store(true);
}

SeriesSink::ChunkPart& SeriesSink::Own() {
    // Made on first need, because its constructor uses the width and chunk length set by Begin().
    if (!Own_) {
        Own_ = std::make_unique<ChunkPart>(*this);
    }
    return *Own_;
}

void SeriesSink::Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) {
    if (Whole()) {
        PlaneSink->Rows(y, count, pixels, stride);
        return;
    }
    Own().Rows(y, count, pixels, stride);
}

void SeriesSink::OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                            const uint8_t (&colours)[2][3]) {
    if (Whole()) {
        PlaneSink->OneBitRows(y, count, bits, stride, colours);
        return;
    }
    Own().OneBitRows(y, count, bits, stride, colours);
}

std::unique_ptr<IRowSink> SeriesSink::Part() {
    if (Whole()) {
        return PlaneSink->Part();
    }
    // The part keeps a reference to this sink, which must outlive it.
    return std::make_unique<ChunkPart>(*this);
}

void SeriesSink::Join(IRowSink& part) {
    if (Whole()) {
        PlaneSink->Join(part);
        return;
    }
    auto& p = static_cast<ChunkPart&>(part);
    // A whole chunk was counted already, so this catches one left short.
    p.Finish();
    if (!Level) {
        Census.Join(p.Packed());
    }
}

int32_t SeriesSink::PartRows() const {
    return static_cast<int32_t>(std::max<int64_t>(Chunk, 1));
}

bool SeriesSink::Counted() {
    if (Own_) {
        // Must come before Broken is read below, as it may set it.
        Own_->Finish();
        if (!Level) {
            Census.Join(Own_->Packed());
        }
        Own_.reset();
    }
    if (Counter == nullptr) {
        return false; // no rows came
    }
    if (Whole()) {
        return true;
    }
    if (Broken.load()) {
        return false;
    }
    // With nothing broken, a claimed chunk is a counted one, so this finds chunks that got no
    // rows.
    return std::all_of(Done.begin(), Done.end(), [](uint8_t d) { return d != 0; });
}

std::vector<BoxSums> SeriesSink::Sums(ThreadPool* pool) const {
    return Whole() ? CountSeries(Plane, Sizes_, pool) : Counter->Sums(pool);
}

const WindowPlaneSink& SeriesSink::CensusSink() const {
    // The cast holds only without a level, when Packer() made a WindowPlaneSink; the callers below
    // test Level first.
    return Whole() ? static_cast<const WindowPlaneSink&>(*PlaneSink) : Census;
}

uint64_t SeriesSink::Colours() const {
    return Level ? 0 : CensusSink().Colours();
}

bool SeriesSink::BothClasses() const {
    return Level ? false : CensusSink().BothClasses();
}

bool SeriesSink::AnyWhite() const {
    return Level ? false : CensusSink().AnyWhite();
}
