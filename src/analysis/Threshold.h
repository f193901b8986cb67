// Choosing how a picture is made black and white: the luminance histogram,
// Otsu's threshold on it, and how many colours a picture holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/BitPlane.h"
#include "bitmap/RowSink.h"

using LuminanceHistogram = std::array<uint64_t, 256>;

// (299 R + 587 G + 114 B + 500) div 1000 of 16-bit channels.
constexpr uint16_t Luminance16(uint16_t red, uint16_t green, uint16_t blue) {
    return static_cast<uint16_t>((299 * uint32_t{red} + 587 * uint32_t{green} +
                                  114 * uint32_t{blue} + 500) /
                                 1000);
}

// Otsu's threshold: the level V (1 to 255) for "white when Y >= V" that
// maximises the between-class variance w0 * w1 * (m0 - m1)^2 of the histogram.
// Levels between two occupied bins split the pixels alike, so the maximum is
// reached on a run of levels; of the runs reaching it the lowest is taken, and
// V is the middle of it, rounded down: a picture of Y = 0 and Y = 255 only gets
// 128, one of Y = 40 and Y = 60 gets 50. A picture of one luminance (or none)
// cannot be split; it gets 128.
int OtsuLevel(const LuminanceHistogram& histogram);

// The same over the 65,536 bins of the 16-bit luminance Y16: the level T (1 to
// 65535) for "white when Y16 >= T"; a picture of one luminance gets 128 * 257.
// `histogram` must have 65,536 bins.
uint32_t OtsuLevel16(const std::vector<uint64_t>& histogram);

// Where a picture is split by luminance, on the scale of the rows it comes in:
// 8-bit rows are white when Y >= level8, rows of more than 8 bits per sample
// (IRowSink::DeepRows) when Y16 >= level16.
struct ThresholdLevel {
    int level8 = 128;
    uint32_t level16 = 128 * 257;
    // The picture came at more than 8 bits per sample, and level16 applies.
    bool deep = false;

    // --threshold V on any picture: level8 V, level16 257 V.
    static ThresholdLevel Given(int v);
    // Otsu's level of what a HistogramSink took: on the 16-bit histogram when
    // the picture came deep, else on the 8-bit one.
    static ThresholdLevel Auto(const class HistogramSink& histogram);
    // The level as reported: V for an 8-bit picture, T / 257 rounded to two
    // decimals for a deep one (so it may be fractional: 100.39).
    double Reported() const;
};

// How many distinct colours (blue, green, red) the pixels hold. Quick while a
// picture holds at most two; beyond that every colour is marked in a 2 MiB set.
class ColourCounter {
public:
    void Add(const uint8_t* pixels, size_t count);
    // Packs one row of `width` pixels into `row` by the window's rule, as
    // PackRed255Row does, and adds its colours: one walk over the row once
    // the rows have shown two colours and while they show no third.
    void AddRowPackingRed255(const uint8_t* pixels, int32_t width, uint64_t* row);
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
// count of the rows it is given; of a picture of more than 8 bits per sample
// the 16-bit histogram of Y16 too (and the 8-bit one of its rows as Rows()
// would carry them).
class HistogramSink : public IRowSink {
public:
    void Begin(int32_t width, int32_t height) override;
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override;
    std::unique_ptr<IRowSink> Part() override;
    void Join(IRowSink& part) override;
    bool TakesOneBitRows() const override { return true; }
    void OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                    const uint8_t (&colours)[2][3]) override;
    bool TakesDeepRows() const override { return true; }
    void DeepRows(int32_t y, int32_t count, const uint16_t* rgb, size_t stride) override;

    const LuminanceHistogram& Histogram() const { return Histogram_; }
    // 65,536 bins once deep rows came, else empty.
    const std::vector<uint64_t>& DeepHistogram() const { return Deep_; }
    bool Deep() const { return !Deep_.empty(); }
    uint64_t Colours() const { return Colours_.Count(); }
    int32_t Width() const { return Width_; }
    int32_t Height() const { return Height_; }

private:
    std::vector<uint8_t> Narrow_;   // a deep row at 8 bits
    LuminanceHistogram Histogram_{};
    std::vector<uint64_t> Deep_;
    ColourCounter Colours_;
    int32_t Width_ = 0;
    int32_t Height_ = 0;
};

// A bit plane by luminance: 8-bit rows as BitPlaneSink with
// WhiteRule{Luminance, level8} makes it, deep rows white where Y16 >= level16.
class LevelPlaneSink : public IRowSink {
public:
    LevelPlaneSink(BitPlane& plane, ThresholdLevel level);
    void Begin(int32_t width, int32_t height) override;
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override;
    std::unique_ptr<IRowSink> Part() override;
    bool TakesOneBitRows() const override { return true; }
    void OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                    const uint8_t (&colours)[2][3]) override;
    bool TakesDeepRows() const override { return true; }
    void DeepRows(int32_t y, int32_t count, const uint16_t* rgb, size_t stride) override;
    // Whether deep rows came.
    bool Deep() const { return Deep_; }

private:
    BitPlane& Plane;
    ThresholdLevel Level;
    BitPlaneSink Eight;
    bool Deep_ = false;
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
    // Whether the window's rule (white: red 255) finds pixels of both classes.
    bool BothClasses() const { return White_ && Black_; }
    bool AnyWhite() const { return White_; }

private:
    void Classes(const uint8_t* pixels, size_t count);
    ColourCounter Colours_;
    int32_t Width_ = 0;
    bool White_ = false;
    bool Black_ = false;
};


// Builds a bit plane by the window's rule (white: red 255), as BitPlaneSink
// with WhiteRule{} does, and takes what ColourCountSink takes of the same
// rows in the same pass over each row, while it is in cache: the colours
// (of one-bit rows only which of the two occur) and whether both classes do.
class WindowPlaneSink : public IRowSink {
public:
    explicit WindowPlaneSink(BitPlane& plane) : Plane(plane) {}
    void Begin(int32_t width, int32_t height) override;
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override;
    // Parts write their rows straight into the plane and count on their own.
    std::unique_ptr<IRowSink> Part() override;
    void Join(IRowSink& part) override;
    bool TakesOneBitRows() const override { return true; }
    void OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                    const uint8_t (&colours)[2][3]) override;
    uint64_t Colours() const { return Colours_.Count(); }
    bool BothClasses() const { return White_ && Black_; }
    bool AnyWhite() const { return White_; }

private:
    void Classes(const uint64_t* row);
    BitPlane& Plane;
    ColourCounter Colours_;
    bool White_ = false;
    bool Black_ = false;
    bool Clear_ = false; // one-bit rows: a clear pixel met
    bool Set_ = false;   // and a set one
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
    // Deep rows when either sink takes them; the other gets them as Rows().
    bool TakesDeepRows() const override;
    void DeepRows(int32_t y, int32_t count, const uint16_t* rgb, size_t stride) override;

private:
    IRowSink& First;
    IRowSink& Second;
    std::vector<uint8_t> Narrow; // a deep row at 8 bits
};
