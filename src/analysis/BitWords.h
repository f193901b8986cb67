// Reading bits out of arrays of 64-bit words, bit i of the array being bit
// i % 64 of word i / 64: the column flags the box counter classifies from.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace bitwords {

// The low n bits, 0 <= n <= 64.
inline uint64_t LowBits(int64_t n) {
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// Bits [pos, pos + n) of a bit array, n <= 64; one word past the last bit in
// use must be readable.
inline uint64_t ReadBits(const uint64_t* words, int64_t pos, int64_t n) {
    const auto i = static_cast<size_t>(pos >> 6);
    const auto shift = static_cast<int>(pos & 63);
    uint64_t v = words[i] >> shift;
    if (shift != 0 && shift + n > 64) {
        v |= words[i + 1] << (64 - shift);
    }
    return v & LowBits(n);
}

// The same for n <= 56 without a second word: one unaligned load where the
// bytes of the words are in bit order.
inline uint64_t ReadWindow(const uint64_t* words, int64_t pos, int64_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t v = 0;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(words) + (pos >> 3), sizeof v);
        return (v >> (pos & 7)) & LowBits(n);
    } else {
        return ReadBits(words, pos, n);
    }
}

// Whether any bit of [pos, pos + n) is set.
inline bool AnyInRange(const uint64_t* words, int64_t pos, int64_t n) {
    for (int64_t off = 0; off < n; off += 64) {
        if (ReadBits(words, pos + off, std::min<int64_t>(64, n - off)) != 0) {
            return true;
        }
    }
    return false;
}

// The number of set bits, without relying on a population-count instruction.
inline uint64_t CountBits(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (x * 0x0101010101010101ull) >> 56;
}

} // namespace bitwords
