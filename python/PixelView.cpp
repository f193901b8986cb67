#include "PixelView.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/Interrupt.h"
#include "platform/ThreadPool.h"

#if defined(__SSE2__) && !defined(QUIMBREL_NO_SIMD)
#include <emmintrin.h>
#define QUIMBREL_PIXELVIEW_SSE2 1
#endif

namespace {

// Rows per item of a parallel fill: enough work to outweigh handing it out.
constexpr int32_t kBandRows = 64;

// Calls fill(y0, y1) for bands of rows, on the pool when there is one.
template <class FillRows>
void ForBands(int32_t height, ThreadPool* pool, FillRows fill) {
    const auto bands = static_cast<size_t>((height + kBandRows - 1) / kBandRows);
    const auto band = [&](size_t i) {
        const auto y0 = static_cast<int32_t>(i) * kBandRows;
        fill(y0, std::min(height, y0 + kBandRows));
    };
    if (pool == nullptr || bands < 2) {
        for (size_t i = 0; i < bands; ++i) {
            CheckStop();
            band(i);
        }
        return;
    }
    pool->ParallelFor(bands, band);
}

// Rows [y0, y1) of the plane; `white(px)` decides the pixel whose first byte is px.
template <class IsWhite>
void FillRows(const PixelView& v, BitPlane& plane, int32_t y0, int32_t y1, IsWhite white) {
    for (int32_t y = y0; y < y1; ++y) {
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

// The bits of 64 consecutive bytes: bit b set when p[b] >= level (level >= 1).
uint64_t AtLeast64(const uint8_t* p, uint8_t level) {
#ifdef QUIMBREL_PIXELVIEW_SSE2
    const __m128i l = _mm_set1_epi8(static_cast<char>(level));
    uint64_t word = 0;
    for (size_t k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i atLeast = _mm_cmpeq_epi8(_mm_max_epu8(v, l), v);
        word |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(atLeast)))
                << (16 * k);
    }
    return word;
#else
    uint64_t word = 0;
    for (unsigned b = 0; b < 64; ++b) {
        word |= static_cast<uint64_t>(p[b] >= level) << b;
    }
    return word;
#endif
}

// Rows [y0, y1) of one-byte pixels one byte apart: white when the byte is at
// least `level` (every pixel for level 0).
void FillRowsAtLeast(const PixelView& v, BitPlane& plane, int32_t y0, int32_t y1,
                     uint8_t level) {
    const auto width = static_cast<size_t>(v.width);
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* row = v.data + static_cast<ptrdiff_t>(y) * v.rowStride;
        uint64_t* out = plane.Row(y);
        size_t x = 0;
        size_t w = 0;
        if (level == 0) {
            for (; x + 64 <= width; x += 64, ++w) {
                out[w] = ~uint64_t{0};
            }
        } else {
            for (; x + 64 <= width; x += 64, ++w) {
                out[w] = AtLeast64(row + x, level);
            }
        }
        if (x < width) {
            uint64_t word = 0;
            for (unsigned b = 0; x + b < width; ++b) {
                word |= static_cast<uint64_t>(row[x + b] >= level) << b;
            }
            out[w] = word;
        }
    }
}

// The least grey level the rule takes for white: for a grey pixel the
// luminance is its level, (1000 g + 500) div 1000 = g, and the window's rule
// asks for red 255.
uint8_t GreyLevel(WhiteRule rule) {
    return rule.kind == WhiteRule::Kind::Red255 ? uint8_t{255}
                                                : static_cast<uint8_t>(rule.level);
}

} // namespace

void FillBitPlane(const PixelView& v, WhiteRule rule, BitPlane& plane, ThreadPool* pool) {
    plane.Resize(v.width, v.height);
    if (plane.Width == 0) {
        return;
    }
    const ptrdiff_t c = v.channelStride;
    switch (v.layout) {
    case PixelView::Layout::Grey:
    case PixelView::Layout::Bool: {
        uint8_t level = GreyLevel(rule);
        if (v.layout == PixelView::Layout::Bool) {
            // True stands for 255, False for 0: everything is white at level 0,
            // exactly the True pixels (any byte but 0) at every other level.
            level = level == 0 ? 0 : 1;
        }
        if (v.pixelStride == 1) {
            ForBands(v.height, pool, [&](int32_t y0, int32_t y1) {
                FillRowsAtLeast(v, plane, y0, y1, level);
            });
        } else {
            ForBands(v.height, pool, [&](int32_t y0, int32_t y1) {
                FillRows(v, plane, y0, y1, [level](const uint8_t* px) { return *px >= level; });
            });
        }
        break;
    }
    case PixelView::Layout::Rgb:
        ForBands(v.height, pool, [&](int32_t y0, int32_t y1) {
            if (rule.kind == WhiteRule::Kind::Red255) {
                FillRows(v, plane, y0, y1, [](const uint8_t* px) { return px[0] == 255; });
            } else {
                FillRows(v, plane, y0, y1, [rule, c](const uint8_t* px) {
                    return rule.IsWhite(px[2 * c], px[c], px[0]);
                });
            }
        });
        break;
    case PixelView::Layout::Rgba:
        ForBands(v.height, pool, [&](int32_t y0, int32_t y1) {
            FillRows(v, plane, y0, y1, [rule, c](const uint8_t* px) {
                const uint8_t a = px[3 * c];
                return rule.IsWhite(OverWhite(px[2 * c], a), OverWhite(px[c], a),
                                    OverWhite(px[0], a));
            });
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
                level = Luminance(OverWhite(px[2 * c], a), OverWhite(px[c], a),
                                  OverWhite(px[0], a));
                break;
            }
            }
            ++h[level];
        }
    }
    return h;
}

uint64_t CountColours(const PixelView& v) {
    if (v.layout == PixelView::Layout::Grey || v.layout == PixelView::Layout::Bool) {
        std::array<bool, 256> seen{};
        for (int32_t y = 0; y < v.height; ++y) {
            const uint8_t* row = v.data + static_cast<ptrdiff_t>(y) * v.rowStride;
            for (int32_t x = 0; x < v.width; ++x) {
                const uint8_t g = row[static_cast<ptrdiff_t>(x) * v.pixelStride];
                seen[v.layout == PixelView::Layout::Bool && g != 0 ? 255 : g] = true;
            }
        }
        return static_cast<uint64_t>(std::count(seen.begin(), seen.end(), true));
    }
    // Rows as the readers deliver them, blue, green, red, for the counter.
    ColourCounter counter;
    std::vector<uint8_t> bgr(static_cast<size_t>(v.width) * 3);
    const ptrdiff_t c = v.channelStride;
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* row = v.data + static_cast<ptrdiff_t>(y) * v.rowStride;
        uint8_t* out = bgr.data();
        for (int32_t x = 0; x < v.width; ++x, out += 3) {
            const uint8_t* px = row + static_cast<ptrdiff_t>(x) * v.pixelStride;
            const uint8_t a = v.layout == PixelView::Layout::Rgba ? px[3 * c] : uint8_t{255};
            out[0] = OverWhite(px[2 * c], a);
            out[1] = OverWhite(px[c], a);
            out[2] = OverWhite(px[0], a);
        }
        counter.Add(bgr.data(), static_cast<size_t>(v.width));
    }
    return counter.Count();
}
