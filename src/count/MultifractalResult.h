// What a count gives back about the multifractal spectrum of its picture.
#pragma once

struct SpectrumSummary {
    // The generalised dimensions at q = 0, 1 and 2, whatever q list was asked for.
    double d0 = 0;
    double d1 = 0;
    double d2 = 0;
    // alpha at the largest q of the list (the least alpha of a spectrum) and at
    // its smallest q (the largest).
    double alphaMin = 0;
    double alphaMax = 0;
};
