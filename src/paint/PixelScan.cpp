#include "paint/PixelScan.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(QUIMBREL_NO_SIMD)
#include <emmintrin.h>
#define QUIMBREL_SSE2 1
#endif

namespace {

uint64_t Load64(const uint8_t* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t kGather = 0x0102040810204080ull;

// Bit i set when byte i of the 8 bytes at p is 0xFF, whatever the byte order.
uint64_t FullByteBits8(const uint8_t* p) {
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        v = Load64(p);
    } else {
        for (int i = 7; i >= 0; --i) {
            v = (v << 8) | p[i];
        }
    }
    const uint64_t t = ~v;
    // 0x80 in each byte that was 0xFF; no carry crosses a byte.
    const uint64_t high = ~(((t & kLow7) + kLow7) | t | kLow7);
    // The multiply gathers the eight high bits into the top byte, byte i to bit i.
    return ((high >> 7) * kGather) >> 56;
}

void WriteColour(uint8_t* p, const std::array<uint8_t, 3>& c) {
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
}

} // namespace

void AccumulateFullBytes(const uint8_t* row, int64_t bytes, uint64_t* any, uint64_t* all) {
    int64_t i = 0;
    size_t w = 0;
#if QUIMBREL_SSE2
    const __m128i full = _mm_set1_epi8(-1);
    auto bits16 = [&](int64_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
        return static_cast<uint64_t>(
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, full))));
    };
    for (; i + 64 <= bytes; i += 64, ++w) {
        const uint64_t f =
            bits16(i) | bits16(i + 16) << 16 | bits16(i + 32) << 32 | bits16(i + 48) << 48;
        any[w] |= f;
        all[w] &= f;
    }
#else
    for (; i + 64 <= bytes; i += 64, ++w) {
        uint64_t f = 0;
        for (int k = 0; k < 8; ++k) {
            f |= FullByteBits8(row + i + 8 * k) << (8 * k);
        }
        any[w] |= f;
        all[w] &= f;
    }
#endif
    if (i < bytes) {
        uint64_t f = 0;
        int k = 0;
        for (; i + 8 <= bytes; i += 8, k += 8) {
            f |= FullByteBits8(row + i) << k;
        }
        for (; i < bytes; ++i, ++k) {
            f |= static_cast<uint64_t>(row[i] == 255) << k;
        }
        any[w] |= f;
        all[w] &= f;
    }
}

void AccumulateFullBytesOfRows(uint8_t* const* rows, int64_t count, int64_t bytes, uint64_t* any,
                               uint64_t* all) {
#if QUIMBREL_SSE2
    // Per 64-byte chunk: the byte-wise maximum of up to 8 rows is 0xFF where
    // some row has 0xFF, the minimum where every row has.
    constexpr int64_t kGroup = 8;
    const __m128i full = _mm_set1_epi8(-1);
    for (int64_t g = 0; g < count; g += kGroup) {
        const int64_t n = count - g < kGroup ? count - g : kGroup;
        uint8_t* const* group = rows + g;
        int64_t i = 0;
        size_t w = 0;
        auto load = [&](int64_t r, int64_t at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(group[r] + at));
        };
        auto bits = [&](__m128i v) {
            return static_cast<uint64_t>(
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, full))));
        };
        for (; i + 64 <= bytes; i += 64, ++w) {
            // Four vectors each, named one by one so that they stay in registers.
            __m128i hi0 = load(0, i);
            __m128i hi1 = load(0, i + 16);
            __m128i hi2 = load(0, i + 32);
            __m128i hi3 = load(0, i + 48);
            __m128i lo0 = hi0;
            __m128i lo1 = hi1;
            __m128i lo2 = hi2;
            __m128i lo3 = hi3;
            for (int64_t r = 1; r < n; ++r) {
                const __m128i v0 = load(r, i);
                const __m128i v1 = load(r, i + 16);
                const __m128i v2 = load(r, i + 32);
                const __m128i v3 = load(r, i + 48);
                hi0 = _mm_max_epu8(hi0, v0);
                hi1 = _mm_max_epu8(hi1, v1);
                hi2 = _mm_max_epu8(hi2, v2);
                hi3 = _mm_max_epu8(hi3, v3);
                lo0 = _mm_min_epu8(lo0, v0);
                lo1 = _mm_min_epu8(lo1, v1);
                lo2 = _mm_min_epu8(lo2, v2);
                lo3 = _mm_min_epu8(lo3, v3);
            }
            any[w] |= bits(hi0) | bits(hi1) << 16 | bits(hi2) << 32 | bits(hi3) << 48;
            all[w] &= bits(lo0) | bits(lo1) << 16 | bits(lo2) << 32 | bits(lo3) << 48;
        }
        if (i < bytes) {
            for (int64_t r = 0; r < n; ++r) {
                AccumulateFullBytes(group[r] + i, bytes - i, any + w, all + w);
            }
        }
    }
#else
    for (int64_t r = 0; r < count; ++r) {
        AccumulateFullBytes(rows[r], bytes, any, all);
    }
#endif
}

namespace {

// Bits 0, 3, 6, ..., 45 of v to bits 0 .. 15, by folding pairs, fours,
// eights and sixteens together.
uint64_t EveryThirdBit(uint64_t v) {
    uint64_t x = v & 0x249249249249ull;
    x = (x | x >> 2) & 0x0C30C30C30C3ull;
    x = (x | x >> 4) & 0x00F00F00F00Full;
    x = (x | x >> 8) & 0x0000FF0000FFull;
    return (x | x >> 16) & 0xFFFFull;
}

// The 48 bits of flags from bit 48 * chunk on, in the low bits.
uint64_t FlagsOf16Pixels(const uint64_t* flags, int64_t chunk) {
    if constexpr (std::endian::native == std::endian::little) {
        // They begin on byte 6 * chunk.
        return Load64(reinterpret_cast<const uint8_t*>(flags) + 6 * chunk);
    } else {
        const int64_t pos = 48 * chunk;
        const auto i = static_cast<size_t>(pos >> 6);
        const auto shift = static_cast<unsigned>(pos & 63);
        uint64_t v = flags[i] >> shift;
        if (shift > 16) {
            v |= flags[i + 1] << (64 - shift);
        }
        return v;
    }
}

} // namespace

void RedPixelBits(const uint64_t* flags, int64_t width, uint64_t* pixels, bool invert) {
    const int64_t words = (width + 63) / 64;
    for (int64_t w = 0; w < words; ++w) {
        uint64_t word = 0;
        for (int64_t q = 0; q < 4; ++q) {
            word |= EveryThirdBit(FlagsOf16Pixels(flags, 4 * w + q) >> 2) << (16 * q);
        }
        if (invert) {
            word = ~word;
        }
        const int64_t left = width - 64 * w;
        pixels[w] = left >= 64 ? word : word & ((uint64_t{1} << left) - 1);
    }
}

uint64_t PaintPixelsByRed(const uint8_t* in, uint8_t* out, int64_t width, const PixelPaint& paint) {
    uint64_t whites = 0;
    int64_t x = 0;
#if QUIMBREL_SSE2
    // Sixteen pixels, three vectors, at a time. Byte p of the row belongs to
    // the pixel whose red byte is at p + 2 - p % 3, so each vector compares
    // the loads at +0, +1 and +2 and keeps, per byte, the one that lands on
    // its pixel's red byte. The loads at +2 read two bytes past the 48, so
    // the loop stops two bytes short of the row end.
    alignas(16) uint8_t select[3][3][16];
    alignas(16) uint8_t colours[2][3][16];
    for (int v = 0; v < 3; ++v) {
        for (int j = 0; j < 16; ++j) {
            const int r = (16 * v + j) % 3;
            for (int o = 0; o < 3; ++o) {
                select[v][o][j] = (2 - r) == o ? 0xFF : 0;
            }
            colours[0][v][j] = paint.blackColour[static_cast<size_t>(r)];
            colours[1][v][j] = paint.whiteColour[static_cast<size_t>(r)];
        }
    }
    auto vec = [](const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i full = _mm_set1_epi8(-1);
    const __m128i one = _mm_set1_epi8(1);
    __m128i count = _mm_setzero_si128();
    for (; 3 * x + 50 <= 3 * width; x += 16) {
        const uint8_t* src = in + 3 * x;
        uint8_t* dst = out + 3 * x;
        for (std::ptrdiff_t v = 0; v < 3; ++v) {
            auto at = [&](int o) {
                return _mm_cmpeq_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * v + o)), full);
            };
            const __m128i red = _mm_and_si128(at(0), vec(select[v][0]));
            const __m128i white =
                _mm_or_si128(red, _mm_or_si128(_mm_and_si128(at(1), vec(select[v][1])),
                                               _mm_and_si128(at(2), vec(select[v][2]))));
            count =
                _mm_add_epi64(count, _mm_sad_epu8(_mm_and_si128(red, one), _mm_setzero_si128()));
            __m128i* target = reinterpret_cast<__m128i*>(dst + 16 * v);
            if (paint.black && paint.white) {
                _mm_storeu_si128(target, _mm_or_si128(_mm_and_si128(white, vec(colours[1][v])),
                                                      _mm_andnot_si128(white, vec(colours[0][v]))));
            } else if (paint.white) {
                _mm_storeu_si128(target,
                                 _mm_or_si128(_mm_and_si128(white, vec(colours[1][v])),
                                              _mm_andnot_si128(white, _mm_loadu_si128(target))));
            } else if (paint.black) {
                _mm_storeu_si128(target,
                                 _mm_or_si128(_mm_andnot_si128(white, vec(colours[0][v])),
                                              _mm_and_si128(white, _mm_loadu_si128(target))));
            }
        }
    }
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), count);
    whites = lanes[0] + lanes[1];
#endif
    for (; x < width; ++x) {
        const bool white = in[3 * x + 2] == 255;
        whites += white ? 1 : 0;
        if (white && paint.white) {
            WriteColour(out + 3 * x, paint.whiteColour);
        } else if (!white && paint.black) {
            WriteColour(out + 3 * x, paint.blackColour);
        }
    }
    return whites;
}

void CopyStreaming(uint8_t* dst, const uint8_t* src, size_t n) {
#if QUIMBREL_SSE2
    // Only whole cache lines go around the caches: a line written in part
    // that way is merged with its old contents in memory, which costs more
    // than the plain stores.
    const size_t head = (64 - (reinterpret_cast<uintptr_t>(dst) & 63)) & 63;
    if (n < head + 64) {
        std::memcpy(dst, src, n);
        return;
    }
    if (head != 0) {
        std::memcpy(dst, src, head);
    }
    size_t i = head;
    for (; i + 64 <= n; i += 64) {
        for (size_t k = 0; k < 64; k += 16) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + k)));
        }
    }
    if (i < n) {
        std::memcpy(dst + i, src + i, n - i);
    }
#else
    std::memcpy(dst, src, n);
#endif
}

void EndStreaming() {
#if QUIMBREL_SSE2
    _mm_sfence();
#endif
}
