// The scales both plots share: a value range padded for drawing, and the
// spacing of its ticks.
#pragma once

#include <algorithm>
#include <cmath>

struct PlotRange {
    double lo = 0;
    double hi = 1;
};

// [lo, hi] padded by a twentieth on each side. A range not wider than
// `flat` (it holds one value, up to rounding) gets a width of 1 around it.
inline PlotRange PaddedRange(double lo, double hi, double flat = 0) {
    if (!(hi - lo > flat)) {
        return {lo - 0.5, hi + 0.5};
    }
    const double pad = (hi - lo) / 20;
    return {lo - pad, hi + pad};
}

// A tick step of 1, 2 or 5 times a power of ten giving at most `most` ticks.
inline double TickStep(const PlotRange& r, double most) {
    const double raw = (r.hi - r.lo) / most;
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * decade >= raw) {
            return m * decade;
        }
    }
    return 10 * decade;
}
