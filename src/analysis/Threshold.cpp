/*
 * Finds a black and white threshold and applies it to rows as they arrive, counting distinct
 * colours on the way. HistogramSink gathers luminance, Otsu's method turns its histogram into a
 * ThresholdLevel, and LevelPlaneSink packs rows to bits by that level; WindowPlaneSink packs by
 * the red byte instead and notes the colours and classes met. The sinks take Begin() first, then
 * rows in 8-bit, one-bit or, for some, 16-bit form. Part() gives a sink for another thread's rows,
 * and Join() merges its tallies back. TeeSink feeds two sinks from one read.
 */
#include "analysis/Threshold.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <memory>
#include <utility>

#include "analysis/BitWords.h"
#include "bitmap/BitPlane.h"
#include "platform/Cpu.h"

#if defined(__SSE2__) && !defined(QUIMBREL_NO_SIMD)
#include <emmintrin.h>
#endif

#if !defined(QUIMBREL_NO_SIMD) && (defined(__x86_64__) || defined(__i386__)) &&                 \
    (defined(__GNUC__) || defined(__clang__))
// The popcnt versions need a compiler that can give single functions a target of their own; which
// version runs is decided at run time.
#define QUIMBREL_CENSUS_POPCNT 1
#else
#define QUIMBREL_CENSUS_POPCNT 0
#endif

#if defined(__GNUC__) || defined(__clang__)
// Forced, because a body left out of line would be compiled without its caller's popcnt target.
#define QUIMBREL_CENSUS_INLINE inline __attribute__((always_inline))
#else
#define QUIMBREL_CENSUS_INLINE inline
#endif

namespace {

// Population counts written once over the count they are given, inlined into
// the functions with the popcnt target, where __builtin_popcountll is the
// instruction; the plain count is bitwords::CountBits.
template <bool Instruction>
QUIMBREL_CENSUS_INLINE uint64_t Pop(uint64_t x) {
    if constexpr (Instruction) {
        return static_cast<uint64_t>(__builtin_popcountll(x));
    } else {
        return bitwords::CountBits(x);
    }
}

template <bool Instruction>
QUIMBREL_CENSUS_INLINE uint64_t CountWords(const uint64_t* words, size_t n) {
    uint64_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        count += Pop<Instruction>(words[i]);
    }
    return count;
}

// The set pixels of `count` stored one-bit rows; bits past the width are not
// pixels.
template <bool Instruction>
QUIMBREL_CENSUS_INLINE uint64_t CountOneBitRows(const uint8_t* bits, int32_t width, int32_t count,
                                                size_t stride) {
    // A row is counted in 8-byte words, then single bytes, then the top bits of a last partial
    // byte. Width 77 gives one word, the byte at index 8, and 5 bits of the byte at index 9 under
    // the mask 0xF8.
    const auto w = static_cast<size_t>(width);
    const size_t words = w / 64;
    const size_t bytes = w / 8;
    const auto rest = static_cast<unsigned>(w % 8);
    uint64_t set = 0;
    for (int32_t r = 0; r < count; ++r, bits += stride) {
        for (size_t i = 0; i < words; ++i) {
            uint64_t v = 0;
            // Copied because a stored row need not be aligned for 64-bit reads; the byte order
            // does not matter to a count.
            std::memcpy(&v, bits + 8 * i, sizeof v);
            set += Pop<Instruction>(v);
        }
        for (size_t b = 8 * words; b < bytes; ++b) {
            set += Pop<Instruction>(bits[b]);
        }
        if (rest != 0) {
            set += Pop<Instruction>(bits[bytes] & (0xFFU << (8 - rest)) & 0xFFU);
        }
    }
    return set;
}

#if QUIMBREL_CENSUS_POPCNT
// May be called only after HasPopcnt() said yes, since the instruction is missing on older
// processors.
__attribute__((target("popcnt"))) uint64_t CountWordsPopcnt(const uint64_t* words, size_t n) {
    return CountWords<true>(words, n);
}

__attribute__((target("popcnt"))) uint64_t CountOneBitRowsPopcnt(const uint8_t* bits,
                                                                  int32_t width, int32_t count,
                                                                  size_t stride) {
    return CountOneBitRows<true>(bits, width, count, stride);
}

bool HasPopcnt() {
    return cpu::HasPopcnt();
}
#endif

uint64_t CountSetBits(const uint64_t* words, size_t n) {
#if QUIMBREL_CENSUS_POPCNT
    // Both branches give the same number; the check decides only the speed.
    if (HasPopcnt()) {
        return CountWordsPopcnt(words, n);
    }
#endif
    return CountWords<false>(words, n);
}

uint64_t SetPixels(const uint8_t* bits, int32_t width, int32_t count, size_t stride) {
#if QUIMBREL_CENSUS_POPCNT
    if (HasPopcnt()) {
        return CountOneBitRowsPopcnt(bits, width, count, stride);
    }
#endif
    return CountOneBitRows<false>(bits, width, count, stride);
}

// Whether a stored one-bit row holds a clear pixel (`clear`) and a set one
// (`set`); both are only ever raised.
void OneBitRowHolds(const uint8_t* bits, int32_t width, bool& clear, bool& set) {
    const auto bytes = static_cast<size_t>(width) / 8;
    const auto rest = static_cast<unsigned>(width) % 8;
    // The OR shows whether some pixel is set, the AND whether some pixel is clear. A row of width
    // 0 leaves both at their start values and raises neither flag.
    unsigned any = 0;
    unsigned all = 0xFF;
    for (size_t b = 0; b < bytes; ++b) {
        any |= bits[b];
        all &= bits[b];
    }
    if (rest != 0) {
        const unsigned mask = (0xFFU << (8 - rest)) & 0xFFU;
        any |= bits[bytes] & mask;
        // Bits past the width are forced to 1, or padding zeros would pass for clear pixels.
        all &= bits[bytes] | ~mask;
    }
    set = set || any != 0;
    clear = clear || (all & 0xFFU) != 0xFF;
}

// The one-bit pixels of `count` rows: which of the two colours occur.
void OneBitRowsHold(const uint8_t* bits, int32_t width, int32_t count, size_t stride, bool& clear,
                    bool& set) {
    // Stops at the first row after which both colours are known, as more rows can add nothing.
    for (int32_t r = 0; r < count && !(clear && set); ++r, bits += stride) {
        OneBitRowHolds(bits, width, clear, set);
    }
}

} // namespace

namespace {

// Otsu's level over `bins` bins (see OtsuLevel); `fallback` for a picture
// that cannot be split.
template <class Histogram>
uint32_t Otsu(const Histogram& histogram, size_t bins, uint32_t fallback) {
    double total = 0;
    double weighted = 0;
    int occupied = 0;
    for (size_t v = 0; v < bins; ++v) {
        total += static_cast<double>(histogram[v]);
        weighted += static_cast<double>(v) * static_cast<double>(histogram[v]);
        occupied += histogram[v] != 0 ? 1 : 0;
    }
    // With no pixels, or all in one bin, one class would be empty at any level.
    if (occupied < 2) {
        return fallback;
    }
    // Level V puts the bins below V in the black class. The variance depends
    // only on the split, so it is worked out once per occupied bin and levels
    // between occupied bins share it exactly.
    double best = -1;
    uint32_t bestLow = 1;
    uint32_t bestHigh = 1;
    double below = 0;
    double belowWeighted = 0;
    for (uint32_t v = 1; v < bins; ++v) {
        const auto bin = static_cast<size_t>(v - 1);
        below += static_cast<double>(histogram[bin]);
        belowWeighted += static_cast<double>(bin) * static_cast<double>(histogram[bin]);
        // One class is still empty, and its mean would divide by zero.
        if (below == 0 || below == total) {
            continue;
        }
        const double above = total - below;
        const double m0 = belowWeighted / below;
        const double m1 = (weighted - belowWeighted) / above;
        // The between-class variance without its constant factor 1 / total^2, which does not move
        // the maximum.
        const double variance = below * above * (m0 - m1) * (m0 - m1);
        // Strictly greater, so of two different splits that tie the lower one stays.
        if (variance > best) {
            best = variance;
            bestLow = bestHigh = v;
        } else if (variance == best && bestHigh == v - 1 && histogram[bin] == 0) {
            bestHigh = v; // the same split, one level on
        }
    }
    // The middle of the run of equal levels, rounded down. Equal counts in bins 10 and 20 alone
    // tie from level 11 to level 20, which gives 11 + 9 / 2 = 15.
    return bestLow + (bestHigh - bestLow) / 2;
}

} // namespace

int OtsuLevel(const LuminanceHistogram& histogram) {
    // 128 is the level for a picture that cannot be split.
    return static_cast<int>(Otsu(histogram, histogram.size(), 128));
}

uint32_t OtsuLevel16(const std::vector<uint64_t>& histogram) {
    if (histogram.size() != 65536) {
        throw std::invalid_argument("OtsuLevel16: the histogram must have 65536 bins");
    }
    // The fallback is the 8-bit one on the 16-bit scale, 128 * 257 = 32896.
    return Otsu(histogram, histogram.size(), 128 * 257);
}

ThresholdLevel ThresholdLevel::Given(int v) {
    ThresholdLevel level;
    level.level8 = v;
    // Multiplying by 257 maps 0..255 onto 0..65535 exactly, as 255 * 257 = 65535. The clamp
    // applies to the 16-bit level alone; level8 keeps v as given.
    level.level16 = static_cast<uint32_t>(std::clamp(v, 0, 255)) * 257;
    return level;
}

ThresholdLevel ThresholdLevel::Auto(const HistogramSink& histogram) {
    // Without 16-bit rows the 8-bit histogram decides, and the 16-bit level follows from it by
    // scaling.
    if (!histogram.Deep()) {
        return Given(OtsuLevel(histogram.Histogram()));
    }
    ThresholdLevel level;
    // Here the 16-bit histogram decides and the 8-bit level is derived: 32896 / 257 gives 128. The
    // clamp keeps the derived level within 1 to 255.
    level.level16 = OtsuLevel16(histogram.DeepHistogram());
    // What an 8-bit reading of the same rows would be split at.
    level.level8 = std::clamp(static_cast<int>(std::lround(level.level16 / 257.0)), 1, 255);
    level.deep = true;
    return level;
}

double ThresholdLevel::Reported() const {
    if (!deep) {
        return level8;
    }
    // A 16-bit level is told on the 8-bit scale to two decimals: 33000 * 100 / 257 is about
    // 12840.47, which rounds to 12840 and gives 128.4.
    return std::round(static_cast<double>(level16) * 100.0 / 257.0) / 100.0;
}

namespace {

// The first byte lands in the low bits. The result is below 2^24, which lets ColourCounter use it
// as a bit index.
uint32_t ColourAt(const uint8_t* pixels, size_t i) {
    const uint8_t* p = pixels + 3 * i;
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}

// How many of the `n` pixels from `pixels`, from the first on, are colour a or
// colour b: found 16 pixels at a time without a branch per pixel, since black
// and white in random order would mispredict every other one.
size_t LeadingOfTwo(const uint8_t* pixels, size_t n, uint32_t a, uint32_t b) {
    size_t i = 0;
#if defined(__SSE2__) && !defined(QUIMBREL_NO_SIMD)
    // 16 pixels (48 bytes) a step: the bytes equal to each colour's repeating
    // three-byte pattern, as 48-bit masks; a pixel is known when its three
    // bits are all set in one of the two.
    alignas(16) uint8_t patA[48];
    alignas(16) uint8_t patB[48];
    for (int k = 0; k < 48; ++k) {
        // 48 is a multiple of 3, so a step starts on a pixel's first byte and the patterns serve
        // for all steps. The three vectors differ in phase: byte 16 is the second byte of a pixel.
        patA[k] = static_cast<uint8_t>(a >> (8 * (k % 3)));
        patB[k] = static_cast<uint8_t>(b >> (8 * (k % 3)));
    }
    __m128i va[3];
    __m128i vb[3];
    for (size_t k = 0; k < 3; ++k) {
        va[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(patA + 16 * k));
        vb[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(patB + 16 * k));
    }
    constexpr uint64_t kFirstBytes = 0x249249249249ULL; // bits 0, 3, ..., 45
    // Runs only while 16 whole pixels are left, so no load reaches past the n pixels.
    for (; i + 16 <= n; i += 16) {
        uint64_t ma = 0;
        uint64_t mb = 0;
        for (int k = 0; k < 3; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 3 * i) + k);
            const auto eqA = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, va[k])));
            const auto eqB = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vb[k])));
            ma |= uint64_t{eqA} << (16 * k);
            mb |= uint64_t{eqB} << (16 * k);
        }
        // Bit i survives when bytes i, i + 1 and i + 2 all match; pixel 1, for instance, needs
        // bits 3, 4 and 5. The colours are tested apart, so a pixel mixing bytes of a and b is not
        // taken for either.
        const uint64_t pa = ma & (ma >> 1) & (ma >> 2);
        const uint64_t pb = mb & (mb >> 1) & (mb >> 2);
        if (((pa | pb) & kFirstBytes) != kFirstBytes) {
            // These 16 are not added to i; the loop below walks them to find the exact pixel.
            break; // the pixel of another colour is among these 16
        }
    }
#endif
    // Handles the last pixels, fewer than 16, the group that stopped the loop above, and the whole
    // run when built without SSE2.
    for (; i < n; ++i) {
        const uint32_t c = ColourAt(pixels, i);
        if (c != a && c != b) {
            break;
        }
    }
    return i;
}

} // namespace

// Up to two colours are held in First and Second. A third switches for good to Seen, one bit for
// each of the 2^24 colours (2 MiB), so an empty Seen means that Count_ is the answer.
void ColourCounter::Add(const uint8_t* pixels, size_t count) {
    size_t i = 0;
    while (i < count && Seen.empty()) {
        if (Count_ >= 1) {
            // The run of the colours met so far (one colour: both the same).
            i += LeadingOfTwo(pixels + 3 * i, count - i, First, Count_ == 2 ? Second : First);
            // All pixels were known colours; reading on would pass the end of the row.
            if (i == count) {
                break;
            }
        }
        const uint32_t c = ColourAt(pixels, i++);
        if ((Count_ >= 1 && c == First) || (Count_ == 2 && c == Second)) {
            continue;
        }
        if (Count_ == 0) {
            First = c;
            Count_ = 1;
        } else if (Count_ == 1) {
            Second = c;
            Count_ = 2;
        } else {
            // The two colours held so far must be carried over with the new one, since Count_ is
            // not consulted once Seen is filled.
            Seen.assign((uint64_t{1} << 24) / 64, 0);
            Seen[First / 64] |= uint64_t{1} << (First % 64);
            Seen[Second / 64] |= uint64_t{1} << (Second % 64);
            Seen[c / 64] |= uint64_t{1} << (c % 64);
        }
    }
    // A third colour met: every colour is marked, and counted when asked. A
    // word is written only for a colour not seen before, so that pixels of
    // the same few colours do not wait on each other's stores.
    uint64_t* seen = Seen.data();
    // Pixels are left here only when Seen is filled: the loop above otherwise ends with i ==
    // count, and the null pointer of an empty Seen is not used.
    for (; i < count; ++i) {
        const uint32_t c = ColourAt(pixels, i);
        const uint64_t bit = uint64_t{1} << (c % 64);
        if ((seen[c / 64] & bit) == 0) {
            seen[c / 64] |= bit;
        }
    }
}

uint64_t ColourCounter::Count() const {
    if (Seen.empty()) {
        return Count_;
    }
    // Counted anew from all 262144 words at each call, so it is better asked once after the rows
    // than per row.
    return CountSetBits(Seen.data(), Seen.size());
}

void ColourCounter::AddRowPackingRed255(const uint8_t* pixels, int32_t width, uint64_t* row) {
    // With exactly two colours known, one call packs the row and checks its colours together.
    if (Seen.empty() && Count_ == 2) {
        // A false result leads only to the colour count, so the row must be packed by then in
        // either case.
        if (!PackRed255RowOfTwo(pixels, width, row, First, Second)) {
            Add(pixels, static_cast<size_t>(width)); // a third colour among them
        }
        return;
    }
    // With fewer or more than two colours known, packing and counting go over the row separately.
    PackRed255Row(pixels, width, row);
    Add(pixels, static_cast<size_t>(width));
}

namespace {

// The colours (at most two) of a counter that has no set yet, as pixels.
void AddFew(ColourCounter& to, uint64_t count, uint32_t first, uint32_t second) {
    // The bytes go back in the order ColourAt() reads them, low byte first. The count, 0 to 2,
    // says how many of the two pixels are real; the rest is ignored.
    const uint8_t px[6] = {static_cast<uint8_t>(first),       static_cast<uint8_t>(first >> 8),
                           static_cast<uint8_t>(first >> 16), static_cast<uint8_t>(second),
                           static_cast<uint8_t>(second >> 8), static_cast<uint8_t>(second >> 16)};
    to.Add(px, static_cast<size_t>(count));
}

// The colours of one-bit pixels, by which of the two occur.
void AddOneBitColours(ColourCounter& to, bool clear, bool set, const uint8_t (&colours)[2][3]) {
    // One pixel stands for all of its colour, as the counter tells only distinct colours.
    if (clear) {
        to.Add(colours[0], 1);
    }
    if (set) {
        to.Add(colours[1], 1);
    }
}

} // namespace

void ColourCounter::Merge(const ColourCounter& other) {
    // The other holds at most two colours, so adding them as pixels does the whole merge, whatever
    // state this counter is in.
    if (other.Seen.empty()) {
        AddFew(*this, other.Count_, other.First, other.Second);
        return;
    }
    if (Seen.empty()) {
        // This counter's few colours are set aside before the copy overwrites them, then added to
        // the copied set.
        const ColourCounter mine = std::move(*this);
        *this = other;
        AddFew(*this, mine.Count_, mine.First, mine.Second);
        return;
    }
    // Both sets have the same length, so the union is a word by word OR.
    for (size_t i = 0; i < Seen.size(); ++i) {
        Seen[i] |= other.Seen[i];
    }
}

void HistogramSink::Begin(int32_t width, int32_t height) {
    Width_ = width;
    Height_ = height;
}

void HistogramSink::Rows(int32_t /*y*/, int32_t count, const uint8_t* pixels, size_t stride) {
    // The stride may exceed three bytes a pixel times the width; the padding after a row is not
    // read. Which row it is does not matter to a histogram.
    for (int32_t r = 0; r < count; ++r, pixels += stride) {
        const uint8_t* px = pixels;
        for (int32_t x = 0; x < Width_; ++x, px += 3) {
            ++Histogram_[Luminance(px[0], px[1], px[2])];
        }
        Colours_.Add(pixels, static_cast<size_t>(Width_));
    }
}

void HistogramSink::OneBitRows(int32_t /*y*/, int32_t count, const uint8_t* bits, size_t stride,
                               const uint8_t (&colours)[2][3]) {
    // One-bit rows hold two luminances at most, so two additions cover the block: 2 rows of 100
    // pixels with 30 set add 170 to the first colour's bin and 30 to the second's. If both colours
    // share a luminance, the two sums meet in one bin.
    const uint64_t set = SetPixels(bits, Width_, count, stride);
    const uint64_t pixels = static_cast<uint64_t>(Width_) * static_cast<uint64_t>(count);
    Histogram_[Luminance(colours[0][0], colours[0][1], colours[0][2])] += pixels - set;
    Histogram_[Luminance(colours[1][0], colours[1][1], colours[1][2])] += set;
    // Fewer set pixels than pixels means that a clear one occurs; a block without pixels adds no
    // colour.
    AddOneBitColours(Colours_, set < pixels, set > 0, colours);
}

void HistogramSink::DeepRows(int32_t y, int32_t count, const uint16_t* rgb, size_t stride) {
    if (Deep_.empty()) {
        // The 65536 bins are made on the first 16-bit row; Join() takes an empty vector to mean
        // that a part met none.
        Deep_.assign(65536, 0);
    }
    const auto width = static_cast<size_t>(Width_);
    Narrow_.resize(3 * width);
    // The stride counts bytes, so rows are stepped through a byte pointer.
    const auto* row = reinterpret_cast<const uint8_t*>(rgb);
    for (int32_t r = 0; r < count; ++r, row += stride) {
        const auto* px = reinterpret_cast<const uint16_t*>(row);
        for (size_t x = 0; x < width; ++x, px += 3) {
            ++Deep_[Luminance16(px[0], px[1], px[2])];
            // The channel order is reversed here: 8-bit rows have red in byte 2, 16-bit rows in
            // value 0.
            Narrow_[3 * x] = Narrow16(px[2]);
            Narrow_[3 * x + 1] = Narrow16(px[1]);
            Narrow_[3 * x + 2] = Narrow16(px[0]);
        }
        // The narrowed row goes through Rows(), so the 8-bit histogram and the colours are filled
        // alongside the 16-bit one.
        Rows(y + r, 1, Narrow_.data(), 3 * width);
    }
}

// A part keeps tallies of its own, so threads need no lock while rows come in. It needs the width,
// which tells how much of a row to read.
std::unique_ptr<IRowSink> HistogramSink::Part() {
    auto part = std::make_unique<HistogramSink>();
    part->Begin(Width_, Height_);
    return part;
}

void HistogramSink::Join(IRowSink& part) {
    // The cast relies on the part having come from this class's Part().
    const auto& p = static_cast<const HistogramSink&>(part);
    for (size_t v = 0; v < Histogram_.size(); ++v) {
        Histogram_[v] += p.Histogram_[v];
    }
    if (!p.Deep_.empty()) {
        // This sink may have met no 16-bit rows itself, as when parts took them all.
        if (Deep_.empty()) {
            Deep_.assign(65536, 0);
        }
        for (size_t v = 0; v < Deep_.size(); ++v) {
            Deep_[v] += p.Deep_[v];
        }
    }
    Colours_.Merge(p.Colours_);
}

void ColourCountSink::Begin(int32_t width, int32_t /*height*/) {
    Width_ = width;
}

void ColourCountSink::Classes(const uint8_t* pixels, size_t count) {
    // The flags are only ever raised, so once both are set there is nothing more to learn.
    if (White_ && Black_) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        (pixels[3 * i + 2] == 255 ? White_ : Black_) = true;
    }
}

void ColourCountSink::Rows(int32_t /*y*/, int32_t count, const uint8_t* pixels, size_t stride) {
    for (int32_t r = 0; r < count; ++r, pixels += stride) {
        Colours_.Add(pixels, static_cast<size_t>(Width_));
        Classes(pixels, static_cast<size_t>(Width_));
    }
}

void ColourCountSink::OneBitRows(int32_t /*y*/, int32_t count, const uint8_t* bits, size_t stride,
                                 const uint8_t (&colours)[2][3]) {
    bool clear = false;
    bool set = false;
    // Finds which of the two colours occur in this block; each then counts as a single pixel, for
    // the colours and for the classes.
    OneBitRowsHold(bits, Width_, count, stride, clear, set);
    AddOneBitColours(Colours_, clear, set, colours);
    if (clear) {
        Classes(colours[0], 1);
    }
    if (set) {
        Classes(colours[1], 1);
    }
}

std::unique_ptr<IRowSink> ColourCountSink::Part() {
    auto part = std::make_unique<ColourCountSink>();
    part->Begin(Width_, 0);
    return part;
}

void ColourCountSink::Join(IRowSink& part) {
    const auto& p = static_cast<const ColourCountSink&>(part);
    // Colours met by several parts count once, because the merge is a union and not a sum of
    // counts.
    Colours_.Merge(p.Colours_);
    White_ = White_ || p.White_;
    Black_ = Black_ || p.Black_;
}

void WindowPlaneSink::Begin(int32_t width, int32_t height) {
    Plane.Resize(width, height);
}

// Judges a row from its packed bits, 64 pixels at a time. It must run after the row is packed and
// needs at least one word a row.
void WindowPlaneSink::Classes(const uint64_t* row) {
    if (White_ && Black_) {
        return;
    }
    const size_t words = Plane.WordsPerRow;
    const auto tail = static_cast<unsigned>(Plane.Width) % 64;
    uint64_t any = 0;
    uint64_t all = ~uint64_t{0};
    for (size_t i = 0; i + 1 < words; ++i) {
        any |= row[i];
        all &= row[i];
    }
    any |= row[words - 1];
    // Bits past the width are set to 1 for the AND: at width 70 the tail is 6 and bits 6 to 63 are
    // filled. With a tail of 0 the last word is all pixels, and filling it would hide black ones.
    // The OR above takes the last word as it is, so packed rows must leave those bits clear.
    all &= row[words - 1] | (tail == 0 ? 0 : ~uint64_t{0} << tail);
    White_ = White_ || any != 0;
    Black_ = Black_ || all != ~uint64_t{0};
}

void WindowPlaneSink::Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) {
    for (int32_t r = 0; r < count; ++r, pixels += stride) {
        uint64_t* row = Plane.Row(y + r);
        // Packs the row and counts its colours; Classes() then reads the packed result, so the
        // order matters.
        Colours_.AddRowPackingRed255(pixels, Plane.Width, row);
        Classes(row);
    }
}

void WindowPlaneSink::OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                                 const uint8_t (&colours)[2][3]) {
    // Kept because the packing loop moves `bits` on, and the census below starts again at the
    // first row.
    const uint8_t* stored = bits;
    for (int32_t r = 0; r < count; ++r, bits += stride) {
        PackOneBitRowByRule(bits, Plane.Width, colours, WhiteRule{}, Plane.Row(y + r));
    }
    // The rows are packed in any case, but the census stops once both colours have occurred.
    // Clear_ and Set_ last from call to call, which relies on the calls bringing the same two
    // colours.
    if (!(Clear_ && Set_)) {
        OneBitRowsHold(stored, Plane.Width, count, stride, Clear_, Set_);
        // A colour added in an earlier call is simply met again and does not raise the count.
        AddOneBitColours(Colours_, Clear_, Set_, colours);
        const bool white0 = colours[0][2] == 255;
        const bool white1 = colours[1][2] == 255;
        White_ = White_ || (Clear_ && white0) || (Set_ && white1);
        Black_ = Black_ || (Clear_ && !white0) || (Set_ && !white1);
    }
}

std::unique_ptr<IRowSink> WindowPlaneSink::Part() {
    // Parts write into this same plane, so they must be given different rows and the plane must
    // have its size before they start. Begin() on a part would resize it under the others.
    return std::make_unique<WindowPlaneSink>(Plane);
}

void WindowPlaneSink::Join(IRowSink& part) {
    const auto& p = static_cast<const WindowPlaneSink&>(part);
    // Only colours and classes need merging, as the bits are in the plane already. Clear_ and Set_
    // stay apart: they merely spare a sink repeated scans.
    Colours_.Merge(p.Colours_);
    White_ = White_ || p.White_;
    Black_ = Black_ || p.Black_;
}

// Eight packs the 8-bit and one-bit rows by level8, while DeepRows() tests against level16; both
// write to the same plane.
LevelPlaneSink::LevelPlaneSink(BitPlane& plane, ThresholdLevel level)
    : Plane(plane), Level(level), Eight(plane, WhiteRule{WhiteRule::Kind::Luminance, level.level8}) {}

void LevelPlaneSink::Begin(int32_t width, int32_t height) {
    // Gives the shared plane its size, which DeepRows() relies on as well.
    Eight.Begin(width, height);
}

void LevelPlaneSink::Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) {
    Eight.Rows(y, count, pixels, stride);
}

std::unique_ptr<IRowSink> LevelPlaneSink::Part() {
    // Parts write their rows straight into the plane, as BitPlaneSink's do.
    return std::make_unique<LevelPlaneSink>(Plane, Level);
}

void LevelPlaneSink::OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                                const uint8_t (&colours)[2][3]) {
    Eight.OneBitRows(y, count, bits, stride, colours);
}

void LevelPlaneSink::DeepRows(int32_t y, int32_t count, const uint16_t* rgb, size_t stride) {
    Deep_ = true;
    const auto* row = reinterpret_cast<const uint8_t*>(rgb);
    for (int32_t r = 0; r < count; ++r, row += stride) {
        const auto* px = reinterpret_cast<const uint16_t*>(row);
        uint64_t* words = Plane.Row(y + r);
        // Cleared first, because the bits are ORed in and old ones would stay.
        std::fill(words, words + Plane.WordsPerRow, 0);
        for (int32_t x = 0; x < Plane.Width; ++x, px += 3) {
            // Luminance equal to the level is white, which agrees with Otsu(), where the bins
            // below the level are black.
            const bool white = Luminance16(px[0], px[1], px[2]) >= Level.level16;
            // Pixel 70 goes to bit 6 of word 1.
            words[x / 64] |= uint64_t{white} << (x % 64);
        }
    }
}

namespace {

// A tee's part: the parts of both its sinks.
class TeePart : public IRowSink {
public:
    TeePart(std::unique_ptr<IRowSink> first, std::unique_ptr<IRowSink> second)
        : First(std::move(first)), Second(std::move(second)) {}
    // Nothing to do: the two parts were made by their own sinks' Part().
    void Begin(int32_t /*width*/, int32_t /*height*/) override {}
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override {
        First->Rows(y, count, pixels, stride);
        Second->Rows(y, count, pixels, stride);
    }
    bool TakesOneBitRows() const override {
        // Both must agree, because the rows are passed on in the form they came.
        return First->TakesOneBitRows() && Second->TakesOneBitRows();
    }
    void OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                    const uint8_t (&colours)[2][3]) override {
        First->OneBitRows(y, count, bits, stride, colours);
        Second->OneBitRows(y, count, bits, stride, colours);
    }
    std::unique_ptr<IRowSink> First;
    std::unique_ptr<IRowSink> Second;
};

} // namespace

std::unique_ptr<IRowSink> TeeSink::Part() {
    std::unique_ptr<IRowSink> first = First.Part();
    // If either sink cannot be split, the tee cannot either; a first part already made is then
    // dropped without being joined.
    if (first == nullptr) {
        return nullptr;
    }
    std::unique_ptr<IRowSink> second = Second.Part();
    if (second == nullptr) {
        return nullptr;
    }
    return std::make_unique<TeePart>(std::move(first), std::move(second));
}

void TeeSink::Join(IRowSink& part) {
    // The part must come from Part() above; its halves go back to the sinks that made them.
    auto& p = static_cast<TeePart&>(part);
    First.Join(*p.First);
    Second.Join(*p.Second);
}

bool TeeSink::TakesOneBitRows() const {
    return First.TakesOneBitRows() && Second.TakesOneBitRows();
}

void TeeSink::OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                         const uint8_t (&colours)[2][3]) {
    First.OneBitRows(y, count, bits, stride, colours);
    Second.OneBitRows(y, count, bits, stride, colours);
}

bool TeeSink::TakesDeepRows() const {
    // One taker is enough here, unlike with one-bit rows, since DeepRows() narrows the rows for a
    // sink that wants 8 bits.
    return First.TakesDeepRows() || Second.TakesDeepRows();
}

namespace {

// Deep rows to a sink, as they are or at 8 bits.
void DeepTo(IRowSink& sink, int32_t y, int32_t count, const uint16_t* rgb, size_t stride,
            std::vector<uint8_t>& narrow) {
    // A sink that takes 16-bit rows gets the block whole; another gets it row by row, as the
    // buffer holds one row.
    if (sink.TakesDeepRows()) {
        sink.DeepRows(y, count, rgb, stride);
        return;
    }
    const auto* row = reinterpret_cast<const uint8_t*>(rgb);
    for (int32_t r = 0; r < count; ++r, row += stride) {
        // The row's width is what the stride leaves room for at least; the
        // sink reads only its own width of it.
        const auto* px = reinterpret_cast<const uint16_t*>(row);
        // The width comes from the buffer that TeeSink::Begin() sized, so Begin() must run before
        // any 16-bit rows.
        const size_t width = narrow.size() / 3;
        for (size_t x = 0; x < width; ++x, px += 3) {
            // Red, first in a 16-bit pixel, goes last in the 8-bit one.
            narrow[3 * x] = Narrow16(px[2]);
            narrow[3 * x + 1] = Narrow16(px[1]);
            narrow[3 * x + 2] = Narrow16(px[0]);
        }
        sink.Rows(y + r, 1, narrow.data(), narrow.size());
    }
}

} // namespace

void TeeSink::DeepRows(int32_t y, int32_t count, const uint16_t* rgb, size_t stride) {
    // The sinks are served one after the other, so they can share the one buffer.
    DeepTo(First, y, count, rgb, stride, Narrow);
    DeepTo(Second, y, count, rgb, stride, Narrow);
}

void TeeSink::Begin(int32_t width, int32_t height) {
    // A negative width is taken as 0 here, or the conversion to size_t would ask for a huge
    // buffer.
    Narrow.assign(3 * static_cast<size_t>(std::max(width, 0)), 0);
    First.Begin(width, height);
    Second.Begin(width, height);
}

void TeeSink::Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) {
    First.Rows(y, count, pixels, stride);
    Second.Rows(y, count, pixels, stride);
}
