// Box classification, counting and class paint.
//
// The picture is walked one row of boxes at a time. Each image row is first
// reduced to a bit mask of its white pixels (8 pixels per step, no division
// and no branch per pixel); the masks of the rows of one box row are combined
// into "some pixel white" (OR) and "every pixel white" (AND), and each box is
// then classified from a few bits of those two masks. Painting copies spans of
// ready-made colour rows, so the per-pixel work is one pass over the input and
// at most one write per output pixel.
//
// The totals follow the box order, row of boxes by row of boxes and left to
// right within one, with the weights of boxes cut by the right or bottom edge
// computed from 32-bit quotients; see WeightedSum.h for the rounding.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/BoxCount.h"
#include "analysis/WeightedSum.h"
#include "platform/Errors.h"

PaintColor SplitColor(int32_t c) {
    // Division truncates toward zero and the remainder takes the sign of the
    // dividend; the low 8 bits of each result are kept.
    PaintColor p;
    p.PaintRed = static_cast<uint8_t>(c % 256);
    p.PaintGreen = static_cast<uint8_t>((c / 256) % 256);
    p.PaintBlue = static_cast<uint8_t>(((c / 256) / 256) % 256);
    return p;
}

namespace {

// Bit 0: the box holds a black pixel; bit 1: it holds a white one.
enum BoxClass : uint8_t { kEmpty = 0, kBlack = 1, kWhite = 2, kBlackWhite = 3 };

uint64_t LoadLE64(const uint8_t* p) {
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (int i = 7; i >= 0; --i) {
            v = (v << 8) | p[i];
        }
    }
    return v;
}

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

// 0x80 in every byte of v that is 0xFF, 0 in the others (no carries between bytes).
uint64_t FullBytes(uint64_t v) {
    const uint64_t t = ~v;
    return ~(((t & kLow7) + kLow7) | t | kLow7);
}

// Eight pixels are 24 bytes, three words; their red bytes sit at bytes 2, 5 of
// the first word, 0, 3, 6 of the second and 1, 4, 7 of the third, so one byte
// position each. The multiply gathers the eight high bits into one byte, bit i
// from byte i, which holds pixel kPixelOfByte[i].
constexpr uint64_t kRedOf0 = 0x0000800000800000ull;
constexpr uint64_t kRedOf1 = 0x0080000080000080ull;
constexpr uint64_t kRedOf2 = 0x8000008000008000ull;
constexpr uint64_t kGather = 0x0102040810204080ull;
constexpr int kPixelOfByte[8] = {2, 5, 0, 3, 6, 1, 4, 7};

constexpr std::array<uint8_t, 256> kPixelOrder = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned g = 0; g < 256; ++g) {
        unsigned bits = 0;
        for (int i = 0; i < 8; ++i) {
            if ((g >> i) & 1u) {
                bits |= 1u << kPixelOfByte[i];
            }
        }
        t[g] = static_cast<uint8_t>(bits);
    }
    return t;
}();

// Bit x of `mask` (bit x % 8 of byte x / 8) becomes 1 for a white pixel: red
// byte exactly 255. Writes the first (width + 7) / 8 bytes; bits past the
// width are 0.
void MarkWhitePixels(const uint8_t* row, int64_t width, uint8_t* mask) {
    int64_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint8_t* p = row + 3 * x;
        const uint64_t high = (FullBytes(LoadLE64(p)) & kRedOf0) |
                              (FullBytes(LoadLE64(p + 8)) & kRedOf1) |
                              (FullBytes(LoadLE64(p + 16)) & kRedOf2);
        mask[x >> 3] = kPixelOrder[((high >> 7) * kGather) >> 56];
    }
    if (x < width) {
        unsigned last = 0;
        for (int64_t i = 0; x + i < width; ++i) {
            last |= (row[3 * (x + i) + 2] == 255 ? 1u : 0u) << i;
        }
        mask[x >> 3] = static_cast<uint8_t>(last);
    }
}

// Bits [x, x + len) of a mask, len <= 56; the mask has 8 readable bytes past
// the byte holding bit x.
uint64_t MaskBits(const uint8_t* mask, int64_t x, int64_t len) {
    const uint64_t v = LoadLE64(mask + (x >> 3)) >> (x & 7);
    return v & ((uint64_t{1} << len) - 1);
}

bool AnyBitSet(const uint8_t* mask, int64_t x, int64_t len) {
    for (int64_t off = 0; off < len; off += 56) {
        if (MaskBits(mask, x + off, std::min<int64_t>(56, len - off)) != 0) {
            return true;
        }
    }
    return false;
}

bool AllBitsSet(const uint8_t* mask, int64_t x, int64_t len) {
    for (int64_t off = 0; off < len; off += 56) {
        const int64_t n = std::min<int64_t>(56, len - off);
        if (MaskBits(mask, x + off, n) != (uint64_t{1} << n) - 1) {
            return false;
        }
    }
    return true;
}

class BoxCounter {
public:
    BoxCounter(int64_t n, const TFastBMP& in, TFastBMP& out, const BoxPaintSettings& paint)
        : n_(n), width_(in.Width), height_(in.Height), in_(in), out_(out) {
        cols_ = (width_ + n_ - 1) / n_;
        rows_ = (height_ + n_ - 1) / n_;
        partialCol_ = width_ % n_ != 0;
        partialRow_ = height_ % n_ != 0;

        const int64_t wq = width_ / n_;
        const int64_t hq = height_ / n_;
        // Both differences are exact in double, and so is their product (two
        // 24-bit significands); each weight is rounded to 32 bits once.
        const double dw = static_cast<double>(Quotient32(width_, n_)) - static_cast<double>(wq);
        const double dh = static_cast<double>(Quotient32(height_, n_)) - static_cast<double>(hq);
        rightWeight_ = static_cast<float>(dw);
        bottomWeight_ = static_cast<float>(dh);
        cornerWeight_ = static_cast<float>(dw * dh);

        SetPaint(kBlack, paint.black);
        SetPaint(kWhite, paint.white);
        SetPaint(kBlackWhite, paint.blackWhite);

        const auto maskWords = static_cast<size_t>((width_ + 63) / 64 + 1);
        anyWhite_.assign(maskWords, 0);
        allWhite_.assign(maskWords, 0);
        rowMask_.assign(maskWords, 0);
    }

    BoxSums Run() {
        if (n_ == 1) {
            RunSinglePixels();
        } else {
            RunBoxes();
        }
        BoxSums s;
        s.Black = sums_[kBlack].Value();
        s.White = sums_[kWhite].Value();
        s.BlackWhite = sums_[kBlackWhite].Value();
        const double both = s.Black + s.BlackWhite;
        s.BPlusBW =
            both < WeightedSum::kWideFrom ? static_cast<double>(static_cast<float>(both)) : both;
        return s;
    }

private:
    void SetPaint(BoxClass k, const ClassPaint& p) {
        if (!p.on) {
            return;
        }
        on_[k] = true;
        anyPaint_ = true;
        const PaintColor c = SplitColor(p.color);
        colour_[k] = {c.PaintBlue, c.PaintGreen, c.PaintRed};
        pattern_[k].resize(static_cast<size_t>(3 * width_));
        for (size_t i = 0; i < pattern_[k].size(); i += 3) {
            pattern_[k][i] = c.PaintBlue;
            pattern_[k][i + 1] = c.PaintGreen;
            pattern_[k][i + 2] = c.PaintRed;
        }
    }

    static uint8_t* Bytes(std::vector<uint64_t>& v) { return reinterpret_cast<uint8_t*>(v.data()); }

    // N = 1: every pixel is a box of weight 1.
    void RunSinglePixels() {
        uint8_t* mask = Bytes(rowMask_);
        for (int64_t y = 0; y < height_; ++y) {
            MarkWhitePixels(in_.Rows[y], width_, mask);
            uint64_t whites = 0;
            for (const uint64_t w : rowMask_) {
                whites += static_cast<uint64_t>(std::popcount(w));
            }
            sums_[kWhite].AddOnes(whites);
            sums_[kBlack].AddOnes(static_cast<uint64_t>(width_) - whites);
            if (on_[kBlack] || on_[kWhite]) {
                PaintPixels(out_.Rows[y], mask);
            }
        }
    }

    void PaintPixels(uint8_t* row, const uint8_t* mask) {
        const bool black = on_[kBlack];
        const bool white = on_[kWhite];
        const uint8_t* blackPattern = pattern_[kBlack].data();
        const uint8_t* whitePattern = pattern_[kWhite].data();
        for (int64_t x = 0; x < width_; x += 64) {
            const int64_t n = std::min<int64_t>(64, width_ - x);
            const uint64_t all = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
            const uint64_t bits = LoadLE64(mask + x / 8) & all;
            uint8_t* dst = row + 3 * x;
            const auto bytes = static_cast<size_t>(3 * n);
            if (bits == all && white) {
                std::memcpy(dst, whitePattern + 3 * x, bytes);
            } else if (bits == 0 && black) {
                std::memcpy(dst, blackPattern + 3 * x, bytes);
            } else if (black && white) {
                for (int64_t i = 0; i < n; ++i, dst += 3) {
                    const uint8_t* c = colour_[1 + ((bits >> i) & 1u)].data();
                    dst[0] = c[0];
                    dst[1] = c[1];
                    dst[2] = c[2];
                }
            } else {
                const uint64_t wanted = white ? bits : ~bits & all;
                const uint8_t* c = colour_[white ? kWhite : kBlack].data();
                for (int64_t i = 0; i < n; ++i, dst += 3) {
                    if ((wanted >> i) & 1u) {
                        dst[0] = c[0];
                        dst[1] = c[1];
                        dst[2] = c[2];
                    }
                }
            }
        }
    }

    void RunBoxes() {
        classes_.resize(static_cast<size_t>(cols_));
        if (anyPaint_) {
            paintRow_.resize(static_cast<size_t>(3 * width_));
        }
        for (int64_t r = 0; r < rows_; ++r) {
            const int64_t y0 = r * n_;
            const int64_t y1 = std::min(height_, y0 + n_);
            ScanRows(y0, y1);
            Classify();
            Count(partialRow_ && r == rows_ - 1);
            if (anyPaint_) {
                Paint(y0, y1);
            }
        }
    }

    void ScanRows(int64_t y0, int64_t y1) {
        MarkWhitePixels(in_.Rows[y0], width_, Bytes(anyWhite_));
        allWhite_ = anyWhite_;
        for (int64_t y = y0 + 1; y < y1; ++y) {
            MarkWhitePixels(in_.Rows[y], width_, Bytes(rowMask_));
            for (size_t i = 0; i < rowMask_.size(); ++i) {
                anyWhite_[i] |= rowMask_[i];
                allWhite_[i] &= rowMask_[i];
            }
        }
    }

    void Classify() {
        const uint8_t* any = Bytes(anyWhite_);
        const uint8_t* all = Bytes(allWhite_);
        int64_t x0 = 0;
        for (int64_t c = 0; c < cols_; ++c, x0 += n_) {
            const int64_t len = std::min(n_, width_ - x0);
            const bool white = AnyBitSet(any, x0, len);
            const bool black = !AllBitsSet(all, x0, len);
            classes_[static_cast<size_t>(c)] =
                static_cast<uint8_t>((black ? kBlack : 0) | (white ? kWhite : 0));
        }
    }

    // Adds this row of boxes to the totals. Within one row every box but the
    // last has the same weight (1, or the bottom weight in a cut-off last row),
    // and the three totals are independent, so the whole boxes of each class
    // can go in first and the last box after them without changing any total.
    void Count(bool bottomRow) {
        const auto whole = static_cast<size_t>(partialCol_ ? cols_ - 1 : cols_);
        if (bottomRow) {
            for (size_t c = 0; c < whole; ++c) {
                sums_[classes_[c]].Add(bottomWeight_);
            }
        } else {
            std::array<uint64_t, 4> ones{};
            for (size_t c = 0; c < whole; ++c) {
                ++ones[classes_[c]];
            }
            for (const BoxClass k : {kBlack, kWhite, kBlackWhite}) {
                sums_[k].AddOnes(ones[k]);
            }
        }
        if (partialCol_) {
            sums_[classes_[whole]].Add(bottomRow ? cornerWeight_ : rightWeight_);
        }
    }

    void Paint(int64_t y0, int64_t y1) {
        // Paint the switched-on runs of equal boxes into one row, then copy the
        // painted spans into each image row of the box row.
        spans_.clear();
        for (int64_t c = 0; c < cols_;) {
            const uint8_t k = classes_[static_cast<size_t>(c)];
            int64_t end = c + 1;
            while (end < cols_ && classes_[static_cast<size_t>(end)] == k) {
                ++end;
            }
            if (on_[k]) {
                const int64_t x0 = c * n_;
                const int64_t x1 = std::min(width_, end * n_);
                std::memcpy(paintRow_.data() + 3 * x0, pattern_[k].data() + 3 * x0,
                            static_cast<size_t>(3 * (x1 - x0)));
                if (!spans_.empty() && spans_.back().second == x0) {
                    spans_.back().second = x1;
                } else {
                    spans_.emplace_back(x0, x1);
                }
            }
            c = end;
        }
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t* row = out_.Rows[y];
            for (const auto& [x0, x1] : spans_) {
                std::memcpy(row + 3 * x0, paintRow_.data() + 3 * x0,
                            static_cast<size_t>(3 * (x1 - x0)));
            }
        }
    }

    const int64_t n_;
    const int64_t width_;
    const int64_t height_;
    const TFastBMP& in_;
    TFastBMP& out_;
    int64_t cols_ = 0;
    int64_t rows_ = 0;
    bool partialCol_ = false;
    bool partialRow_ = false;
    float rightWeight_ = 0;
    float bottomWeight_ = 0;
    float cornerWeight_ = 0;

    std::array<WeightedSum, 4> sums_{}; // by BoxClass; kEmpty never gets a box
    std::array<bool, 4> on_{};
    bool anyPaint_ = false;
    std::array<std::array<uint8_t, 3>, 4> colour_{}; // blue, green, red
    std::array<std::vector<uint8_t>, 4> pattern_;    // a row of the class colour

    std::vector<uint64_t> anyWhite_;
    std::vector<uint64_t> allWhite_;
    std::vector<uint64_t> rowMask_;
    std::vector<uint8_t> classes_;
    std::vector<uint8_t> paintRow_;
    std::vector<std::pair<int64_t, int64_t>> spans_;
};

} // namespace

BoxSums CountBoxes(int32_t N, const TFastBMP& in, TFastBMP& out, const BoxPaintSettings& paint) {
    if (in.Width != out.Width || in.Height != out.Height) {
        throw std::logic_error("CountBoxes: the output picture is " + std::to_string(out.Width) +
                               " x " + std::to_string(out.Height) + " pixels, the input " +
                               std::to_string(in.Width) + " x " + std::to_string(in.Height));
    }
    if (N == 0) {
        throw EDivByZero();
    }
    if (N < 0) {
        throw EInvalidValue("Grid size " + std::to_string(N) +
                            " is not valid: it must be at least 1");
    }
    if (in.Width == 0 || in.Height == 0) {
        // Boxes without a pixel inside: no flag is set, nothing is added or painted.
        return BoxSums{};
    }
    return BoxCounter(N, in, out, paint).Run();
}
