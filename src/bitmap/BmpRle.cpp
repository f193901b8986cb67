// Decoding run-length compressed sources (RLE8, RLE4).
//
// The stream is a list of two-byte commands, rows bottom-up:
//   n > 0, c        encoded run: n pixels of index c (RLE4: the two nibbles of c alternate)
//   0, 0            end of line
//   0, 1            end of bitmap
//   0, 2, dx, dy    delta: move right dx and up dy rows
//   0, n >= 3, ...  absolute run: n indices (RLE4: nibbles), padded to an even byte count
// Every read is checked against the stream's end and every write against the
// picture's bounds before it happens.
#include "bitmap/BmpRle.h"

#include <algorithm>
#include <cstring>

namespace bmp {

namespace {

constexpr uint8_t kEndOfLine = 0;
constexpr uint8_t kEndOfBitmap = 1;
constexpr uint8_t kDelta = 2;

// Bytes pulled from a reader at a time.
constexpr size_t kPiece = size_t{64} << 10;

} // namespace

RleStream::RleStream(const uint8_t* data, size_t size)
    : data_(data), size_(data == nullptr ? 0 : size), ended_(true) {}

RleStream::RleStream(Reader reader, void* context) : reader_(reader), context_(context) {}

bool RleStream::Has(size_t n) {
    if (size_ - pos_ >= n) {
        return true;
    }
    if (ended_) {
        return false;
    }
    // Keep what is left, then pull until n bytes are there or the stream ends.
    const size_t left = size_ - pos_;
    std::vector<uint8_t> next(std::max(kPiece, left + n));
    if (left > 0) {
        std::memcpy(next.data(), data_ + pos_, left);
    }
    size_t have = left;
    while (have < n && !ended_) {
        const size_t got = reader_(context_, next.data() + have, next.size() - have);
        if (got < next.size() - have) {
            ended_ = true;
        }
        have += got;
    }
    buffer_ = std::move(next);
    data_ = buffer_.data();
    size_ = have;
    pos_ = 0;
    return have >= n;
}

DibStatus DecodeRleStream(const Format& f, RleStream& in, RleCanvas& canvas) {
    const bool four = f.encoding == Encoding::Rle4;
    // Runs may reach into the row's padding, as far as an uncompressed row of
    // this bit depth is stored.
    const int64_t padded = four ? f.stride * 2 : f.stride;
    const int64_t width = f.width;
    const int64_t height = f.height;
    uint8_t indices[256];
    int64_t x = 0;
    int64_t y = 0; // file row, 0 = bottom
    // The part of a run inside the picture.
    auto visible = [&](int64_t n) { return std::clamp<int64_t>(width - x, 0, n); };
    // Where the data ends without an end-of-bitmap marker: complete once every
    // row has been reached and the last one is finished.
    auto ended = [&] {
        return y >= height || (y == height - 1 && x >= width) ? DibStatus::Ok
                                                              : DibStatus::Truncated;
    };
    canvas.StartRow(0);
    for (;;) {
        if (!in.Has(2)) {
            return ended();
        }
        const uint8_t count = in.Next();
        const uint8_t code = in.Next();
        if (count > 0) {
            if (y >= height || x + count > padded) {
                return DibStatus::Corrupt;
            }
            const int64_t n = visible(count);
            if (n > 0) {
                if (four) {
                    const auto hi = static_cast<uint8_t>(code >> 4);
                    const auto lo = static_cast<uint8_t>(code & 0x0F);
                    for (int64_t k = 0; k < n; ++k) {
                        indices[k] = (k & 1) != 0 ? lo : hi;
                    }
                } else {
                    std::memset(indices, code, static_cast<size_t>(n));
                }
                canvas.Put(x, n, indices);
            }
            x += count;
            continue;
        }
        switch (code) {
        case kEndOfLine:
            if (y < height) { // surplus ones after the last row change nothing
                ++y;
                x = 0;
                if (y < height) {
                    canvas.StartRow(y);
                }
            }
            break;
        case kEndOfBitmap:
            return DibStatus::Ok;
        case kDelta: {
            if (!in.Has(2)) {
                return DibStatus::Truncated;
            }
            const uint8_t dx = in.Next();
            const uint8_t dy = in.Next();
            if (x + dx > padded || y + dy > height) {
                return DibStatus::Corrupt;
            }
            x += dx;
            if (dy > 0) {
                y += dy;
                if (y < height) {
                    canvas.StartRow(y);
                }
            }
            break;
        }
        default: {
            // Absolute run of `code` pixels.
            const size_t bytes = four ? (size_t{code} + 1) / 2 : code;
            const size_t stored = bytes + (bytes & 1);
            if (!in.Has(stored)) {
                return DibStatus::Truncated;
            }
            if (y >= height || x + code > padded) {
                return DibStatus::Corrupt;
            }
            const uint8_t* run = in.Take(stored);
            const int64_t n = visible(code);
            if (n > 0) {
                if (four) {
                    for (int64_t k = 0; k < n; ++k) {
                        const uint8_t b = run[k / 2];
                        indices[k] = (k & 1) != 0 ? static_cast<uint8_t>(b & 0x0F)
                                                  : static_cast<uint8_t>(b >> 4);
                    }
                    canvas.Put(x, n, indices);
                } else {
                    canvas.Put(x, n, run);
                }
            }
            x += code;
            break;
        }
        }
    }
}

} // namespace bmp
