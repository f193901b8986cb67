/*
 * Turns the spans and single boxes noted while a row of boxes is classified into bytes of the
 * output rows. EndBoxRow builds one painted row from the class patterns and makes it the pending
 * one, which PaintPendingRow, StreamPending or ComposeRow then copy into the image rows. Pending
 * rows have to be written before the next EndBoxRow that has spans, because it replaces both the
 * painted row and the row range. Scattered boxes skip the painted row and wait in their own list.
 */
#include "paint/BoxRowPaint.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "analysis/BoxGrid.h"
#include "paint/PixelScan.h"

using paintrow::CopyBytes;

TBoxRowPaint::TBoxRowPaint(TFastBMP& out, int64_t n, const BoxPaintSettings& paint)
    : out_(out), n_(n), width_(out.Width) {
    SetPaint(kBlackBox, paint.black);
    SetPaint(kWhiteBox, paint.white);
    SetPaint(kBlackWhiteBox, paint.blackWhite);
}

// A class that is off keeps an empty pattern, so no span or box of it may be handed over.
void TBoxRowPaint::SetPaint(uint8_t k, const ClassPaint& p) {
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

// Whether to stream depends on `source_`, so ComposingFrom has to be called first.
void TBoxRowPaint::Start() {
    const auto bytes = static_cast<size_t>(3 * width_);
    if (anyPaint_) {
        paintRow_.Resize(bytes);
        pendingRow_.Resize(bytes);
    }
    // Long spans of a picture well beyond the caches are written around them.
    // (Not in the refresh, which paints rows it has just written.)
    stream_ = source_ == nullptr && static_cast<int64_t>(out_.ImageSize) >= kStreamPictureFrom;
}

void TBoxRowPaint::PaintPendingRow() {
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

// Does not advance `pendingNext_`; SkipPending does that once every stretch is written. `first`
// only moves forward, so it must restart at 0 when `from` goes back to the left.
void TBoxRowPaint::StreamPending(int64_t from, int64_t to, int64_t rows, size_t& first) {
    while (first < pendingSpans_.size() && pendingSpans_[first].second <= from) {
        ++first;
    }
    for (size_t j = first; j < pendingSpans_.size() && pendingSpans_[j].first < to; ++j) {
        // Spans are clipped to the stretch: for [30, 90) and [120, 300) with from = 60 and to =
        // 150, bytes 60..89 and 120..149 are written.
        const int64_t begin = std::max(pendingSpans_[j].first, from);
        const auto n = static_cast<size_t>(std::min(pendingSpans_[j].second, to) - begin);
        for (int64_t i = 0; i < rows; ++i) {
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

void TBoxRowPaint::PaintScattered(int64_t firstBox, uint64_t painted, uint64_t white,
                                  uint64_t black, const std::array<uint8_t, 64>& boxOfBit) {
    // All noted boxes share one range of image rows, so the list must be emptied before a box of
    // another row of boxes is noted.
    if (scattered_.empty()) {
        scatteredBegin_ = rowBegin_;
        scatteredEnd_ = rowEnd_;
    }
    for (uint64_t rest = painted; rest != 0; rest &= rest - 1) {
        const int p = std::countr_zero(rest);
        // White 2, black 1, both 3.
        const auto cls = static_cast<uint8_t>(3 - ((white >> p) & 1) - 2 * ((black >> p) & 1));
        // Three bytes per pixel: with n_ = 5, box 10 + 2 starts at byte 3 * 12 * 5 = 180.
        const int64_t offset = 3 * (firstBox + boxOfBit[static_cast<size_t>(p)]) * n_;
        scattered_.push_back({offset, cls});
        for (int64_t y = rowBegin_; y < rowEnd_; ++y) {
            __builtin_prefetch(out_.Rows[y] + offset, 1);
        }
    }
}

void TBoxRowPaint::PaintScatteredBoxes() {
    const auto bytes = static_cast<size_t>(3 * n_);
    for (int64_t y = scatteredBegin_; y < scatteredEnd_ && !scattered_.empty(); ++y) {
        uint8_t* row = out_.Rows[y];
        for (const auto& [offset, cls] : scattered_) {
            CopyBytes(row + offset, pattern_[cls].data(), bytes);
        }
    }
    scattered_.clear();
}

// On false the pending spans and rows stay as they were, so the result must be passed on to
// ComposeRow as `painted`; otherwise old spans would be painted again.
bool TBoxRowPaint::EndBoxRow() {
    if (spans_.empty()) {
        return false;
    }
    // A row of boxes painted like the last one reuses its painted row.
    if (runs_ != pendingRuns_) {
        for (const ColourSpan& run : runs_) {
            // Every run starts on a pixel, so the colour row lines up.
            paintRow_.Write(run.begin, pattern_[run.cls].data(),
                            static_cast<size_t>(run.end - run.begin));
        }
        // Bytes left over in the swapped-back row do no harm, as only bytes inside the current
        // spans are read.
        paintRow_.swap(pendingRow_);
        spans_.swap(pendingSpans_);
        runs_.swap(pendingRuns_);
    }
    pendingNext_ = rowBegin_;
    pendingEnd_ = rowEnd_;
    return true;
}

// Relies on spans that ascend without overlap. With one span [30, 60) and a stride of 100, bytes
// 0..29 and 60..99 come from the source.
void TBoxRowPaint::ComposeRow(int64_t y, bool painted) {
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

void TBoxRowPaint::CopyRows(int64_t y, int64_t count) {
    const auto stride = static_cast<size_t>(out_.RowStride);
    for (int64_t i = y; i < y + count; ++i) {
        std::memcpy(out_.Rows[i], source_->Rows[i], stride);
    }
}

void TBoxRowPaint::Finish() {
    PaintPendingRows();
    PaintScatteredBoxes();
    // Comes after PaintPendingRows, which may still stream.
    if (stream_) {
        EndStreaming();
    }
}
