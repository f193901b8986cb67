/*
 * Turns box masses counted at several sizes into the multifractal quantities tau, alpha, f and D
 * for each q. SpectrumOf picks the grids, has their masses counted and passes them to FitSpectrum,
 * which converts each grid to logarithms, works out its sums at each q, averages them over the
 * placements of a size and fits the averages against ln size. The slopes are the results. Working
 * in logarithms keeps large positive or negative q within the range of a double.
 */
#include "analysis/Multifractal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "analysis/DimensionFit.h"
#include "platform/Error.h"

namespace {

// One grid's masses in logarithms, one entry per distinct mass.
struct LogMasses {
    std::vector<double> lnBoxes; // ln (number of boxes holding the mass)
    std::vector<double> lnP;     // ln P of one such box
    double entropy = 0;          // sum over boxes of P ln P
};

// The grid's total mass and every bin's mass must be above 0, or the logarithms are not finite;
// FitSpectrum leaves out grids with no mass. Two boxes of mass 1 and one of mass 2 (total 4) give
// entropy 2 (1/4) ln(1/4) + (1/2) ln(1/2) = -1.04.
LogMasses ToLogs(const BoxMasses& grid) {
    LogMasses logs;
    const double lnTotal = std::log(static_cast<double>(grid.TotalMass()));
    const auto total = static_cast<double>(grid.TotalMass());
    for (const MassBin& bin : grid.bins) {
        const double lnP = std::log(static_cast<double>(bin.mass)) - lnTotal;
        logs.lnBoxes.push_back(std::log(static_cast<double>(bin.boxes)));
        logs.lnP.push_back(lnP);
        logs.entropy += static_cast<double>(bin.boxes) * (static_cast<double>(bin.mass) / total) * lnP;
    }
    return logs;
}

// The three sums of one grid at one q.
struct Sums {
    double lnZ = 0;   // ln sum P^q
    double alpha = 0; // sum mu(q) ln P
    double f = 0;     // sum mu(q) ln mu(q)
};

// `terms` is scratch of the grid's length.
Sums SumsAt(const LogMasses& g, double q, std::vector<double>& terms) {
    const size_t n = g.lnP.size();
    terms.resize(n);
    double top = -std::numeric_limits<double>::infinity();
    for (size_t m = 0; m < n; ++m) {
        // ln (boxes * P^q): the log of this mass's share of Z.
        terms[m] = g.lnBoxes[m] + q * g.lnP[m];
        top = std::max(top, terms[m]);
    }
    double scaled = 0;
    for (size_t m = 0; m < n; ++m) {
        // Dividing by the largest term before leaving logarithms makes that term 1, so scaled is
        // at least 1. Raised directly, P = 1e-6 at q = -60 would be 1e360, beyond a double.
        terms[m] = std::exp(terms[m] - top);
        scaled += terms[m];
    }
    Sums s;
    // Z(1) is 1 whatever the rounding says.
    s.lnZ = q == 1 ? 0.0 : top + std::log(scaled);
    for (size_t m = 0; m < n; ++m) {
        // The boxes' share of the weights mu(q), and ln mu(q) of one box.
        const double weight = terms[m] / scaled;
        s.alpha += weight * g.lnP[m];
        // ln mu(q) of one box is q ln P - ln Z, while weight covers all boxes of the bin. For P =
        // 1/2 once and 1/4 twice at q = 2, Z is 3/8: the pair weighs 1/3, each of its boxes 1/6.
        s.f += weight * (q * g.lnP[m] - s.lnZ);
    }
    return s;
}

// ln of the mean of exp(v) over v.
double LogMeanExp(const std::vector<double>& v) {
    // Averages Z itself, not its logarithm: Z of 1/4 and 3/4 give ln 0.5, where the mean of the
    // logarithms would be ln 0.433. v must not be empty.
    const double top = *std::max_element(v.begin(), v.end());
    double sum = 0;
    for (const double x : v) {
        sum += std::exp(x - top);
    }
    return top + std::log(sum / static_cast<double>(v.size()));
}

double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v) {
        sum += x;
    }
    return sum / static_cast<double>(v.size());
}

} // namespace

MultifractalSpectrum FitSpectrum(const std::vector<BoxMasses>& grids, const std::vector<double>& q) {
    for (const double value : q) {
        if (!std::isfinite(value)) {
            throw QuimbrelError(ErrorKind::Value, "q " + std::to_string(value) + " is not finite");
        }
    }
    // Grids of equal size share one entry and are averaged as placements. The map's ascending
    // order fixes the index that lnN, entropy, lnZ, alpha and f have in common.
    std::map<int32_t, std::vector<LogMasses>> bySize;
    for (const BoxMasses& grid : grids) {
        if (grid.TotalMass() > 0) {
            bySize[grid.size].push_back(ToLogs(grid));
        }
    }
    if (bySize.empty()) {
        throw QuimbrelError(ErrorKind::Value,
                            "no box wholly inside the picture holds a pixel of the set");
    }
    // A slope needs two distinct abscissae; several placements of one size supply only one.
    if (bySize.size() < 2) {
        throw QuimbrelError(ErrorKind::Value,
                            "the multifractal spectrum needs two sizes or more whose boxes hold "
                            "pixels of the set; only size " +
                                std::to_string(bySize.begin()->first) + " has any");
    }
    MultifractalSpectrum out;
    std::vector<double> lnN;
    std::vector<double> entropy;
    for (const auto& [size, placements] : bySize) {
        out.sizes.push_back(size);
        lnN.push_back(std::log(static_cast<double>(size)));
        std::vector<double> h;
        for (const LogMasses& g : placements) {
            h.push_back(g.entropy);
        }
        entropy.push_back(Mean(h));
    }
    // The entropy does not depend on q, so one fit before the loop serves every q equal to 1.
    const LineFit information = FitLine(lnN, entropy);

    std::vector<double> terms;
    std::vector<double> lnZ(bySize.size());
    std::vector<double> alpha(bySize.size());
    std::vector<double> f(bySize.size());
    std::vector<double> lnZk;
    std::vector<double> alphak;
    std::vector<double> fk;
    for (const double qv : q) {
        size_t i = 0;
        for (const auto& entry : bySize) {
            lnZk.clear();
            alphak.clear();
            fk.clear();
            for (const LogMasses& g : entry.second) {
                const Sums s = SumsAt(g, qv, terms);
                lnZk.push_back(s.lnZ);
                alphak.push_back(s.alpha);
                fk.push_back(s.f);
            }
            lnZ[i] = qv == 1 ? 0.0 : LogMeanExp(lnZk);
            alpha[i] = Mean(alphak);
            f[i] = Mean(fk);
            ++i;
        }
        const LineFit t = FitLine(lnN, lnZ);
        const LineFit a = FitLine(lnN, alpha);
        const LineFit fa = FitLine(lnN, f);
        out.q.push_back(qv);
        out.tau.push_back(t.slope);
        out.alpha.push_back(a.slope);
        out.f.push_back(fa.slope);
        out.r2_tau.push_back(t.r2);
        out.r2_alpha.push_back(a.r2);
        out.r2_f.push_back(fa.r2);
        out.se_tau.push_back(t.stdError);
        out.se_alpha.push_back(a.stdError);
        out.se_f.push_back(fa.stdError);
        // tau / (q - 1) is 0 / 0 at q = 1; its limit is the slope of the sum of P ln P, the
        // information dimension.
        if (qv == 1) {
            out.D.push_back(information.slope);
            out.r2_D.push_back(information.r2);
            out.se_D.push_back(information.stdError);
        } else {
            // For example, tau = -2 at q = 0 gives D = 2. Scaling by a constant leaves r2 as it
            // was, and the absolute value keeps the standard error from turning negative below q =
            // 1.
            out.D.push_back(t.slope / (qv - 1));
            out.r2_D.push_back(t.r2);
            out.se_D.push_back(t.stdError / std::abs(qv - 1));
        }
    }
    return out;
}

std::vector<MassGrid> SpectrumGrids(const BitPlane& plane, const std::vector<int32_t>& sizes,
                                    const OriginChoice& origin, bool white) {
    std::vector<MassGrid> grids;
    switch (origin.kind) {
    case OriginChoice::Kind::All:
        throw QuimbrelError(ErrorKind::Value,
                            "the multifractal spectrum is not worked out over every placement");
    case OriginChoice::Kind::BoundingBox: {
        // One corner serves all sizes; with no figure it falls back to (0, 0).
        const GridOffset corner = FigureCorner(plane, white).value_or(GridOffset{});
        for (const int32_t n : sizes) {
            grids.push_back({n, corner});
        }
        break;
    }
    case OriginChoice::Kind::Count:
        for (const int32_t n : sizes) {
            CheckGridSize(n);
            // A count of 0 or less still yields one placement, (0, 0), so no size drops out of the
            // fit for want of a grid.
            for (const GridOffset& offset : PlacementOffsets(n, std::max<int64_t>(1, origin.count))) {
                grids.push_back({n, offset});
            }
        }
        break;
    }
    return grids;
}

MultifractalSpectrum SpectrumOf(const BitPlane& plane, const std::vector<int32_t>& sizes,
                                const std::vector<double>& q, const OriginChoice& origin,
                                bool white, ThreadPool* pool) {
    // The same `white` must choose both the corner and the masses, or the grids would be aligned
    // to one figure and measure the other.
    return FitSpectrum(CountBoxMassesOf(plane, SpectrumGrids(plane, sizes, origin, white), white, pool),
                       q);
}
