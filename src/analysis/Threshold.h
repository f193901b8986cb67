// Choosing how a picture is made black and white: the luminance histogram,
// Otsu's threshold on it, and how many colours a picture holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap/RowSink.h"

using LuminanceHistogram = std::array<uint64_t, 256>;

// Otsu's threshold: the level V (1 to 255) for "white when Y >= V" that
// maximises the between-class variance w0 * w1 * (m0 - m1)^2 of the histogram.
// Levels between two occupied bins split the pixels alike, so the maximum is
// reached on a run of levels; of the runs reaching it the lowest is taken, and
// V is the middle of it, rounded down: a picture of Y = 0 and Y = 255 only gets
// 128, one of Y = 40 and Y = 60 gets 50. A picture of one luminance (or none)
// cannot be split; it gets 128.
int OtsuLevel(const LuminanceHistogram& histogram);

// How many distinct colours (blue, green, red) the pixels hold. Quick while a
// picture holds at most two; beyond that every colour is marked in a 2 MiB set.
class ColourCounter {
public:
    void Add(const uint8_t* pixels, size_t count);
    uint64_t Count() const;
    // Adds in the colours another counter has seen.
    void Merge(const ColourCounter& other);

private:
    uint32_t First = 0;
    uint32_t Second = 0;
    uint64_t Count_ = 0;        // while there is no set
    std::vector<uint64_t> Seen; // 2^24 bits once a third colour is met
};

// Takes the luminance histogram (Y of BitPlane.h's Luminance) and the colour
// count of the rows it is given.
class HistogramSink : public IRowSink {
public:
    void Begin(int32_t width, int32_t height) override;
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override;
    std::unique_ptr<IRowSink> Part() override;
    void Join(IRowSink& part) override;
    bool TakesOneBitRows() const override { return true; }
    void OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                    const uint8_t (&colours)[2][3]) override;

    const LuminanceHistogram& Histogram() const { return Histogram_; }
    uint64_t Colours() const { return Colours_.Count(); }
    int32_t Width() const { return Width_; }
    int32_t Height() const { return Height_; }

private:
    std::vector<uint64_t> Scratch_; // a packed one-bit row
    LuminanceHistogram Histogram_{};
    ColourCounter Colours_;
    int32_t Width_ = 0;
    int32_t Height_ = 0;
};

// Only counts the colours of the rows it is given.
class ColourCountSink : public IRowSink {
public:
    void Begin(int32_t width, int32_t height) override;
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override;
    std::unique_ptr<IRowSink> Part() override;
    void Join(IRowSink& part) override;
    bool TakesOneBitRows() const override { return true; }
    void OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                    const uint8_t (&colours)[2][3]) override;
    uint64_t Colours() const { return Colours_.Count(); }

private:
    std::vector<uint64_t> Scratch_; // a packed one-bit row
    ColourCounter Colours_;
    int32_t Width_ = 0;
};

// Hands every call on to two sinks, the first first.
class TeeSink : public IRowSink {
public:
    TeeSink(IRowSink& first, IRowSink& second) : First(first), Second(second) {}
    void Begin(int32_t width, int32_t height) override;
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override;
    // A tee of the two sinks' parts, when both make parts.
    std::unique_ptr<IRowSink> Part() override;
    void Join(IRowSink& part) override;
    bool TakesOneBitRows() const override;
    void OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                    const uint8_t (&colours)[2][3]) override;

private:
    IRowSink& First;
    IRowSink& Second;
};
