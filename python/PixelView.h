// A picture held in memory by its owner (a numpy array), read in place: rows
// and pixels at arbitrary byte strides, so that neither a C-ordered nor a
// transposed or sliced array has to be copied first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "analysis/Threshold.h"
#include "bitmap/BitPlane.h"

struct PixelView {
    enum class Layout {
        Grey,   // one byte per pixel: the grey level, red = green = blue
        Bool,   // one byte per pixel: 0 white, anything else black (True marks the figure)
        Rgb,    // red, green, blue at `channelStride` apart
        Rgba,   // red, green, blue, alpha; composited over white first
        Grey16, // a 16-bit grey level in the machine's byte order, read as a
                // 16-bit picture file is (FillDeepPlane)
    };
    const uint8_t* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    // Bytes from one row / pixel / channel to the next; any sign.
    ptrdiff_t rowStride = 0;
    ptrdiff_t pixelStride = 0;
    ptrdiff_t channelStride = 0;
    Layout layout = Layout::Grey;
};

// Which grey levels a picture holds.
struct GreyLevelSet {
    std::array<bool, 256> seen{};

    uint64_t Count() const;
    // Nothing but 0 and 1, and 1 somewhere: the values of a mask, which as
    // grey levels are two shades of black.
    bool MaskLike() const;
    void Merge(const GreyLevelSet& other);
};

class ThreadPool;

// The bit plane of the picture by the rule, built straight from its bytes,
// bands of rows spread over `pool` (null: the calling thread alone). `plane`
// is resized to the picture (std::bad_alloc when it does not fit). A Bool
// picture is black and white already: the rule does not apply to it. With
// `levels` the grey levels of a Grey picture are taken in the same pass over
// its rows. Not for Grey16 (FillDeepPlane).
void FillBitPlane(const PixelView& view, WhiteRule rule, BitPlane& plane,
                  ThreadPool* pool = nullptr, GreyLevelSet* levels = nullptr);

// The histogram of the luminance Y of the picture's pixels (composited over
// white first where they have alpha), the one Otsu's threshold is chosen on.
// Not for Grey16.
LuminanceHistogram HistogramOf(const PixelView& view);

// How many distinct colours the picture holds (composited over white first
// where it has alpha); a bool picture holds black and white at most. Not for
// Grey16.
uint64_t CountColours(const PixelView& view);

// The grey levels of a Grey picture, on the calling thread.
GreyLevelSet LevelsOf(const PixelView& view);

// Hands a Grey16 picture's rows to `sink` as the file readers hand on the
// rows of a 16-bit grey picture: Begin, then the rows top to bottom, as deep
// rows where the sink takes them, else at 8 bits by Narrow16.
void DeliverRows16(const PixelView& view, IRowSink& sink);

// The bit plane of a Grey16 picture by the rule the file readers apply to a
// 16-bit picture: the window's rule on the samples at 8 bits (Narrow16), a
// level V as white where the sample is at least 257 V, Otsu's level
// (`automatic`) chosen on the 65,536 levels. Returns the rule as the 8-bit
// readings report it; under the window's rule `colours` is set to the number
// of colours at 8 bits.
WhiteRule FillDeepPlane(const PixelView& view, WhiteRule rule, bool automatic, BitPlane& plane,
                        uint64_t& colours);

// Whether a Grey16 picture holds nothing but 0 and 1, and 1 somewhere.
bool MaskLike16(const PixelView& view);
