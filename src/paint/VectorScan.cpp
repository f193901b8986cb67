// The box-counting loops on 256-bit vectors, 32 pixels (96 bytes: two runs
// of 48 bytes, 16 pixels each) a step.
//
// A shuffle works within 16-byte lanes, so the six lanes of a step are first
// regrouped in pairs of lanes at the same place within their 48 bytes; one
// shuffle per pair then gathers the flags at the red bytes to one byte per
// pixel.
//
// Rows: per byte, the maximum and the minimum over the rows compared with
// 0xFF give "0xFF in some row" and "0xFF in every row", gathered at the red
// bytes to one bit per pixel.
//
// 2 x 2 boxes: with two pixels per 16-bit element of the gathered flags of
// the two rows, a box is black where no "some row" flag is set and white
// where every "every row" flag is. Each box's paint code (0: not painted) is
// spread back to its six bytes, turned into colour bytes by a table shuffle
// and blended into the rows.

#include "paint/VectorScan.h"
#include "platform/Cpu.h"

#include <atomic>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) &&     \
    !defined(QUIMBREL_NO_SIMD)
#include <immintrin.h>
#define QUIMBREL_WIDE_AVX2 1
#endif

namespace {

// The constants of table_, by index.
enum : size_t {
    kSpread0 = 0,  // three: box codes back to the bytes of their boxes
    kChannel0 = 3, // three: 4 x (the colour channel of each byte of the step)
    kColours = 6,  // colour byte of channel c for code k at 4c + k
    kCodeBlack = 7,
    kCodeWhite = 8,
    kCodeMixed = 9,
};

std::atomic<bool>& Enabled() {
    static std::atomic<bool> enabled{WideVectorsAvailable()};
    return enabled;
}

#if QUIMBREL_WIDE_AVX2

#define QUIMBREL_AVX2 __attribute__((target("avx2")))

// For each of the three lanes at the same place within runs of 48 bytes:
// the shuffle that moves the red bytes of its pixels to byte "pixel index".
constexpr std::array<std::array<uint8_t, 32>, 3> kGatherRed = [] {
    std::array<std::array<uint8_t, 32>, 3> t{};
    for (size_t lane = 0; lane < 2; ++lane) {
        for (size_t i = 0; i < 16; ++i) {
            const size_t red = 3 * i + 2;
            for (size_t k = 0; k < 3; ++k) {
                const bool here = red >= 16 * k && red < 16 * (k + 1);
                t[k][16 * lane + i] = here ? static_cast<uint8_t>(red - 16 * k) : 0x80;
            }
        }
    }
    return t;
}();

QUIMBREL_AVX2 inline __m256i Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

QUIMBREL_AVX2 inline void Store(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The pixel flags of 32 pixels (lane 0: the first 16) from per-byte flags of
// the 96 bytes, in memory order (lanes 0-1, 2-3, 4-5).
QUIMBREL_AVX2 inline __m256i GatherRed(__m256i v0, __m256i v1, __m256i v2, __m256i g0, __m256i g1,
                                       __m256i g2) {
    const __m256i p0 = _mm256_blend_epi32(v0, v1, 0xF0);        // lanes 0, 3
    const __m256i p1 = _mm256_permute2x128_si256(v0, v2, 0x21); // lanes 1, 4
    const __m256i p2 = _mm256_blend_epi32(v1, v2, 0xF0);        // lanes 2, 5
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(p0, g0), _mm256_shuffle_epi8(p1, g1)),
        _mm256_shuffle_epi8(p2, g2));
}

QUIMBREL_AVX2 inline uint64_t SumLanes16(__m256i v) {
    alignas(32) uint16_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    uint64_t s = 0;
    for (const uint16_t x : lanes) {
        s += x;
    }
    return s;
}

// 32 bits: the red bytes of 32 pixels (96 bytes) are 0xFF.
QUIMBREL_AVX2 inline uint64_t RedBits(__m256i v0, __m256i v1, __m256i v2, __m256i g0, __m256i g1,
                                      __m256i g2) {
    const __m256i full = _mm256_set1_epi8(-1);
    const __m256i flags = GatherRed(_mm256_cmpeq_epi8(v0, full), _mm256_cmpeq_epi8(v1, full),
                                    _mm256_cmpeq_epi8(v2, full), g0, g1, g2);
    return static_cast<uint32_t>(_mm256_movemask_epi8(flags));
}

QUIMBREL_AVX2 void AccumulateRedAvx2(uint8_t* const* rows, int64_t count, int64_t width,
                                     uint64_t* any, uint64_t* all) {
    const __m256i g0 = Load(kGatherRed[0].data());
    const __m256i g1 = Load(kGatherRed[1].data());
    const __m256i g2 = Load(kGatherRed[2].data());
    const int64_t words = width / 64;
    // Up to eight rows side by side: their byte-wise maximum has 0xFF where
    // some row has, their minimum where every row has.
    constexpr int64_t kGroup = 8;
    for (int64_t g = 0; g < count; g += kGroup) {
        const int64_t n = count - g < kGroup ? count - g : kGroup;
        uint8_t* const* group = rows + g;
        for (int64_t w = 0; w < words; ++w) {
            uint64_t someRow = 0;
            uint64_t everyRow = 0;
            for (int64_t half = 0; half < 2; ++half) {
                const int64_t at = 192 * w + 96 * half;
                __m256i hi0 = Load(group[0] + at);
                __m256i hi1 = Load(group[0] + at + 32);
                __m256i hi2 = Load(group[0] + at + 64);
                __m256i lo0 = hi0;
                __m256i lo1 = hi1;
                __m256i lo2 = hi2;
                for (int64_t r = 1; r < n; ++r) {
                    const __m256i v0 = Load(group[r] + at);
                    const __m256i v1 = Load(group[r] + at + 32);
                    const __m256i v2 = Load(group[r] + at + 64);
                    hi0 = _mm256_max_epu8(hi0, v0);
                    hi1 = _mm256_max_epu8(hi1, v1);
                    hi2 = _mm256_max_epu8(hi2, v2);
                    lo0 = _mm256_min_epu8(lo0, v0);
                    lo1 = _mm256_min_epu8(lo1, v1);
                    lo2 = _mm256_min_epu8(lo2, v2);
                }
                someRow |= RedBits(hi0, hi1, hi2, g0, g1, g2) << (32 * half);
                everyRow |= RedBits(lo0, lo1, lo2, g0, g1, g2) << (32 * half);
            }
            any[w] |= someRow;
            all[w] &= everyRow;
        }
    }
    if (64 * words < width) {
        // The last pixels, one by one.
        uint64_t someRow = 0;
        uint64_t everyRow = ~uint64_t{0};
        for (int64_t r = 0; r < count; ++r) {
            uint64_t bits = 0;
            for (int64_t x = 64 * words; x < width; ++x) {
                bits |= static_cast<uint64_t>(rows[r][3 * x + 2] == 255) << (x - 64 * words);
            }
            someRow |= bits;
            everyRow &= bits;
        }
        const uint64_t used = (uint64_t{1} << (width - 64 * words)) - 1;
        any[words] |= someRow;
        all[words] &= everyRow | ~used;
    }
}

QUIMBREL_AVX2 int64_t ScanAvx2(const std::array<std::array<uint8_t, 32>, 10>& table,
                               const uint8_t* r0, const uint8_t* r1, uint8_t* o0, uint8_t* o1,
                               int64_t width, PairCounts& counts) {
    const __m256i g0 = Load(kGatherRed[0].data());
    const __m256i g1 = Load(kGatherRed[1].data());
    const __m256i g2 = Load(kGatherRed[2].data());
    const __m256i x0 = Load(table[kSpread0].data());
    const __m256i x1 = Load(table[kSpread0 + 1].data());
    const __m256i x2 = Load(table[kSpread0 + 2].data());
    const __m256i ch0 = Load(table[kChannel0].data());
    const __m256i ch1 = Load(table[kChannel0 + 1].data());
    const __m256i ch2 = Load(table[kChannel0 + 2].data());
    const __m256i colours = Load(table[kColours].data());
    const __m256i codeBlack = Load(table[kCodeBlack].data());
    const __m256i codeWhite = Load(table[kCodeWhite].data());
    const __m256i codeMixed = Load(table[kCodeMixed].data());
    const __m256i full = _mm256_set1_epi8(-1);
    const __m256i zero = _mm256_setzero_si256();
    const bool paint = o0 != nullptr || o1 != nullptr;

    const int64_t steps = width / 32;
    uint64_t black = 0;
    uint64_t white = 0;
    // Each 16-bit counter gains at most 1 a step.
    constexpr int64_t kFlushEvery = 32768;
    for (int64_t from = 0; from < steps; from += kFlushEvery) {
        const int64_t to = steps - from < kFlushEvery ? steps : from + kFlushEvery;
        __m256i nBlack = zero;
        __m256i nWhite = zero;
        for (int64_t s = from; s < to; ++s) {
            const int64_t at = 96 * s;
            const __m256i a0 = Load(r0 + at);
            const __m256i a1 = Load(r0 + at + 32);
            const __m256i a2 = Load(r0 + at + 64);
            const __m256i b0 = Load(r1 + at);
            const __m256i b1 = Load(r1 + at + 32);
            const __m256i b2 = Load(r1 + at + 64);
            const __m256i someWhite =
                GatherRed(_mm256_cmpeq_epi8(_mm256_max_epu8(a0, b0), full),
                          _mm256_cmpeq_epi8(_mm256_max_epu8(a1, b1), full),
                          _mm256_cmpeq_epi8(_mm256_max_epu8(a2, b2), full), g0, g1, g2);
            const __m256i bothWhite =
                GatherRed(_mm256_cmpeq_epi8(_mm256_min_epu8(a0, b0), full),
                          _mm256_cmpeq_epi8(_mm256_min_epu8(a1, b1), full),
                          _mm256_cmpeq_epi8(_mm256_min_epu8(a2, b2), full), g0, g1, g2);
            const __m256i isBlack = _mm256_cmpeq_epi16(someWhite, zero);
            const __m256i isWhite = _mm256_cmpeq_epi16(bothWhite, full);
            nBlack = _mm256_sub_epi16(nBlack, isBlack);
            nWhite = _mm256_sub_epi16(nWhite, isWhite);
            if (!paint) {
                continue;
            }
            const __m256i code =
                _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(isBlack, codeBlack),
                                                _mm256_and_si256(isWhite, codeWhite)),
                                _mm256_andnot_si256(_mm256_or_si256(isBlack, isWhite), codeMixed));
            const __m256i e0 = _mm256_shuffle_epi8(code, x0); // lanes 0, 3
            const __m256i e1 = _mm256_shuffle_epi8(code, x1); // lanes 1, 4
            const __m256i e2 = _mm256_shuffle_epi8(code, x2); // lanes 2, 5
            const __m256i m0 = _mm256_permute2x128_si256(e0, e1, 0x20);
            const __m256i m1 = _mm256_blend_epi32(e2, e0, 0xF0);
            const __m256i m2 = _mm256_permute2x128_si256(e1, e2, 0x31);
            const __m256i keep0 = _mm256_cmpeq_epi8(m0, zero);
            const __m256i keep1 = _mm256_cmpeq_epi8(m1, zero);
            const __m256i keep2 = _mm256_cmpeq_epi8(m2, zero);
            const __m256i all = _mm256_and_si256(_mm256_and_si256(keep0, keep1), keep2);
            if (_mm256_movemask_epi8(all) == -1) {
                continue; // nothing painted here
            }
            const __m256i c0 = _mm256_shuffle_epi8(colours, _mm256_or_si256(m0, ch0));
            const __m256i c1 = _mm256_shuffle_epi8(colours, _mm256_or_si256(m1, ch1));
            const __m256i c2 = _mm256_shuffle_epi8(colours, _mm256_or_si256(m2, ch2));
            const __m256i any = _mm256_or_si256(_mm256_or_si256(keep0, keep1), keep2);
            const bool whole = _mm256_movemask_epi8(any) == 0;
            for (uint8_t* o : {o0, o1}) {
                if (o == nullptr) {
                    continue;
                }
                uint8_t* p = o + at;
                if (whole) {
                    Store(p, c0);
                    Store(p + 32, c1);
                    Store(p + 64, c2);
                } else {
                    Store(p, _mm256_blendv_epi8(c0, Load(p), keep0));
                    Store(p + 32, _mm256_blendv_epi8(c1, Load(p + 32), keep1));
                    Store(p + 64, _mm256_blendv_epi8(c2, Load(p + 64), keep2));
                }
            }
        }
        black += SumLanes16(nBlack);
        white += SumLanes16(nWhite);
    }
    counts.black += black;
    counts.white += white;
    counts.blackWhite += static_cast<uint64_t>(16 * steps) - black - white;
    return 32 * steps;
}

#endif

} // namespace

TPairScanner::TPairScanner(const std::array<bool, 4>& on,
                           const std::array<std::array<uint8_t, 3>, 4>& colour) {
    for (size_t lane = 0; lane < 2; ++lane) {
        for (size_t i = 0; i < 16; ++i) {
            const size_t at = 16 * lane + i;
            for (size_t k = 0; k < 3; ++k) {
                // Byte i of lane k within the 48 belongs to box (16k + i) / 6,
                // whose code is in both bytes of 16-bit element box.
                table_[kSpread0 + k][at] = static_cast<uint8_t>(2 * ((16 * k + i) / 6));
            }
        }
    }
    for (size_t k = 0; k < 3; ++k) {
        for (size_t i = 0; i < 32; ++i) {
            table_[kChannel0 + k][i] = static_cast<uint8_t>(4 * ((32 * k + i) % 3));
        }
    }
    for (size_t lane = 0; lane < 2; ++lane) {
        for (size_t c = 0; c < 3; ++c) {
            for (size_t k = 1; k < 4; ++k) {
                table_[kColours][16 * lane + 4 * c + k] = colour[k][c];
            }
        }
    }
    for (size_t k = 1; k < 4; ++k) {
        table_[kCodeBlack + k - 1].fill(on[k] ? static_cast<uint8_t>(k) : 0);
    }
}

int64_t TPairScanner::Scan(const uint8_t* r0, const uint8_t* r1, uint8_t* o0, uint8_t* o1,
                           int64_t width, PairCounts& counts) const {
#if QUIMBREL_WIDE_AVX2
    if (width >= 32 && WideVectorsAvailable()) {
        return ScanAvx2(table_, r0, r1, o0, o1, width, counts);
    }
#else
    (void)r0, (void)r1, (void)o0, (void)o1, (void)width, (void)counts;
#endif
    return 0;
}

void AccumulateRedOfRows(uint8_t* const* rows, int64_t count, int64_t width, uint64_t* any,
                         uint64_t* all) {
#if QUIMBREL_WIDE_AVX2
    if (WideVectorsAvailable()) {
        AccumulateRedAvx2(rows, count, width, any, all);
    }
#else
    (void)rows, (void)count, (void)width, (void)any, (void)all;
#endif
}

bool WideVectorsAvailable() {
#if QUIMBREL_WIDE_AVX2
    return cpu::HasAvx2();
#else
    return false;
#endif
}

bool WideVectorsActive() {
    return Enabled().load(std::memory_order_relaxed);
}

bool SetWideVectors(bool enabled) {
    return Enabled().exchange(enabled && WideVectorsAvailable());
}
