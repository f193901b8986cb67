// Word-wise helpers on rows of bits (bit i is bit i % 64 of word i / 64) that
// the placement counts of pictures and volumes share: tests of a range of bits, the sliding OR / AND of a
// window of bits along a row and of a window of rows, and weighted sums of
// bits by position, lane by lane or through bit-sliced counters. The word shifts and the 16-bit counter adds use SSE2
// unless QUIMBREL_NO_SIMD is defined; the plain loops stay beside them.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(QUIMBREL_NO_SIMD)
#include <emmintrin.h>
#define BITSLIDE_SSE2 1
#else
#define BITSLIDE_SSE2 0
#endif

namespace bitslide {

constexpr uint64_t kOnes = ~uint64_t{0};

// Bits [a, b) of a word, 0 <= a < b <= 64.
inline uint64_t Mask(unsigned a, unsigned b) {
    const uint64_t upper = b == 64 ? kOnes : (uint64_t{1} << b) - 1;
    return upper & ~((uint64_t{1} << a) - 1);
}

// Whether some bit of [a, b) of `row` is set; a < b.
inline bool AnyInRange(const uint64_t* row, size_t a, size_t b) {
    const size_t first = a / 64;
    const size_t last = (b - 1) / 64;
    const auto lo = static_cast<unsigned>(a % 64);
    const auto hi = static_cast<unsigned>((b - 1) % 64 + 1);
    if (first == last) {
        return (row[first] & Mask(lo, hi)) != 0;
    }
    if ((row[first] & Mask(lo, 64)) != 0 || (row[last] & Mask(0, hi)) != 0) {
        return true;
    }
    return std::any_of(row + first + 1, row + last, [](uint64_t w) { return w != 0; });
}

// Whether every bit of [a, b) of `row` is set; a < b.
inline bool AllInRange(const uint64_t* row, size_t a, size_t b) {
    const size_t first = a / 64;
    const size_t last = (b - 1) / 64;
    const auto lo = static_cast<unsigned>(a % 64);
    const auto hi = static_cast<unsigned>((b - 1) % 64 + 1);
    if (first == last) {
        const uint64_t m = Mask(lo, hi);
        return (row[first] & m) == m;
    }
    const uint64_t mFirst = Mask(lo, 64);
    const uint64_t mLast = Mask(0, hi);
    if ((row[first] & mFirst) != mFirst || (row[last] & mLast) != mLast) {
        return false;
    }
    return std::all_of(row + first + 1, row + last, [](uint64_t w) { return w == kOnes; });
}

// a[i] op= a[i + k] for every bit i, in place, ascending (so each step reads
// bits not yet changed). `n` words; bits read past the end are `fill`.
template <bool kOr> void FoldShift(uint64_t* a, size_t n, size_t k, uint64_t fill) {
    const size_t s = k / 64;
    const auto b = static_cast<unsigned>(k % 64);
    const auto step = [&](size_t w, uint64_t lo, uint64_t hi) {
        // The double shift is 0 when b is 0.
        const uint64_t shifted = (lo >> b) | ((hi << 1) << (63 - b));
        a[w] = kOr ? (a[w] | shifted) : (a[w] & shifted);
    };
    size_t w = 0;
#if BITSLIDE_SSE2
    // Two words at a time: the loads of a step come before its stores, and
    // later steps read only words at or past w + 2.
    const __m128i right = _mm_cvtsi32_si128(static_cast<int>(b));
    const __m128i left = _mm_cvtsi32_si128(static_cast<int>(64 - b)); // 64 shifts to 0
    for (; w + s + 2 < n; w += 2) {
        const auto* at = reinterpret_cast<const __m128i*>(a + w + s);
        const __m128i lo = _mm_loadu_si128(at);
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + w + s + 1));
        const __m128i shifted = _mm_or_si128(_mm_srl_epi64(lo, right), _mm_sll_epi64(hi, left));
        auto* out = reinterpret_cast<__m128i*>(a + w);
        const __m128i cur = _mm_loadu_si128(out);
        _mm_storeu_si128(out, kOr ? _mm_or_si128(cur, shifted) : _mm_and_si128(cur, shifted));
    }
#endif
    for (; w + s + 1 < n; ++w) {
        step(w, a[w + s], a[w + s + 1]);
    }
    for (; w < n; ++w) {
        step(w, w + s < n ? a[w + s] : fill, fill);
    }
}

// In place: bit i becomes the OR (kOr) or AND of bits [i, i + len) of the `n`
// words, bits past the end taken as `fill` (len >= 1).
template <bool kOr> void SlideBits(uint64_t* a, size_t n, size_t len, uint64_t fill) {
    size_t k = 1;
    while (2 * k <= len) {
        FoldShift<kOr>(a, n, k, fill);
        k *= 2;
    }
    if (len > k) {
        FoldShift<kOr>(a, n, len - k, fill);
    }
}

template <bool kOr> inline uint64_t Op(uint64_t a, uint64_t b) { return kOr ? (a | b) : (a & b); }

// Blocks of `len` rows from row 0 of the `rows` rows at `a` (row r at a + r *
// stride, `words` words of it taken; the last block may be short): pre[r]
// (same stride) becomes the OR (kOr) or AND of the rows of r's block up to r,
// and a[r], in place, that of the rows of r's block from r on. The OR / AND of
// rows [q, q + len) is then a[q] when q starts a block, else a[q] op
// pre[q + len - 1]: three steps a row whatever `len`.
template <bool kOr>
void BlockScan(uint64_t* a, uint64_t* pre, size_t rows, size_t stride, size_t words, size_t len) {
    for (size_t b0 = 0; b0 < rows; b0 += len) {
        const size_t b1 = std::min(rows, b0 + len);
        std::copy_n(a + b0 * stride, words, pre + b0 * stride);
        for (size_t r = b0 + 1; r < b1; ++r) {
            const uint64_t* prev = pre + (r - 1) * stride;
            const uint64_t* in = a + r * stride;
            uint64_t* out = pre + r * stride;
            for (size_t w = 0; w < words; ++w) {
                out[w] = Op<kOr>(prev[w], in[w]);
            }
        }
        for (size_t r = b1 - 1; r-- > b0;) {
            const uint64_t* next = a + (r + 1) * stride;
            uint64_t* out = a + r * stride;
            for (size_t w = 0; w < words; ++w) {
                out[w] = Op<kOr>(out[w], next[w]);
            }
        }
    }
}

// out row q becomes the OR (kOr) or AND of rows [q, q + len) of the `rows`
// rows at `a`, for q in [0, rows - len] (len <= rows): the first `words` words
// of rows `stride` words apart, written `words` words a row. A few rows are
// joined directly; longer windows by BlockScan, which overwrites `a` and uses
// `pre` (as `a`).
template <bool kOr>
void SlideRows(uint64_t* a, uint64_t* pre, size_t rows, size_t stride, size_t words, size_t len,
               uint64_t* out) {
    const size_t outRows = rows - len + 1;
    if (len <= 3) {
        for (size_t q = 0; q < outRows; ++q) {
            const uint64_t* in = a + q * stride;
            uint64_t* o = out + q * words;
            for (size_t w = 0; w < words; ++w) {
                uint64_t v = in[w];
                for (size_t k = 1; k < len; ++k) {
                    v = Op<kOr>(v, in[k * stride + w]);
                }
                o[w] = v;
            }
        }
        return;
    }
    BlockScan<kOr>(a, pre, rows, stride, words, len);
    for (size_t q = 0; q < outRows; ++q) {
        const uint64_t* suffix = a + q * stride;
        uint64_t* o = out + q * words;
        if (q % len == 0) {
            std::copy_n(suffix, words, o);
            continue;
        }
        const uint64_t* prefix = pre + (q + len - 1) * stride;
        for (size_t w = 0; w < words; ++w) {
            o[w] = Op<kOr>(suffix[w], prefix[w]);
        }
    }
}

// Sets bits [a, b) of `row`.
inline void SetRange(uint64_t* row, size_t a, size_t b) {
    for (size_t i = a; i < b;) {
        const size_t w = i / 64;
        const auto lo = static_cast<unsigned>(i % 64);
        const auto hi = static_cast<unsigned>(std::min<size_t>(64, b - w * 64));
        row[w] |= Mask(lo, hi);
        i = w * 64 + hi;
    }
}

// ORs `bits` bits of `src` into `dst` from bit `at` on; dst must hold the
// word after the last one written.
inline void PlaceBits(uint64_t* dst, size_t at, const uint64_t* src, size_t bits) {
    const size_t s = at / 64;
    const auto b = static_cast<unsigned>(at % 64);
    const size_t words = (bits + 63) / 64;
    for (size_t w = 0; w < words; ++w) {
        uint64_t v = src[w];
        if (w + 1 == words && bits % 64 != 0) {
            v &= Mask(0, static_cast<unsigned>(bits % 64));
        }
        dst[s + w] |= v << b;
        if (b != 0) {
            dst[s + w + 1] |= v >> (64 - b);
        }
    }
}

// Counters side by side in a word: kLanes<Acc>[v] holds 64 / (8 * sizeof(Acc))
// counters of type Acc, counter k (in memory order) being bit k of v.
template <class Acc> inline constexpr unsigned kLaneCount = 8 / sizeof(Acc);

template <class Acc>
inline constexpr std::array<uint64_t, size_t{1} << kLaneCount<Acc>> kLanes = [] {
    std::array<uint64_t, size_t{1} << kLaneCount<Acc>> t{};
    for (size_t v = 0; v < t.size(); ++v) {
        std::array<Acc, kLaneCount<Acc>> lanes{};
        for (size_t k = 0; k < lanes.size(); ++k) {
            lanes[k] = static_cast<Acc>((v >> k) & 1U);
        }
        t[v] = std::bit_cast<uint64_t>(lanes);
    }
    return t;
}();

// c[k] += w * (bit k of v) for the 64 counters at c, kLaneCount<Acc> of them
// a word at a time.
template <class Acc> void AddLanesPlain(Acc* c, uint64_t v, uint64_t w) {
    constexpr unsigned kLanesPerWord = kLaneCount<Acc>;
    constexpr uint64_t kMask = (uint64_t{1} << kLanesPerWord) - 1;
    for (unsigned k = 0; k < 64; k += kLanesPerWord) {
        uint64_t lanes;
        std::memcpy(&lanes, c + k, 8);
        lanes += kLanes<Acc>[(v >> k) & kMask] * w;
        std::memcpy(c + k, &lanes, 8);
    }
}

#if BITSLIDE_SSE2
// AddLanesPlain for 16-bit counters, eight at a time: a byte of v spread to
// eight lanes, each lane keeping its own bit, compared into a mask of w.
inline void AddLanesSse2(uint16_t* c, uint64_t v, uint64_t w) {
    const __m128i bits = _mm_set_epi16(128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i weight = _mm_set1_epi16(static_cast<int16_t>(w));
    for (unsigned k = 0; k < 64; k += 8) {
        const auto byte = static_cast<int16_t>((v >> k) & 0xFF);
        if (byte == 0) {
            continue;
        }
        const __m128i set =
            _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(byte), bits), bits);
        auto* at = reinterpret_cast<__m128i*>(c + k);
        _mm_storeu_si128(at, _mm_add_epi16(_mm_loadu_si128(at), _mm_and_si128(set, weight)));
    }
}
#endif

template <class Acc> void AddLanes(Acc* c, uint64_t v, uint64_t w) {
#if BITSLIDE_SSE2
    if constexpr (sizeof(Acc) == 2) {
        AddLanesSse2(c, v, w);
        return;
    }
#endif
    AddLanesPlain(c, v, w);
}

// Adds w at every set bit i of the `n` words at `bits`, so that the sum at i
// is ones[i] + full[i / 64]: a word of zeros costs nothing and a word of ones
// a single add to `full`, which is what most words of a slid window are. The
// bits of the last word outside `lastMask` are left out (they may then be
// counted anywhere). `ones` holds 64 * n counters, each a sum of weights that
// must stay below 2^(8 sizeof(Acc)) (a carry would run into the neighbouring
// counter). Returns whether some word went to `ones`.
template <class Acc>
bool AddBitsWeighted(Acc* ones, uint64_t* full, const uint64_t* bits, size_t n,
                     uint64_t lastMask, Acc w) {
    bool touched = false;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t care = i + 1 == n ? lastMask : kOnes;
        const uint64_t v = bits[i] & care;
        if (v == 0) {
            continue;
        }
        if ((v | ~care) == kOnes) {
            full[i] += w;
            continue;
        }
        AddLanes(ones + 64 * i, v, w);
        touched = true;
    }
    return touched;
}

// Bit-sliced counters of the 64 n bits of n words: plane k (the n words from
// planes + k * n) holds bit k of every count. Adds 1 at every set bit of v to
// the counts of word i, a carry-save add that stops with the carry; the
// counts must stay below 2^(the planes).
inline void StackWord(uint64_t* planes, size_t n, size_t i, uint64_t v) {
    for (uint64_t* p = planes + i; v != 0; p += n) {
        const uint64_t carry = *p & v;
        *p ^= v;
        v = carry;
    }
}

// A carry-save add of three words: the bits of a + b + c, high and low.
inline void AddThree(uint64_t& high, uint64_t& low, uint64_t a, uint64_t b, uint64_t c) {
    const uint64_t u = a ^ b;
    high = (a & b) | (u & c);
    low = u ^ c;
}

// The bits of `count` rows of n words (word i of row r being row(r, i)) as
// AddBitsWeighted adds them with weight w, but counted at `planes` (bit-sliced
// as for StackWord, clear on entry, `levels` planes with count < 2^levels):
// words of zeros add nothing and words of ones (within `lastMask` for the
// last) add w to `full`, the others are counted a word at a time down the
// rows, four rows in three carry-save adds, the fours carried on into the
// planes. SpreadStack then weighs the counts. Returns whether some word was
// counted in the planes.
template <class RowWord>
bool StackRows(uint64_t* planes, uint64_t* full, size_t n, uint64_t lastMask, uint64_t w,
               size_t count, RowWord row) {
    uint64_t counted = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t care = i + 1 == n ? lastMask : kOnes;
        uint64_t wholes = 0;
        const auto take = [&](size_t r) {
            const uint64_t v = row(r, i) & care;
            const bool whole = (v | ~care) == kOnes;
            wholes += whole ? 1 : 0;
            const uint64_t part = whole ? 0 : v;
            counted |= part;
            return part;
        };
        uint64_t ones = 0;
        uint64_t twos = 0;
        size_t r = 0;
        for (; r + 4 <= count; r += 4) {
            uint64_t twosA = 0;
            uint64_t twosB = 0;
            uint64_t fours = 0;
            const uint64_t v0 = take(r);
            const uint64_t v1 = take(r + 1);
            AddThree(twosA, ones, ones, v0, v1);
            const uint64_t v2 = take(r + 2);
            const uint64_t v3 = take(r + 3);
            AddThree(twosB, ones, ones, v2, v3);
            AddThree(fours, twos, twos, twosA, twosB);
            StackWord(planes + 2 * n, n, i, fours);
        }
        for (; r < count; ++r) {
            const uint64_t v = take(r);
            const uint64_t carry = ones & v;
            ones ^= v;
            StackWord(planes + n, n, i, carry); // on top of twos, added below
        }
        planes[i] = ones;
        StackWord(planes + n, n, i, twos);
        full[i] += w * wholes;
    }
    return counted != 0;
}

// ones[64 i + j] += w * (the count at bit j of word i) for the `levels` planes
// of n words at `planes`, a lane add per nonzero word of a plane, and the
// planes cleared. The sums must stay below 2^(8 sizeof(Acc)) as in
// AddBitsWeighted. Returns whether some lane add was made.
template <class Acc>
bool SpreadStack(Acc* ones, uint64_t* planes, size_t levels, size_t n, uint64_t w) {
    bool touched = false;
    for (size_t k = 0; k < levels; ++k) {
        uint64_t* plane = planes + k * n;
        for (size_t i = 0; i < n; ++i) {
            if (plane[i] != 0) {
                AddLanes(ones + 64 * i, plane[i], w << k);
                plane[i] = 0;
                touched = true;
            }
        }
    }
    return touched;
}

} // namespace bitslide
