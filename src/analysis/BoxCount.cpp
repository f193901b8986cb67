// Box classification, counting and class paint.
//
// The picture is walked one row of boxes at a time. Each image row is reduced
// to one flag per byte, "this byte is 0xFF" (16 bytes per step where SSE2 is
// there), and the flags of the rows of one box row are combined into "0xFF in
// some row" (OR) and "0xFF in every row" (AND). Taken at the red bytes, one
// bit per pixel column, these say whether the column holds a white and
// whether it holds a black pixel (with 256-bit vectors, see VectorScan.h,
// the rows go straight to these bits), and a box is then classified from the
// N bits of its columns: for small boxes several at a time with word
// arithmetic. Painting builds one painted row per box row and copies its
// painted spans into the image rows, so the per-pixel work is one pass over
// the input and at most one write per output pixel. Boxes of 1 x 1 and, with
// the wide vectors, 2 x 2 pixels have loops of their own that classify,
// count and paint as they read.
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
#include <utility>
#include <vector>

#include "analysis/BoxCount.h"
#include "analysis/Mesh.h"
#include "analysis/PixelScan.h"
#include "analysis/VectorScan.h"
#include "analysis/WeightedSum.h"
#include "platform/Error.h"

namespace {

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

bool AnyInRange(const uint64_t* words, int64_t pos, int64_t n) {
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

// Copies n bytes where n is often small (a box of a few pixels).
inline void CopyBytes(uint8_t* dst, const uint8_t* src, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t a = 0;
        uint64_t b = 0;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t a = 0;
        uint32_t b = 0;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else {
        std::memcpy(dst, src, n);
    }
}

// A painted row kept twice, 2048 bytes apart modulo 4096. A copy that reads
// addresses nearly matching in their low 12 bits those it has just written
// has its reads held up behind the writes (at half the speed or worse), and
// the image rows may sit at any such distance from one buffer; one of the
// two is always far from it.
class TwinRow {
public:
    void Resize(size_t bytes) {
        const size_t span = (bytes + kPage - 1) / kPage * kPage;
        storage_.assign(kPage + span + kPage / 2 + bytes, 0);
        const auto at = reinterpret_cast<uintptr_t>(storage_.data());
        first_ = storage_.data() + ((kPage - (at & (kPage - 1))) & (kPage - 1));
        second_ = first_ + span + kPage / 2;
    }

    // Writes n bytes at `offset` of both copies.
    void Write(int64_t offset, const uint8_t* bytes, size_t n) {
        CopyBytes(first_ + offset, bytes, n);
        CopyBytes(second_ + offset, bytes, n);
    }

    // The copy to read byte `offset` from when writing it to `target`.
    const uint8_t* For(const uint8_t* target, int64_t offset) const {
        const uintptr_t distance =
            (reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(first_ + offset)) &
            (kPage - 1);
        const bool far = distance >= kPage / 4 && distance <= kPage - kPage / 4;
        return (far ? first_ : second_) + offset;
    }

    void swap(TwinRow& other) noexcept {
        storage_.swap(other.storage_);
        std::swap(first_, other.first_);
        std::swap(second_, other.second_);
    }

private:
    static constexpr size_t kPage = 4096;
    std::vector<uint8_t> storage_;
    uint8_t* first_ = nullptr;
    uint8_t* second_ = nullptr;
};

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

        SetPaint(kBlackBox, paint.black);
        SetPaint(kWhiteBox, paint.white);
        SetPaint(kBlackWhiteBox, paint.blackWhite);
    }

    // The refresh: `out` becomes a copy of `source` (`in_` is `out` then), and
    // every box row is copied, classified, painted and given its mesh lines
    // before the next is read, so that the rows are still in the caches.
    void CopyingFrom(const TFastBMP& source, bool mesh, int32_t meshColor) {
        source_ = &source;
        if (mesh) {
            meshLine_ = MeshLine(width_, meshColor);
        }
    }

    BoxSums Run() {
        if (n_ == 1) {
            RunSinglePixels();
        } else if (n_ == 2 && WideVectorsActive()) {
            RunPairs();
        } else {
            RunBoxes();
        }
        BoxSums s;
        s.Black = sums_[kBlackBox].Value();
        s.White = sums_[kWhiteBox].Value();
        s.BlackWhite = sums_[kBlackWhiteBox].Value();
        s.BPlusBW = WeightedSum::Plus(s.Black, s.BlackWhite);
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

    // N = 1: every pixel is a box of weight 1.
    void RunSinglePixels() {
        PixelPaint paint;
        paint.black = on_[kBlackBox];
        paint.white = on_[kWhiteBox];
        paint.blackColour = colour_[kBlackBox];
        paint.whiteColour = colour_[kWhiteBox];
        for (int64_t y = 0; y < height_; ++y) {
            if (source_ != nullptr) {
                CopyRows(y, 1);
            }
            const uint64_t whites = PaintPixelsByRed(in_.Rows[y], out_.Rows[y], width_, paint);
            sums_[kWhiteBox].AddOnes(whites);
            sums_[kBlackBox].AddOnes(static_cast<uint64_t>(width_) - whites);
            if (!meshLine_.empty()) {
                DrawMeshRows(out_, n_, meshLine_, y, y + 1);
            }
        }
    }

    // N = 2 where the vector scan is there: it takes each box row but the
    // last few boxes, which are done here one by one.
    void RunPairs() {
        const TPairScanner scanner(on_, colour_);
        for (int64_t y0 = 0; y0 < height_; y0 += 2) {
            const int64_t count = std::min<int64_t>(2, height_ - y0);
            if (source_ != nullptr) {
                CopyRows(y0, count);
            }
            const uint8_t* r0 = in_.Rows[y0];
            const uint8_t* r1 = in_.Rows[y0 + count - 1];
            uint8_t* o0 = anyPaint_ ? out_.Rows[y0] : nullptr;
            uint8_t* o1 = anyPaint_ && count == 2 ? out_.Rows[y0 + 1] : nullptr;
            PairCounts taken;
            const int64_t done = scanner.Scan(r0, r1, o0, o1, width_, taken);
            std::array<uint64_t, 4> counts{0, taken.black, taken.white, taken.blackWhite};
            const int64_t whole = width_ / 2;
            for (int64_t x = done; x < 2 * whole; x += 2) {
                const uint8_t k = PairClass(r0, r1, x, 2);
                ++counts[k];
                if (on_[k]) {
                    PaintPair(k, o0, o1, x, 2);
                }
            }
            const bool bottomRow = count == 1;
            AddRowCounts(counts, bottomRow);
            if (partialCol_) {
                const uint8_t k = PairClass(r0, r1, width_ - 1, 1);
                sums_[k].Add(bottomRow ? cornerWeight_ : rightWeight_);
                if (on_[k]) {
                    PaintPair(k, o0, o1, width_ - 1, 1);
                }
            }
            if (!meshLine_.empty()) {
                DrawMeshRows(out_, n_, meshLine_, y0, y0 + count);
            }
        }
    }

    // The class of the box of pixels [x, x + n) of rows r0 and r1.
    static uint8_t PairClass(const uint8_t* r0, const uint8_t* r1, int64_t x, int64_t n) {
        unsigned seen = 0;
        for (int64_t i = x; i < x + n; ++i) {
            for (const uint8_t* row : {r0, r1}) {
                seen |= row[3 * i + 2] == 255 ? kWhiteBox : kBlackBox;
            }
        }
        return static_cast<uint8_t>(seen);
    }

    void PaintPair(uint8_t k, uint8_t* o0, uint8_t* o1, int64_t x, int64_t n) const {
        for (uint8_t* row : {o0, o1}) {
            if (row != nullptr) {
                CopyBytes(row + 3 * x, pattern_[k].data(), static_cast<size_t>(3 * n));
            }
        }
    }

    // The whole boxes of one row, by class: each box has weight 1, or the
    // bottom weight in a cut-off last row.
    void AddRowCounts(const std::array<uint64_t, 4>& counts, bool bottomRow) {
        for (const BoxClass k : {kBlackBox, kWhiteBox, kBlackWhiteBox}) {
            if (bottomRow) {
                for (uint64_t i = 0; i < counts[k]; ++i) {
                    sums_[k].Add(bottomWeight_);
                }
            } else {
                sums_[k].AddOnes(counts[k]);
            }
        }
    }

    void RunBoxes() {
        const int64_t bits = 3 * width_; // one flag per byte of a row
        const auto pixelWords = static_cast<size_t>((width_ + 63) / 64);
        // With the wide vectors the column bits come straight from the rows;
        // otherwise from flags per byte.
        redVectors_ = WideVectorsActive();
        if (!redVectors_) {
            anyFull_.assign(3 * pixelWords + 1, 0);
            allFull_.assign(3 * pixelWords + 1, 0);
        }
        hasWhite_.assign(pixelWords + 1, 0);
        hasBlack_.assign(pixelWords + 1, 0);
        allWhite_.assign(pixelWords + 1, 0);
        if (anyPaint_) {
            paintRow_.Resize(static_cast<size_t>(bits));
            pendingRow_.Resize(static_cast<size_t>(bits));
        }
        // Long spans of a picture well beyond the caches are written around them.
        // (Not in the refresh, which paints rows it has just written.)
        stream_ = source_ == nullptr && static_cast<int64_t>(out_.ImageSize) >= kStreamPictureFrom;
        fieldBits_ = n_;
        perWindow_ = fieldBits_ <= 56 ? 56 / fieldBits_ : 0;
        for (int64_t j = 0; j < perWindow_; ++j) {
            windowTops_ |= uint64_t{1} << (j * fieldBits_ + fieldBits_ - 1);
            windowUnits_ |= uint64_t{1} << (j * fieldBits_);
        }
        for (size_t i = 0; i < boxOfBit_.size(); ++i) {
            boxOfBit_[i] = static_cast<uint8_t>(static_cast<int64_t>(i) / fieldBits_);
        }

        for (int64_t r = 0; r < rows_; ++r) {
            const int64_t y0 = r * n_;
            const int64_t y1 = std::min(height_, y0 + n_);
            if (redVectors_) {
                std::fill(hasWhite_.begin(), hasWhite_.end(), 0);
                std::fill(allWhite_.begin(), allWhite_.end(), ~uint64_t{0});
            } else {
                std::fill(anyFull_.begin(), anyFull_.end(), 0);
                std::fill(allFull_.begin(), allFull_.end(), ~uint64_t{0});
            }
            // Reading this box row and writing the last one's paint go on
            // side by side, a few rows at a time.
            // Steps of about equal size, at most kRowsPerStep rows each.
            const int64_t steps = (y1 - y0 + kRowsPerStep - 1) / kRowsPerStep;
            for (int64_t s = 0, y = y0; s < steps; ++s) {
                const int64_t count = (y1 - y) / (steps - s);
                const int64_t paintRows = std::min(count, pendingEnd_ - pendingNext_);
                if (stream_ && paintRows > 0) {
                    ReadAndStream(y, count, paintRows);
                } else {
                    Accumulate(in_.Rows + y, count, 0, width_);
                    for (int64_t i = 0; i < paintRows; ++i) {
                        PaintPendingRow();
                    }
                }
                y += count;
            }
            while (pendingNext_ < pendingEnd_) {
                PaintPendingRow();
            }
            PaintScatteredBoxes();
            // One flag per pixel column, from its red bytes: some pixel of
            // the column white, some pixel of it black (bits past the width
            // stay 0).
            if (redVectors_) {
                for (size_t i = 0; i < hasBlack_.size(); ++i) {
                    hasBlack_[i] = ~allWhite_[i];
                }
            } else {
                RedPixelBits(anyFull_.data(), width_, hasWhite_.data(), false);
                RedPixelBits(allFull_.data(), width_, hasBlack_.data(), true);
            }
            spans_.clear();
            runs_.clear();
            rowBegin_ = y0;
            rowEnd_ = y1;
            ClassifyRow(partialRow_ && r == rows_ - 1);
            const bool painted = !spans_.empty();
            if (!spans_.empty()) {
                // A box row painted like the last one reuses its painted row.
                if (runs_ != pendingRuns_) {
                    for (const ColourSpan& run : runs_) {
                        // Every run starts on a pixel, so the colour row lines up.
                        paintRow_.Write(run.begin, pattern_[run.cls].data(),
                                        static_cast<size_t>(run.end - run.begin));
                    }
                    paintRow_.swap(pendingRow_);
                    spans_.swap(pendingSpans_);
                    runs_.swap(pendingRuns_);
                }
                pendingNext_ = y0;
                pendingEnd_ = y1;
            }
            if (source_ != nullptr) {
                for (int64_t y = y0; y < y1; ++y) {
                    ComposeRow(y, painted);
                    if (!meshLine_.empty()) {
                        DrawMeshRows(out_, n_, meshLine_, y, y + 1);
                    }
                }
                pendingNext_ = pendingEnd_ = 0;
            }
        }
        while (pendingNext_ < pendingEnd_) {
            PaintPendingRow();
        }
        PaintScatteredBoxes();
        if (stream_) {
            EndStreaming();
        }
    }

    // Rows y .. y + count - 1 of the refresh's source into `out_`, filler too.
    void CopyRows(int64_t y, int64_t count) {
        const auto stride = static_cast<size_t>(out_.RowStride);
        for (int64_t i = y; i < y + count; ++i) {
            std::memcpy(out_.Rows[i], source_->Rows[i], stride);
        }
    }

    // The refresh's image row y: the painted spans of its box row (when
    // `painted`) and the source row between them, filler too.
    void ComposeRow(int64_t y, bool painted) {
        uint8_t* dst = out_.Rows[y];
        const uint8_t* src = source_->Rows[y];
        int64_t at = 0;
        if (painted) {
            for (const auto& [begin, end] : pendingSpans_) {
                std::memcpy(dst + at, src + at, static_cast<size_t>(begin - at));
                CopyBytes(dst + begin, pendingRow_.For(dst + begin, begin),
                          static_cast<size_t>(end - begin));
                at = end;
            }
        }
        std::memcpy(dst + at, src + at, static_cast<size_t>(out_.RowStride - at));
    }

    // Reads rows y .. y + count - 1 and streams the paint of the next
    // `paintRows` pending rows, both a stretch of columns at a time: reads and
    // writes kept close together keep the memory busier than long runs of
    // each.
    void ReadAndStream(int64_t y, int64_t count, int64_t paintRows) {
        std::array<uint8_t*, kRowsPerStep> rows{};
        size_t first = 0; // the first pending span not wholly left of the stretch
        for (int64_t x = 0; x < width_; x += kStretch) {
            const int64_t xTo = std::min(width_, x + kStretch);
            for (int64_t i = 0; i < count; ++i) {
                rows[static_cast<size_t>(i)] = in_.Rows[y + i] + 3 * x;
            }
            Accumulate(rows.data(), count, x, xTo);
            const int64_t from = 3 * x; // bytes
            const int64_t to = 3 * xTo;
            while (first < pendingSpans_.size() && pendingSpans_[first].second <= from) {
                ++first;
            }
            for (size_t j = first; j < pendingSpans_.size() && pendingSpans_[j].first < to; ++j) {
                const int64_t begin = std::max(pendingSpans_[j].first, from);
                const auto n = static_cast<size_t>(std::min(pendingSpans_[j].second, to) - begin);
                for (int64_t i = 0; i < paintRows; ++i) {
                    uint8_t* target = out_.Rows[pendingNext_ + i] + begin;
                    const uint8_t* paint = pendingRow_.For(target, begin);
                    if (n >= kStreamSpanFrom) {
                        CopyStreaming(target, paint, n);
                    } else {
                        CopyBytes(target, paint, n);
                    }
                }
            }
        }
        pendingNext_ += paintRows;
    }

    // Pixels [from, to) of rows[0 .. count-1] (which point at pixel `from`)
    // into the column flags of this box row; `from` is a multiple of 64.
    void Accumulate(uint8_t* const* rows, int64_t count, int64_t from, int64_t to) {
        const auto word = static_cast<size_t>(from / 64);
        if (redVectors_) {
            AccumulateRedOfRows(rows, count, to - from, hasWhite_.data() + word,
                                allWhite_.data() + word);
        } else {
            AccumulateFullBytesOfRows(rows, count, 3 * (to - from), anyFull_.data() + 3 * word,
                                      allFull_.data() + 3 * word);
        }
    }

    // Copies the painted spans of the last box row into its next image row.
    void PaintPendingRow() {
        uint8_t* row = out_.Rows[pendingNext_++];
        for (const auto& [begin, end] : pendingSpans_) {
            const auto bytes = static_cast<size_t>(end - begin);
            if (stream_ && bytes >= kStreamSpanFrom) {
                CopyStreaming(row + begin, pendingRow_.For(row + begin, begin), bytes);
            } else {
                CopyBytes(row + begin, pendingRow_.For(row + begin, begin), bytes);
            }
        }
    }

    // Classifies, counts and paints (into paintRow_) one row of boxes.
    //
    // Within one row every box but the last has the same weight (1, or the
    // bottom weight in a cut-off last row), and the three totals are
    // independent, so the whole boxes of each class go in first and the last
    // box after them: every total sees its additions in box order.
    void ClassifyRow(bool bottomRow) {
        const int64_t whole = partialCol_ ? cols_ - 1 : cols_;
        std::array<uint64_t, 4> counts{};
        if (perWindow_ > 0) {
            CountWindows(whole, counts);
        } else {
            for (int64_t c = 0; c < whole; ++c) {
                const uint8_t k = ClassOf(c * fieldBits_, fieldBits_);
                ++counts[k];
                if (on_[k]) {
                    PaintSpan(k, c * n_, n_);
                }
            }
        }
        AddRowCounts(counts, bottomRow);
        if (partialCol_) {
            const int64_t x0 = whole * n_;
            const uint8_t k = ClassOf(x0, width_ - x0);
            sums_[k].Add(bottomRow ? cornerWeight_ : rightWeight_);
            if (on_[k]) {
                PaintSpan(k, x0, width_ - x0);
            }
        }
    }

    uint8_t ClassOf(int64_t pos, int64_t n) const {
        return static_cast<uint8_t>((AnyInRange(hasBlack_.data(), pos, n) ? kBlackBox : 0) |
                                    (AnyInRange(hasWhite_.data(), pos, n) ? kWhiteBox : 0));
    }

    // Boxes of at most 56 pixels across: several boxes per 56-bit window of
    // column bits, each box a field of N bits, all classified at once.
    void CountWindows(int64_t whole, std::array<uint64_t, 4>& counts) {
        const int64_t fw = fieldBits_;
        const int64_t per = perWindow_;
        const uint64_t units = windowUnits_;
        const int topShift = static_cast<int>(fw - 1);
        const int sumShift = static_cast<int>((per - 1) * fw);
        const uint64_t fieldMask = LowBits(fw);
        const uint64_t* hw = hasWhite_.data();
        const uint64_t* hb = hasBlack_.data();
        const bool anyPaint = anyPaint_;
        const uint64_t paintBlack = on_[kBlackBox] ? ~uint64_t{0} : 0;
        const uint64_t paintWhite = on_[kWhiteBox] ? ~uint64_t{0} : 0;
        const uint64_t paintMixed = on_[kBlackWhiteBox] ? ~uint64_t{0} : 0;
        uint64_t nWhite = 0;
        uint64_t nBlack = 0;
        // The number of set field tops. Where a field can hold the count, the
        // multiply adds every field into the last one; narrow fields are
        // counted bit by bit in parallel.
        const bool fieldHoldsCount = per <= static_cast<int64_t>(fieldMask);
        auto countTops = [&](uint64_t flags) {
            if (fieldHoldsCount) {
                return (((flags >> topShift) * units) >> sumShift) & fieldMask;
            }
            return CountBits(flags);
        };
        uint8_t runClass = kEmptyBox; // boxes runBegin .. runEnd - 1, not yet painted
        int64_t runBegin = 0;
        int64_t runEnd = 0;
        const uint64_t fullTop = windowTops_ & LowBits(per * fw);
        const uint64_t fullLow = LowBits(per * fw) & ~fullTop;
        for (int64_t c = 0, k = 0; c < whole; c += k) {
            k = std::min(per, whole - c);
            uint64_t top = fullTop;
            uint64_t low = fullLow;
            if (k < per) {
                top = windowTops_ & LowBits(k * fw);
                low = LowBits(k * fw) & ~top;
            }
            const int64_t pos = c * fw;
            const uint64_t w = ReadWindow(hw, pos, k * fw);
            const uint64_t b = ReadWindow(hb, pos, k * fw);
            // A field is non-zero when adding its low bits to all ones there
            // carries into its top bit, or the top bit is set already.
            const uint64_t anyWhite = (((w & low) + low) | w) & top;
            const uint64_t anyBlack = (((b & low) + low) | b) & top;
            const uint64_t white = anyWhite & ~anyBlack;
            const uint64_t black = anyBlack & ~anyWhite;
            nWhite += countTops(white);
            nBlack += countTops(black);
            // A window of one kind often starts a long stretch of it: the
            // whole boxes up to the next flag of the other kind are of the
            // same class (a red byte without a white flag has a black one and
            // the other way round), and join this window.
            if ((white == top || black == top) && c + k < whole) {
                const int64_t from = (c + k) * fw;
                const int64_t next = NextFlag(white == top ? hb : hw, from, whole * fw);
                const int64_t more = (next - from) / fw;
                (white == top ? nWhite : nBlack) += static_cast<uint64_t>(more);
                k += more;
            }
            if (anyPaint) {
                const uint64_t mixed = anyWhite & anyBlack;
                const uint64_t painted =
                    (black & paintBlack) | (white & paintWhite) | (mixed & paintMixed);
                if (painted == top && (white == top || black == top || (white | black) == 0)) {
                    // A window of one painted class: grows the run of such windows.
                    const uint8_t cls = white == top ? kWhiteBox : black == top ? kBlackBox : kBlackWhiteBox;
                    if (cls != runClass || c != runEnd) {
                        if (runClass != kEmptyBox) {
                            PaintSpan(runClass, runBegin * n_, (runEnd - runBegin) * n_);
                        }
                        runClass = cls;
                        runBegin = c;
                    }
                    runEnd = c + k;
                } else if (painted != 0) {
                    if (source_ == nullptr) {
                        PaintScattered(c, painted, white, black);
                    } else {
                        // The refresh writes each image row once, from the painted row.
                        if (runClass != kEmptyBox) {
                            PaintSpan(runClass, runBegin * n_, (runEnd - runBegin) * n_);
                            runClass = kEmptyBox;
                        }
                        for (uint64_t rest = painted; rest != 0; rest &= rest - 1) {
                            const int p = std::countr_zero(rest);
                            const auto cls = static_cast<uint8_t>(3 - ((white >> p) & 1) -
                                                                  2 * ((black >> p) & 1));
                            PaintSpan(cls, (c + boxOfBit_[static_cast<size_t>(p)]) * n_, n_);
                        }
                    }
                }
            }
        }
        if (runClass != kEmptyBox) {
            PaintSpan(runClass, runBegin * n_, (runEnd - runBegin) * n_);
        }
        counts[kWhiteBox] += nWhite;
        counts[kBlackBox] += nBlack;
        counts[kBlackWhiteBox] += static_cast<uint64_t>(whole) - nWhite - nBlack;
    }

    // The position of the first set bit at or after `pos`, or `limit` when
    // there is none before it (limit <= the bits in use).
    static int64_t NextFlag(const uint64_t* words, int64_t pos, int64_t limit) {
        auto i = static_cast<size_t>(pos >> 6);
        uint64_t v = words[i] & (~uint64_t{0} << (pos & 63));
        while (v == 0) {
            ++i;
            if (static_cast<int64_t>(64 * i) >= limit) {
                return limit;
            }
            v = words[i];
        }
        return std::min(limit, static_cast<int64_t>(64 * i) + std::countr_zero(v));
    }

    // Notes the switched-on boxes of a window of several classes for
    // PaintScatteredBoxes; `painted` has the top bit of their fields set.
    // Their lines are fetched meanwhile: writes scattered over rows that are
    // not in the caches would each wait for their line.
    void PaintScattered(int64_t c, uint64_t painted, uint64_t white, uint64_t black) {
        if (scattered_.empty()) {
            scatteredBegin_ = rowBegin_;
            scatteredEnd_ = rowEnd_;
        }
        for (uint64_t rest = painted; rest != 0; rest &= rest - 1) {
            const int p = std::countr_zero(rest);
            // White 2, black 1, both 3.
            const auto cls = static_cast<uint8_t>(3 - ((white >> p) & 1) - 2 * ((black >> p) & 1));
            const int64_t offset = 3 * (c + boxOfBit_[static_cast<size_t>(p)]) * n_;
            scattered_.push_back({offset, cls});
            for (int64_t y = rowBegin_; y < rowEnd_; ++y) {
                __builtin_prefetch(out_.Rows[y] + offset, 1);
            }
        }
    }

    // Paints the boxes PaintScattered noted, once the next box row is read.
    void PaintScatteredBoxes() {
        const auto bytes = static_cast<size_t>(3 * n_);
        for (int64_t y = scatteredBegin_; y < scatteredEnd_ && !scattered_.empty(); ++y) {
            uint8_t* row = out_.Rows[y];
            for (const auto& [offset, cls] : scattered_) {
                CopyBytes(row + offset, pattern_[cls].data(), bytes);
            }
        }
        scattered_.clear();
    }

    // Adds pixels [x0, x0 + n) in the class colour to the painted row (see
    // RunBoxes) and to the spans copied into each image row of the box row.
    void PaintSpan(uint8_t k, int64_t x0, int64_t n) {
        const int64_t begin = 3 * x0;
        const int64_t end = 3 * (x0 + n);
        if (!runs_.empty() && runs_.back().cls == k && runs_.back().end == begin) {
            runs_.back().end = end;
        } else {
            runs_.push_back({k, begin, end});
        }
        if (!spans_.empty() && spans_.back().second == begin) {
            spans_.back().second = end;
        } else {
            spans_.emplace_back(begin, end);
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
    int64_t fieldBits_ = 0;
    int64_t rowBegin_ = 0; // the image rows of the current box row
    int64_t rowEnd_ = 0;
    int64_t perWindow_ = 0;              // boxes per window of flags (0: boxes wider than 18)
    uint64_t windowTops_ = 0;            // the top bit of each field of a window
    uint64_t windowUnits_ = 0;           // the low bit of each field
    std::array<uint8_t, 64> boxOfBit_{}; // the field a window bit lies in

    std::array<WeightedSum, 4> sums_{}; // by BoxClass; kEmptyBox never gets a box
    std::array<bool, 4> on_{};
    bool anyPaint_ = false;
    std::array<std::array<uint8_t, 3>, 4> colour_{}; // blue, green, red
    std::array<std::vector<uint8_t>, 4> pattern_;    // a row of the class colour

    // One bit per byte of a row, over the rows of one box row.
    std::vector<uint64_t> anyFull_; // some row has 0xFF there
    std::vector<uint64_t> allFull_; // every row has 0xFF there
    // One bit per pixel column, over the rows of one box row.
    std::vector<uint64_t> hasWhite_; // some pixel of the column white
    std::vector<uint64_t> hasBlack_; // some pixel of the column black
    std::vector<uint64_t> allWhite_; // every pixel of the column white
    bool redVectors_ = false;        // the column bits come from the wide vectors
    TwinRow paintRow_;
    std::vector<std::pair<int64_t, int64_t>> spans_; // byte ranges of paintRow_
    struct ColourSpan {
        uint8_t cls;
        int64_t begin; // bytes
        int64_t end;
        bool operator==(const ColourSpan&) const = default;
    };
    std::vector<ColourSpan> runs_; // the spans of paintRow_ by class
    // The painted row of the previous box row, copied into its image rows
    // pendingNext_ .. pendingEnd_ - 1 while the next box row is read.
    TwinRow pendingRow_;
    std::vector<std::pair<int64_t, int64_t>> pendingSpans_;
    std::vector<ColourSpan> pendingRuns_;
    int64_t pendingNext_ = 0;
    int64_t pendingEnd_ = 0;
    // Boxes of mixed windows waiting to be painted (byte offset, class), in
    // image rows scatteredBegin_ .. scatteredEnd_ - 1.
    struct ScatteredBox {
        int64_t offset;
        uint8_t cls;
    };
    std::vector<ScatteredBox> scattered_;
    int64_t scatteredBegin_ = 0;
    int64_t scatteredEnd_ = 0;
    static constexpr int64_t kRowsPerStep = 8;
    static constexpr int64_t kStreamPictureFrom = 32 << 20; // bytes
    static constexpr size_t kStreamSpanFrom = 1024;
    static constexpr int64_t kStretch = 8192; // pixels, a multiple of 64
    bool stream_ = false;
    const TFastBMP* source_ = nullptr; // the refresh's source picture
    std::vector<uint8_t> meshLine_;    // a row of mesh colour when the refresh draws the mesh
};

} // namespace

BoxSums CountBoxes(int32_t N, const TFastBMP& in, TFastBMP& out, const BoxPaintSettings& paint) {
    if (in.Width != out.Width || in.Height != out.Height) {
        throw QuimbrelError(ErrorKind::Value, "the output picture is " + std::to_string(out.Width) +
                                                  " x " + std::to_string(out.Height) +
                                                  " pixels, the input " + std::to_string(in.Width) +
                                                  " x " + std::to_string(in.Height));
    }
    if (N == 0) {
        throw QuimbrelError(ErrorKind::Value, "Division by zero");
    }
    if (N < 0) {
        throw QuimbrelError(ErrorKind::Value, "Grid size " + std::to_string(N) +
                                                  " is not valid: it must be at least 1");
    }
    if (in.Width == 0 || in.Height == 0) {
        // Boxes without a pixel inside: no flag is set, nothing is added or painted.
        return BoxSums{};
    }
    return BoxCounter(N, in, out, paint).Run();
}

BoxSums RefreshBoxes(int32_t N, const TFastBMP& loaded, TFastBMP& work,
                     const BoxPaintSettings& paint, bool meshOn, int32_t meshColor) {
    if (&loaded == &work || N < 1 || loaded.Width == 0 || loaded.Height == 0) {
        work.CopyFrom(loaded);
        const BoxSums sums = CountBoxes(N, loaded, work, paint);
        if (meshOn) {
            DrawMesh(work, N, meshColor);
        }
        return sums;
    }
    work.SetDimensions(loaded.Width, loaded.Height);
    BoxCounter counter(N, loaded, work, paint);
    counter.CopyingFrom(loaded, meshOn, meshColor);
    return counter.Run();
}
