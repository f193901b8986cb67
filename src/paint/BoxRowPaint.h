// The class paint of the box counter, one row of boxes at a time.
//
// While a row of boxes is classified, the counter hands over the spans of
// switched-on boxes (PaintSpan) and, for windows of several classes, single
// boxes (PaintScattered). The spans make one painted row, a row of pixels in
// the class colours that is copied into each image row of the row of boxes
// while the counter reads the next one (the "pending" rows), so that the
// per-pixel work is one pass over the input and at most one write per output
// pixel; a picture well beyond the caches gets its long spans streamed around
// them. In the refresh the image rows are instead composed from the source
// row and the painted row as soon as the row of boxes is classified.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "paint/BoxPaint.h"
#include "paint/PaintRow.h"
#include "bitmap/FastBMP.h"

class TBoxRowPaint {
public:
    TBoxRowPaint(TFastBMP& out, int64_t n, const BoxPaintSettings& paint);

    // The refresh: `out` is composed from `source` (see ComposeRow).
    void ComposingFrom(const TFastBMP& source) { source_ = &source; }
    bool Composing() const { return source_ != nullptr; }

    const std::array<bool, 4>& On() const { return on_; } // by BoxClass
    bool AnyPaint() const { return anyPaint_; }
    const std::array<std::array<uint8_t, 3>, 4>& Colours() const { return colour_; }
    const uint8_t* Pattern(uint8_t k) const { return pattern_[k].data(); }

    // Before the first row of boxes of the walk by painted rows.
    void Start();
    bool Streams() const { return stream_; }

    // Image rows of the last row of boxes still to be painted.
    int64_t PendingRows() const { return pendingEnd_ - pendingNext_; }
    // Copies the painted spans of the last row of boxes into its next image row.
    void PaintPendingRow();
    void PaintPendingRows() {
        while (pendingNext_ < pendingEnd_) {
            PaintPendingRow();
        }
    }
    // Streams the bytes [from, to) of the painted spans into the next `rows`
    // pending rows (the columns the counter has just read); `first` is the
    // first span not wholly left of `from`, kept from stretch to stretch.
    void StreamPending(int64_t from, int64_t to, int64_t rows, size_t& first);
    // The next `rows` pending rows are done.
    void SkipPending(int64_t rows) { pendingNext_ += rows; }

    // A new row of boxes over the image rows [y0, y1).
    void BeginBoxRow(int64_t y0, int64_t y1) {
        spans_.clear();
        runs_.clear();
        rowBegin_ = y0;
        rowEnd_ = y1;
    }

    // Adds pixels [x0, x0 + n) in the class colour to the painted row and to
    // the spans copied into each image row of the row of boxes.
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

    // Notes the switched-on boxes of a window of several classes for
    // PaintScatteredBoxes: `painted` has the top bit of their fields set,
    // `white` and `black` the classes, boxOfBit[p] the box of bit p counted
    // from box `firstBox`. Their lines are fetched meanwhile: writes scattered
    // over rows that are not in the caches would each wait for their line.
    void PaintScattered(int64_t firstBox, uint64_t painted, uint64_t white, uint64_t black,
                        const std::array<uint8_t, 64>& boxOfBit);
    // Paints the boxes PaintScattered noted, once the next row of boxes is read.
    void PaintScatteredBoxes();

    // After the row of boxes is classified: its painted row becomes the pending
    // one. Whether any of its boxes is painted.
    bool EndBoxRow();
    // The refresh's image row y: the painted spans of its row of boxes (when
    // `painted`) and the source row between them, filler too.
    void ComposeRow(int64_t y, bool painted);
    // The refresh has composed every row of the row of boxes.
    void ComposedBoxRow() { pendingNext_ = pendingEnd_ = 0; }
    // Rows y .. y + count - 1 of the refresh's source into the output, filler too.
    void CopyRows(int64_t y, int64_t count);

    // After the last row of boxes: the remaining paint.
    void Finish();

private:
    void SetPaint(uint8_t k, const ClassPaint& p);

    TFastBMP& out_;
    const int64_t n_;
    const int64_t width_;
    const TFastBMP* source_ = nullptr; // the refresh's source picture

    std::array<bool, 4> on_{};
    bool anyPaint_ = false;
    std::array<std::array<uint8_t, 3>, 4> colour_{}; // blue, green, red
    std::array<std::vector<uint8_t>, 4> pattern_;    // a row of the class colour

    int64_t rowBegin_ = 0; // the image rows of the current row of boxes
    int64_t rowEnd_ = 0;
    paintrow::TwinRow paintRow_;
    std::vector<std::pair<int64_t, int64_t>> spans_; // byte ranges of paintRow_
    struct ColourSpan {
        uint8_t cls;
        int64_t begin; // bytes
        int64_t end;
        bool operator==(const ColourSpan&) const = default;
    };
    std::vector<ColourSpan> runs_; // the spans of paintRow_ by class
    // The painted row of the previous row of boxes, copied into its image rows
    // pendingNext_ .. pendingEnd_ - 1 while the next row of boxes is read.
    paintrow::TwinRow pendingRow_;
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
    static constexpr int64_t kStreamPictureFrom = 32 << 20; // bytes
    static constexpr size_t kStreamSpanFrom = 1024;
    bool stream_ = false;
};
