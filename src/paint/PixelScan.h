// The per-pixel loops of box counting, kept apart so that their fast forms
// (SSE2 where the compiler targets it, 64-bit word arithmetic elsewhere) can
// be checked against each other and against plain loops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Bit i of word i / 64 stands for byte i of a pixel row.
//
// ORs into `any` and ANDs into `all` the flags "byte i is 0xFF" of the first
// `bytes` bytes of `row`. Flag bits past `bytes` are 0.
void AccumulateFullBytes(const uint8_t* row, int64_t bytes, uint64_t* any, uint64_t* all);

// The same over rows[0 .. count-1]: the flags of all of them ORed into `any`
// and ANDed into `all`. Several rows are read side by side, which keeps more
// memory reads in flight than one row after the other.
void AccumulateFullBytesOfRows(uint8_t* const* rows, int64_t count, int64_t bytes, uint64_t* any,
                               uint64_t* all);

// Bit x of `pixels` becomes bit 3x + 2 of `flags`, the flag of the red byte
// of pixel x, inverted when `invert`; bits past `width` are 0. `flags` holds
// at least 3 * ceil(width / 64) + 1 words.
void RedPixelBits(const uint64_t* flags, int64_t width, uint64_t* pixels, bool invert);

// The colours of single-pixel boxes: blue, green, red of each kind.
struct PixelPaint {
    bool black = false;
    bool white = false;
    std::array<uint8_t, 3> blackColour{};
    std::array<uint8_t, 3> whiteColour{};
};

// One row of single-pixel boxes: paints each pixel of `out` whose class is
// switched on (white: red byte 255 in `in`) and returns the number of white
// pixels.
uint64_t PaintPixelsByRed(const uint8_t* in, uint8_t* out, int64_t width, const PixelPaint& paint);

// Copies n bytes with stores that go around the caches where the target has
// them (a plain copy elsewhere); EndStreaming() must follow before the bytes
// are read again.
void CopyStreaming(uint8_t* dst, const uint8_t* src, size_t n);
void EndStreaming();
