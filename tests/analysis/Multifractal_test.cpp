/*
 * Holds the multifractal spectrum to three kinds of known answer: closed formulas for a
 * multinomial measure, the single dimension of a carpet and of a full square, and a long double
 * recomputation on random pictures. A plane goes through SpectrumOf into vectors whose entry i
 * belongs to q[i]; Reference fills its own in the same order from ReferenceBoxMasses and
 * ReferenceLine. The other tests cover q = 1, the fewest sizes a fit can take, sizes that are left
 * out and input that is refused.
 */
#include "analysis/Multifractal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <utility>

#include "MassReference.h"
#include "ThrownKind.h"
#include "analysis/QList.h"
#include "platform/ThreadPool.h"

namespace {

// A plane of the given size with every pixel white.
BitPlane WhitePlane(int32_t w, int32_t h) {
    BitPlane p;
    p.Resize(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            p.SetWhite(x, y, true);
        }
    }
    return p;
}

// The 8th Kronecker power of [[2, 1], [1, 1]]: 256 x 256 cells, cell (i, j)
// weighing 2^a with a the number of binary digits where i and j both have 0.
// Each cell is a 16 x 16 block holding that many black pixels (its first ones
// in row order), so that at sizes 16 * 2^j the box masses are exactly those of
// the multinomial measure with weights 0.4, 0.2, 0.2, 0.2.
const BitPlane& MultinomialPlane() {
    // Built at the first call and kept for the rest of the program, since filling 4096 x 4096
    // pixels one by one is slow. Callers get a reference to the one const copy.
    static const BitPlane plane = [] {
        BitPlane p = WhitePlane(4096, 4096);
        for (int32_t i = 0; i < 256; ++i) {
            for (int32_t j = 0; j < 256; ++j) {
                // The mask drops the high bits that ~ sets. Cell (0, 0) has eight shared zeros and
                // gets 2^8 = 256 black pixels, a full block; a cell with i = 255 has none and gets
                // 1.
                const int black = 1 << std::popcount(static_cast<unsigned>(~(i | j) & 0xFF));
                for (int k = 0; k < black; ++k) {
                    // k stays below 256, so k / 16 is at most 15 and the pixels never leave their
                    // own block.
                    p.SetWhite(16 * j + k % 16, 16 * i + k / 16, false);
                }
            }
        }
        return p;
    }();
    return plane;
}

struct Exact {
    double D = 0;
    double alpha = 0;
    double f = 0;
};

// The measure's spectrum by its formulas: tau(q) = -log2 sum p^q,
// alpha(q) = -sum mu log2 p with mu = p^q / sum p^q, f = q alpha - tau (sums in
// logarithms, so that large |q| stay exact).
Exact MultinomialSpectrum(double q) {
    // The entries 2, 1, 1, 1 of the matrix divided by their sum of 5.
    const double lnp[4] = {std::log(0.4), std::log(0.2), std::log(0.2), std::log(0.2)};
    // The largest exponent is taken out before exp, so the largest term of the sum is 1. Without
    // that, 0.4^1000, near 10^-398, would underflow to 0 and the logarithm of the sum would be
    // lost.
    double top = -1e300;
    for (const double l : lnp) {
        top = std::max(top, q * l);
    }
    double z = 0;
    for (const double l : lnp) {
        z += std::exp(q * l - top);
    }
    const double lnZ = top + std::log(z);
    double a = 0;
    for (const double l : lnp) {
        // Adds -mu ln p, with mu normalised in the exponent by lnZ; the division by ln 2 below
        // turns it to base 2, as each level halves the box side.
        a -= std::exp(q * l - lnZ) * l;
    }
    Exact e;
    const double tau = -lnZ / std::log(2.0);
    e.alpha = a / std::log(2.0);
    e.f = q * e.alpha - tau;
    // tau / (q - 1) is 0 / 0 at q = 1, where D is the entropy -sum p log2 p, which alpha equals
    // there. At q = 0 the sum is 4, so tau is -2 and D is 2.
    e.D = q == 1 ? e.alpha : tau / (q - 1);
    return e;
}

// Both ends are included when `to` is reached exactly: Powers(2, 16, 2048) gives the eight sizes
// 16, 32 and on to 2048. It needs from above 0 and base above 1, or the loop would not advance.
std::vector<int32_t> Powers(int32_t base, int32_t from, int32_t to) {
    std::vector<int32_t> sizes;
    for (int32_t n = from; n <= to; n *= base) {
        sizes.push_back(n);
    }
    return sizes;
}

TEST(Multifractal, MultinomialMeasureIsExact) {
    std::vector<double> q = ParseQList(kDefaultQList);
    // The extra values of q go far past the usual range, where plain powers of the box shares
    // would underflow or overflow.
    for (const double extreme : {-200.0, -50.0, 50.0, 200.0, 1000.0}) {
        q.push_back(extreme);
    }
    ThreadPool pool(4);
    const MultifractalSpectrum s = SpectrumOf(MultinomialPlane(), Powers(2, 16, 2048), q,
                                              OriginChoice{}, false, &pool);
    EXPECT_EQ(s.sizes, Powers(2, 16, 2048));
    ASSERT_EQ(s.q, q);
    for (size_t i = 0; i < q.size(); ++i) {
        SCOPED_TRACE("q=" + std::to_string(q[i]));
        const Exact e = MultinomialSpectrum(q[i]);
        // Rounding errors in the logarithms are multiplied by q, so the tolerance grows with it:
        // 1e-9 up to |q| = 1, 1e-6 at q = 1000.
        const double tol = 1e-9 * std::max(1.0, std::abs(q[i]));
        EXPECT_NEAR(s.D[i], e.D, tol);
        EXPECT_NEAR(s.alpha[i], e.alpha, tol);
        EXPECT_NEAR(s.f[i], e.f, tol);
        EXPECT_NEAR(s.tau[i], q[i] == 1 ? 0 : e.D * (q[i] - 1), tol);
        // Every point on its line.
        EXPECT_GT(s.r2_alpha[i], 1 - 1e-9);
        // The logarithms of the sums lie on a straight line in ln N, so the residuals, and with
        // them the standard errors, vanish up to rounding.
        EXPECT_NEAR(s.se_tau[i], 0, tol);
        EXPECT_NEAR(s.se_alpha[i], 0, tol);
        EXPECT_NEAR(s.se_f[i], 0, tol);
    }
    // The values as published, to the digits given.
    const struct {
        double q, D, alpha, f;
    } published[] = {{-10, 2.254974, 2.321603, 1.588686},
                     {0, 2, 2.071928, 2},
                     {1, 1.921928, 1.921928, 1.921928},
                     {2, 1.836501, 1.750500, 1.664498},
                     {10, 1.468340, 1.324849, 0.033432}};
    for (const auto& row : published) {
        // Matching doubles with == is sound here because the values looked up are small integers,
        // which a double holds exactly. A value that is absent gives q.size(), which the next line
        // catches before it is used as an index.
        const auto at = static_cast<size_t>(std::find(q.begin(), q.end(), row.q) - q.begin());
        ASSERT_LT(at, q.size()) << row.q;
        EXPECT_NEAR(s.D[at], row.D, 1e-6) << "q=" << row.q;
        EXPECT_NEAR(s.alpha[at], row.alpha, 1e-6) << "q=" << row.q;
        EXPECT_NEAR(s.f[at], row.f, 1e-6) << "q=" << row.q;
    }
}

// Monofractals: every nonempty box holds the same mass, so every q gives the
// one dimension.
TEST(Multifractal, MonofractalsHaveOneDimensionForEveryQ) {
    BitPlane carpet = WhitePlane(729, 729);
    for (int32_t y = 0; y < 729; ++y) {
        for (int32_t x = 0; x < 729; ++x) {
            bool in = true;
            for (int32_t a = x, b = y; a > 0 || b > 0; a /= 3, b /= 3) {
                in = in && !(a % 3 == 1 && b % 3 == 1);
            }
            // The set is the black pixels, so the holes stay white. Each box of side 3^j that is
            // not empty then holds 8^j of them, whatever its place.
            carpet.SetWhite(x, y, !in);
        }
    }
    BitPlane black;
    black.Resize(4096, 4096);
    const struct {
        const char* name;
        // A reference, so the planes are not copied into the table; they must be declared before
        // it and outlive it.
        const BitPlane& plane;
        // Each size divides the side of its picture. 729 is the carpet's whole side: one box holds
        // everything, P is 1 and its logarithm is 0, still a valid point of the line.
        std::vector<int32_t> sizes;
        double dimension;
        double tol;
    } cases[] = {{"carpet at 3^j", carpet, Powers(3, 1, 729), std::log(8.0) / std::log(3.0), 1e-10},
                 {"all black at 2^j", black, Powers(2, 1, 2048), 2, 1e-12}};
    const std::vector<double> q = ParseQList(kDefaultQList);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MultifractalSpectrum s = SpectrumOf(c.plane, c.sizes, q, OriginChoice{}, false);
        EXPECT_EQ(s.sizes, c.sizes);
        for (size_t i = 0; i < q.size(); ++i) {
            EXPECT_NEAR(s.D[i], c.dimension, c.tol) << "q=" << q[i];
            EXPECT_NEAR(s.alpha[i], c.dimension, c.tol) << "q=" << q[i];
            EXPECT_NEAR(s.f[i], c.dimension, c.tol) << "q=" << q[i];
        }
    }
}

// The sums over the boxes of one size, box by box in long double, averaged
// over the placements (Z itself), then fitted against ln N by least squares.
struct Line {
    long double slope = 0, r2 = 1, se = 0;
};
// Needs at least two different x, or sxx is 0 and there is no slope. For x = 0, 1, 2 and y = 0, 1,
// 3 it gives sxx = 2 and sxy = 3, so the slope is 1.5, r2 about 0.964 and se about 0.289.
Line ReferenceLine(const std::vector<long double>& x, const std::vector<long double>& y) {
    const auto n = static_cast<long double>(x.size());
    long double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        mx += x[i] / n;
        my += y[i] / n;
    }
    long double sxx = 0, sxy = 0, syy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - my);
        syy += (y[i] - my) * (y[i] - my);
    }
    Line l;
    l.slope = sxy / sxx;
    // A flat line has no variance to explain, and 0 / 0 is taken as a perfect fit of 1.
    l.r2 = syy > 0 ? sxy * sxy / (sxx * syy) : 1;
    long double ssr = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const long double r = y[i] - (my + l.slope * (x[i] - mx));
        ssr += r * r;
    }
    // Slope and intercept use up two degrees of freedom, so two points leave none and the error is
    // NaN, not 0.
    l.se = x.size() > 2 ? std::sqrt(ssr / (n - 2) / sxx) : NAN;
    return l;
}

// Parallel vectors with one entry for each q, in the order asked for.
struct ReferenceSpectrum {
    std::vector<long double> tau, D, alpha, f, r2_tau, r2_alpha, r2_f, se_tau, se_alpha, se_f;
};

// Works in two stages: the box masses are collected once, as they do not depend on q, and then
// each q gets its sums, averages and fitted lines from them.
ReferenceSpectrum Reference(const BitPlane& plane, const std::vector<int32_t>& sizes,
                            const std::vector<double>& qs, const OriginChoice& origin, bool white) {
    // The bounding box of the set, by its pixels.
    GridOffset corner{plane.Width, plane.Height};
    for (int32_t y = 0; y < plane.Height; ++y) {
        for (int32_t x = 0; x < plane.Width; ++x) {
            if (plane.IsWhite(x, y) == white) {
                // The two minima are independent, so the corner need not be a pixel of the set
                // itself.
                corner = {std::min(corner.x, x), std::min(corner.y, y)};
            }
        }
    }
    // Per size, the masses of each grid that holds any.
    std::vector<std::pair<int32_t, std::vector<std::vector<int64_t>>>> grids;
    for (const int32_t n : sizes) {
        const std::vector<GridOffset> offsets =
            origin.kind == OriginChoice::Kind::BoundingBox ? std::vector<GridOffset>{corner}
                                                           : PlacementOffsets(n, origin.count);
        std::vector<std::vector<int64_t>> held;
        for (const GridOffset& o : offsets) {
            std::vector<int64_t> masses = ReferenceBoxMasses(plane, n, o, white);
            // A grid whose boxes hold nothing is dropped, because its total of 0 would be a
            // divisor below. The averages are then over the grids that remain, not over the number
            // of placements asked for.
            if (std::any_of(masses.begin(), masses.end(), [](int64_t m) { return m > 0; })) {
                held.push_back(std::move(masses));
            }
        }
        // A size where no grid holds mass gives no point to the fit.
        if (!held.empty()) {
            grids.emplace_back(n, std::move(held));
        }
    }
    ReferenceSpectrum r;
    for (const double q : qs) {
        std::vector<long double> x, lnZ, h, a, f;
        for (const auto& [n, held] : grids) {
            long double z = 0, hs = 0, as = 0, fs = 0;
            for (const std::vector<int64_t>& masses : held) {
                long double total = 0;
                for (const int64_t m : masses) {
                    total += static_cast<long double>(m);
                }
                std::vector<long double> p, pq;
                long double zk = 0;
                for (const int64_t m : masses) {
                    // Empty boxes are skipped: 0^q is infinite for negative q, counts as 1 at q =
                    // 0, and ln 0 has no finite value.
                    if (m > 0) {
                        p.push_back(static_cast<long double>(m) / total);
                        pq.push_back(std::pow(p.back(), static_cast<long double>(q)));
                        zk += pq.back();
                    }
                }
                for (size_t i = 0; i < p.size(); ++i) {
                    // Normalised by the sum of its own grid, not by the average over the
                    // placements, so that mu adds up to 1 within each grid.
                    const long double mu = pq[i] / zk;
                    // Does not depend on q; its slope is read only at q = 1, as D.
                    hs += p[i] * std::log(p[i]);
                    as += mu * std::log(p[i]);
                    // f comes straight from the measure mu, not by way of q alpha - tau, so it is
                    // a check independent of the fit of tau.
                    fs += mu * std::log(mu);
                }
                z += zk;
            }
            const auto count = static_cast<long double>(held.size());
            x.push_back(std::log(static_cast<long double>(n)));
            // The average is taken before the logarithm; the mean of the logarithms would in
            // general be another number. The sums for alpha and f already contain logarithms and
            // are averaged as they are.
            lnZ.push_back(std::log(z / count));
            h.push_back(hs / count);
            a.push_back(as / count);
            f.push_back(fs / count);
        }
        const Line t = ReferenceLine(x, lnZ);
        const Line al = ReferenceLine(x, a);
        const Line fl = ReferenceLine(x, f);
        r.tau.push_back(t.slope);
        // At q = 0, Z is the number of boxes with mass. For a filled area it falls as N^-2, so the
        // slope of -2 divided by -1 gives D = 2.
        r.D.push_back(q == 1 ? ReferenceLine(x, h).slope : t.slope / (q - 1));
        r.alpha.push_back(al.slope);
        r.f.push_back(fl.slope);
        r.r2_tau.push_back(t.r2);
        r.r2_alpha.push_back(al.r2);
        r.r2_f.push_back(fl.r2);
        r.se_tau.push_back(t.se);
        r.se_alpha.push_back(al.se);
        r.se_f.push_back(fl.se);
    }
    return r;
}

// Small random pictures, both sets, the grid at (0, 0), at the figure's
// bounding box and at three placements averaged: the spectrum equals the
// definition worked box by box, on one thread and on several alike.
TEST(Multifractal, EqualsTheDefinitionBoxByBox) {
    std::vector<double> q = ParseQList(kDefaultQList);
    // Fractions on both sides of 0, so that powers which are not whole numbers are compared as
    // well.
    q.push_back(0.25);
    q.push_back(-0.75);
    const std::vector<int32_t> sizes = {2, 3, 4, 5, 8, 10};
    const struct {
        const char* name;
        BitPlane plane;
    } pictures[] = {{"97x61 at 35 %", RandomMassPlane(97, 61, 21, 35)},
                    {"130x70 at 80 %", RandomMassPlane(130, 70, 22, 80)}};
    const struct {
        const char* name;
        OriginChoice origin;
    } origins[] = {{"(0, 0)", {OriginChoice::Kind::Count, 1}},
                   {"bounding box", {OriginChoice::Kind::BoundingBox, 1}},
                   {"3 placements", {OriginChoice::Kind::Count, 3}}};
    ThreadPool pool(3);
    for (const auto& p : pictures) {
        for (const auto& o : origins) {
            for (const bool white : {false, true}) {
                SCOPED_TRACE(std::string(p.name) + ", " + o.name + (white ? ", white" : ", black"));
                const ReferenceSpectrum want = Reference(p.plane, sizes, q, o.origin, white);
                const MultifractalSpectrum got = SpectrumOf(p.plane, sizes, q, o.origin, white);
                ASSERT_EQ(got.q.size(), q.size());
                EXPECT_EQ(got.sizes, sizes);
                // Absolute below 1 and relative above it: a reference value of 0.001 may differ by
                // 1e-9, one of 20 by 2e-8.
                const auto near = [](double g, long double w) {
                    return std::abs(g - static_cast<double>(w)) <=
                           1e-9 * std::max(1.0, std::abs(static_cast<double>(w)));
                };
                for (size_t i = 0; i < q.size(); ++i) {
                    EXPECT_TRUE(near(got.tau[i], want.tau[i])) << "tau, q=" << q[i];
                    EXPECT_TRUE(near(got.D[i], want.D[i])) << "D, q=" << q[i];
                    EXPECT_TRUE(near(got.alpha[i], want.alpha[i])) << "alpha, q=" << q[i];
                    EXPECT_TRUE(near(got.f[i], want.f[i])) << "f, q=" << q[i];
                    EXPECT_TRUE(near(got.r2_alpha[i], want.r2_alpha[i])) << "r2_alpha, q=" << q[i];
                    EXPECT_TRUE(near(got.r2_f[i], want.r2_f[i])) << "r2_f, q=" << q[i];
                    EXPECT_TRUE(near(got.se_alpha[i], want.se_alpha[i])) << "se_alpha, q=" << q[i];
                    EXPECT_TRUE(near(got.se_f[i], want.se_f[i])) << "se_f, q=" << q[i];
                    // At q = 1 the points of ln Z are 0 but for rounding, so the reference's r2
                    // and error for tau would describe noise, and se_D could not be had by
                    // dividing by q - 1.
                    if (q[i] != 1) {
                        EXPECT_TRUE(near(got.r2_tau[i], want.r2_tau[i])) << "r2_tau, q=" << q[i];
                        EXPECT_TRUE(near(got.se_tau[i], want.se_tau[i])) << "se_tau, q=" << q[i];
                        // D is tau over the constant q - 1, so its error scales likewise: at q =
                        // 0.5 it is twice that of tau.
                        EXPECT_DOUBLE_EQ(got.se_D[i], got.se_tau[i] / std::abs(q[i] - 1));
                    }
                }
                const MultifractalSpectrum threaded = SpectrumOf(p.plane, sizes, q, o.origin, white, &pool);
                // Compared with no tolerance: the pool may share out the work but must not change
                // the outcome, for instance by adding in an order that depends on timing.
                EXPECT_EQ(threaded.D, got.D);
                EXPECT_EQ(threaded.alpha, got.alpha);
                EXPECT_EQ(threaded.f, got.f);
            }
        }
    }
}

// At q = 1, Z = 1 for every size: tau is 0 on an exact line, and D, alpha and
// f are all the slope of sum P ln P, whose fit D carries.
TEST(Multifractal, InformationDimensionAtQOne) {
    const BitPlane plane = RandomMassPlane(120, 100, 31, 40);
    const MultifractalSpectrum s = SpectrumOf(plane, {2, 3, 5, 9, 14}, {0.5, 1, 1.5}, OriginChoice{}, false);
    // Exact, not near: rounding in the sum of the shares must not show up as a tiny slope or as a
    // poor r2.
    EXPECT_EQ(s.tau[1], 0);
    EXPECT_EQ(s.r2_tau[1], 1);
    EXPECT_EQ(s.se_tau[1], 0);
    EXPECT_NEAR(s.alpha[1], s.D[1], 1e-12);
    EXPECT_NEAR(s.f[1], s.D[1], 1e-12);
    EXPECT_NEAR(s.r2_D[1], s.r2_alpha[1], 1e-12);
    EXPECT_NEAR(s.se_D[1], s.se_alpha[1], 1e-12);
    // D is continuous through q = 1.
    EXPECT_GT(s.D[0], s.D[1]);
    // D does not increase with q, so the value at q = 1, which comes from a fit of its own, has to
    // lie between its neighbours. The bound of 0.2 on the whole gap rules out a jump there.
    EXPECT_GT(s.D[1], s.D[2]);
    EXPECT_LT(s.D[0] - s.D[2], 0.2);
}

TEST(Multifractal, TwoSizesGiveNoStandardError) {
    const BitPlane plane = RandomMassPlane(60, 60, 32, 40);
    // A line through two points leaves no residual to estimate an error from. The slopes are still
    // defined, so D must be finite while the errors are NaN.
    const MultifractalSpectrum s = SpectrumOf(plane, {2, 4}, {-1, 2}, OriginChoice{}, false);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(std::isnan(s.se_tau[i]));
        EXPECT_TRUE(std::isnan(s.se_alpha[i]));
        EXPECT_TRUE(std::isnan(s.se_f[i]));
        EXPECT_TRUE(std::isfinite(s.D[i]));
    }
}

TEST(Multifractal, SizesWithoutMassAreLeftOut) {
    const BitPlane plane = RandomMassPlane(100, 80, 33, 40);
    // 81 is within the width of 100 but exceeds the height of 80, so no whole box fits; 500
    // exceeds both. The sizes that stay keep their order.
    const MultifractalSpectrum s =
        SpectrumOf(plane, {2, 4, 81, 8, 500}, {0, 2}, OriginChoice{}, false);
    EXPECT_EQ(s.sizes, (std::vector<int32_t>{2, 4, 8}));
}

TEST(Multifractal, WithoutTwoUsableSizesIsAValueError) {
    const BitPlane white = WhitePlane(50, 50);
    const BitPlane plane = RandomMassPlane(50, 50, 34, 40);
    const std::vector<double> q = {0, 1, 2};
    // No pixel of the set.
    EXPECT_EQ(ThrownKind([&] { SpectrumOf(white, {2, 4}, q, OriginChoice{}, false); }),
              ErrorKind::Value);
    // The kind of the error was compared just above; this second call is for the text.
    try {
        SpectrumOf(white, {2, 4}, q, OriginChoice{}, false);
    } catch (const QuimbrelError& e) {
        EXPECT_STREQ(e.what(), "no box wholly inside the picture holds a pixel of the set");
    }
    // One size, or one size that fits in the picture.
    EXPECT_EQ(ThrownKind([&] { SpectrumOf(plane, {2}, q, OriginChoice{}, false); }),
              ErrorKind::Value);
    // 60 does not fit in 50 x 50 and the repeated 5 adds no second x, so only one distinct size is
    // left and no slope exists.
    EXPECT_EQ(ThrownKind([&] { SpectrumOf(plane, {5, 5, 60}, q, OriginChoice{}, false); }),
              ErrorKind::Value);
    // The same refusal when the fit is called directly with no masses at all.
    EXPECT_EQ(ThrownKind([&] { FitSpectrum({}, q); }), ErrorKind::Value);
    // A q that is not finite, and every placement.
    EXPECT_EQ(ThrownKind([&] { SpectrumOf(plane, {2, 4}, {0, NAN}, OriginChoice{}, false); }),
              ErrorKind::Value);
    // Averaging over every placement is an origin choice the spectrum does not take, and it is
    // refused even though the sizes and the plane are usable.
    EXPECT_EQ(ThrownKind([&] {
                  SpectrumOf(plane, {2, 4}, q, {OriginChoice::Kind::All, 1}, false);
              }),
              ErrorKind::Value);
}

} // namespace
