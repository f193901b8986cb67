// Decoding run-length compressed bitmaps (RLE8, RLE4) from a stream of bytes
// onto a canvas, for the banded decoder and the any-layout draw alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap/BmpFormat.h"

namespace bmp {

// The compressed bytes of a run-length stream: all at once, or pulled in pieces.
class RleStream {
public:
    // Fills up to `n` bytes at `to` and returns how many; fewer only at the end.
    using Reader = size_t (*)(void* context, uint8_t* to, size_t n);

    RleStream(const uint8_t* data, size_t size);
    RleStream(Reader reader, void* context);

    // Whether `n` more bytes are there (pulls more where needed; n <= 1024).
    bool Has(size_t n);
    uint8_t Next() { return data_[pos_++]; }
    // `n` bytes, after Has(n); valid until the next Has().
    const uint8_t* Take(size_t n) {
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    Reader reader_ = nullptr;
    void* context_ = nullptr;
    bool ended_ = false;
    std::vector<uint8_t> buffer_;
};

// Where a run-length stream's pixels go.
class RleCanvas {
public:
    virtual ~RleCanvas() = default;
    // The stream moves on to file row `fileRow` (0 is the bottom row); rows only
    // go up, and a row passed over keeps what it has (black). Row 0 is announced
    // before the first pixel.
    virtual void StartRow(int64_t fileRow) = 0;
    // Pixels x .. x + n - 1 of the current row, all inside the picture, take the
    // colours of palette indices `indices[0 .. n - 1]`.
    virtual void Put(int64_t x, int64_t n, const uint8_t* indices) = 0;
};

// Decodes an RLE8/RLE4 stream. The stream is read tolerantly, the way common
// encoders write and common readers read it:
//  - a run may reach into the row's padding (up to the width an uncompressed
//    row of the same bit depth would be stored with); its pixels past the
//    picture's right edge are dropped, the row does not wrap;
//  - the stream is complete at its end-of-bitmap marker, or where it ends after
//    the last row (end-of-line codes after the last row are ignored);
// Pixels the stream skips (delta, early end-of-line, early end-of-bitmap) stay
// as they are. Returns Corrupt for a run or delta past the row's padding or
// above the top row, Truncated when the data ends before the last row (or in
// the middle of a command); what came before stays drawn.
DibStatus DecodeRleStream(const Format& f, RleStream& in, RleCanvas& canvas);

} // namespace bmp
