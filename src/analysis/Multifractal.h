// The multifractal spectrum of the box masses of a picture: for each moment q,
// tau(q), the generalised dimension D(q), and the Lipschitz-Hoelder exponent
// alpha(q) with its dimension f(q), each the least-squares slope of a sum over
// the boxes against ln N.
//
// For size N, P_i = mu_i / sum_j mu_j over the boxes with mass mu_i > 0 and
// - Z(q, N) = sum P_i^q, tau(q) the slope of ln Z,
// - D(q) = tau(q) / (q - 1), and D(1) the slope of sum P_i ln P_i,
// - mu_i(q) = P_i^q / Z(q, N), alpha(q) the slope of sum mu_i(q) ln P_i and
//   f(q) the slope of sum mu_i(q) ln mu_i(q).
// With several grids of one size (placements), each of the four sums is the
// mean over them (Z itself, not ln Z, is averaged), then fitted.
//
// Everything is worked out in logarithms, one term per distinct mass weighted
// by its number of boxes (ln Z is a log-sum-exp), so q of any size that keeps
// q ln P finite neither overflows nor loses the smaller terms.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/BoxMasses.h"
#include "analysis/GridPlacements.h"
#include "bitmap/BitPlane.h"

class ThreadPool;

// Arrays parallel to q (the names are those of the outputs). Each slope comes
// with the R^2 and standard error of its fit, as DimensionFit has them
// (standard error NaN with two sizes).
struct MultifractalSpectrum {
    std::vector<double> q;
    std::vector<double> tau;
    std::vector<double> D;
    std::vector<double> alpha;
    std::vector<double> f;
    std::vector<double> r2_tau;
    std::vector<double> r2_alpha;
    std::vector<double> r2_f;
    std::vector<double> se_tau;
    std::vector<double> se_alpha;
    std::vector<double> se_f;
    // The fit D comes from: that of tau (standard error divided by |q - 1|),
    // and at q = 1 that of sum P ln P. (At q = 1, tau is exactly 0: Z = 1.)
    std::vector<double> r2_D;
    std::vector<double> se_D;
    // The sizes fitted, ascending.
    std::vector<int32_t> sizes;
};

// The spectrum from the mass histograms of the grids counted, any number per
// size (the placements of that size), in any order. A grid whose boxes hold no
// mass takes no part; a size left without grids is left out. Throws
// QuimbrelError (Value) when fewer than two sizes remain ("no box wholly inside
// the picture holds a pixel of the set" when none does), or for a q that is
// not finite. An empty q gives empty arrays (with the sizes).
MultifractalSpectrum FitSpectrum(const std::vector<BoxMasses>& grids, const std::vector<double>& q);

// The grids of each size for an origin choice: `count` placements from
// PlacementOffsets; with BoundingBox, one grid whose corner is that of the
// figure's bounding box (the set's pixels: white with `white`), (0, 0) when
// there is no figure. Kind::All throws QuimbrelError (Value): the N^2 grids of
// every placement are not counted one by one.
std::vector<MassGrid> SpectrumGrids(const BitPlane& plane, const std::vector<int32_t>& sizes,
                                    const OriginChoice& origin, bool white);

// The spectrum of a bit plane's set (black, or white with `white`) over the
// given sizes: SpectrumGrids, CountBoxMassesOf over `pool`, FitSpectrum.
MultifractalSpectrum SpectrumOf(const BitPlane& plane, const std::vector<int32_t>& sizes,
                                const std::vector<double>& q, const OriginChoice& origin,
                                bool white, ThreadPool* pool = nullptr);
