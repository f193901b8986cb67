#include "paint/FieldWindows.h"

#include <algorithm>
#include <bit>

#include "analysis/BitWords.h"
#include "analysis/BoxGrid.h"

using namespace bitwords;

TFieldWindows::TFieldWindows(int64_t n) : fieldBits_(n), perWindow_(n <= 56 ? 56 / n : 0) {
    for (int64_t j = 0; j < perWindow_; ++j) {
        windowTops_ |= uint64_t{1} << (j * fieldBits_ + fieldBits_ - 1);
        windowUnits_ |= uint64_t{1} << (j * fieldBits_);
    }
    for (size_t i = 0; i < boxOfBit_.size(); ++i) {
        boxOfBit_[i] = static_cast<uint8_t>(static_cast<int64_t>(i) / fieldBits_);
    }
}

void TFieldWindows::Count(const uint64_t* hasWhite, const uint64_t* hasBlack, int64_t whole,
                          std::array<uint64_t, 4>& counts, TBoxRowPaint& paint) const {
    const uint64_t* hw = hasWhite;
    const uint64_t* hb = hasBlack;
    const std::array<bool, 4>& on = paint.On();
    const int64_t fw = fieldBits_;
    const int64_t per = perWindow_;
    const uint64_t units = windowUnits_;
    const int topShift = static_cast<int>(fw - 1);
    const int sumShift = static_cast<int>((per - 1) * fw);
    const uint64_t fieldMask = LowBits(fw);
    const bool anyPaint = paint.AnyPaint();
    const uint64_t paintBlack = on[kBlackBox] ? ~uint64_t{0} : 0;
    const uint64_t paintWhite = on[kWhiteBox] ? ~uint64_t{0} : 0;
    const uint64_t paintMixed = on[kBlackWhiteBox] ? ~uint64_t{0} : 0;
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
                const uint8_t cls = white == top   ? kWhiteBox
                                    : black == top ? kBlackBox
                                                   : kBlackWhiteBox;
                if (cls != runClass || c != runEnd) {
                    if (runClass != kEmptyBox) {
                        paint.PaintSpan(runClass, runBegin * fieldBits_,
                                        (runEnd - runBegin) * fieldBits_);
                    }
                    runClass = cls;
                    runBegin = c;
                }
                runEnd = c + k;
            } else if (painted != 0) {
                if (!paint.Composing()) {
                    paint.PaintScattered(c, painted, white, black, boxOfBit_);
                } else {
                    // The refresh writes each image row once, from the painted row.
                    if (runClass != kEmptyBox) {
                        paint.PaintSpan(runClass, runBegin * fieldBits_,
                                        (runEnd - runBegin) * fieldBits_);
                        runClass = kEmptyBox;
                    }
                    for (uint64_t rest = painted; rest != 0; rest &= rest - 1) {
                        const int p = std::countr_zero(rest);
                        const auto cls =
                            static_cast<uint8_t>(3 - ((white >> p) & 1) - 2 * ((black >> p) & 1));
                        paint.PaintSpan(cls, (c + boxOfBit_[static_cast<size_t>(p)]) * fieldBits_,
                                        fieldBits_);
                    }
                }
            }
        }
    }
    if (runClass != kEmptyBox) {
        paint.PaintSpan(runClass, runBegin * fieldBits_, (runEnd - runBegin) * fieldBits_);
    }
    counts[kWhiteBox] += nWhite;
    counts[kBlackBox] += nBlack;
    counts[kBlackWhiteBox] += static_cast<uint64_t>(whole) - nWhite - nBlack;
}

// The position of the first set bit at or after `pos`, or `limit` when
// there is none before it (limit <= the bits in use).
int64_t TFieldWindows::NextFlag(const uint64_t* words, int64_t pos, int64_t limit) {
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
