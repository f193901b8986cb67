/*
 * Turns decoded picture rows, or a caller's array of bytes, into a volume of one bit per voxel,
 * and counts grey levels along the way. The row sinks take a Begin that fixes or checks the size,
 * then chunks of rows as colour, one-bit or grey pixels. A reader may split the rows over sinks
 * made by Part, whose tallies Join adds back. FillBitVolume packs an array directly, one slice per
 * job, by the same white threshold as the grey rows.
 */
#include "analysis/BitVolume.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "platform/ThreadPool.h"
#include "bitmap/VoxelBudget.h"
#include "platform/Error.h"

#if defined(__SSE2__) && !defined(QUIMBREL_NO_SIMD)
#include <emmintrin.h>
#endif

void BitVolume::Resize(int32_t w, int32_t h, int32_t d) {
    if (w <= 0 || h <= 0 || d <= 0) {
        w = h = d = 0;
    }
    // Every row starts on a word of its own: a width of 65 takes two words. Jobs writing different
    // rows therefore never share a word.
    const size_t words = (static_cast<size_t>(w) + 63) / 64;
    // Value-initialised, so zero as calloc gives them (ZeroedAllocator).
    decltype(Bits) bits(words * static_cast<size_t>(h) * static_cast<size_t>(d) + 1);
    // Swapped in only once allocated, so if the allocation throws, the old bits and dimensions
    // still belong together.
    Bits.swap(bits);
    Width = w;
    Height = h;
    Depth = d;
    WordsPerRow = words;
}

// Rewrites the whole word around the bit, so two threads must not set voxels in the same word at
// once. x must be in [0, Width); x = 70 is bit 6 of the row's word 1.
void BitVolume::SetWhite(int32_t x, int32_t y, int32_t z, bool white) {
    uint64_t& word = Row(y, z)[static_cast<size_t>(x) / 64];
    const uint64_t bit = uint64_t{1} << (static_cast<unsigned>(x) % 64);
    word = white ? (word | bit) : (word & ~bit);
}

namespace {

// Row `y` of the volume seen as one tall picture.
uint64_t* TallRow(BitVolume& v, int32_t y) {
    // The product is taken in size_t, as the word offset of a large volume can pass 32 bits. With
    // slices of 100 rows, tall row 250 is row 50 of slice 2.
    return v.Bits.data() + static_cast<size_t>(y) * v.WordsPerRow;
}

} // namespace

namespace {

// The grey level from which a grey pixel is white by `rule`: its 24-bit pixel
// has red = the level and luminance = the level.
int GreyWhiteFrom(WhiteRule rule) {
    // From 255 on means the byte 255 alone, as no byte is larger.
    return rule.kind == WhiteRule::Kind::Red255 ? 255 : rule.level;
}

// One row of grey levels into the words at `row`: bit x set where grey[x] >=
// `from`, bits past the width clear. The plain loop.
void PackGreyRowPlain(const uint8_t* grey, int32_t width, int from, uint64_t* row) {
    const auto w = static_cast<size_t>(width);
    for (size_t x0 = 0, word = 0; x0 < w; x0 += 64, ++word) {
        // The last word takes only what is left: a width of 70 gives 6 pixels in word 1, and its
        // upper 58 bits stay 0.
        const auto n = static_cast<unsigned>(std::min<size_t>(64, w - x0));
        uint64_t bits = 0;
        for (unsigned b = 0; b < n; ++b) {
            bits |= static_cast<uint64_t>(grey[x0 + b] >= from) << b;
        }
        row[word] = bits;
    }
}

// The same, 64 pixels a step.
void PackGreyRow(const uint8_t* grey, int32_t width, int from, uint64_t* row) {
#if defined(__SSE2__) && !defined(QUIMBREL_NO_SIMD)
    // Only a threshold that fits a byte can be compared this way: 256 would be cut to 0 and make
    // every pixel white, where the plain loop makes none white.
    if (from >= 1 && from <= 255) {
        // v >= from is max(v, from) == v, unsigned.
        const __m128i level = _mm_set1_epi8(static_cast<char>(from));
        const auto w = static_cast<size_t>(width);
        size_t x0 = 0;
        for (; x0 + 64 <= w; x0 += 64) {
            uint64_t bits = 0;
            for (unsigned k = 0; k < 4; ++k) {
                const __m128i v =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + x0 + size_t{16} * k));
                const __m128i white = _mm_cmpeq_epi8(_mm_max_epu8(v, level), v);
                // One bit per byte, the lowest address in bit 0, so the four groups of 16 land in
                // pixel order.
                bits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(white))} << (16 * k);
            }
            row[x0 / 64] = bits;
        }
        if (x0 < w) {
            // The tail goes through the plain loop so that no load reads past the row. x0 is a
            // multiple of 64 here, so it starts on a fresh word: a width of 200 leaves 8 pixels
            // for word 3.
            PackGreyRowPlain(grey + x0, static_cast<int32_t>(w - x0), from, row + x0 / 64);
        }
        return;
    }
#endif
    PackGreyRowPlain(grey, width, from, row);
}

// How many pixels of one-bit rows are set.
uint64_t SetPixels(const uint8_t* bits, int32_t width, int32_t count, size_t stride,
                   std::vector<uint64_t>& scratch) {
    scratch.resize((static_cast<size_t>(width) + 63) / 64);
    uint64_t set = 0;
    for (int32_t r = 0; r < count; ++r, bits += stride) {
        PackOneBitRow(bits, width, scratch.data());
        // Whole words are counted, which relies on the bits past the width being clear.
        for (const uint64_t word : scratch) {
            set += static_cast<uint64_t>(std::popcount(word));
        }
    }
    return set;
}

} // namespace

// Records a level once. First and Second keep the first two distinct levels met and no longer
// change from the third on.
void GreyLevels::Mark(uint8_t v) {
    if (Seen[v]) {
        return;
    }
    Seen[v] = true;
    ++Count;
    if (Count == 1) {
        // Both are set, so that with one level known AllOfTwo tests against that level alone.
        First = Second = v;
    } else if (Count == 2) {
        Second = v;
    }
}

namespace {

// Whether every one of the `count` bytes is a or b.
bool AllOfTwo(const uint8_t* grey, size_t count, uint8_t a, uint8_t b) {
    size_t i = 0;
    unsigned other = 0;
#if defined(__SSE2__) && !defined(QUIMBREL_NO_SIMD)
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    __m128i known = _mm_set1_epi8(-1);
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + i));
        // A lane stays all ones only while each byte seen in it was a or b; the verdict is read
        // once, after the loop. With fewer than 16 bytes it stays all ones and the loop below
        // decides.
        known = _mm_and_si128(known, _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
    }
    other = _mm_movemask_epi8(known) != 0xFFFF ? 1U : 0U;
#endif
    // Without a branch per pixel: black and white noise would mispredict.
    for (; i < count; ++i) {
        other |= static_cast<unsigned>(grey[i] != a) & static_cast<unsigned>(grey[i] != b);
    }
    return other == 0;
}

} // namespace

void GreyLevels::Add(const uint8_t* grey, size_t count) {
    // A row holding only levels already marked adds nothing, so it can be skipped. With no level
    // yet there is nothing to compare with, and past two the pair no longer covers what was seen.
    if ((Count == 1 || Count == 2) && AllOfTwo(grey, count, First, Second)) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        Mark(grey[i]);
    }
}

// Levels seen on both sides are counted once, since Mark ignores repeats. They arrive in ascending
// order, not in the order the other object met them.
void GreyLevels::Merge(const GreyLevels& other) {
    for (int v = 0; v < 256; ++v) {
        if (other.Seen[v]) {
            Mark(static_cast<uint8_t>(v));
        }
    }
}

void GreyLevels::AddTo(ColourCounter& colours) const {
    for (int v = 0; v < 256; ++v) {
        if (Seen[v]) {
            const auto g = static_cast<uint8_t>(v);
            // The same three bytes that Rows would pass for this grey, so a level met both ways is
            // one colour.
            const uint8_t pixel[3] = {g, g, g};
            colours.Add(pixel, 1);
        }
    }
}

void BitVolumeSink::Begin(int32_t width, int32_t height) {
    // Depth is tested first so that the remainder never divides by zero. With a depth of 3, 300
    // rows give slices of 100, while 301 throw before the volume is touched.
    if (Depth <= 0 || height % Depth != 0) {
        throw QuimbrelError(ErrorKind::Value, "a stack of " + std::to_string(Depth) +
                                                  " slices cannot be " +
                                                  std::to_string(height) + " rows tall");
    }
    Volume.Resize(width, height / Depth, Depth);
}

void BitVolumeSink::Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) {
    for (int32_t r = 0; r < count; ++r, pixels += stride) {
        // y counts down the whole stack, so one chunk may run from the end of a slice into the
        // next.
        PackRowByRule(pixels, Volume.Width, Rule, TallRow(Volume, y + r));
        if (CountColours) {
            Counter.Add(pixels, static_cast<size_t>(Volume.Width));
        }
    }
}

std::unique_ptr<IRowSink> BitVolumeSink::Part() {
    return std::make_unique<BitVolumeSink>(Volume, Depth, Rule, CountColours);
}

// Only the tallies are merged; no bits are moved. The cast is unchecked, so `part` must come from
// this class's Part().
void BitVolumeSink::Join(IRowSink& part) {
    const auto& p = static_cast<const BitVolumeSink&>(part);
    if (CountColours) {
        Counter.Merge(p.Counter);
        Levels.Merge(p.Levels);
    }
}

void BitVolumeSink::OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                               const uint8_t (&colours)[2][3]) {
    if (CountColours) {
        // As ColourCountSink counts them: each of the two colours that occurs.
        const uint64_t set = SetPixels(bits, Volume.Width, count, stride, Scratch);
        const uint64_t pixels = static_cast<uint64_t>(Volume.Width) * static_cast<uint64_t>(count);
        // Some pixel is clear, so colours[0] occurs. With all pixels set only colours[1] is added,
        // and with no rows neither is.
        if (set < pixels) {
            Counter.Add(colours[0], 1);
        }
        if (set > 0) {
            Counter.Add(colours[1], 1);
        }
    }
    for (int32_t r = 0; r < count; ++r, bits += stride) {
        PackOneBitRowByRule(bits, Volume.Width, colours, Rule, TallRow(Volume, y + r));
    }
}

void BitVolumeSink::GreyRows(int32_t y, int32_t count, const uint8_t* grey, size_t stride) {
    const int from = GreyWhiteFrom(Rule);
    for (int32_t r = 0; r < count; ++r, grey += stride) {
        PackGreyRow(grey, Volume.Width, from, TallRow(Volume, y + r));
        if (CountColours) {
            // Greys are only marked in a table of 256 levels here; Colours() turns them into
            // colours at the end.
            Levels.Add(grey, static_cast<size_t>(Volume.Width));
        }
    }
}

uint64_t BitVolumeSink::Colours() const {
    if (!CountColours) {
        return 0;
    }
    // Works on a copy, so the sink stays unchanged and more rows may follow a call.
    ColourCounter all = Counter;
    Levels.AddTo(all);
    return all.Count();
}

// Keeps the width only. The bins are not cleared, so rows after a second Begin add to the sums
// already there.
void VolumeHistogramSink::Begin(int32_t width, int32_t /*height*/) {
    Width = width;
}

void VolumeHistogramSink::Rows(int32_t /*y*/, int32_t count, const uint8_t* pixels,
                               size_t stride) {
    for (int32_t r = 0; r < count; ++r, pixels += stride) {
        const uint8_t* px = pixels;
        for (int32_t x = 0; x < Width; ++x, px += 3) {
            ++Bins[0][Luminance(px[0], px[1], px[2])];
        }
    }
}

void VolumeHistogramSink::OneBitRows(int32_t /*y*/, int32_t count, const uint8_t* bits,
                                     size_t stride, const uint8_t (&colours)[2][3]) {
    const uint64_t set = SetPixels(bits, Width, count, stride, Scratch);
    const uint64_t pixels = static_cast<uint64_t>(Width) * static_cast<uint64_t>(count);
    // The clear pixels are the rest: 10 x 4 pixels with 15 set add 25 here and 15 below. If both
    // colours have the same luminance, the two amounts meet in one bin.
    Bins[0][Luminance(colours[0][0], colours[0][1], colours[0][2])] += pixels - set;
    Bins[0][Luminance(colours[1][0], colours[1][1], colours[1][2])] += set;
}

void VolumeHistogramSink::GreyRows(int32_t /*y*/, int32_t count, const uint8_t* grey,
                                   size_t stride) {
    const auto w = static_cast<size_t>(Width);
    for (int32_t r = 0; r < count; ++r, grey += stride) {
        size_t x = 0;
        // Neighbouring pixels go to four separate tables, because in a run of one level each
        // increment would otherwise wait for the previous one on the same counter. A width of 10
        // takes two such steps and leaves 2 pixels to table 0.
        for (; x + 4 <= w; x += 4) {
            ++Bins[0][grey[x]];
            ++Bins[1][grey[x + 1]];
            ++Bins[2][grey[x + 2]];
            ++Bins[3][grey[x + 3]];
        }
        for (; x < w; ++x) {
            ++Bins[0][grey[x]];
        }
    }
}

std::unique_ptr<IRowSink> VolumeHistogramSink::Part() {
    auto part = std::make_unique<VolumeHistogramSink>();
    // The part needs the width before its first rows; the height is ignored, hence 0.
    part->Begin(Width, 0);
    return part;
}

void VolumeHistogramSink::Join(IRowSink& part) {
    const auto& p = static_cast<const VolumeHistogramSink&>(part);
    for (size_t k = 0; k < 4; ++k) {
        for (size_t v = 0; v < 256; ++v) {
            Bins[k][v] += p.Bins[k][v];
        }
    }
}

// The split over four tables has no meaning of its own; only their sum is the histogram.
LuminanceHistogram VolumeHistogramSink::Histogram() const {
    LuminanceHistogram h{};
    for (const LuminanceHistogram& bins : Bins) {
        for (size_t v = 0; v < 256; ++v) {
            h[v] += bins[v];
        }
    }
    return h;
}

// Checks instead of resizing: the volume must already have its size, and a Resize here would wipe
// the other slices.
void BitVolumeSliceSink::Begin(int32_t width, int32_t height) {
    if (width != Volume.Width || height != Volume.Height) {
        throw QuimbrelError(ErrorKind::Value,
                            "a slice of " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels for a volume of " +
                                std::to_string(Volume.Width) + " x " +
                                std::to_string(Volume.Height));
    }
    if (Z < 0 || Z >= Volume.Depth) {
        throw QuimbrelError(ErrorKind::Value, "slice " + std::to_string(Z) +
                                                  " of a volume of depth " +
                                                  std::to_string(Volume.Depth));
    }
}

void BitVolumeSliceSink::Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) {
    for (int32_t r = 0; r < count; ++r, pixels += stride) {
        // y counts within slice Z here, not down the whole stack as in BitVolumeSink.
        PackRowByRule(pixels, Volume.Width, Rule, Volume.Row(y + r, Z));
    }
}

std::unique_ptr<IRowSink> BitVolumeSliceSink::Part() {
    return std::make_unique<BitVolumeSliceSink>(Volume, Z, Rule);
}

void BitVolumeSliceSink::OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                                    const uint8_t (&colours)[2][3]) {
    for (int32_t r = 0; r < count; ++r, bits += stride) {
        PackOneBitRowByRule(bits, Volume.Width, colours, Rule, Volume.Row(y + r, Z));
    }
}

namespace {

// Packs one row of bytes: bit x set when white(byte x).
template <class IsWhite>
void PackBytes(const uint8_t* row, ptrdiff_t step, int32_t width, uint64_t* out, IsWhite white) {
    const auto w = static_cast<size_t>(width);
    for (size_t x0 = 0, word = 0; x0 < w; x0 += 64, ++word) {
        const auto n = static_cast<unsigned>(std::min<size_t>(64, w - x0));
        uint64_t bits = 0;
        // Signed arithmetic, so a row may also run backwards through memory. With a step of 3,
        // word 1 starts at byte 192.
        const uint8_t* p = row + static_cast<ptrdiff_t>(x0) * step;
        for (unsigned b = 0; b < n; ++b, p += step) {
            bits |= static_cast<uint64_t>(white(*p)) << b;
        }
        out[word] = bits;
    }
}

} // namespace

void FillBitVolume(const VolumeView& view, WhiteRule rule, BitVolume& volume, ThreadPool* pool,
                   int64_t maxVoxels, const std::string& name) {
    // Comes before Resize, so the budget is looked at before any memory is claimed.
    CheckVoxelBudget(name, view.width, view.height, view.depth, maxVoxels);
    volume.Resize(view.width, view.height, view.depth);
    // Resize zeroes all three dimensions when one is not positive, but the view keeps its own, and
    // a negative depth would become a huge job count below.
    if (volume.Voxels() == 0) {
        return;
    }
    // White when the byte is at least `level` (Grey), or by its truth (Bool).
    const int level = rule.kind == WhiteRule::Kind::Red255 ? 255 : rule.level;
    // Each job writes only the rows of its own slice, so the jobs need no lock.
    const auto slice = [&](size_t zi) {
        const auto z = static_cast<int32_t>(zi);
        const uint8_t* base = view.data + static_cast<ptrdiff_t>(z) * view.sliceStride;
        for (int32_t y = 0; y < view.height; ++y) {
            const uint8_t* row = base + static_cast<ptrdiff_t>(y) * view.rowStride;
            uint64_t* out = volume.Row(y, z);
            switch (view.layout) {
            case VolumeView::Layout::Grey:
                PackBytes(row, view.voxelStride, view.width, out,
                          [level](uint8_t v) { return v >= level; });
                break;
            case VolumeView::Layout::BoolWhite:
                PackBytes(row, view.voxelStride, view.width, out,
                          [](uint8_t v) { return v != 0; });
                break;
            case VolumeView::Layout::BoolBlack:
                PackBytes(row, view.voxelStride, view.width, out,
                          [](uint8_t v) { return v == 0; });
                break;
            }
        }
    };
    ParallelFor(pool, static_cast<size_t>(view.depth), slice);
}

LuminanceHistogram VolumeHistogram(const VolumeView& view) {
    LuminanceHistogram h{};
    for (int32_t z = 0; z < view.depth; ++z) {
        for (int32_t y = 0; y < view.height; ++y) {
            const uint8_t* p = view.data + static_cast<ptrdiff_t>(z) * view.sliceStride +
                               static_cast<ptrdiff_t>(y) * view.rowStride;
            for (int32_t x = 0; x < view.width; ++x, p += view.voxelStride) {
                uint8_t v = *p;
                if (view.layout == VolumeView::Layout::BoolWhite) {
                    // Any nonzero byte is one truth value: 1 and 7 both count at 255 here, and at
                    // 0 for BoolBlack, so these layouts fill only the two end bins.
                    v = v != 0 ? 255 : 0;
                } else if (view.layout == VolumeView::Layout::BoolBlack) {
                    v = v != 0 ? 0 : 255;
                }
                ++h[v];
            }
        }
    }
    return h;
}
