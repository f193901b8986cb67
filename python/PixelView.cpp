#include "PixelView.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/Error.h"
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

// The grey levels of rows as they pass, marked in a table. A block of 64
// bytes that holds only levels known to be in the table already (a run of
// levels all seen, or one of two levels: the black and the white of most
// pictures) is passed over in a few vector operations; only the others are
// marked byte by byte, and once all 256 levels are seen nothing is.
class Census {
public:
    explicit Census(GreyLevelSet& levels) : Levels(levels) {}

    // Starts the census with the first level of the rows, so that what it
    // knows is never empty.
    void Start(uint8_t first) {
        if (!Started) {
            Started = true;
            Mark(&first, 1);
        }
    }

    void Block64(const uint8_t* p) {
        if (Count < 256 && !Known64(p)) {
            Mark(p, 64);
        }
    }

    // AtLeast64(p, level), and the block's levels taken from the same loads.
    uint64_t FillBlock64(const uint8_t* p, uint8_t level) {
        if (Count == 256) {
            return AtLeast64(p, level);
        }
#ifdef QUIMBREL_PIXELVIEW_SSE2
        const __m128i l = _mm_set1_epi8(static_cast<char>(level));
        // One of the two quick tests, the one that passed last: v - lo <=
        // span (wrapping, as unsigned bytes) for the run, v == a or v == b
        // for the pair, as v - a <= 0 or v - b <= 0.
        const __m128i first = _mm_set1_epi8(static_cast<char>(PreferPair ? PairA : RunLow));
        const __m128i span = _mm_set1_epi8(static_cast<char>(PreferPair ? 0 : RunSpan));
        const __m128i second = _mm_set1_epi8(static_cast<char>(PreferPair ? PairB : RunLow));
        __m128i known = _mm_set1_epi8(-1);
        uint64_t word = 0;
        for (size_t k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i atLeast = _mm_cmpeq_epi8(_mm_max_epu8(v, l), v);
            word |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(atLeast)))
                    << (16 * k);
            const __m128i a = _mm_sub_epi8(v, first);
            const __m128i b = _mm_sub_epi8(v, second);
            known = _mm_and_si128(
                known, _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(a, span), span),
                                    _mm_cmpeq_epi8(_mm_max_epu8(b, span), span)));
        }
        if (_mm_movemask_epi8(known) != 0xFFFF) {
            if (Known64(p)) {
                PreferPair = !PreferPair;
            } else {
                Mark(p, 64);
            }
        }
        return word;
#else
        Block64(p);
        return AtLeast64(p, level);
#endif
    }
    void Mark(const uint8_t* p, size_t n) {
        bool added = false;
        for (size_t i = 0; i < n; ++i) {
            bool& seen = Levels.seen[p[i]];
            added = added || !seen;
            Count += seen ? 0 : 1;
            seen = true;
        }
        if (added) {
            Learn();
        }
    }
    void MarkStrided(const uint8_t* p, ptrdiff_t stride, int32_t n) {
        for (int32_t i = 0; i < n && Count < 256; ++i, p += stride) {
            bool& seen = Levels.seen[*p];
            Count += seen ? 0 : 1;
            seen = true;
        }
    }

private:
    bool Known64(const uint8_t* p) const {
#ifdef QUIMBREL_PIXELVIEW_SSE2
        const __m128i lo = _mm_set1_epi8(static_cast<char>(RunLow));
        const __m128i span = _mm_set1_epi8(static_cast<char>(RunSpan));
        const __m128i a = _mm_set1_epi8(static_cast<char>(PairA));
        const __m128i b = _mm_set1_epi8(static_cast<char>(PairB));
        __m128i known = _mm_set1_epi8(-1);
        for (size_t k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            // v - lo <= span (wrapping), as unsigned bytes.
            const __m128i offset = _mm_sub_epi8(v, lo);
            const __m128i inRun = _mm_cmpeq_epi8(_mm_max_epu8(offset, span), span);
            const __m128i inPair = _mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b));
            known = _mm_and_si128(known, _mm_or_si128(inRun, inPair));
        }
        return _mm_movemask_epi8(known) == 0xFFFF;
#else
        bool known = true;
        for (size_t i = 0; i < 64; ++i) {
            const uint8_t v = p[i];
            known = known && (static_cast<uint8_t>(v - RunLow) <= RunSpan || v == PairA ||
                              v == PairB);
        }
        return known;
#endif
    }

    // The longest run of levels seen, and while at most two are seen, those.
    void Learn() {
        unsigned bestLow = 0;
        unsigned bestLength = 0;
        unsigned length = 0;
        for (unsigned g = 0; g < 256; ++g) {
            length = Levels.seen[g] ? length + 1 : 0;
            if (length > bestLength) {
                bestLength = length;
                bestLow = g + 1 - length;
            }
        }
        RunLow = static_cast<uint8_t>(bestLow);
        RunSpan = static_cast<uint8_t>(bestLength - 1);
        if (Count <= 2) {
            unsigned found = 0;
            for (unsigned g = 0; g < 256; ++g) {
                if (Levels.seen[g]) {
                    (found++ == 0 ? PairA : PairB) = static_cast<uint8_t>(g);
                }
            }
            if (found == 1) {
                PairB = PairA;
            }
        }
    }

    GreyLevelSet& Levels;
    unsigned Count = 0;
    // Nothing is known before Start(), which marks the first level.
    uint8_t RunLow = 1;
    uint8_t RunSpan = 0;
    uint8_t PairA = 0;
    uint8_t PairB = 0;
    bool Started = false;
    // Which quick test FillBlock64 tries first.
    bool PreferPair = true;
};

// Rows [y0, y1) of one-byte pixels one byte apart: white when the byte is at
// least `level` (every pixel for level 0), or with `invert` when it is below
// it; with `census` their levels taken as they pass.
void FillRowsAtLeast(const PixelView& v, BitPlane& plane, int32_t y0, int32_t y1,
                     uint8_t level, bool invert, Census* census) {
    const auto width = static_cast<size_t>(v.width);
    const uint64_t flip = invert ? ~uint64_t{0} : 0;
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* row = v.data + static_cast<ptrdiff_t>(y) * v.rowStride;
        uint64_t* out = plane.Row(y);
        size_t x = 0;
        size_t w = 0;
        if (census != nullptr) {
            census->Start(row[0]);
        }
        if (level == 0) {
            for (; x + 64 <= width; x += 64, ++w) {
                out[w] = ~flip;
                if (census != nullptr) {
                    census->Block64(row + x);
                }
            }
        } else if (census != nullptr) {
            for (; x + 64 <= width; x += 64, ++w) {
                out[w] = census->FillBlock64(row + x, level) ^ flip;
            }
        } else {
            for (; x + 64 <= width; x += 64, ++w) {
                out[w] = AtLeast64(row + x, level) ^ flip;
            }
        }
        if (x < width) {
            uint64_t word = 0;
            for (unsigned b = 0; x + b < width; ++b) {
                word |= static_cast<uint64_t>((row[x + b] >= level) != invert) << b;
            }
            out[w] = word;
            if (census != nullptr) {
                census->Mark(row + x, width - x);
            }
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


// The 16-bit sample of the pixel whose first byte is px.
uint16_t Sample16(const uint8_t* px) {
    uint16_t v = 0;
    std::memcpy(&v, px, sizeof v);
    return v;
}

} // namespace

uint64_t GreyLevelSet::Count() const {
    return static_cast<uint64_t>(std::count(seen.begin(), seen.end(), true));
}

bool GreyLevelSet::MaskLike() const {
    return seen[1] && Count() == (seen[0] ? 2u : 1u);
}

void GreyLevelSet::Merge(const GreyLevelSet& other) {
    for (size_t g = 0; g < seen.size(); ++g) {
        seen[g] = seen[g] || other.seen[g];
    }
}

void FillBitPlane(const PixelView& v, WhiteRule rule, BitPlane& plane, ThreadPool* pool,
                  GreyLevelSet* levels) {
    plane.Resize(v.width, v.height);
    if (plane.Width == 0) {
        return;
    }
    const ptrdiff_t c = v.channelStride;
    switch (v.layout) {
    case PixelView::Layout::Grey:
    case PixelView::Layout::Bool: {
        const bool boolean = v.layout == PixelView::Layout::Bool;
        // A bool pixel is white when it is False: below level 1, whatever the rule.
        const uint8_t level = boolean ? uint8_t{1} : GreyLevel(rule);
        const bool census = levels != nullptr && !boolean;
        // Each band takes its own census; they are merged at the end.
        std::vector<GreyLevelSet> bandLevels(
            census ? static_cast<size_t>((v.height + kBandRows - 1) / kBandRows) : 0);
        const auto bandCensus = [&](int32_t y0) -> std::optional<Census> {
            if (!census) {
                return std::nullopt;
            }
            return Census(bandLevels[static_cast<size_t>(y0 / kBandRows)]);
        };
        if (v.pixelStride == 1) {
            ForBands(v.height, pool, [&](int32_t y0, int32_t y1) {
                std::optional<Census> taken = bandCensus(y0);
                FillRowsAtLeast(v, plane, y0, y1, level, boolean, taken ? &*taken : nullptr);
            });
        } else {
            ForBands(v.height, pool, [&](int32_t y0, int32_t y1) {
                FillRows(v, plane, y0, y1,
                         [level, boolean](const uint8_t* px) { return (*px >= level) != boolean; });
                if (std::optional<Census> taken = bandCensus(y0)) {
                    for (int32_t y = y0; y < y1; ++y) {
                        taken->MarkStrided(v.data + static_cast<ptrdiff_t>(y) * v.rowStride,
                                           v.pixelStride, v.width);
                    }
                }
            });
        }
        if (census) {
            *levels = {};
            for (const GreyLevelSet& band : bandLevels) {
                levels->Merge(band);
            }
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
    case PixelView::Layout::Grey16:
        throw QuimbrelError(ErrorKind::Value, "a 16-bit picture is filled by FillDeepPlane");
    }
}

LuminanceHistogram HistogramOf(const PixelView& v) {
    LuminanceHistogram h{};
    const ptrdiff_t c = v.channelStride;
    for (int32_t y = 0; y < v.height; ++y) {
        CheckStop();
        const uint8_t* row = v.data + static_cast<ptrdiff_t>(y) * v.rowStride;
        for (int32_t x = 0; x < v.width; ++x) {
            const uint8_t* px = row + static_cast<ptrdiff_t>(x) * v.pixelStride;
            uint8_t level = 0;
            switch (v.layout) {
            case PixelView::Layout::Grey:
                level = *px;
                break;
            case PixelView::Layout::Bool:
                level = *px != 0 ? 0 : 255;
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
            case PixelView::Layout::Grey16:
                level = Narrow16(Sample16(px));
                break;
            }
            ++h[level];
        }
    }
    return h;
}

GreyLevelSet LevelsOf(const PixelView& v) {
    GreyLevelSet levels;
    Census census(levels);
    for (int32_t y = 0; y < v.height; ++y) {
        CheckStop();
        const uint8_t* row = v.data + static_cast<ptrdiff_t>(y) * v.rowStride;
        if (v.pixelStride != 1) {
            census.MarkStrided(row, v.pixelStride, v.width);
            continue;
        }
        census.Start(row[0]);
        const auto width = static_cast<size_t>(v.width);
        size_t x = 0;
        for (; x + 64 <= width; x += 64) {
            census.Block64(row + x);
        }
        census.Mark(row + x, width - x);
    }
    return levels;
}

uint64_t CountColours(const PixelView& v) {
    if (v.layout == PixelView::Layout::Grey) {
        return LevelsOf(v).Count();
    }
    if (v.layout == PixelView::Layout::Bool) {
        PixelView asGrey = v;
        asGrey.layout = PixelView::Layout::Grey;
        const GreyLevelSet levels = LevelsOf(asGrey);
        const bool black = levels.Count() > (levels.seen[0] ? 1u : 0u);
        return (levels.seen[0] ? 1u : 0u) + (black ? 1u : 0u);
    }
    // Rows as the readers deliver them, blue, green, red, for the counter.
    ColourCounter counter;
    std::vector<uint8_t> bgr(static_cast<size_t>(v.width) * 3);
    const ptrdiff_t c = v.channelStride;
    for (int32_t y = 0; y < v.height; ++y) {
        CheckStop();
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

void DeliverRows16(const PixelView& v, IRowSink& sink) {
    sink.Begin(v.width, v.height);
    const auto width = static_cast<size_t>(v.width);
    const bool deep = sink.TakesDeepRows();
    std::vector<uint16_t> rgb(deep ? 3 * width : 0);
    std::vector<uint8_t> bgr(deep ? 0 : 3 * width);
    for (int32_t y = 0; y < v.height; ++y) {
        CheckStop();
        const uint8_t* px = v.data + static_cast<ptrdiff_t>(y) * v.rowStride;
        for (size_t x = 0; x < width; ++x, px += v.pixelStride) {
            const uint16_t s = Sample16(px);
            if (deep) {
                rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = s;
            } else {
                bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = Narrow16(s);
            }
        }
        if (deep) {
            sink.DeepRows(y, 1, rgb.data(), 3 * width * sizeof(uint16_t));
        } else {
            sink.Rows(y, 1, bgr.data(), 3 * width);
        }
    }
}

WhiteRule FillDeepPlane(const PixelView& view, WhiteRule rule, bool automatic, BitPlane& plane,
                        uint64_t& colours) {
    if (!automatic && rule.kind == WhiteRule::Kind::Red255) {
        WindowPlaneSink sink(plane);
        DeliverRows16(view, sink);
        colours = sink.Colours();
        return rule;
    }
    ThresholdLevel level = ThresholdLevel::Given(rule.level);
    if (automatic) {
        HistogramSink histogram;
        DeliverRows16(view, histogram);
        level = ThresholdLevel::Auto(histogram);
    }
    LevelPlaneSink sink(plane, level);
    DeliverRows16(view, sink);
    return {WhiteRule::Kind::Luminance, level.level8};
}

bool MaskLike16(const PixelView& v) {
    bool one = false;
    for (int32_t y = 0; y < v.height; ++y) {
        CheckStop();
        const uint8_t* px = v.data + static_cast<ptrdiff_t>(y) * v.rowStride;
        for (int32_t x = 0; x < v.width; ++x, px += v.pixelStride) {
            const uint16_t s = Sample16(px);
            if (s > 1) {
                return false;
            }
            one = one || s == 1;
        }
    }
    return one;
}
