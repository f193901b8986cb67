#include "PixelView.h"

#include <algorithm>
#include <array>

namespace {

// Whether a grey level (red = green = blue = g) is white by the rule. The
// luminance of a grey pixel is its level: (1000 g + 500) div 1000 = g.
std::array<bool, 256> GreyTable(WhiteRule rule) {
    std::array<bool, 256> white{};
    for (int g = 0; g < 256; ++g) {
        const auto c = static_cast<uint8_t>(g);
        white[static_cast<size_t>(g)] = rule.IsWhite(c, c, c);
    }
    return white;
}

// Fills the plane row by row; `white(px)` decides one pixel from its first byte.
template <class IsWhite>
void Fill(const PixelView& v, BitPlane& plane, IsWhite white) {
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* row = v.data + static_cast<ptrdiff_t>(y) * v.rowStride;
        uint64_t* out = plane.Row(y);
        for (size_t w = 0; w < plane.WordsPerRow; ++w) {
            const auto n = static_cast<unsigned>(
                std::min<size_t>(64, static_cast<size_t>(v.width) - w * 64));
            uint64_t word = 0;
            for (unsigned b = 0; b < n; ++b) {
                const auto x = static_cast<ptrdiff_t>(w * 64 + b);
                word |= static_cast<uint64_t>(white(row + x * v.pixelStride)) << b;
            }
            out[w] = word;
        }
    }
}

// The same for pixels one byte apart, so that the loop has a constant step.
template <class IsWhite>
void FillPacked(const PixelView& v, BitPlane& plane, IsWhite white) {
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* px = v.data + static_cast<ptrdiff_t>(y) * v.rowStride;
        uint64_t* out = plane.Row(y);
        size_t x = 0;
        size_t w = 0;
        for (; x + 64 <= static_cast<size_t>(v.width); x += 64, ++w) {
            uint64_t word = 0;
            for (unsigned b = 0; b < 64; ++b) {
                word |= static_cast<uint64_t>(white(px + x + b)) << b;
            }
            out[w] = word;
        }
        if (x < static_cast<size_t>(v.width)) {
            uint64_t word = 0;
            for (unsigned b = 0; x + b < static_cast<size_t>(v.width); ++b) {
                word |= static_cast<uint64_t>(white(px + x + b)) << b;
            }
            out[w] = word;
        }
    }
}

} // namespace

void FillBitPlane(const PixelView& v, WhiteRule rule, BitPlane& plane) {
    plane.Resize(v.width, v.height);
    if (plane.Width == 0) {
        return;
    }
    const ptrdiff_t c = v.channelStride;
    switch (v.layout) {
    case PixelView::Layout::Grey:
    case PixelView::Layout::Bool: {
        std::array<bool, 256> table = GreyTable(rule);
        if (v.layout == PixelView::Layout::Bool) {
            const bool on = table[255];
            const bool off = table[0];
            table.fill(on);
            table[0] = off;
        }
        const auto white = [&table](const uint8_t* px) { return table[*px]; };
        if (v.pixelStride == 1) {
            FillPacked(v, plane, white);
        } else {
            Fill(v, plane, white);
        }
        break;
    }
    case PixelView::Layout::Rgb:
        Fill(v, plane, [rule, c](const uint8_t* px) {
            return rule.IsWhite(px[2 * c], px[c], px[0]);
        });
        break;
    case PixelView::Layout::Rgba:
        Fill(v, plane, [rule, c](const uint8_t* px) {
            const uint8_t a = px[3 * c];
            return rule.IsWhite(OverWhite(px[2 * c], a), OverWhite(px[c], a), OverWhite(px[0], a));
        });
        break;
    }
}

LuminanceHistogram HistogramOf(const PixelView& v) {
    LuminanceHistogram h{};
    const ptrdiff_t c = v.channelStride;
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* row = v.data + static_cast<ptrdiff_t>(y) * v.rowStride;
        for (int32_t x = 0; x < v.width; ++x) {
            const uint8_t* px = row + static_cast<ptrdiff_t>(x) * v.pixelStride;
            uint8_t level = 0;
            switch (v.layout) {
            case PixelView::Layout::Grey:
                level = *px;
                break;
            case PixelView::Layout::Bool:
                level = *px != 0 ? 255 : 0;
                break;
            case PixelView::Layout::Rgb:
                level = Luminance(px[2 * c], px[c], px[0]);
                break;
            case PixelView::Layout::Rgba: {
                const uint8_t a = px[3 * c];
                level = Luminance(OverWhite(px[2 * c], a), OverWhite(px[c], a), OverWhite(px[0], a));
                break;
            }
            }
            ++h[level];
        }
    }
    return h;
}
