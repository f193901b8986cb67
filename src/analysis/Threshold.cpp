#include "analysis/Threshold.h"

#include "bitmap/BitPlane.h"

int OtsuLevel(const LuminanceHistogram& histogram) {
    double total = 0;
    double weighted = 0;
    int occupied = 0;
    for (size_t v = 0; v < histogram.size(); ++v) {
        total += static_cast<double>(histogram[v]);
        weighted += static_cast<double>(v) * static_cast<double>(histogram[v]);
        occupied += histogram[v] != 0 ? 1 : 0;
    }
    if (occupied < 2) {
        return 128;
    }
    // Level V puts the bins below V in the black class. The variance depends
    // only on the split, so it is worked out once per occupied bin and levels
    // between occupied bins share it exactly.
    double best = -1;
    int bestLow = 1;
    int bestHigh = 1;
    double below = 0;
    double belowWeighted = 0;
    for (int v = 1; v <= 255; ++v) {
        const auto bin = static_cast<size_t>(v - 1);
        below += static_cast<double>(histogram[bin]);
        belowWeighted += static_cast<double>(bin) * static_cast<double>(histogram[bin]);
        if (below == 0 || below == total) {
            continue;
        }
        const double above = total - below;
        const double m0 = belowWeighted / below;
        const double m1 = (weighted - belowWeighted) / above;
        const double variance = below * above * (m0 - m1) * (m0 - m1);
        if (variance > best) {
            best = variance;
            bestLow = bestHigh = v;
        } else if (variance == best && bestHigh == v - 1 && histogram[bin] == 0) {
            bestHigh = v; // the same split, one level on
        }
    }
    return bestLow + (bestHigh - bestLow) / 2;
}

void ColourCounter::Add(const uint8_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i, pixels += 3) {
        const uint32_t c =
            uint32_t{pixels[0]} | (uint32_t{pixels[1]} << 8) | (uint32_t{pixels[2]} << 16);
        if (Count_ <= 2) {
            if ((Count_ >= 1 && c == First) || (Count_ == 2 && c == Second)) {
                continue;
            }
            if (Count_ == 0) {
                First = c;
                Count_ = 1;
                continue;
            }
            if (Count_ == 1) {
                Second = c;
                Count_ = 2;
                continue;
            }
            Seen.assign((uint64_t{1} << 24) / 64, 0);
            Seen[First / 64] |= uint64_t{1} << (First % 64);
            Seen[Second / 64] |= uint64_t{1} << (Second % 64);
        }
        uint64_t& word = Seen[c / 64];
        const uint64_t bit = uint64_t{1} << (c % 64);
        if ((word & bit) == 0) {
            word |= bit;
            ++Count_;
        }
    }
}

void HistogramSink::Begin(int32_t width, int32_t height) {
    Width_ = width;
    Height_ = height;
}

void HistogramSink::Rows(int32_t /*y*/, int32_t count, const uint8_t* pixels, size_t stride) {
    for (int32_t r = 0; r < count; ++r, pixels += stride) {
        const uint8_t* px = pixels;
        for (int32_t x = 0; x < Width_; ++x, px += 3) {
            ++Histogram_[Luminance(px[0], px[1], px[2])];
        }
        Colours_.Add(pixels, static_cast<size_t>(Width_));
    }
}

void ColourCountSink::Begin(int32_t width, int32_t /*height*/) {
    Width_ = width;
}

void ColourCountSink::Rows(int32_t /*y*/, int32_t count, const uint8_t* pixels, size_t stride) {
    for (int32_t r = 0; r < count; ++r, pixels += stride) {
        Colours_.Add(pixels, static_cast<size_t>(Width_));
    }
}

void TeeSink::Begin(int32_t width, int32_t height) {
    First.Begin(width, height);
    Second.Begin(width, height);
}

void TeeSink::Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) {
    First.Rows(y, count, pixels, stride);
    Second.Rows(y, count, pixels, stride);
}
