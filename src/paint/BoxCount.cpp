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

#include "analysis/BitWords.h"
#include "paint/BoxCount.h"
#include "paint/BoxRowPaint.h"
#include "paint/FieldWindows.h"
#include "paint/Mesh.h"
#include "paint/PaintRow.h"

#include "paint/PixelScan.h"
#include "paint/VectorScan.h"
#include "analysis/WeightedSum.h"
#include "platform/Error.h"

namespace {

using namespace bitwords;
using namespace paintrow;

class BoxCounter {
public:
    BoxCounter(int64_t n, const TFastBMP& in, TFastBMP& out, const BoxPaintSettings& paint)
        : n_(n), width_(in.Width), height_(in.Height), in_(in), out_(out),
          grid_(in.Width, in.Height, static_cast<int32_t>(n)), tally_(grid_), rows_(grid_.rows),
          partialCol_(grid_.cutRight), paint_(out, n, paint), on_(paint_.On()), windows_(n) {}

    // The refresh: `out` becomes a copy of `source` (`in_` is `out` then), and
    // every box row is copied, classified, painted and given its mesh lines
    // before the next is read, so that the rows are still in the caches.
    void CopyingFrom(const TFastBMP& source, bool mesh, int32_t meshColor) {
        paint_.ComposingFrom(source);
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
        return tally_.Sums();
    }

private:
    // N = 1: every pixel is a box of weight 1.
    void RunSinglePixels() {
        PixelPaint paint;
        paint.black = on_[kBlackBox];
        paint.white = on_[kWhiteBox];
        paint.blackColour = paint_.Colours()[kBlackBox];
        paint.whiteColour = paint_.Colours()[kWhiteBox];
        for (int64_t y = 0; y < height_; ++y) {
            if (paint_.Composing()) {
                paint_.CopyRows(y, 1);
            }
            const uint64_t whites = PaintPixelsByRed(in_.Rows[y], out_.Rows[y], width_, paint);
            BoxRowCounts row;
            row.whole[kWhiteBox] = whites;
            row.whole[kBlackBox] = static_cast<uint64_t>(width_) - whites;
            tally_.AddRow(y, row);
            if (!meshLine_.empty()) {
                DrawMeshRows(out_, n_, meshLine_, y, y + 1);
            }
        }
    }

    // N = 2 where the vector scan is there: it takes each box row but the
    // last few boxes, which are done here one by one.
    void RunPairs() {
        const TPairScanner scanner(on_, paint_.Colours());
        for (int64_t y0 = 0; y0 < height_; y0 += 2) {
            const int64_t count = std::min<int64_t>(2, height_ - y0);
            if (paint_.Composing()) {
                paint_.CopyRows(y0, count);
            }
            const uint8_t* r0 = in_.Rows[y0];
            const uint8_t* r1 = in_.Rows[y0 + count - 1];
            uint8_t* o0 = paint_.AnyPaint() ? out_.Rows[y0] : nullptr;
            uint8_t* o1 = paint_.AnyPaint() && count == 2 ? out_.Rows[y0 + 1] : nullptr;
            PairCounts taken;
            const int64_t done = scanner.Scan(r0, r1, o0, o1, width_, taken);
            BoxRowCounts row;
            row.whole = {0, taken.black, taken.white, taken.blackWhite};
            const int64_t whole = width_ / 2;
            for (int64_t x = done; x < 2 * whole; x += 2) {
                const uint8_t k = PairClass(r0, r1, x, 2);
                ++row.whole[k];
                if (on_[k]) {
                    PaintPair(k, o0, o1, x, 2);
                }
            }
            if (partialCol_) {
                row.last = PairClass(r0, r1, width_ - 1, 1);
                if (on_[row.last]) {
                    PaintPair(row.last, o0, o1, width_ - 1, 1);
                }
            }
            tally_.AddRow(y0 / 2, row);
            if (!meshLine_.empty()) {
                DrawMeshRows(out_, n_, meshLine_, y0, y0 + count);
            }
        }
    }

    // The class of the box of pixels [x, x + n) of rows r0 and r1.
    static BoxClass PairClass(const uint8_t* r0, const uint8_t* r1, int64_t x, int64_t n) {
        unsigned seen = 0;
        for (int64_t i = x; i < x + n; ++i) {
            for (const uint8_t* row : {r0, r1}) {
                seen |= row[3 * i + 2] == 255 ? kWhiteBox : kBlackBox;
            }
        }
        return static_cast<BoxClass>(seen);
    }

    void PaintPair(uint8_t k, uint8_t* o0, uint8_t* o1, int64_t x, int64_t n) const {
        for (uint8_t* row : {o0, o1}) {
            if (row != nullptr) {
                CopyBytes(row + 3 * x, paint_.Pattern(k), static_cast<size_t>(3 * n));
            }
        }
    }

    void RunBoxes() {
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
        paint_.Start();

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
                const int64_t paintRows = std::min(count, paint_.PendingRows());
                if (paint_.Streams() && paintRows > 0) {
                    ReadAndStream(y, count, paintRows);
                } else {
                    Accumulate(in_.Rows + y, count, 0, width_);
                    for (int64_t i = 0; i < paintRows; ++i) {
                        paint_.PaintPendingRow();
                    }
                }
                y += count;
            }
            paint_.PaintPendingRows();
            paint_.PaintScatteredBoxes();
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
            paint_.BeginBoxRow(y0, y1);
            ClassifyRow(r);
            const bool painted = paint_.EndBoxRow();
            if (paint_.Composing()) {
                for (int64_t y = y0; y < y1; ++y) {
                    paint_.ComposeRow(y, painted);
                    if (!meshLine_.empty()) {
                        DrawMeshRows(out_, n_, meshLine_, y, y + 1);
                    }
                }
                paint_.ComposedBoxRow();
            }
        }
        paint_.Finish();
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
            paint_.StreamPending(3 * x, 3 * xTo, paintRows, first);
        }
        paint_.SkipPending(paintRows);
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

    // Classifies, counts and paints (into paintRow_) row of boxes r; the
    // tally adds its counts in box order.
    void ClassifyRow(int64_t r) {
        const int64_t whole = grid_.wholeColumns;
        BoxRowCounts row;
        if (windows_.Fits()) {
            windows_.Count(hasWhite_.data(), hasBlack_.data(), whole, row.whole, paint_);
        } else {
            for (int64_t c = 0; c < whole; ++c) {
                const BoxClass k = ClassOf(c * n_, n_);
                ++row.whole[k];
                if (on_[k]) {
                    paint_.PaintSpan(k, c * n_, n_);
                }
            }
        }
        if (partialCol_) {
            const int64_t x0 = whole * n_;
            row.last = ClassOf(x0, width_ - x0);
            if (on_[row.last]) {
                paint_.PaintSpan(row.last, x0, width_ - x0);
            }
        }
        tally_.AddRow(r, row);
    }

    BoxClass ClassOf(int64_t pos, int64_t n) const {
        return ::ClassOf(AnyInRange(hasBlack_.data(), pos, n),
                         AnyInRange(hasWhite_.data(), pos, n));
    }

    const int64_t n_;
    const int64_t width_;
    const int64_t height_;
    const TFastBMP& in_;
    TFastBMP& out_;
    const BoxGrid grid_;
    BoxTally tally_;
    const int64_t rows_;
    const bool partialCol_;
    TBoxRowPaint paint_;
    const std::array<bool, 4>& on_; // the classes switched on, by BoxClass
    const TFieldWindows windows_;   // several boxes per window of flags, for N <= 56

    // One bit per byte of a row, over the rows of one box row.
    std::vector<uint64_t> anyFull_; // some row has 0xFF there
    std::vector<uint64_t> allFull_; // every row has 0xFF there
    // One bit per pixel column, over the rows of one box row.
    std::vector<uint64_t> hasWhite_; // some pixel of the column white
    std::vector<uint64_t> hasBlack_; // some pixel of the column black
    std::vector<uint64_t> allWhite_; // every pixel of the column white
    bool redVectors_ = false;        // the column bits come from the wide vectors
    static constexpr int64_t kRowsPerStep = 8;

    static constexpr int64_t kStretch = 8192; // pixels, a multiple of 64

    std::vector<uint8_t> meshLine_; // a row of mesh colour when the refresh draws the mesh
};

} // namespace

BoxSums CountBoxes(int32_t N, const TFastBMP& in, TFastBMP& out, const BoxPaintSettings& paint) {
    if (in.Width != out.Width || in.Height != out.Height) {
        throw QuimbrelError(ErrorKind::Value, "the output picture is " + std::to_string(out.Width) +
                                                  " x " + std::to_string(out.Height) +
                                                  " pixels, the input " + std::to_string(in.Width) +
                                                  " x " + std::to_string(in.Height));
    }
    CheckGridSize(N);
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
