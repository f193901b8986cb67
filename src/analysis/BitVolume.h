// A black-and-white volume at one bit per voxel: the form every 3-D count works
// on, filled slice by slice from the rows a stack reader delivers or from an
// array of bytes held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/Threshold.h"
#include "bitmap/BitPlane.h"
#include "bitmap/RowSink.h"

class ThreadPool;

// Words that come zeroed from calloc and are never written by the vector
// itself: a large volume's pages are then cleared by the system when first
// touched, on the thread that fills them, instead of all by the thread that
// allocates them.
template <class T> struct ZeroedAllocator {
    static_assert(std::is_trivial_v<T>);
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U> ZeroedAllocator(const ZeroedAllocator<U>& /*other*/) noexcept {}
    T* allocate(size_t n) {
        void* p = n <= std::numeric_limits<size_t>::max() / sizeof(T) ? std::calloc(n, sizeof(T))
                                                                      : nullptr;
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t /*n*/) noexcept { std::free(p); }
    // Value-initialising a word leaves the zero calloc gave it.
    template <class U> void construct(U* /*p*/) noexcept {}
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U> bool operator==(const ZeroedAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

struct BitVolume {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Depth = 0;
    // (Width + 63) / 64.
    size_t WordsPerRow = 0;
    // Row y of slice z occupies the WordsPerRow words from (z * Height + y) *
    // WordsPerRow on: slices one after the other, each top row first, so that
    // the volume is also a picture Width x (Height * Depth) tall. Voxel x is bit
    // x % 64 of word x / 64, set for white; bits past the width are clear. One
    // clear word follows the last row.
    std::vector<uint64_t, ZeroedAllocator<uint64_t>> Bits;

    // An all-black volume of the given size (0 x 0 x 0 when a side is not
    // positive), its words zeroed by the allocator (ZeroedAllocator) rather
    // than by a pass over them. Throws std::bad_alloc when it does not fit in
    // memory; callers check the size first with CheckVoxelBudget
    // (bitmap/VoxelBudget.h).
    void Resize(int32_t w, int32_t h, int32_t d);

    int64_t Voxels() const { return int64_t{Width} * Height * Depth; }
    uint64_t* Row(int32_t y, int32_t z) {
        return Bits.data() + (static_cast<size_t>(z) * static_cast<size_t>(Height) +
                              static_cast<size_t>(y)) *
                                 WordsPerRow;
    }
    const uint64_t* Row(int32_t y, int32_t z) const {
        return Bits.data() + (static_cast<size_t>(z) * static_cast<size_t>(Height) +
                              static_cast<size_t>(y)) *
                                 WordsPerRow;
    }
    bool IsWhite(int32_t x, int32_t y, int32_t z) const {
        return ((Row(y, z)[static_cast<size_t>(x) / 64] >> (static_cast<unsigned>(x) % 64)) & 1U) !=
               0;
    }
    void SetWhite(int32_t x, int32_t y, int32_t z, bool white);
};

// The grey levels seen among 8-bit grey rows, for counting colours: quick
// while the rows hold at most two levels.
class GreyLevels {
public:
    void Add(const uint8_t* grey, size_t count);
    void Merge(const GreyLevels& other);
    // Adds every level seen, as the colour blue = green = red = the level.
    void AddTo(ColourCounter& colours) const;

private:
    void Mark(uint8_t v);
    bool Seen[256] = {};
    int Count = 0;
    uint8_t First = 0;
    uint8_t Second = 0;
};

// Fills a volume from a stack delivered as one tall picture: `depth` slices of
// W x H, slice z's rows as rows z * H ... z * H + H - 1 of a W x (H * depth)
// picture (the form ReadTiffStack delivers). Begin() resizes the volume; a
// picture whose height is not a multiple of `depth` is refused (Value). Parts
// write straight into the volume (rows never share a word). Grey rows are
// packed as they come, to the bits their 24-bit rows would give.
//
// With `countColours` the sink also counts the distinct colours of the rows,
// as ColourCountSink does (a grey level as the colour of its 24-bit row), for
// the window rule's warning about a stack of more than two colours.
class BitVolumeSink : public IRowSink {
public:
    BitVolumeSink(BitVolume& volume, int32_t depth, WhiteRule rule, bool countColours = false)
        : Volume(volume), Depth(depth), Rule(rule), CountColours(countColours) {}
    void Begin(int32_t width, int32_t height) override;
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override;
    std::unique_ptr<IRowSink> Part() override;
    void Join(IRowSink& part) override;
    bool TakesOneBitRows() const override { return true; }
    void OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                    const uint8_t (&colours)[2][3]) override;
    bool TakesGreyRows() const override { return true; }
    void GreyRows(int32_t y, int32_t count, const uint8_t* grey, size_t stride) override;
    // The colours counted (0 without `countColours`).
    uint64_t Colours() const;

private:
    BitVolume& Volume;
    int32_t Depth;
    WhiteRule Rule;
    bool CountColours;
    ColourCounter Counter;
    GreyLevels Levels;
    std::vector<uint64_t> Scratch; // a packed one-bit row
};

// The luminance histogram of a stack's rows, for one Otsu level over all of
// it: HistogramSink's 8-bit histogram (rows of more than 8 bits counted as
// their 8-bit Rows()), with grey rows counted as they come and no colours
// counted. Parts keep histograms of their own, added in by Join().
class VolumeHistogramSink : public IRowSink {
public:
    void Begin(int32_t width, int32_t height) override;
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override;
    std::unique_ptr<IRowSink> Part() override;
    void Join(IRowSink& part) override;
    bool TakesOneBitRows() const override { return true; }
    void OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                    const uint8_t (&colours)[2][3]) override;
    bool TakesGreyRows() const override { return true; }
    void GreyRows(int32_t y, int32_t count, const uint8_t* grey, size_t stride) override;
    LuminanceHistogram Histogram() const;

private:
    int32_t Width = 0;
    // Grey rows go to four histograms in turn, so that runs of one level do
    // not wait on one counter.
    LuminanceHistogram Bins[4] = {};
    std::vector<uint64_t> Scratch;
};

// Fills slice `z` of a volume already sized from one picture, which must be
// the volume's width and height (Begin refuses another size, Value).
class BitVolumeSliceSink : public IRowSink {
public:
    BitVolumeSliceSink(BitVolume& volume, int32_t z, WhiteRule rule)
        : Volume(volume), Z(z), Rule(rule) {}
    void Begin(int32_t width, int32_t height) override;
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override;
    std::unique_ptr<IRowSink> Part() override;
    bool TakesOneBitRows() const override { return true; }
    void OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                    const uint8_t (&colours)[2][3]) override;

private:
    BitVolume& Volume;
    int32_t Z;
    WhiteRule Rule;
};

// A volume held in memory by its owner (a 3-D array indexed (z, y, x)), one
// byte per voxel at arbitrary byte strides (any sign), read in place.
struct VolumeView {
    enum class Layout {
        Grey,      // the grey level: white by the rule (red = green = blue = the byte)
        BoolWhite, // 0 black, anything else white
        BoolBlack, // 0 white, anything else black (true marks the black set)
    };
    const uint8_t* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    ptrdiff_t sliceStride = 0;
    ptrdiff_t rowStride = 0;
    ptrdiff_t voxelStride = 1;
    Layout layout = Layout::Grey;
};

// The bit volume of the array by the rule (the rule matters for Grey only),
// slices spread over `pool` (null: the calling thread alone). Checks the size
// with CheckVoxelBudget(name, ..., maxVoxels) before `volume` is resized.
void FillBitVolume(const VolumeView& view, WhiteRule rule, BitVolume& volume,
                   ThreadPool* pool = nullptr, int64_t maxVoxels = 0,
                   const std::string& name = "volume");

// The luminance histogram of all the array's voxels (a Bool voxel is 0 or
// 255), for one Otsu level over the whole volume.
LuminanceHistogram VolumeHistogram(const VolumeView& view);
