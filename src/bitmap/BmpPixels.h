// Converting uncompressed bitmap rows of any layout into 24-bit rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap/BmpFormat.h"

namespace bmp {

// Scales one bit-field channel to 0..255 so that its largest value becomes 255:
// round(v * 255 / max), from a table for channels of up to 16 bits.
struct Widen {
    Channel c;
    const uint8_t* table = nullptr;
    uint8_t operator()(uint32_t pixel) const {
        const uint32_t v = (pixel & c.mask) >> c.shift;
        if (table != nullptr) {
            return table[v];
        }
        return static_cast<uint8_t>((uint64_t{v} * 510 + c.max) / (uint64_t{c.max} * 2));
    }
};

// Converts uncompressed source rows of one format into 24-bit rows; where the
// format's alpha is in use (Format::useAlpha), every pixel is composited over
// white (OverWhite in RowSink.h).
class RowConverter {
public:
    explicit RowConverter(const Format& f);
    RowConverter(const RowConverter&) = delete;
    RowConverter& operator=(const RowConverter&) = delete;

    // Source pixels x0 .. x0 + n - 1 of `row`, 3 bytes each, to `out`.
    void Span(const uint8_t* row, int64_t x0, int64_t n, uint8_t* out) const;
    // Source pixels xs[0 .. n - 1] of `row` to `out`.
    void Gather(const uint8_t* row, const int32_t* xs, int64_t n, uint8_t* out) const;
    // The whole row, f.width pixels; nothing past them is written.
    void Row(const uint8_t* row, uint8_t* out) const;

private:
    const Format& f_;
    Encoding encoding_; // the format's, or Masked32 where 32-bit alpha is composited
    std::vector<uint8_t> tables_[4];
    std::vector<uint8_t> table16_; // blue, green, red, 0 for every 16-bit pixel value
    // 1, 2 and 4 bits: the finished pixels of every byte value (8, 4 or 2 pixels).
    std::vector<uint8_t> byteTable_;
    Widen r_, g_, b_, a_;
};

// Whether any pixel of `rows` (`count` rows of `stride` bytes, `width` pixels
// each, in an uncompressed 16- or 32-bit layout) has a non-zero alpha.
bool AnyAlpha(const Format& f, const uint8_t* rows, int64_t count, size_t stride);

} // namespace bmp
