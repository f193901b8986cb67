// Buffer-to-buffer operations: nearest-neighbour and bilinear resizing into a
// destination the caller has sized, the clipped block copy and the tiled fill.
// They work on the row tables of both buffers and never touch a drawing context.
//
// Fixed-point steps and accumulators are 64-bit: for sources below 32768 pixels
// (nearest-neighbour shrink) and up to 65536 pixels (bilinear) they give the
// same values as 32-bit steps would, and beyond that they stay exact instead of
// overflowing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "bitmap/FastBMP.h"
#include "platform/Error.h"

#if defined(__SSE2__) && !defined(QUIMBREL_NO_SIMD)
#include <emmintrin.h>
#endif

namespace {

constexpr int64_t kPixelBytes = 3;

// Fractional bits of the nearest-neighbour shrink steps.
constexpr int kNearestShift = 16;
// Fractional bits of the bilinear steps and weights; one unit is 0x8000.
constexpr int kBilinearShift = 15;
constexpr uint32_t kBilinearOne = 1u << kBilinearShift;
constexpr int64_t kBilinearMask = kBilinearOne - 1;

size_t PixelBytes(int64_t pixels) {
    return static_cast<size_t>(pixels * kPixelBytes);
}

void CopyPixel(uint8_t* to, const uint8_t* from) {
    std::memcpy(to, from, kPixelBytes);
}

int32_t ClampToInt32(int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(v, std::numeric_limits<int32_t>::max()));
}

// Equal sizes: the whole block, filler bytes included.
void CopyWholeBlock(const TFastRGB& src, TFastRGB& dest) {
    if (dest.Bits == src.Bits) {
        return;
    }
    if (dest.RowStride == src.RowStride) {
        std::memcpy(dest.Bits, src.Bits, static_cast<size_t>(src.ImageSize));
        return;
    }
    // A destination with another row layout gets the pixels row by row.
    for (int32_t y = 0; y < src.Height; ++y) {
        std::memcpy(dest.Rows[y], src.Rows[y], PixelBytes(src.Width));
    }
}

// Shrinking in at least one direction: source pixel (xAcc >> 16, yAcc >> 16)
// for every destination pixel, one addition per step.
void NearestFixedPoint(const TFastRGB& src, TFastRGB& dest) {
    const int64_t destW = dest.Width;
    const int64_t destH = dest.Height;
    const int64_t xInc = (int64_t{src.Width} << kNearestShift) / destW;
    const int64_t yInc = (int64_t{src.Height} << kNearestShift) / destH;
    const size_t lineBytes = PixelBytes(destW);

    const uint8_t* previous = nullptr;
    int64_t yAcc = 0;
    for (int64_t y = 0; y < destH; ++y, yAcc += yInc) {
        const uint8_t* s = src.Rows[yAcc >> kNearestShift];
        uint8_t* d = dest.Rows[y];
        if (s == previous) {
            // Same source row as the line above: one block move.
            std::memcpy(d, dest.Rows[y - 1], lineBytes);
            continue;
        }
        previous = s;
        int64_t xAcc = 0;
        for (int64_t x = 0; x < destW; ++x, xAcc += xInc) {
            CopyPixel(d + x * kPixelBytes, s + (xAcc >> kNearestShift) * kPixelBytes);
        }
    }
}

// Rounding to nearest, halves to even: a factor of exactly 2 repeats each pixel
// twice, a factor of exactly 3 four times (the overlap is overwritten).
int64_t RepeatCount(float scale) {
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(scale) + 0.5));
}

// First destination position of source position i: the exact product of i and
// the 32-bit factor, truncated. Double precision holds the product exactly for
// positions below 2^29.
int64_t ScaledPosition(int64_t i, float scale) {
    return static_cast<int64_t>(static_cast<double>(i) * static_cast<double>(scale));
}

// Enlarging (or keeping) both directions: every source pixel is repeated into a
// destination line, and each line is moved into its repeated rows.
void NearestRepeat(const TFastRGB& src, TFastRGB& dest, float xs, float ys) {
    const int64_t srcW = src.Width;
    const int64_t srcH = src.Height;
    const int64_t destW = dest.Width;
    const int64_t destH = dest.Height;
    const int64_t xRep = RepeatCount(xs);
    const int64_t yRep = RepeatCount(ys);
    const size_t lineBytes = PixelBytes(destW);
    std::vector<uint8_t> line(lineBytes);
    uint8_t* const out = line.data();

    // Where the factor falls just below the true ratio, the last pixels of a
    // line or the last rows are reached by no source pixel; they take the
    // nearest one, the last column or row of the source.
    int64_t rowsReached = 0;
    for (int64_t y = 0; y < srcH; ++y) {
        const uint8_t* s = src.Rows[y];
        int64_t columnsReached = 0;
        for (int64_t x = 0; x < srcW; ++x) {
            const int64_t first = ScaledPosition(x, xs);
            const int64_t end = std::min(first + xRep, destW);
            const uint8_t* pixel = s + x * kPixelBytes;
            for (int64_t c = first; c < end; ++c) {
                CopyPixel(out + c * kPixelBytes, pixel);
            }
            if (first < end) {
                columnsReached = end;
            }
        }
        const uint8_t* last = s + (srcW - 1) * kPixelBytes;
        for (int64_t c = columnsReached; c < destW; ++c) {
            CopyPixel(out + c * kPixelBytes, last);
        }

        const int64_t first = ScaledPosition(y, ys);
        const int64_t end = std::min(first + yRep, destH);
        for (int64_t r = first; r < end; ++r) {
            std::memcpy(dest.Rows[r], out, lineBytes);
        }
        if (first < end) {
            rowsReached = end;
        }
    }
    // `line` now holds the last source row.
    for (int64_t r = rowsReached; r < destH; ++r) {
        std::memcpy(dest.Rows[r], out, lineBytes);
    }
}

// Bilinear weights of one destination pixel, from the horizontal fraction fx
// and the vertical fraction fy (of 0x8000); the four add up to 0x8000.
struct Weights {
    uint32_t tl, tr, bl, br;
};

Weights BilinearWeights(uint32_t fx, uint32_t fy) {
    const uint32_t gy = kBilinearOne - fy;
    const uint32_t tr = (fx * gy) >> kBilinearShift;
    const uint32_t br = (fx * fy) >> kBilinearShift;
    return {gy - tr, tr, fy - br, br};
}

// Blue and red of the pixel at p in one 64-bit word, 32 bits apart: a sum of
// four such words weighted by at most 0x8000 keeps the two channels apart (each
// channel's sum stays below 255 * 0x8000 < 2^23), so blue and red share their
// multiplications.
uint64_t BlueRed(const uint8_t* p) {
    return p[0] | (uint64_t{p[2]} << 32);
}

// One pixel blended from u, its right-hand neighbour, l below u and l's
// right-hand neighbour.
void BlendPixel(const uint8_t* u, const uint8_t* l, const Weights& w, uint8_t* d) {
    const uint64_t blueRed = BlueRed(u) * w.tl + BlueRed(u + kPixelBytes) * w.tr +
                             BlueRed(l) * w.bl + BlueRed(l + kPixelBytes) * w.br;
    const uint32_t green =
        u[1] * w.tl + u[1 + kPixelBytes] * w.tr + l[1] * w.bl + l[1 + kPixelBytes] * w.br;
    d[0] = static_cast<uint8_t>(blueRed >> kBilinearShift);
    d[1] = static_cast<uint8_t>(green >> kBilinearShift);
    d[2] = static_cast<uint8_t>(blueRed >> (32 + kBilinearShift));
}

#if defined(__SSE2__) && !defined(QUIMBREL_NO_SIMD)
// A pixel and its right-hand neighbour widened to 16-bit lanes: lanes 0-2 the
// pixel, 3-5 the neighbour, 6-7 zero. Reads exactly those six bytes.
__m128i LoadPixelPair(const uint8_t* p) {
    int32_t first = 0;
    uint16_t rest = 0;
    std::memcpy(&first, p, sizeof first);
    std::memcpy(&rest, p + sizeof first, sizeof rest);
    // The six bytes in the low lanes, zeros above (not _mm_insert_epi16: without
    // optimisation that is a macro whose int-to-short cast trips -Wsign-conversion).
    const __m128i bytes = _mm_set_epi32(0, 0, int32_t{rest}, first);
    return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

// The same blend as BlendPixel, rearranged so that every factor fits a signed
// 16-bit lane: with wTL = gy - wTR, wBL = fy - wBR and gy = 0x8000 - fy,
//   u0 * wTL + u1 * wTR + l0 * wBL + l1 * wBR
//     = (l0 - u0) * fy + (u1 - u0) * wTR + (l1 - l0) * wBR + 2 * u0 * 0x4000,
// two pairs of products for each channel. Writes four bytes at d: the fourth
// belongs to the next pixel, which is written after this one.
void BlendPixelWide(const uint8_t* u, const uint8_t* l, const Weights& w, uint32_t fy, uint8_t* d) {
    const __m128i upper = LoadPixelPair(u);
    const __m128i lower = LoadPixelPair(l);
    const __m128i down = _mm_sub_epi16(lower, upper);
    const __m128i right = _mm_sub_epi16(_mm_srli_si128(upper, 6), upper);
    const __m128i rightBelow = _mm_sub_epi16(_mm_srli_si128(lower, 6), lower);
    const __m128i twiceUpper = _mm_add_epi16(upper, upper);
    const __m128i first = _mm_madd_epi16(_mm_unpacklo_epi16(down, right),
                                         _mm_set1_epi32(static_cast<int>(fy | (w.tr << 16))));
    const __m128i second =
        _mm_madd_epi16(_mm_unpacklo_epi16(rightBelow, twiceUpper),
                       _mm_set1_epi32(static_cast<int>(w.br | ((kBilinearOne / 2) << 16))));
    __m128i sum = _mm_srai_epi32(_mm_add_epi32(first, second), kBilinearShift);
    sum = _mm_packs_epi32(sum, sum);
    sum = _mm_packus_epi16(sum, sum);
    const int32_t out = _mm_cvtsi128_si32(sum);
    std::memcpy(d, &out, sizeof out);
}
#endif

// One destination line of the bilinear resize between source rows `upper` and
// `lower`, with vertical fraction fy (of 0x8000).
void BilinearLine(const uint8_t* upper, const uint8_t* lower, uint32_t fy, uint8_t* d,
                  int64_t destW, int64_t xInc) {
    int64_t xAcc = 0;
    int64_t x = 0;
#if defined(__SSE2__) && !defined(QUIMBREL_NO_SIMD)
    // All but the last pixel, whose fourth byte would land past the line.
    for (; x < destW - 1; ++x, xAcc += xInc, d += kPixelBytes) {
        const int64_t offset = (xAcc >> kBilinearShift) * kPixelBytes;
        const Weights w = BilinearWeights(static_cast<uint32_t>(xAcc & kBilinearMask), fy);
        BlendPixelWide(upper + offset, lower + offset, w, fy, d);
    }
#endif
    for (; x < destW; ++x, xAcc += xInc, d += kPixelBytes) {
        const int64_t offset = (xAcc >> kBilinearShift) * kPixelBytes;
        const Weights w = BilinearWeights(static_cast<uint32_t>(xAcc & kBilinearMask), fy);
        BlendPixel(upper + offset, lower + offset, w, d);
    }
}

} // namespace

void TFastBMP::ResampleNearest(TFastRGB& dest) {
    const int32_t destW = dest.Width;
    const int32_t destH = dest.Height;
    if (destW <= 0 || destH <= 0) {
        return;
    }
    if (destW == Width && destH == Height) {
        CopyWholeBlock(*this, dest);
        return;
    }
    // The scale factors divide by the source size.
    if (Width <= 0 || Height <= 0) {
        throw QuimbrelError(ErrorKind::Value, "Floating point division by zero");
    }
    const auto xs = static_cast<float>(static_cast<double>(destW) / Width);
    const auto ys = static_cast<float>(static_cast<double>(destH) / Height);
    if (xs < 1.0F || ys < 1.0F) {
        NearestFixedPoint(*this, dest);
    } else {
        NearestRepeat(*this, dest, xs, ys);
    }
}

void TFastBMP::ResampleBilinear(TFastRGB& dest) {
    const int64_t destW = dest.Width;
    const int64_t destH = dest.Height;
    if (destW < 1 || destH < 1) {
        return;
    }
    // An empty source has nothing to blend; the destination keeps its pixels.
    if (Width < 1 || Height < 1) {
        return;
    }
    if (Width == 1) {
        // No right-hand neighbour to blend with.
        ResampleNearest(dest);
        return;
    }
    if (destW == Width && destH == Height) {
        CopyWholeBlock(*this, dest);
        return;
    }
    // Steps from W - 1 and H - 1: the right and lower neighbours always exist
    // (the upper row stays at H - 2 or above when H >= 2).
    const int64_t xInc = (int64_t{Width - 1} << kBilinearShift) / destW;
    const int64_t yInc = (int64_t{Height - 1} << kBilinearShift) / destH;
    int64_t yAcc = 0;
    for (int64_t y = 0; y < destH; ++y, yAcc += yInc) {
        const int64_t row = yAcc >> kBilinearShift;
        const uint8_t* upper = Rows[row];
        const uint8_t* lower = row + 1 < Height ? Rows[row + 1] : upper;
        const auto fy = static_cast<uint32_t>(yAcc & kBilinearMask);
        BilinearLine(upper, lower, fy, dest.Rows[y], destW, xInc);
    }
}

void TFastBMP::CopyBlock(TFastRGB& dest, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX,
                         int32_t srcY) {
    // Clipping in 64 bits: no sum of two 32-bit arguments can overflow.
    int64_t dx = x;
    int64_t dy = y;
    int64_t bw = w;
    int64_t bh = h;
    int64_t sx = srcX;
    int64_t sy = srcY;
    if (dx < 0) {
        sx -= dx;
        bw += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy -= dy;
        bh += dy;
        dy = 0;
    }
    if (sx < 0) {
        dx -= sx;
        bw += sx;
        sx = 0;
    }
    if (sy < 0) {
        dy -= sy;
        bh += sy;
        sy = 0;
    }
    if (sx > int64_t{Width} - 1 || sy > int64_t{Height} - 1) {
        return;
    }
    bw = std::min(bw, Width - sx);
    bh = std::min(bh, Height - sy);
    bw = std::min(bw, dest.Width - dx);
    bh = std::min(bh, dest.Height - dy);
    if (bw <= 0 || bh <= 0) {
        return;
    }

    const size_t bytes = PixelBytes(bw);
    const int64_t srcOffset = sx * kPixelBytes;
    const int64_t destOffset = dx * kPixelBytes;
    // Each row moves overlap-safe. Within one buffer a block moved downwards
    // goes bottom row first, so that no source row is overwritten before it
    // has been read.
    if (&dest == this && dy > sy) {
        for (int64_t i = bh - 1; i >= 0; --i) {
            std::memmove(dest.Rows[dy + i] + destOffset, Rows[sy + i] + srcOffset, bytes);
        }
    } else {
        for (int64_t i = 0; i < bh; ++i) {
            std::memmove(dest.Rows[dy + i] + destOffset, Rows[sy + i] + srcOffset, bytes);
        }
    }
}

void TFastBMP::FillTiled(TFastRGB& dest) {
    if (dest.Width <= 0 || dest.Height <= 0 || Width <= 0 || Height <= 0) {
        return;
    }
    CopyBlock(dest, 0, 0, Width, Height, 0, 0);
    // Each doubling copies the area tiled so far next to itself, through the
    // destination's own block copy.
    int64_t cx = Width;
    while (cx < dest.Width) {
        dest.CopyBlock(dest, ClampToInt32(cx), 0, ClampToInt32(2 * cx), Height, 0, 0);
        cx *= 2;
    }
    int64_t cy = Height;
    while (cy < dest.Height) {
        dest.CopyBlock(dest, 0, ClampToInt32(cy), ClampToInt32(cx), ClampToInt32(2 * cy), 0, 0);
        cy *= 2;
    }
}
