#include "bitmap/BitPlane.h"

#include <algorithm>

#include "bitmap/FastBMP.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) &&                         \
    (defined(__GNUC__) || defined(__clang__)) && !defined(QUIMBREL_NO_SIMD)
#include <tmmintrin.h>
#define QUIMBREL_PACK_SSSE3 1
#else
#define QUIMBREL_PACK_SSSE3 0
#endif

// Eight pixels to a byte, so that the shifts are constant.
void PackRed255RowPlain(const uint8_t* px, int32_t width, uint64_t* row) {
    int32_t x0 = 0;
    for (; x0 + 64 <= width; x0 += 64) {
        uint64_t word = 0;
        for (unsigned byte = 0; byte < 8; ++byte, px += 24) {
            const unsigned bits = (px[2] == 255 ? 1U : 0U) | (px[5] == 255 ? 2U : 0U) |
                                  (px[8] == 255 ? 4U : 0U) | (px[11] == 255 ? 8U : 0U) |
                                  (px[14] == 255 ? 16U : 0U) | (px[17] == 255 ? 32U : 0U) |
                                  (px[20] == 255 ? 64U : 0U) | (px[23] == 255 ? 128U : 0U);
            word |= static_cast<uint64_t>(bits) << (8 * byte);
        }
        *row++ = word;
    }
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
    const __m128i gather0 =
        _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i gather1 =
        _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i gather2 =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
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
            const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(red, full)));
            word |= static_cast<uint64_t>(bits) << (16 * step);
        }
        *row++ = word;
    }
    if (x0 < width) {
        PackRed255RowPlain(px, width - x0, row);
    }
}

bool HasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

#endif

} // namespace

void PackRed255Row(const uint8_t* px, int32_t width, uint64_t* row) {
#if QUIMBREL_PACK_SSSE3
    if (HasSsse3()) {
        PackRedRowSsse3(px, width, row);
        return;
    }
#endif
    PackRed255RowPlain(px, width, row);
}

void BitPlane::Resize(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) {
        w = h = 0;
    }
    const size_t words = (static_cast<size_t>(w) + 63) / 64;
    std::vector<uint64_t> bits(words * static_cast<size_t>(h) + 1, 0);
    Bits.swap(bits);
    Width = w;
    Height = h;
    WordsPerRow = words;
}

void BitPlane::SetWhite(int32_t x, int32_t y, bool white) {
    uint64_t& word = Row(y)[static_cast<size_t>(x) / 64];
    const uint64_t bit = uint64_t{1} << (static_cast<unsigned>(x) % 64);
    word = white ? (word | bit) : (word & ~bit);
}

bool WhiteRule::IsWhite(uint8_t blue, uint8_t green, uint8_t red) const {
    if (kind == Kind::Red255) {
        return red == 255;
    }
    return Luminance(blue, green, red) >= level;
}

void BitPlaneSink::Begin(int32_t width, int32_t height) {
    Plane.Resize(width, height);
}

void PackRowByRule(const uint8_t* pixels, int32_t width, WhiteRule rule, uint64_t* row) {
    if (rule.kind == WhiteRule::Kind::Red255) {
        PackRed255Row(pixels, width, row);
        return;
    }
    const uint8_t* px = pixels;
    const size_t words = (static_cast<size_t>(width) + 63) / 64;
    for (size_t w = 0; w < words; ++w) {
        const auto n =
            static_cast<unsigned>(std::min<size_t>(64, static_cast<size_t>(width) - w * 64));
        uint64_t word = 0;
        for (unsigned b = 0; b < n; ++b, px += 3) {
            word |= static_cast<uint64_t>(rule.IsWhite(px[0], px[1], px[2])) << b;
        }
        row[w] = word;
    }
}

void BitPlaneSink::Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) {
    for (int32_t r = 0; r < count; ++r, pixels += stride) {
        PackRowByRule(pixels, Plane.Width, Rule, Plane.Row(y + r));
    }
}

namespace {

// The bits of every byte of `word` in reverse order.
constexpr uint64_t ReverseBitsOfBytes(uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
    x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
}

} // namespace

void PackOneBitRow(const uint8_t* bits, int32_t width, uint64_t* row) {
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
        for (size_t b = 0; b * 8 < left; ++b) {
            word |= static_cast<uint64_t>(bits[b]) << (8 * b);
        }
        *row = ReverseBitsOfBytes(word) & ((uint64_t{1} << left) - 1);
    }
}

void PackOneBitRowByRule(const uint8_t* bits, int32_t width, const uint8_t (&colours)[2][3],
                         WhiteRule rule, uint64_t* row) {
    const bool white0 = rule.IsWhite(colours[0][0], colours[0][1], colours[0][2]);
    const bool white1 = rule.IsWhite(colours[1][0], colours[1][1], colours[1][2]);
    const size_t words = (static_cast<size_t>(width) + 63) / 64;
    const auto tail = static_cast<unsigned>(width) % 64;
    const uint64_t lastMask = tail == 0 ? ~uint64_t{0} : (uint64_t{1} << tail) - 1;
    if (white0 == white1) {
        std::fill(row, row + words, white0 ? ~uint64_t{0} : 0);
    } else {
        PackOneBitRow(bits, width, row);
        if (white0) {
            for (size_t i = 0; i < words; ++i) {
                row[i] = ~row[i];
            }
        }
    }
    row[words - 1] &= lastMask;
}

void BitPlaneSink::OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                              const uint8_t (&colours)[2][3]) {
    for (int32_t r = 0; r < count; ++r, bits += stride) {
        PackOneBitRowByRule(bits, Plane.Width, colours, Rule, Plane.Row(y + r));
    }
}

std::unique_ptr<IRowSink> BitPlaneSink::Part() {
    return std::make_unique<BitPlaneSink>(Plane, Rule);
}

BitPlane MakeBitPlane(const TFastBMP& bmp, WhiteRule rule) {
    BitPlane plane;
    BitPlaneSink sink(plane, rule);
    if (bmp.Width <= 0 || bmp.Height <= 0) {
        return plane;
    }
    sink.Begin(bmp.Width, bmp.Height);
    for (int32_t y = 0; y < bmp.Height; ++y) {
        sink.Rows(y, 1, bmp.Rows[y], 0);
    }
    return plane;
}
