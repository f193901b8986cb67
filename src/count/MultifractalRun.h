// The multifractal spectrum of a count: over the sizes the dimension fit takes
// (the one fit selection), for the set fitted, at the request's placements.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/Multifractal.h"
#include "bitmap/BitPlane.h"
#include "count/CountRequest.h"
#include "count/CountResult.h"

class ThreadPool;

// The moments a request asks for: its q, or kDefaultQList when it gives none.
std::vector<double> SpectrumQ(const CountRequest& request);

// What no picture can change about a request for a spectrum: placements over
// every position (the masses are counted one grid at a time), or given sizes
// with fewer than two distinct. Throws QuimbrelError (Usage); nothing without
// `request.multifractal`.
void CheckSpectrumRequest(const CountRequest& request);

// The sizes a counted result's spectrum is fitted over: those its fit
// selection takes, each once, ascending.
std::vector<int32_t> SpectrumSizes(const CountResult& result);

// The spectrum and its summary for a counted result (its sizes and, with a
// dimension, its fit selection already there; without one the selection and
// its notes are made here). Fewer than two sizes whose boxes hold mass make
// the result's error (after any other) with status kStatusNoFit.
void RunSpectrum(const BitPlane& plane, const CountRequest& request, CountResult& result,
                 ThreadPool* pool);

// The spectrum at `q` and its summary, from one count of the masses of the
// grids at `origin` over `sizes` (the summary's q = 0, 1, 2 are fitted from
// the same masses). `q` must not be empty.
struct SpectrumWithSummary {
    MultifractalSpectrum spectrum;
    SpectrumSummary summary;
};
SpectrumWithSummary SpectrumAndSummary(const BitPlane& plane, const std::vector<int32_t>& sizes,
                                       const std::vector<double>& q, const OriginChoice& origin,
                                       bool white, ThreadPool* pool);
