/*
 * Packs rows of three-byte or one-bit pixels into 64-bit words, one bit a pixel, set for white,
 * with the leftmost pixel in the lowest bit. The packing functions have a plain form and, where
 * the build allows, vector forms; a process-wide setting and the processor decide at each call
 * which one runs, and the vector forms leave the end of a row to the plain code. BitPlaneSink
 * receives rows, applies its white rule and writes them straight into a plane, which Begin must
 * have sized before. MakeBitPlane drives the same sink over a bitmap in memory. The zeroed memory
 * is mapped or taken from the heap by size alone, so it has to be freed with the size it was asked
 * for.
 */
#include "bitmap/BitPlane.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "bitmap/FastBMP.h"
#include "platform/Cpu.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define QUIMBREL_PLANE_MMAP 1
#else
#define QUIMBREL_PLANE_MMAP 0
#endif

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) &&                         \
    (defined(__GNUC__) || defined(__clang__)) && !defined(QUIMBREL_NO_SIMD)
#include <immintrin.h>
// The vector functions carry their own target attributes, so the rest of the file needs no special
// compiler flags and the choice can wait until run time.
#define QUIMBREL_PACK_SSSE3 1
#else
#define QUIMBREL_PACK_SSSE3 0
#endif

namespace {

#if QUIMBREL_PLANE_MMAP
// Blocks from this size on are mapped. On small pages: a fresh huge page
// (asked for with MADV_HUGEPAGE) now and then took milliseconds to fault in,
// so that an 8 MiB plane filled on 15 threads took 8-11 ms in a third of the
// runs against 2.2-2.6 ms on small pages every time.
constexpr size_t kMapFrom = size_t{4} << 20;
#endif

// The form asked for by UsePackingForm, shared by all threads. Relaxed order is enough because no
// other data is published through it.
std::atomic<PackingForm> g_form{PackingForm::Fastest};

// False in builds without the vector functions, so that Form cannot pick one that was not
// compiled.
bool ProcessorHasSsse3() {
#if QUIMBREL_PACK_SSSE3
    return cpu::HasSsse3();
#else
    return false;
#endif
}

bool ProcessorHasAvx2() {
#if QUIMBREL_PACK_SSSE3
    return cpu::HasAvx2();
#else
    return false;
#endif
}

// The form the packing functions take now: a function without a form of
// its own for AVX2 takes its SSSE3 one.
PackingForm Form() {
    // Loaded once, so that the test and the returned value agree even if another thread changes
    // the setting in between.
    const PackingForm form = g_form.load(std::memory_order_relaxed);
    if (form != PackingForm::Fastest) {
        return form;
    }
    // Best first: a processor with AVX2 has SSSE3 as well in practice, so the order decides.
    return ProcessorHasAvx2()    ? PackingForm::Avx2
           : ProcessorHasSsse3() ? PackingForm::Ssse3
                                 : PackingForm::Plain;
}

// Builds without the vector functions have no caller for this helper and the next, hence the
// attribute.
[[maybe_unused]] bool UseAvx2() {
    return Form() == PackingForm::Avx2;
}

// True for the AVX2 form too, so that PackOneBitRow, which has no AVX2 code, still takes its SSSE3
// code. Callers with both must therefore ask UseAvx2 first.
[[maybe_unused]] bool UseSsse3() {
    const PackingForm form = Form();
    return form == PackingForm::Ssse3 || form == PackingForm::Avx2;
}

} // namespace

// Tells whether this build and processor can run a form. AVX2 asks for SSSE3 as well, because some
// functions fall back on that code under the AVX2 form.
bool RunsPackingForm(PackingForm form) {
    switch (form) {
    case PackingForm::Fastest:
    case PackingForm::Plain:
        return true;
    case PackingForm::Ssse3:
        return ProcessorHasSsse3();
    case PackingForm::Avx2:
        return ProcessorHasAvx2() && ProcessorHasSsse3();
    }
    // Reached only by a value outside the enumerators.
    return false;
}

// A form that cannot run is refused and the earlier setting stays. An accepted one holds for every
// later packing call on any thread, until Fastest is set again.
bool UsePackingForm(PackingForm form) {
    if (!RunsPackingForm(form)) {
        return false;
    }
    g_form.store(form, std::memory_order_relaxed);
    return true;
}

// Gives zeroed memory or throws std::bad_alloc, never null. Fresh anonymous pages come zeroed from
// the system and are brought in at first touch, so a large plane is not cleared by hand first. The
// caller keeps the byte count for FreeClearWords.
void* AllocateClearWords(size_t bytes) {
#if QUIMBREL_PLANE_MMAP
    if (bytes >= kMapFrom) {
        void* p =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not a null pointer.
        if (p == MAP_FAILED) {
            throw std::bad_alloc();
        }
        return p;
    }
#endif
    // calloc clears only what the heap hands out again; a block it maps
    // afresh is left untouched, as above.
    void* p = std::calloc(std::max<size_t>(bytes, 1), 1);
    // At least one byte was asked for, so null can only mean failure; calloc of 0 bytes may return
    // null by itself.
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

// `bytes` must be the number given to AllocateClearWords, as it alone tells a mapping from a heap
// block: where mapping is used, 5 MiB goes to munmap and 1 MiB to free.
void FreeClearWords(void* words, size_t bytes) noexcept {
    // Null is turned away before the size is looked at, since munmap does not ignore it as free
    // does.
    if (words == nullptr) {
        return;
    }
#if QUIMBREL_PLANE_MMAP
    if (bytes >= kMapFrom) {
        ::munmap(words, bytes);
        return;
    }
#else
    (void)bytes;
#endif
    std::free(words);
}

// Eight pixels to a byte, so that the shifts are constant.
void PackRed255RowPlain(const uint8_t* px, int32_t width, uint64_t* row) {
    int32_t x0 = 0;
    // A word takes 64 pixels or 192 bytes, read as eight groups of 24.
    for (; x0 + 64 <= width; x0 += 64) {
        uint64_t word = 0;
        for (unsigned byte = 0; byte < 8; ++byte, px += 24) {
            // Red is the third byte of a pixel, hence offsets 2, 5, 8 and so on. If only pixels 0
            // and 3 of a group have red 255, the bits are 1 + 8 = 9.
            const unsigned bits = (px[2] == 255 ? 1U : 0U) | (px[5] == 255 ? 2U : 0U) |
                                  (px[8] == 255 ? 4U : 0U) | (px[11] == 255 ? 8U : 0U) |
                                  (px[14] == 255 ? 16U : 0U) | (px[17] == 255 ? 32U : 0U) |
                                  (px[20] == 255 ? 64U : 0U) | (px[23] == 255 ? 128U : 0U);
            word |= static_cast<uint64_t>(bits) << (8 * byte);
        }
        *row++ = word;
    }
    // A last partial word is built from zero, so its bits past the width stay clear. With a
    // multiple of 64 no further word is written.
    if (x0 < width) {
        uint64_t word = 0;
        for (int32_t x = x0; x < width; ++x, px += 3) {
            word |= static_cast<uint64_t>(px[2] == 255) << (x - x0);
        }
        *row = word;
    }
}

namespace {

#if QUIMBREL_PACK_SSSE3

// 16 pixels (48 bytes) per step: the red bytes are gathered from the
// three 16-byte loads by shuffles and compared at once.
__attribute__((target("ssse3"))) void PackRedRowSsse3(const uint8_t* px, int32_t width,
                                                      uint64_t* row) {
    // The reds of 16 pixels lie at bytes 2, 5, ... 47. The first vector holds those of pixels 0 to
    // 4, the second those of 5 to 9 from its byte 1 on (byte 17 of the step), the third those of
    // 10 to 15. An index of -1 yields zero, so the three results can be joined by OR.
    const __m128i gather0 =
        _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i gather1 =
        _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i gather2 =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    // All bits set is 255 in each byte, the value red is compared with.
    const __m128i full = _mm_set1_epi8(-1);
    int32_t x0 = 0;
    for (; x0 + 64 <= width; x0 += 64) {
        uint64_t word = 0;
        for (unsigned step = 0; step < 4; ++step, px += 48) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 32));
            const __m128i red = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(a, gather0), _mm_shuffle_epi8(b, gather1)),
                _mm_shuffle_epi8(c, gather2));
            // The mask has one bit per byte, and byte i holds the red of pixel i, so bit i is
            // already in pixel order.
            const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(red, full)));
            word |= static_cast<uint64_t>(bits) << (16 * step);
        }
        *row++ = word;
    }
    // px and row have moved along with the loop, so the plain code starts at the first unpacked
    // pixel and an unwritten word.
    if (x0 < width) {
        PackRed255RowPlain(px, width - x0, row);
    }
}

// The same 32 pixels a step, two steps of 16 side by side in the two lanes
// (pixels 0-15 and 16-31), so that the shuffles stay within their lanes and
// the byte mask comes out in pixel order.
__attribute__((target("avx2"))) void PackRedRowAvx2(const uint8_t* px, int32_t width,
                                                    uint64_t* row) {
    // A byte shuffle works inside each 16-byte lane, so both lanes get the same table.
    const __m256i gather0 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i gather1 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1));
    const __m256i gather2 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15));
    const __m256i full = _mm256_set1_epi8(-1);
// Joins the 16 bytes at `lo` with the 16 bytes 48 further on, which are the same part of the next
// 16 pixels. A plain 32-byte load would put bytes 16 to 31 in the upper lane, where the table does
// not fit.
#define QUIMBREL_HALVES(lo)                                                                      \
    _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>((lo) + 48)),                \
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo)))
    int32_t x0 = 0;
    for (; x0 + 64 <= width; x0 += 64) {
        uint64_t word = 0;
        // Each of the two steps takes 32 pixels or 96 bytes and fills one half of the word.
        for (unsigned step = 0; step < 2; ++step, px += 96) {
            const __m256i red = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(QUIMBREL_HALVES(px), gather0),
                                _mm256_shuffle_epi8(QUIMBREL_HALVES(px + 16), gather1)),
                _mm256_shuffle_epi8(QUIMBREL_HALVES(px + 32), gather2));
            // The mask comes back as a signed int. Going through uint32_t keeps a white pixel 31
            // from being extended as a sign into the upper half of the word.
            const auto bits =
                static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(red, full)));
            word |= static_cast<uint64_t>(bits) << (32 * step);
        }
        *row++ = word;
    }
#undef QUIMBREL_HALVES
    if (x0 < width) {
        PackRed255RowPlain(px, width - x0, row);
    }
}

#endif

} // namespace

// Packs one row by the rule red == 255 in the form now in force. AVX2 is asked for first because
// UseSsse3 is true for it as well.
void PackRed255Row(const uint8_t* px, int32_t width, uint64_t* row) {
#if QUIMBREL_PACK_SSSE3
    if (UseAvx2()) {
        PackRedRowAvx2(px, width, row);
        return;
    }
    if (UseSsse3()) {
        PackRedRowSsse3(px, width, row);
        return;
    }
#endif
    PackRed255RowPlain(px, width, row);
}

namespace {

// The plain rule on pixels [from, width) of a row whose words before from / 64
// are written, from a multiple of 64.
void PackLuminanceTail(const uint8_t* px, int32_t from, int32_t width, int level, uint64_t* row) {
    // The pointer given is the start of the row, so the pixels already packed are skipped here,
    // three bytes each.
    px += 3 * static_cast<size_t>(from);
    // The word index comes from x0, which is why `from` must be a multiple of 64. If `from` equals
    // the width, nothing is read or written.
    for (int32_t x0 = from; x0 < width; x0 += 64) {
        const int32_t n = std::min(64, width - x0);
        uint64_t word = 0;
        for (int32_t b = 0; b < n; ++b, px += 3) {
            word |= static_cast<uint64_t>(Luminance(px[0], px[1], px[2]) >= level) << b;
        }
        row[x0 / 64] = word;
    }
}

#if QUIMBREL_PACK_SSSE3

// Y >= level is 299 R + 587 G + 114 B >= 1000 level - 500, the sum exact in
// 32 bits (at most 255000); a level of at most 0 makes every pixel white, one
// above 255 none, as the sum from level 0 or 256 does.
int32_t LuminanceSumFrom(int level) {
    // Level 128 gives 127,500. Level 0 gives -500, which every sum reaches, and level 256 gives
    // 255,500, above the largest sum of 255,000. Clamping before the multiplication also keeps
    // extreme levels from overflowing.
    return 1000 * std::clamp(level, 0, 256) - 500;
}

// The byte shuffles of four pixels that start `offset` bytes into a vector:
// red and green of each as 16-bit values (one 32-bit lane per pixel), and blue.
inline void LuminanceShuffles(int offset, int8_t (&redGreen)[16], int8_t (&blue)[16]) {
    // With offset 0, pixel 1 starts at byte 3: its red-green lane takes bytes 5 and 4, each
    // followed by a zero, and its blue lane takes byte 3 followed by three zeros.
    for (int i = 0; i < 4; ++i) {
        const int at = offset + 3 * i;
        const int8_t lane[4] = {static_cast<int8_t>(at + 2), -1, static_cast<int8_t>(at + 1), -1};
        for (int k = 0; k < 4; ++k) {
            redGreen[4 * i + k] = lane[k];
            blue[4 * i + k] = k == 0 ? static_cast<int8_t>(at) : int8_t{-1};
        }
    }
}

// 16 pixels (48 bytes) a step, in four vectors of four pixels: 299 R + 587 G
// and 114 B by multiply-adds of 16-bit pairs, summed and compared in 32 bits.
__attribute__((target("ssse3"))) void PackLuminanceRowSsse3(const uint8_t* px, int32_t width,
                                                            int level, uint64_t* row) {
    // Two sets of tables: offset 0 for vectors that begin on a pixel, offset 4 for the last 16
    // bytes of a step, where pixel 12 begins at byte 36, which is 32 + 4.
    int8_t rg0[16], b0[16], rg4[16], b4[16];
    LuminanceShuffles(0, rg0, b0);
    LuminanceShuffles(4, rg4, b4);
    const __m128i redGreenAt0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rg0));
    const __m128i blueAt0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b0));
    const __m128i redGreenAt4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rg4));
    const __m128i blueAt4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b4));
    // The low half of each lane meets red and the high half green, so one multiply-add gives 299 R
    // + 587 G.
    const __m128i weightsRedGreen = _mm_set1_epi32((587 << 16) | 299);
    const __m128i weightBlue = _mm_set1_epi32(114);
    // The comparison is strictly greater, so the bound is lowered by 1; for whole numbers that is
    // the same as reaching the sum.
    const __m128i below = _mm_set1_epi32(LuminanceSumFrom(level) - 1);
// Gives four bits, one per pixel, by testing the weighted sum in each 32-bit lane and collecting
// the lanes' top bits.
#define QUIMBREL_FOUR(q, redGreen, blue)                                                         \
    static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(                       \
        _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8((q), (redGreen)), weightsRedGreen),        \
                      _mm_madd_epi16(_mm_shuffle_epi8((q), (blue)), weightBlue)),                \
        below))))
    int32_t x0 = 0;
    for (; x0 + 64 <= width; x0 += 64) {
        uint64_t word = 0;
        for (unsigned step = 0; step < 4; ++step, px += 48) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 32));
            // Pixels 4 to 7 start at byte 12 and 8 to 11 at byte 24, both across a vector border,
            // so alignr shifts joined neighbours until the pixel comes first. The last four are
            // taken from c at its byte 4.
            const uint64_t bits = QUIMBREL_FOUR(a, redGreenAt0, blueAt0) |
                                  QUIMBREL_FOUR(_mm_alignr_epi8(b, a, 12), redGreenAt0, blueAt0) << 4 |
                                  QUIMBREL_FOUR(_mm_alignr_epi8(c, b, 8), redGreenAt0, blueAt0) << 8 |
                                  QUIMBREL_FOUR(c, redGreenAt4, blueAt4) << 12;
            word |= bits << (16 * step);
        }
        // Stored by index, so that `row` still points to the start of the row when the tail is
        // packed.
        row[x0 / 64] = word;
    }
#undef QUIMBREL_FOUR
    // px is wound back to the start of the row, because PackLuminanceTail steps over the first x0
    // pixels itself.
    PackLuminanceTail(px - 3 * static_cast<size_t>(x0), x0, width, level, row);
}

// The same eight pixels a vector: the two halves loaded 12 bytes apart, so
// that both take the same shuffles (the last four pixels of a step are loaded
// from 32 bytes in, so as not to read past the step).
__attribute__((target("avx2"))) void PackLuminanceRowAvx2(const uint8_t* px, int32_t width,
                                                          int level, uint64_t* row) {
    int8_t rg0[16], b0[16], rg4[16], b4[16];
    LuminanceShuffles(0, rg0, b0);
    LuminanceShuffles(4, rg4, b4);
// Unlike the macro of the same name for the red rows, this one takes both addresses, since the two
// halves are not a fixed distance apart.
#define QUIMBREL_HALVES(lo, hi)                                                                  \
    _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)),                       \
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo)))
    const __m256i redGreenFirst = QUIMBREL_HALVES(rg0, rg0);
    const __m256i blueFirst = QUIMBREL_HALVES(b0, b0);
    // In the second vector the lower lane is loaded at byte 24, where pixel 8 starts, and the
    // upper at byte 32, four bytes before pixel 12. Loading at 36 would read up to byte 51 of a
    // 48-byte step.
    const __m256i redGreenSecond = QUIMBREL_HALVES(rg0, rg4);
    const __m256i blueSecond = QUIMBREL_HALVES(b0, b4);
    const __m256i weightsRedGreen = _mm256_set1_epi32((587 << 16) | 299);
    const __m256i weightBlue = _mm256_set1_epi32(114);
    const __m256i below = _mm256_set1_epi32(LuminanceSumFrom(level) - 1);
#define QUIMBREL_EIGHT(q, redGreen, blue)                                                        \
    static_cast<uint64_t>(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(           \
        _mm256_cmpgt_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8((q), (redGreen)), \
                                                              weightsRedGreen),                  \
                                            _mm256_madd_epi16(_mm256_shuffle_epi8((q), (blue)),   \
                                                              weightBlue)),                      \
                           below)))))
    int32_t x0 = 0;
    for (; x0 + 64 <= width; x0 += 64) {
        uint64_t word = 0;
        for (unsigned step = 0; step < 4; ++step, px += 48) {
            // Each vector yields eight bits: pixels 0 to 7 from bytes 0 and 12, then pixels 8 to
            // 15 shifted up by 8.
            const uint64_t bits =
                QUIMBREL_EIGHT(QUIMBREL_HALVES(px, px + 12), redGreenFirst, blueFirst) |
                QUIMBREL_EIGHT(QUIMBREL_HALVES(px + 24, px + 32), redGreenSecond, blueSecond) << 8;
            word |= bits << (16 * step);
        }
        row[x0 / 64] = word;
    }
#undef QUIMBREL_EIGHT
#undef QUIMBREL_HALVES
    // As in the SSSE3 code, the tail wants the start of the row and finds its own place from x0.
    PackLuminanceTail(px - 3 * static_cast<size_t>(x0), x0, width, level, row);
}

#endif

} // namespace

// The whole row is treated as a tail that starts at pixel 0.
void PackLuminanceRowPlain(const uint8_t* pixels, int32_t width, int level, uint64_t* row) {
    PackLuminanceTail(pixels, 0, width, level, row);
}

// Packs one row by luminance against `level`, choosing the form as PackRed255Row does, AVX2 before
// SSSE3.
void PackLuminanceRow(const uint8_t* pixels, int32_t width, int level, uint64_t* row) {
#if QUIMBREL_PACK_SSSE3
    if (UseAvx2()) {
        PackLuminanceRowAvx2(pixels, width, level, row);
        return;
    }
    if (UseSsse3()) {
        PackLuminanceRowSsse3(pixels, width, level, row);
        return;
    }
#endif
    PackLuminanceRowPlain(pixels, width, level, row);
}

// Packs by red == 255 and in the same pass tells whether every pixel was colour a or b. The row is
// packed to its end even when the answer is false, so a caller can use it either way. An empty row
// answers true.
bool PackRed255RowOfTwoPlain(const uint8_t* px, int32_t width, uint64_t* row, uint32_t a,
                             uint32_t b) {
    bool two = true;
    for (int32_t x0 = 0; x0 < width; x0 += 64) {
        const int32_t n = std::min(64, width - x0);
        uint64_t word = 0;
        for (int32_t i = 0; i < n; ++i, px += 3) {
            // Colours are compared as the first byte plus the second shifted by 8 and the third,
            // red, by 16, so a and b must be given in that layout with a zero top byte.
            const uint32_t c = uint32_t{px[0]} | (uint32_t{px[1]} << 8) | (uint32_t{px[2]} << 16);
            // Once false, `two` stays false for the rest of the row.
            two = two && (c == a || c == b);
            word |= static_cast<uint64_t>(px[2] == 255) << i;
        }
        row[x0 / 64] = word;
    }
    return two;
}

namespace {

#if QUIMBREL_PACK_SSSE3

// The shuffles and patterns of a step of 16 pixels (three vectors of 16
// bytes) for the two-colour kernels: the gathers of each channel's bytes
// from the three vectors, the spread of one byte per pixel back over its
// three bytes, colour a's repeating bytes and where b's bytes differ from them.
struct TwoColourSteps {
    // gather is indexed by channel, source vector and pixel; the other three tables by vector and
    // byte within it. The 16-byte alignment is what the aligned loads in the kernels require.
    alignas(16) int8_t gather[3][3][16];
    alignas(16) int8_t spread[3][16];
    alignas(16) uint8_t patA[3][16];
    alignas(16) uint8_t flip[3][16];
    // A channel in which a and b differ (the red one where they do), and b's byte of it.
    unsigned d = 2;
    uint8_t bD = 0;

    TwoColourSteps(uint32_t a, uint32_t b) {
        // Goes from red down to the first byte until the colours differ there. For a = 0xFF0000
        // and b = 0xFF00FF only the lowest byte differs, so d ends at 0 and bD is 0xFF.
        while (d > 0 && ((a ^ b) >> (8 * d) & 0xFFU) == 0) {
            --d;
        }
        bD = static_cast<uint8_t>(b >> (8 * d));
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 16; ++i) {
                for (int ch = 0; ch < 3; ++ch) {
                    // Where the byte of pixel i lies relative to vector k. Red of pixel 5 is byte
                    // 17 of the step, so it is index 1 of vector 1 and marked -1, giving zero, in
                    // the other two.
                    const int at = 3 * i + ch - 16 * k;
                    gather[ch][k][i] = at >= 0 && at < 16 ? static_cast<int8_t>(at) : int8_t{-1};
                }
                const int byte = 16 * k + i;
                // Byte 17 belongs to pixel 5, so the pixel's verdict is copied to bytes 15, 16 and
                // 17, even though they fall into two vectors.
                spread[k][i] = static_cast<int8_t>(byte / 3);
                // The remainder by 3 is the channel. As 16 is not a multiple of 3, each of the
                // three vectors starts on a different channel and needs its own pattern.
                patA[k][i] = static_cast<uint8_t>(a >> (8 * (byte % 3)));
                flip[k][i] = static_cast<uint8_t>((a ^ b) >> (8 * (byte % 3)));
            }
        }
    }
};

// PackRedRowSsse3, and each pixel compared with the colour its byte of
// channel d names: b where that byte is b's, else a. A pixel is a or b
// exactly when it equals that colour. The tables stay in registers.
__attribute__((target("ssse3"))) bool PackRed255RowOfTwoSsse3(const uint8_t* px, int32_t width,
                                                             uint64_t* row, uint32_t a,
                                                             uint32_t b) {
    const TwoColourSteps t(a, b);
#define QUIMBREL_VEC(p) _mm_load_si128(reinterpret_cast<const __m128i*>(p))
    // Only the red gathers get registers up front, as every step needs them for the packed bits
    // whatever d is.
    const __m128i red0 = QUIMBREL_VEC(t.gather[2][0]);
    const __m128i red1 = QUIMBREL_VEC(t.gather[2][1]);
    const __m128i red2 = QUIMBREL_VEC(t.gather[2][2]);
    const __m128i spread0 = QUIMBREL_VEC(t.spread[0]);
    const __m128i spread1 = QUIMBREL_VEC(t.spread[1]);
    const __m128i spread2 = QUIMBREL_VEC(t.spread[2]);
    const __m128i patA0 = QUIMBREL_VEC(t.patA[0]);
    const __m128i patA1 = QUIMBREL_VEC(t.patA[1]);
    const __m128i patA2 = QUIMBREL_VEC(t.patA[2]);
    const __m128i flip0 = QUIMBREL_VEC(t.flip[0]);
    const __m128i flip1 = QUIMBREL_VEC(t.flip[1]);
    const __m128i flip2 = QUIMBREL_VEC(t.flip[2]);
    const __m128i full = _mm_set1_epi8(-1);
    const __m128i bD = _mm_set1_epi8(static_cast<char>(t.bD));
    __m128i same = full; // bytes that were their named colour's, all so far
    int32_t x0 = 0;
    for (; x0 + 64 <= width; x0 += 64) {
        uint64_t word = 0;
        for (unsigned step = 0; step < 4; ++step, px += 48) {
            const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
            const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16));
            const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 32));
            const __m128i red = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(v0, red0), _mm_shuffle_epi8(v1, red1)),
                _mm_shuffle_epi8(v2, red2));
            const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(red, full)));
            word |= static_cast<uint64_t>(bits) << (16 * step);
            // When the colours differ in red, the bytes already gathered serve again; otherwise
            // channel d is gathered separately.
            __m128i named = red;
            if (t.d != 2) {
                named = _mm_or_si128(
                    _mm_or_si128(_mm_shuffle_epi8(v0, QUIMBREL_VEC(t.gather[t.d][0])),
                                 _mm_shuffle_epi8(v1, QUIMBREL_VEC(t.gather[t.d][1]))),
                    _mm_shuffle_epi8(v2, QUIMBREL_VEC(t.gather[t.d][2])));
            }
            // 0xFF for each pixel whose byte of channel d is b's, else 0. Any other value is
            // treated as a claim to be a, which the comparison below then checks in full.
            const __m128i isB = _mm_cmpeq_epi8(named, bD);
            // Builds the expected bytes and compares them with the real ones. If a has 0x10 and b
            // has 0x30 in a channel, flip is 0x20: a pixel named b expects 0x10 ^ 0x20 = 0x30, any
            // other expects 0x10.
            const __m128i e0 = _mm_cmpeq_epi8(
                v0, _mm_xor_si128(patA0, _mm_and_si128(flip0, _mm_shuffle_epi8(isB, spread0))));
            const __m128i e1 = _mm_cmpeq_epi8(
                v1, _mm_xor_si128(patA1, _mm_and_si128(flip1, _mm_shuffle_epi8(isB, spread1))));
            const __m128i e2 = _mm_cmpeq_epi8(
                v2, _mm_xor_si128(patA2, _mm_and_si128(flip2, _mm_shuffle_epi8(isB, spread2))));
            // A single differing byte clears its place in `same` for good, so the row needs just
            // one test after the loop.
            same = _mm_and_si128(same, _mm_and_si128(_mm_and_si128(e0, e1), e2));
        }
        row[x0 / 64] = word;
    }
#undef QUIMBREL_VEC
    // All 16 bytes must still be set. A row shorter than 64 pixels skips the loop and gets true
    // here, leaving the answer to the plain code.
    bool two = _mm_movemask_epi8(same) == 0xFFFF;
    if (x0 < width) {
        // The call stands before && on purpose: the other way round, a false `two` would skip it
        // and leave the last word unpacked.
        two = PackRed255RowOfTwoPlain(px, width - x0, row + x0 / 64, a, b) && two;
    }
    return two;
}

// The same two steps at once: the two lanes of each vector hold the same
// vector of two neighbouring steps (pixels 0-15 and 16-31), so that every
// shuffle stays within its lane and the byte mask comes out in pixel order.
__attribute__((target("avx2"))) bool PackRed255RowOfTwoAvx2(const uint8_t* px, int32_t width,
                                                           uint64_t* row, uint32_t a,
                                                           uint32_t b) {
    const TwoColourSteps t(a, b);
// Loads one 16-byte table into both lanes, since the two neighbouring steps are shuffled alike.
#define QUIMBREL_VEC(p)                                                                          \
    _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)))
// The lower lane gets 16 bytes at `lo` and the upper the 16 bytes one step of 48 later.
#define QUIMBREL_HALVES(lo)                                                                      \
    _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>((lo) + 48)),                \
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo)))
    const __m256i red0 = QUIMBREL_VEC(t.gather[2][0]);
    const __m256i red1 = QUIMBREL_VEC(t.gather[2][1]);
    const __m256i red2 = QUIMBREL_VEC(t.gather[2][2]);
    const __m256i spread0 = QUIMBREL_VEC(t.spread[0]);
    const __m256i spread1 = QUIMBREL_VEC(t.spread[1]);
    const __m256i spread2 = QUIMBREL_VEC(t.spread[2]);
    const __m256i patA0 = QUIMBREL_VEC(t.patA[0]);
    const __m256i patA1 = QUIMBREL_VEC(t.patA[1]);
    const __m256i patA2 = QUIMBREL_VEC(t.patA[2]);
    const __m256i flip0 = QUIMBREL_VEC(t.flip[0]);
    const __m256i flip1 = QUIMBREL_VEC(t.flip[1]);
    const __m256i flip2 = QUIMBREL_VEC(t.flip[2]);
    const __m256i full = _mm256_set1_epi8(-1);
    const __m256i bD = _mm256_set1_epi8(static_cast<char>(t.bD));
    __m256i same = full;
    int32_t x0 = 0;
    for (; x0 + 64 <= width; x0 += 64) {
        uint64_t word = 0;
        for (unsigned step = 0; step < 2; ++step, px += 96) {
            // v0, v1 and v2 hold the first, second and third 16 bytes of both steps, so the tables
            // for one step apply unchanged.
            const __m256i v0 = QUIMBREL_HALVES(px);
            const __m256i v1 = QUIMBREL_HALVES(px + 16);
            const __m256i v2 = QUIMBREL_HALVES(px + 32);
            const __m256i red = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(v0, red0), _mm256_shuffle_epi8(v1, red1)),
                _mm256_shuffle_epi8(v2, red2));
            // Taken as unsigned before widening, so that pixel 31 cannot spill into the upper 32
            // bits.
            const auto bits =
                static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(red, full)));
            word |= static_cast<uint64_t>(bits) << (32 * step);
            __m256i named = red;
            // d does not change within a call, so this branch goes the same way in every step.
            if (t.d != 2) {
                named = _mm256_or_si256(
                    _mm256_or_si256(_mm256_shuffle_epi8(v0, QUIMBREL_VEC(t.gather[t.d][0])),
                                    _mm256_shuffle_epi8(v1, QUIMBREL_VEC(t.gather[t.d][1]))),
                    _mm256_shuffle_epi8(v2, QUIMBREL_VEC(t.gather[t.d][2])));
            }
            const __m256i isB = _mm256_cmpeq_epi8(named, bD);
            // The same expected-colour test as in the SSSE3 code, with the verdicts spread within
            // each lane to that step's own pixels.
            const __m256i e0 = _mm256_cmpeq_epi8(
                v0, _mm256_xor_si256(patA0,
                                     _mm256_and_si256(flip0, _mm256_shuffle_epi8(isB, spread0))));
            const __m256i e1 = _mm256_cmpeq_epi8(
                v1, _mm256_xor_si256(patA1,
                                     _mm256_and_si256(flip1, _mm256_shuffle_epi8(isB, spread1))));
            const __m256i e2 = _mm256_cmpeq_epi8(
                v2, _mm256_xor_si256(patA2,
                                     _mm256_and_si256(flip2, _mm256_shuffle_epi8(isB, spread2))));
            same = _mm256_and_si256(same, _mm256_and_si256(_mm256_and_si256(e0, e1), e2));
        }
        row[x0 / 64] = word;
    }
#undef QUIMBREL_HALVES
#undef QUIMBREL_VEC
    // 32 bytes were tracked, so all 32 mask bits must be set.
    bool two = static_cast<uint32_t>(_mm256_movemask_epi8(same)) == 0xFFFFFFFFU;
    if (x0 < width) {
        // Evaluated first here too, so that the tail is packed whatever the vectors found.
        two = PackRed255RowOfTwoPlain(px, width - x0, row + x0 / 64, a, b) && two;
    }
    return two;
}

#endif

} // namespace

// Equal colours go to the plain code, as the vector code tells pixels apart by a channel in which
// a and b differ.
bool PackRed255RowOfTwo(const uint8_t* px, int32_t width, uint64_t* row, uint32_t a, uint32_t b) {
#if QUIMBREL_PACK_SSSE3
    if (a != b && UseAvx2()) {
        return PackRed255RowOfTwoAvx2(px, width, row, a, b);
    }
    if (a != b && UseSsse3()) {
        return PackRed255RowOfTwoSsse3(px, width, row, a, b);
    }
#endif
    return PackRed255RowOfTwoPlain(px, width, row, a, b);
}

void BitPlane::Resize(int32_t w, int32_t h) {
    // One side of 0 or less empties both, so that width and height are either both positive or
    // both 0.
    if (w <= 0 || h <= 0) {
        w = h = 0;
    }
    // Rows are rounded up to whole words: 64 pixels take one word, 65 take two. Rows therefore
    // never share a word.
    const size_t words = (static_cast<size_t>(w) + 63) / 64;
    // Made at its size, so clear as it comes (ClearWordsAllocator).
    PlaneWords bits(words * static_cast<size_t>(h) + 1);
    // The new words exist before anything changes, so a failed allocation leaves the plane as it
    // was. The old words go away with the local variable, and none of the old picture is carried
    // over.
    Bits.swap(bits);
    Width = w;
    Height = h;
    WordsPerRow = words;
}

// Changes a single pixel and leaves the other 63 of its word alone. x and y must lie inside the
// plane, as neither is checked. It reads and rewrites the whole word, so two threads must not set
// pixels of the same word at once.
void BitPlane::SetWhite(int32_t x, int32_t y, bool white) {
    uint64_t& word = Row(y)[static_cast<size_t>(x) / 64];
    const uint64_t bit = uint64_t{1} << (static_cast<unsigned>(x) % 64);
    word = white ? (word | bit) : (word & ~bit);
}

// The one-pixel form of the rule, with blue first as the pixels are stored. `level` plays no part
// in the red rule.
bool WhiteRule::IsWhite(uint8_t blue, uint8_t green, uint8_t red) const {
    if (kind == Kind::Red255) {
        return red == 255;
    }
    return Luminance(blue, green, red) >= level;
}

// Sizes and clears the plane. The row functions take their width and row addresses from it, so
// this has to run before them.
void BitPlaneSink::Begin(int32_t width, int32_t height) {
    Plane.Resize(width, height);
}

// Takes one row of three-byte pixels and writes every word of the packed row, so `row` needs no
// clearing beforehand.
void PackRowByRule(const uint8_t* pixels, int32_t width, WhiteRule rule, uint64_t* row) {
    if (rule.kind == WhiteRule::Kind::Red255) {
        PackRed255Row(pixels, width, row);
        return;
    }
    PackLuminanceRow(pixels, width, rule.level, row);
}

// `stride` is the distance in bytes from one source row to the next, and y is the plane row of the
// first. The width comes from the plane, not from the caller.
void BitPlaneSink::Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) {
    for (int32_t r = 0; r < count; ++r, pixels += stride) {
        PackRowByRule(pixels, Plane.Width, Rule, Plane.Row(y + r));
    }
}

namespace {

// The bits of every byte of `word` in reverse order.
constexpr uint64_t ReverseBitsOfBytes(uint64_t x) {
    // Swaps neighbouring bits, then pairs, then halves of each byte: 0x01 becomes 0x02, then 0x08,
    // then 0x80. The masks keep bits from crossing into the next byte.
    x = ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
    x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
}

} // namespace

// The source has its leftmost pixel in the top bit of a byte, the plane in the lowest, so each
// byte is reversed while the bytes keep their order. Building the word by shifts makes the result
// independent of the machine's byte order.
void PackOneBitRowPlain(const uint8_t* bits, int32_t width, uint64_t* row) {
    const auto w = static_cast<size_t>(width);
    size_t x0 = 0;
    for (; x0 + 64 <= w; x0 += 64, bits += 8) {
        uint64_t word = 0;
        for (unsigned b = 0; b < 8; ++b) {
            word |= static_cast<uint64_t>(bits[b]) << (8 * b);
        }
        *row++ = ReverseBitsOfBytes(word);
    }
    if (x0 < w) {
        const size_t left = w - x0;
        uint64_t word = 0;
        // Reads only the bytes that hold pixels: 10 left over take 2 bytes. The other 6 bits of
        // the second byte are masked off below.
        for (size_t b = 0; b * 8 < left; ++b) {
            word |= static_cast<uint64_t>(bits[b]) << (8 * b);
        }
        *row = ReverseBitsOfBytes(word) & ((uint64_t{1} << left) - 1);
    }
}

namespace {

#if QUIMBREL_PACK_SSSE3

// 128 pixels (16 bytes) a step: the bits of each byte reversed by two
// lookups of a nibble each; the words' bytes are the stored bytes in order
// (the processor is little-endian).
__attribute__((target("ssse3"))) void PackOneBitRowSsse3(const uint8_t* bits, int32_t width,
                                                         uint64_t* row) {
    // Entry i is the nibble i reversed, so 1 gives 8 and 3 gives 0xC.
    const __m128i low = _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5,
                                      0xD, 0x3, 0xB, 0x7, 0xF);
    // The same answers moved to the upper half of each byte. The entries are below 16, so the
    // 16-bit shift carries nothing into a neighbouring byte.
    const __m128i high = _mm_slli_epi16(low, 4);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    int32_t x0 = 0;
    for (; x0 + 128 <= width; x0 += 128, bits += 16, row += 2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits));
        const __m128i lo = _mm_and_si128(v, nibble);
        // Shifting 16-bit units brings in bits of the neighbouring byte, which the mask removes
        // again.
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
        // The reversed low nibble becomes the high one and the other way round: 0x12 gives 0x40
        // from its 2 and 0x08 from its 1, together 0x48.
        const __m128i reversed = _mm_or_si128(_mm_shuffle_epi8(high, lo), _mm_shuffle_epi8(low, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), reversed);
    }
    // Up to 127 pixels can be left, so the plain code may write a full word as well as a partial
    // one.
    if (x0 < width) {
        PackOneBitRowPlain(bits, width - x0, row);
    }
}

#endif

} // namespace

// Packs one row of one-bit pixels without looking at their colours: a set source bit gives a set
// plane bit.
void PackOneBitRow(const uint8_t* bits, int32_t width, uint64_t* row) {
#if QUIMBREL_PACK_SSSE3
    if (UseSsse3()) {
        PackOneBitRowSsse3(bits, width, row);
        return;
    }
#endif
    PackOneBitRowPlain(bits, width, row);
}

// Judges the two palette colours once and then treats the row as bits. The width must be at least
// 1, since the last word is always masked.
void PackOneBitRowByRule(const uint8_t* bits, int32_t width, const uint8_t (&colours)[2][3],
                         WhiteRule rule, uint64_t* row) {
    const bool white0 = rule.IsWhite(colours[0][0], colours[0][1], colours[0][2]);
    const bool white1 = rule.IsWhite(colours[1][0], colours[1][1], colours[1][2]);
    const size_t words = (static_cast<size_t>(width) + 63) / 64;
    const auto tail = static_cast<unsigned>(width) % 64;
    // A full last word is handled apart, because shifting a 64-bit value by 64 is undefined.
    const uint64_t lastMask = tail == 0 ? ~uint64_t{0} : (uint64_t{1} << tail) - 1;
    // If both colours fall on the same side, the row is uniform and the source bits are not read
    // at all.
    if (white0 == white1) {
        std::fill(row, row + words, white0 ? ~uint64_t{0} : 0);
    } else {
        PackOneBitRow(bits, width, row);
        // White for colour 0 and black for colour 1 means that a clear bit is white, so the packed
        // row is inverted.
        if (white0) {
            for (size_t i = 0; i < words; ++i) {
                row[i] = ~row[i];
            }
        }
    }
    // Both the fill and the inversion can set bits past the width; for a width of 70 only the low
    // 6 bits of the second word remain.
    row[words - 1] &= lastMask;
}

// The one-bit counterpart of Rows, with the same meaning of y, count and stride, and the palette
// given along with each block of rows.
void BitPlaneSink::OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                              const uint8_t (&colours)[2][3]) {
    for (int32_t r = 0; r < count; ++r, bits += stride) {
        PackOneBitRowByRule(bits, Plane.Width, colours, Rule, Plane.Row(y + r));
    }
}

// The new sink writes into the same plane under the same rule, so the plane must outlive it. Parts
// may work side by side on different rows, which share no words, but Begin on one of them would
// replace the words under the others.
std::unique_ptr<IRowSink> BitPlaneSink::Part() {
    return std::make_unique<BitPlaneSink>(Plane, Rule);
}

BitPlane MakeBitPlane(const TFastBMP& bmp, WhiteRule rule) {
    BitPlane plane;
    BitPlaneSink sink(plane, rule);
    // A bitmap without pixels gives an empty plane, and its rows are never touched.
    if (bmp.Width <= 0 || bmp.Height <= 0) {
        return plane;
    }
    sink.Begin(bmp.Width, bmp.Height);
    for (int32_t y = 0; y < bmp.Height; ++y) {
        // Each row is passed by its own pointer, so the bitmap's rows need not lie at even
        // distances. With a count of 1 the stride of 0 does not decide any address that is read.
        sink.Rows(y, 1, bmp.Rows[y], 0);
    }
    return plane;
}
