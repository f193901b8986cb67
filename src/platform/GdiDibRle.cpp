// Decoding run-length compressed sources (RLE8, RLE4) straight into the target.
//
// The stream is a list of two-byte commands, rows bottom-up:
//   n > 0, c        encoded run: n pixels of index c (RLE4: the two nibbles of c alternate)
//   0, 0            end of line
//   0, 1            end of bitmap
//   0, 2, dx, dy    delta: move right dx and up dy rows
//   0, n >= 3, ...  absolute run: n indices (RLE4: nibbles), padded to an even byte count
// Pixels the stream never sets are black. Every read is checked against the
// stream's end and every write against the picture's bounds before it happens.
#include <cstring>

#include "platform/GdiDib.h"

namespace gdi::dib {

namespace {

constexpr uint8_t kEndOfLine = 0;
constexpr uint8_t kEndOfBitmap = 1;
constexpr uint8_t kDelta = 2;

// Bounds-checked reader over the compressed bytes.
class Stream {
public:
    Stream(const uint8_t* data, size_t size) : data_(data), size_(data == nullptr ? 0 : size) {}
    bool Has(size_t n) const { return size_ - pos_ >= n; }
    uint8_t Next() { return data_[pos_++]; }
    const uint8_t* Take(size_t n) {
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Where the pixels of the file row being decoded land: the first destination
// row showing it (null when none is visible); the others are copied from it when
// the row is done.
class Canvas {
public:
    Canvas(const Format& f, const Placement& p) : f_(f), p_(p) {}

    void StartRow(int64_t fileRow) {
        FinishRow();
        primary_ = nullptr;
        if (p_.empty() || fileRow >= f_.height) {
            return;
        }
        const int64_t top = f_.height - 1 - fileRow - p_.ySrcTop;
        const Span rows =
            Intersect(Preimage(p_.hSrc, p_.hDest, top, top + 1), p_.rows.begin, p_.rows.end);
        if (rows.empty()) {
            return;
        }
        rows_ = rows;
        primary_ = p_.TargetAt(rows.begin, p_.cols.begin);
    }

    void FinishRow() {
        if (primary_ == nullptr) {
            return;
        }
        const size_t bytes = static_cast<size_t>(p_.cols.end - p_.cols.begin) * 3;
        for (int64_t j = rows_.begin + 1; j < rows_.end; ++j) {
            std::memcpy(p_.TargetAt(j, p_.cols.begin), primary_, bytes);
        }
        primary_ = nullptr;
    }

    // Pixels x .. x + n - 1 of the current row; index(k) gives the k-th one's index.
    template <class Index> void Put(int64_t x, int64_t n, const Index& index) {
        if (primary_ == nullptr) {
            return;
        }
        const int64_t lo = x - p_.xSrc;
        const Span cols =
            Intersect(p_.scaledX() ? Preimage(p_.wSrc, p_.wDest, lo, lo + n) : Span{lo, lo + n},
                      p_.cols.begin, p_.cols.end);
        uint8_t* out = primary_ + (cols.begin - p_.cols.begin) * 3;
        for (int64_t i = cols.begin; i < cols.end; ++i, out += 3) {
            const uint8_t* c = f_.palette + size_t{4} * unsigned{index(p_.SourceCol(i) - x)};
            out[0] = c[0];
            out[1] = c[1];
            out[2] = c[2];
        }
    }

private:
    const Format& f_;
    const Placement& p_;
    uint8_t* primary_ = nullptr;
    Span rows_;
};

void ClearVisible(const Placement& p) {
    if (p.empty()) {
        return;
    }
    const size_t bytes = static_cast<size_t>(p.cols.end - p.cols.begin) * 3;
    for (int64_t j = p.rows.begin; j < p.rows.end; ++j) {
        std::memset(p.TargetAt(j, p.cols.begin), 0, bytes);
    }
}

StretchStatus Decode(const Format& f, Stream& in, Canvas& canvas) {
    const bool four = f.encoding == Encoding::Rle4;
    int64_t x = 0;
    int64_t y = 0; // file row, 0 = bottom
    canvas.StartRow(0);
    for (;;) {
        if (!in.Has(2)) {
            return StretchStatus::Corrupt; // ran out before the end-of-bitmap marker
        }
        const uint8_t count = in.Next();
        const uint8_t code = in.Next();
        if (count > 0) {
            if (y >= f.height || x + count > f.width) {
                return StretchStatus::Corrupt;
            }
            if (four) {
                const uint8_t hi = static_cast<uint8_t>(code >> 4);
                const uint8_t lo = static_cast<uint8_t>(code & 0x0F);
                canvas.Put(x, count, [hi, lo](int64_t k) { return (k & 1) != 0 ? lo : hi; });
            } else {
                canvas.Put(x, count, [code](int64_t) { return code; });
            }
            x += count;
            continue;
        }
        switch (code) {
        case kEndOfLine:
            if (y >= f.height) {
                return StretchStatus::Corrupt;
            }
            ++y;
            x = 0;
            canvas.StartRow(y);
            break;
        case kEndOfBitmap:
            return StretchStatus::Ok;
        case kDelta: {
            if (!in.Has(2)) {
                return StretchStatus::Corrupt;
            }
            const uint8_t dx = in.Next();
            const uint8_t dy = in.Next();
            if (x + dx > f.width || y + dy > f.height) {
                return StretchStatus::Corrupt;
            }
            x += dx;
            if (dy > 0) {
                y += dy;
                canvas.StartRow(y);
            }
            break;
        }
        default: {
            // Absolute run of `code` pixels.
            const size_t bytes = four ? (size_t{code} + 1) / 2 : code;
            const size_t padded = bytes + (bytes & 1);
            if (!in.Has(padded)) {
                return StretchStatus::Corrupt;
            }
            if (y >= f.height || x + code > f.width) {
                return StretchStatus::Corrupt;
            }
            const uint8_t* run = in.Take(padded);
            if (four) {
                canvas.Put(x, code, [run](int64_t k) {
                    const uint8_t b = run[k / 2];
                    return (k & 1) != 0 ? static_cast<uint8_t>(b & 0x0F)
                                        : static_cast<uint8_t>(b >> 4);
                });
            } else {
                canvas.Put(x, code, [run](int64_t k) { return run[k]; });
            }
            x += code;
            break;
        }
        }
    }
}

} // namespace

StretchStatus DecodeRle(const Format& f, const uint8_t* data, size_t size, const Placement& p) {
    ClearVisible(p);
    Stream in(data, size);
    Canvas canvas(f, p);
    const StretchStatus status = Decode(f, in, canvas);
    canvas.FinishRow(); // also after a fault: what was decoded stays drawn
    return status;
}

} // namespace gdi::dib
