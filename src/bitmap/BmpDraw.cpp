// Drawing a bitmap of any layout onto a context: the layout read once by
// ReadInfoHeader and BuildFormat, the rectangle placed by the stand-in's
// placement, the visible rows converted by RowConverter or decoded by the
// run-length decoder.
#include "bitmap/BmpDraw.h"

#include <cstring>

#include "bitmap/BmpPixels.h"
#include "bitmap/BmpRle.h"
#include "platform/GdiPlace.h"
#include "platform/LittleEndian.h"

namespace bmp {

namespace {

using gdi::Intersect;
using gdi::Placement;
using gdi::Preimage;
using gdi::Span;

// Converts the visible part of an uncompressed source.
void DrawRows(const Format& f, const uint8_t* bits, const Placement& p) {
    if (p.empty()) {
        return;
    }
    const RowConverter conv(f);
    const int64_t n = p.cols.end - p.cols.begin;
    const size_t bytes = static_cast<size_t>(n) * 3;
    int64_t previousRow = -1;
    const uint8_t* previous = nullptr;
    for (int64_t j = p.rows.begin; j < p.rows.end; ++j) {
        const int64_t t = p.SourceRowTop(j);
        uint8_t* out = p.TargetAt(j, p.cols.begin);
        if (t == previousRow) {
            std::memcpy(out, previous, bytes); // a row repeated by stretching
            continue;
        }
        const int64_t fileRow = f.bottomUp ? f.height - 1 - t : t;
        const uint8_t* row = bits + fileRow * f.stride;
        if (p.scaledX()) {
            conv.Gather(row, p.colMap.data(), n, out);
        } else if (p.xSrc + p.cols.begin == 0 && n == f.width) {
            conv.Row(row, out);
        } else {
            conv.Span(row, p.xSrc + p.cols.begin, n, out);
        }
        previousRow = t;
        previous = out;
    }
}


// Where the pixels of the file row being decoded land on a stretch-blit's
// target: the first destination row showing it (null when none is visible); the
// others are copied from it when the row is done.
class PlacedCanvas final : public RleCanvas {
public:
    PlacedCanvas(const Format& f, const Placement& p) : f_(f), p_(p) {}

    void StartRow(int64_t fileRow) override {
        FinishRow();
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

    void Put(int64_t x, int64_t n, const uint8_t* indices) override {
        if (primary_ == nullptr) {
            return;
        }
        const int64_t lo = x - p_.xSrc;
        const Span cols =
            Intersect(p_.scaledX() ? Preimage(p_.wSrc, p_.wDest, lo, lo + n) : Span{lo, lo + n},
                      p_.cols.begin, p_.cols.end);
        uint8_t* out = primary_ + (cols.begin - p_.cols.begin) * 3;
        for (int64_t i = cols.begin; i < cols.end; ++i, out += 3) {
            const uint8_t* c = f_.palette + size_t{4} * unsigned{indices[p_.SourceCol(i) - x]};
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


// Decodes an RLE8/RLE4 stream into the visible area, which is cleared to
// black first (DecodeRleStream's rules).
DibStatus DecodeRle(const Format& f, const uint8_t* data, size_t size, const Placement& p) {
    ClearVisible(p);
    RleStream in(data, size);
    PlacedCanvas canvas(f, p);
    const DibStatus status = DecodeRleStream(f, in, canvas);
    canvas.FinishRow(); // also after a fault: what was decoded stays drawn
    return status;
}

} // namespace

DibStatus ReadFormat(const DibBlock& src, Format& f) {
    if (src.info == nullptr || src.infoSize < 4) {
        return DibStatus::Malformed;
    }
    const uint32_t size = le::U32(src.info);
    if (size < kCoreHeaderSize) {
        return DibStatus::Malformed;
    }
    if (!KnownHeaderSize(size)) {
        return DibStatus::Unsupported;
    }
    if (src.infoSize < size) {
        return DibStatus::Malformed;
    }
    const InfoHeader h = ReadInfoHeader(src.info, size);
    InfoExtras x;
    if (src.infoSize > info_field::kMasks) {
        x.masks = src.info + info_field::kMasks;
        x.maskBytes = src.infoSize - info_field::kMasks;
    }
    if (h.bitCount <= 8) {
        // Indexed pixels never come with bit masks, so the table follows the
        // header; entries cut off by the end of the block stay black.
        const uint64_t full = uint64_t{1} << h.bitCount;
        const uint64_t count = (h.clrUsed == 0 || h.clrUsed > full) ? full : h.clrUsed;
        x.entrySize = size == kCoreHeaderSize ? kCoreColorSize : kColorSize;
        const uint64_t available = src.infoSize > size ? (src.infoSize - size) / x.entrySize : 0;
        x.table = src.info + size;
        x.entries = static_cast<size_t>(count < available ? count : available);
    }
    if (const DibStatus s = BuildFormat(h, x, f); s != DibStatus::Ok) {
        return s;
    }
    if (!IsRle(f.encoding)) {
        const uint64_t have = src.bits == nullptr ? 0 : src.bitsSize;
        // stride * height > have, without forming the product.
        if (static_cast<uint64_t>(f.stride) > have / static_cast<uint64_t>(f.height)) {
            return DibStatus::Truncated;
        }
    }
    return DibStatus::Ok;
}

DibStatus DrawDib(gdi::HDC dc, int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest,
                  int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc, const DibBlock& src) {
    const gdi::SurfaceView target = gdi::Surface(dc);
    if (target.bits == nullptr) {
        return DibStatus::BadTarget;
    }
    Format format;
    if (const DibStatus s = ReadFormat(src, format); s != DibStatus::Ok) {
        return s;
    }
    const Placement placement = gdi::Place(format.width, format.height, format.bottomUp, target,
                                           xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc);
    if (IsRle(format.encoding)) {
        // Decoded even when nothing is visible, so that a fault is always reported.
        return DecodeRle(format, src.bits, src.bitsSize, placement);
    }
    DrawRows(format, src.bits, placement);
    return DibStatus::Ok;
}

} // namespace bmp
