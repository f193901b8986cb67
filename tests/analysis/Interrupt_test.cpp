// The counts stop when their caller asks (platform/Interrupt.h) and give the
// same results when it does not: every long computation of the core, on the
// calling thread alone and on a pool.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "MassReference.h"
#include "analysis/BitPlaneCount.h"
#include "analysis/BitVolume.h"
#include "analysis/BoxMasses.h"
#include "analysis/Lacunarity.h"
#include "analysis/LocalMap.h"
#include "analysis/PlaneAnalysis.h"
#include "analysis/VolumeCount.h"
#include "platform/Interrupt.h"
#include "platform/ThreadPool.h"

namespace {

using Digest = std::vector<double>;

// Flattens one result into four doubles in a fixed order, so that a whole run reduces to a vector
// that == can compare with another run, with no tolerance.
void Add(Digest& d, const BoxSums& s) {
    d.insert(d.end(), {s.Black, s.White, s.BlackWhite, s.BPlusBW});
}

// All of these fit in the 300 x 200 plane of the fixture. The list lives at namespace scope, so
// the lambdas below use it without capturing it.
const std::vector<int32_t> kSizes{1, 2, 3, 7, 16, 64};

// Reduces a placement analysis to the smallest, mean and largest sums of each size, twelve doubles
// a size and so 36 for the three sizes here.
Digest Placements(const BitPlane& plane, OriginChoice origins, ThreadPool* pool) {
    AnalysisSettings settings;
    settings.origins = origins;
    const PlaneAnalysis a = AnalysePlane(plane, {2, 5, 40}, settings, pool);
    Digest d;
    for (const SizeAnalysis& s : a.sizes) {
        Add(d, s.placements.value().min);
        Add(d, s.placements.value().mean);
        Add(d, s.placements.value().max);
    }
    return d;
}

// The generator is seeded and drawn in a fixed x, y, z order, so the same arguments give the same
// voxels on each call. About one voxel in three is white.
BitVolume RandomVolume(int32_t side, unsigned seed) {
    BitVolume v;
    v.Resize(side, side, side);
    std::mt19937 random(seed);
    for (int32_t z = 0; z < side; ++z) {
        for (int32_t y = 0; y < side; ++y) {
            for (int32_t x = 0; x < side; ++x) {
                v.SetWhite(x, y, z, random() % 3 == 0);
            }
        }
    }
    return v;
}

// One long count behind a common signature: a null pool means the calling thread alone, and the
// digest lets the tests compare unlike results in one way.
struct Computation {
    std::string name;
    std::function<Digest(ThreadPool*)> run;
};

// The lambdas hold both arguments by reference, so the returned list must not outlive the plane
// and the volume. The tests pass fixture members, which live until the test ends.
std::vector<Computation> Computations(const BitPlane& plane, const BitVolume& volume) {
    return {
        {"sizes",
         [&](ThreadPool* pool) {
             Digest d;
             for (const BoxSums& s : CountSeries(plane, kSizes, pool)) {
                 Add(d, s);
             }
             return d;
         }},
        {"exact whole boxes",
         [&](ThreadPool* pool) {
             Digest d;
             for (const BoxSums& s :
                  CountOriginSeries(plane, kSizes, EdgeRule::Whole, true, pool)) {
                 Add(d, s);
             }
             return d;
         }},
        {"every placement",
         [&](ThreadPool* pool) {
             return Placements(plane, {OriginChoice::Kind::All, 1}, pool);
         }},
        {"three placements",
         [&](ThreadPool* pool) {
             return Placements(plane, {OriginChoice::Kind::Count, 3}, pool);
         }},
        {"lacunarity",
         [&](ThreadPool*) {
             // The pool parameter is unnamed because LacunaritySeries takes none: both rounds of
             // each test run this one the same way.
             Digest d;
             for (const auto& v : LacunaritySeries(plane, kSizes, false)) {
                 // A size without a value still takes a place in the digest, as -1, which no ratio
                 // of a mean square to a squared mean can be.
                 d.push_back(v.value_or(-1));
             }
             return d;
         }},
        {"masses",
         [&](ThreadPool* pool) {
             Digest d;
             const std::vector<MassGrid> grids{{2, {0, 0}}, {3, {1, 2}}, {17, {5, 0}}, {100, {}}};
             for (const BoxMasses& m : CountBoxMassesOf(plane, grids, true, pool)) {
                 for (const MassBin& b : m.bins) {
                     // The box size goes in with each bin, so bins of equal mass from different
                     // grids stay distinct.
                     d.insert(d.end(), {static_cast<double>(m.size), static_cast<double>(b.mass),
                                        static_cast<double>(b.boxes)});
                 }
             }
             return d;
         }},
        {"local map",
         [&](ThreadPool* pool) {
             LocalMapSettings s;
             // On the 300 x 200 plane this gives (300 - 32) / 8 + 1 = 34 columns and (200 - 32) /
             // 8 + 1 = 22 rows of windows.
             s.window = 32;
             s.step = 8;
             Digest d;
             for (const float v : LocalDimensionMap(plane, s, pool).values) {
                 // NaN is unequal to itself, so leaving it in would make two identical maps
                 // compare as different.
                 d.push_back(std::isnan(v) ? -1.0 : static_cast<double>(v));
             }
             return d;
         }},
        {"volume",
         [&](ThreadPool* pool) {
             Digest d;
             // 2 and 5 divide the side of 40, while 16 leaves a remainder of 8 along each axis.
             for (const int32_t n : {2, 5, 16}) {
                 Add(d, CountVolume(volume, n, pool));
             }
             return d;
         }},
    };
}

class CoreStops : public testing::Test {
protected:
    const BitPlane plane = RandomMassPlane(300, 200, 5, 40);
    const BitVolume volume = RandomVolume(40, 9);
    // Declared last and so destroyed first: the pool is gone before the plane and the volume it
    // worked on.
    ThreadPool four{4};
};

TEST_F(CoreStops, AnUnsetFlagChangesNoResult) {
    for (const Computation& c : Computations(plane, volume)) {
        // Taken with no StopScope in place and no pool, so both rounds below are held to the plain
        // single-threaded result.
        const Digest expected = c.run(nullptr);
        // Two empty digests would be equal and prove nothing.
        ASSERT_FALSE(expected.empty()) << c.name;
        for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &four}) {
            StopFlag stop{false};
            const StopScope scope(&stop);
            EXPECT_EQ(c.run(pool), expected) << c.name << (pool ? " on the pool" : " alone");
        }
    }
}

TEST_F(CoreStops, ASetFlagStopsEveryComputation) {
    for (const Computation& c : Computations(plane, volume)) {
        const Digest expected = c.run(&four);
        for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &four}) {
            {
                // Set before the run starts, so the throw does not depend on timing. The braces
                // end the scope before the flag dies and before the same computation is run again
                // below.
                StopFlag stop{true};
                const StopScope scope(&stop);
                EXPECT_THROW(c.run(pool), Interrupted) << c.name << (pool ? " on the pool" : " alone");
            }
            // Nothing of the stopped run is left behind.
            EXPECT_EQ(c.run(pool), expected) << c.name << " after a stop";
        }
    }
}

} // namespace
