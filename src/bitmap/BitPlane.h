// A black-and-white picture at one bit per pixel, the form every count that
// paints nothing works on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "bitmap/RowSink.h"

// Memory for plane words that comes from the system clear and is not written
// when it is taken: a large block is mapped and its pages are first
// touched, and cleared, by whichever thread
// writes them, so that the threads that fill a plane's rows also fault its
// pages in. Throws std::bad_alloc when the memory cannot be had.
void* AllocateClearWords(size_t bytes);
void FreeClearWords(void* words, size_t bytes) noexcept;

// The allocator of a plane's words: they come clear from AllocateClearWords
// and a new word is left as it is (default-initialised), never written. So a
// vector that is made at a size is all zero without a pass over it; one that
// grows again after it shrank holds whatever its words held before.
template <class T>
struct ClearWordsAllocator {
    using value_type = T;
    ClearWordsAllocator() = default;
    template <class U>
    ClearWordsAllocator(const ClearWordsAllocator<U>& /*other*/) noexcept {}
    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(AllocateClearWords(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { FreeClearWords(p, n * sizeof(T)); }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) {
            ::new (static_cast<void*>(p)) U;
        } else {
            ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
        }
    }
    template <class U>
    bool operator==(const ClearWordsAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

using PlaneWords = std::vector<uint64_t, ClearWordsAllocator<uint64_t>>;

struct BitPlane {
    int32_t Width = 0;
    int32_t Height = 0;
    // (Width + 63) / 64.
    size_t WordsPerRow = 0;
    // Row y occupies words [y * WordsPerRow, (y + 1) * WordsPerRow), top row first;
    // pixel x is bit x % 64 of word x / 64, set for white. Bits past the last
    // pixel of a row are clear. One clear word follows the last row, so that a
    // reader may always load the word after the one it needs.
    PlaneWords Bits;

    // An all-black plane of the given size (0 x 0 when either is not positive),
    // in fresh memory that nothing has written yet (see AllocateClearWords).
    // Throws std::bad_alloc when the plane does not fit in memory.
    void Resize(int32_t w, int32_t h);

    uint64_t* Row(int32_t y) { return Bits.data() + static_cast<size_t>(y) * WordsPerRow; }
    const uint64_t* Row(int32_t y) const {
        return Bits.data() + static_cast<size_t>(y) * WordsPerRow;
    }
    bool IsWhite(int32_t x, int32_t y) const {
        return ((Row(y)[static_cast<size_t>(x) / 64] >> (static_cast<unsigned>(x) % 64)) & 1U) != 0;
    }
    void SetWhite(int32_t x, int32_t y, bool white);
};

// Which pixels are white.
struct WhiteRule {
    enum class Kind {
        // The window's rule: the red byte is 255.
        Red255,
        // The luminance (299 R + 587 G + 114 B + 500) div 1000 is at least `level`.
        Luminance,
    };
    Kind kind = Kind::Red255;
    int level = 255;

    bool IsWhite(uint8_t blue, uint8_t green, uint8_t red) const;
};

// (299 R + 587 G + 114 B + 500) div 1000.
constexpr uint8_t Luminance(uint8_t blue, uint8_t green, uint8_t red) {
    return static_cast<uint8_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

// One row of `width` 24-bit pixels (B, G, R) by the window's rule into the
// (width + 63) / 64 words at `row`, bits past the width clear: a plain loop,
// and the fastest form the processor runs (same bits).
void PackRed255RowPlain(const uint8_t* pixels, int32_t width, uint64_t* row);
void PackRed255Row(const uint8_t* pixels, int32_t width, uint64_t* row);

// PackRed255Row, and in the same walk over the row whether every pixel is
// colour `a` or colour `b` (blue | green << 8 | red << 16 each).
bool PackRed255RowOfTwoPlain(const uint8_t* pixels, int32_t width, uint64_t* row, uint32_t a,
                             uint32_t b);
bool PackRed255RowOfTwo(const uint8_t* pixels, int32_t width, uint64_t* row, uint32_t a,
                        uint32_t b);

// One row by the luminance rule (white where Luminance >= level) into the
// (width + 63) / 64 words at `row`, bits past the width clear: a plain loop,
// and the fastest form the processor runs (same bits).
void PackLuminanceRowPlain(const uint8_t* pixels, int32_t width, int level, uint64_t* row);
void PackLuminanceRow(const uint8_t* pixels, int32_t width, int level, uint64_t* row);

// One stored row of one bit per pixel (the leftmost pixel in the first byte's
// top bit) into the (width + 63) / 64 words at `row`, bit x set where pixel x
// is set, bits past the width clear: a plain loop, and the fastest form.
void PackOneBitRowPlain(const uint8_t* bits, int32_t width, uint64_t* row);
void PackOneBitRow(const uint8_t* bits, int32_t width, uint64_t* row);

// The forms the packing functions take: the plain loops, and the SSSE3 and
// AVX2 kernels that give the same bits, chosen at run time by what the
// processor has (none of them where QUIMBREL_NO_SIMD is defined). A function
// without an AVX2 kernel takes its SSSE3 one under Avx2.
enum class PackingForm { Fastest, Plain, Ssse3, Avx2 };
// Whether this build on this processor runs `form`.
bool RunsPackingForm(PackingForm form);
// Makes every packing function take `form` from now on (Fastest: the
// fastest one the processor runs, as at the start), so that a test can hold
// each kernel to the plain loop; false, and nothing changed, for a form that
// RunsPackingForm refuses.
bool UsePackingForm(PackingForm form);

// One row of `width` 24-bit pixels by `rule` into the (width + 63) / 64 words
// at `row`, bits past the width clear; the packing of BitPlaneSink.
void PackRowByRule(const uint8_t* pixels, int32_t width, WhiteRule rule, uint64_t* row);
// One stored one-bit row (as IRowSink::OneBitRows hands it on) by `rule`
// applied to its two colours, into the words at `row`, bits past the width clear.
void PackOneBitRowByRule(const uint8_t* bits, int32_t width, const uint8_t (&colours)[2][3],
                         WhiteRule rule, uint64_t* row);

// Builds a bit plane from the rows a decoder delivers, by a white rule.
class BitPlaneSink : public IRowSink {
public:
    BitPlaneSink(BitPlane& plane, WhiteRule rule) : Plane(plane), Rule(rule) {}
    void Begin(int32_t width, int32_t height) override;
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override;
    // Parts write their rows straight into the plane: rows never share a word.
    std::unique_ptr<IRowSink> Part() override;
    bool TakesOneBitRows() const override { return true; }
    void OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                    const uint8_t (&colours)[2][3]) override;

private:
    BitPlane& Plane;
    WhiteRule Rule;
};

class TFastBMP;
// The bit plane of a 24-bit buffer by a white rule.
BitPlane MakeBitPlane(const TFastBMP& bmp, WhiteRule rule = {});
