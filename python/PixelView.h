// A picture held in memory by its owner (a numpy array), read in place: rows
// and pixels at arbitrary byte strides, so that neither a C-ordered nor a
// transposed or sliced array has to be copied first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/Threshold.h"
#include "bitmap/BitPlane.h"

struct PixelView {
    enum class Layout {
        Grey,  // one byte per pixel: the grey level, red = green = blue
        Bool,  // one byte per pixel: 0 black, anything else white (255)
        Rgb,   // red, green, blue at `channelStride` apart
        Rgba,  // red, green, blue, alpha; composited over white first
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

class ThreadPool;

// The bit plane of the picture by the rule, built straight from its bytes,
// bands of rows spread over `pool` (null: the calling thread alone). `plane`
// is resized to the picture (std::bad_alloc when it does not fit).
void FillBitPlane(const PixelView& view, WhiteRule rule, BitPlane& plane,
                  ThreadPool* pool = nullptr);

// The histogram of the luminance Y of the picture's pixels (composited over
// white first where they have alpha), the one Otsu's threshold is chosen on.
LuminanceHistogram HistogramOf(const PixelView& view);

// How many distinct colours the picture holds (composited over white first
// where it has alpha); a bool picture holds black and white at most.
uint64_t CountColours(const PixelView& view);
