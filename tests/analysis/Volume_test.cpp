// The 3-D counts against voxel-by-voxel versions of the rule on small random
// volumes, and against the fractals whose counts are known.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ThrownKind.h"
#include "analysis/BitSlide.h"
#include "analysis/BitVolume.h"
#include "analysis/DimensionFit.h"
#include "platform/ThreadPool.h"
#include "analysis/VolumeCount.h"
#include "analysis/VolumeFold.h"
#include "analysis/VolumePlacements.h"
#include "bitmap/BmpDecode.h"
#include "picture/TiffStack.h"
#include "bitmap/VoxelBudget.h"

namespace {

BitVolume RandomVolume(int32_t w, int32_t h, int32_t d, double white, unsigned seed) {
    BitVolume v;
    v.Resize(w, h, d);
    std::mt19937 random(seed);
    std::bernoulli_distribution coin(white);
    for (int32_t z = 0; z < d; ++z) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                v.SetWhite(x, y, z, coin(random));
            }
        }
    }
    return v;
}

// The rule cube by cube: the inside volume of the cubes with some white voxel
// and with only white voxels.
VolumeAreas BruteAreas(const BitVolume& v, int32_t N, VolumeOffset o) {
    VolumeAreas out;
    // An offset above 0 puts the first cube partly outside, with only off voxels of it inside. For
    // N = 4 and off = 1 the cubes start at -3, 1, 5, so the first covers just voxel 0. An offset
    // of N would start at 0 again, so offsets stop at N - 1.
    const auto start = [N](int32_t off) { return off > 0 ? off - N : 0; };
    for (int32_t z0 = start(o.z); z0 < v.Depth; z0 += N) {
        for (int32_t y0 = start(o.y); y0 < v.Height; y0 += N) {
            for (int32_t x0 = start(o.x); x0 < v.Width; x0 += N) {
                int64_t inside = 0;
                int64_t white = 0;
                for (int32_t z = std::max(0, z0); z < std::min(v.Depth, z0 + N); ++z) {
                    for (int32_t y = std::max(0, y0); y < std::min(v.Height, y0 + N); ++y) {
                        for (int32_t x = std::max(0, x0); x < std::min(v.Width, x0 + N); ++x) {
                            ++inside;
                            white += v.IsWhite(x, y, z) ? 1 : 0;
                        }
                    }
                }
                // A cube of only white voxels enters both sums. The cubes tile the volume, so
                // Voxels() - anyWhite is the volume of the all-black cubes and anyWhite - allWhite
                // that of the mixed ones; the checks below rely on both.
                if (white > 0) {
                    out.anyWhite += inside;
                }
                if (inside > 0 && white == inside) {
                    out.allWhite += inside;
                }
            }
        }
    }
    return out;
}

// Extremes and sums over placements. The mixed volume needs its own extremes, because those of a
// difference do not follow from the extremes of its parts: (any, all) = (10, 2) and (12, 8) give
// mixed volumes 8 and 4, while minAny - maxAll is 2. The initial values let the first Add set
// every extreme.
struct Brute {
    int64_t minAny = INT64_MAX, maxAny = INT64_MIN, minAll = INT64_MAX, maxAll = INT64_MIN;
    int64_t minBw = INT64_MAX, maxBw = INT64_MIN;
    double sumAny = 0, sumAll = 0;
    int64_t n = 0;
    void Add(const VolumeAreas& a) {
        minAny = std::min(minAny, a.anyWhite);
        maxAny = std::max(maxAny, a.anyWhite);
        minAll = std::min(minAll, a.allWhite);
        maxAll = std::max(maxAll, a.allWhite);
        minBw = std::min(minBw, a.anyWhite - a.allWhite);
        maxBw = std::max(maxBw, a.anyWhite - a.allWhite);
        sumAny += static_cast<double>(a.anyWhite);
        sumAll += static_cast<double>(a.allWhite);
        ++n;
    }
};

// Turns the integer volumes of Brute into cube counts by dividing by N^3 and compares them with
// the summary. Extremes must match exactly, as each is a whole number divided once. The means get
// 1e-9, since sums and divisions done in another order round differently.
void ExpectSummary(const PlacementSummary& s, const Brute& b, const BitVolume& v, int32_t N,
                   const std::string& what) {
    const double n3 = double(N) * N * N;
    const auto all = static_cast<double>(v.Voxels());
    ASSERT_EQ(s.placements, b.n) << what;
    // Counts that include black are the complement of a white volume, so minimum and maximum trade
    // places. With 64 voxels, N = 2 and allWhite from 8 to 24, BPlusBW runs from (64 - 24) / 8 = 5
    // to (64 - 8) / 8 = 7.
    EXPECT_EQ(s.min.BPlusBW, (all - double(b.maxAll)) / n3) << what;
    EXPECT_EQ(s.max.BPlusBW, (all - double(b.minAll)) / n3) << what;
    EXPECT_EQ(s.min.Black, (all - double(b.maxAny)) / n3) << what;
    EXPECT_EQ(s.max.Black, (all - double(b.minAny)) / n3) << what;
    EXPECT_EQ(s.min.White, double(b.minAll) / n3) << what;
    EXPECT_EQ(s.max.White, double(b.maxAll) / n3) << what;
    EXPECT_EQ(s.min.BlackWhite, double(b.minBw) / n3) << what;
    EXPECT_EQ(s.max.BlackWhite, double(b.maxBw) / n3) << what;
    EXPECT_EQ(s.minWhitePlusBW, double(b.minAny) / n3) << what;
    EXPECT_EQ(s.maxWhitePlusBW, double(b.maxAny) / n3) << what;
    EXPECT_NEAR(s.mean.White, b.sumAll / n3 / double(b.n), 1e-9) << what;
    EXPECT_NEAR(s.meanWhitePlusBW, b.sumAny / n3 / double(b.n), 1e-9) << what;
    EXPECT_NEAR(s.mean.BPlusBW, (all - b.sumAll / double(b.n)) / n3, 1e-9) << what;
}

struct Shape {
    const char* name;
    int32_t w, h, d;
    double white;
};

// Odd sides, a row longer than a word, a volume thinner than the cubes.
const Shape kShapes[] = {
    {"odd_sides", 13, 7, 9, 0.5},
    {"two_words_wide", 70, 5, 6, 0.8},
    {"mostly_black", 17, 11, 10, 0.1},
    {"thin_slab", 9, 12, 2, 0.5},
};

TEST(VolumeCount, OnePlacementMatchesTheRuleOnEveryFace) {
    ThreadPool pool(3);
    for (const Shape& sh : kShapes) {
        const BitVolume v = RandomVolume(sh.w, sh.h, sh.d, sh.white, 7);
        for (int32_t N : {1, 2, 3, 4, 5, 8, 13, 64, 100}) {
            std::mt19937 random(static_cast<unsigned>(N));
            for (int k = 0; k < 6; ++k) {
                std::uniform_int_distribution<int32_t> off(0, N - 1);
                const VolumeOffset o = k == 0 ? VolumeOffset{} : VolumeOffset{off(random), off(random), off(random)};
                const VolumeAreas want = BruteAreas(v, N, o);
                for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool}) {
                    const VolumeAreas got = CountVolumeAreas(v, N, o, p);
                    ASSERT_EQ(got.anyWhite, want.anyWhite)
                        << sh.name << " N=" << N << " at (" << o.x << "," << o.y << "," << o.z << ")";
                    ASSERT_EQ(got.allWhite, want.allWhite)
                        << sh.name << " N=" << N << " at (" << o.x << "," << o.y << "," << o.z << ")";
                }
            }
        }
    }
}

TEST(VolumeCount, SumsAreTheAreasOverTheCubeVolume) {
    const BitVolume v = RandomVolume(10, 6, 7, 0.4, 3);
    const VolumeAreas a = BruteAreas(v, 4, {});
    const BoxSums s = CountVolume(v, 4);
    // 64 is 4^3. Dividing by a power of two is exact here, which is why even the sum BPlusBW can
    // be compared with EXPECT_EQ. Cubes cut by a face count by their share: the three kinds add up
    // to 420 / 64 = 6.5625.
    EXPECT_EQ(s.Black, double(v.Voxels() - a.anyWhite) / 64);
    EXPECT_EQ(s.White, double(a.allWhite) / 64);
    EXPECT_EQ(s.BlackWhite, double(a.anyWhite - a.allWhite) / 64);
    EXPECT_EQ(s.BPlusBW, s.Black + s.BlackWhite);
    EXPECT_EQ(ThrownKind([&] { CountVolume(v, 0); }), ErrorKind::Value);
    EXPECT_EQ(ThrownKind([&] { CountVolumePlacement(v, 4, {0, 4, 0}); }), ErrorKind::Value);
}

TEST(VolumePlacements, AllPlacementsMatchEveryPlacementCountedAlone) {
    ThreadPool pool(4);
    for (const Shape& sh : kShapes) {
        const BitVolume v = RandomVolume(sh.w, sh.h, sh.d, sh.white, 11);
        for (int32_t N : {1, 2, 3, 5, 8, 15}) {
            Brute b;
            for (int32_t z = 0; z < N; ++z) {
                for (int32_t y = 0; y < N; ++y) {
                    for (int32_t x = 0; x < N; ++x) {
                        b.Add(BruteAreas(v, N, {x, y, z}));
                    }
                }
            }
            const std::string what = std::string(sh.name) + " N=" + std::to_string(N);
            ExpectSummary(CountAllVolumePlacements(v, N), b, v, N, what);
            ExpectSummary(CountAllVolumePlacements(v, N, &pool), b, v, N, what + " pool");
        }
    }
}

// Every placement against the rule one placement at a time.
Brute BruteAll(const BitVolume& v, int32_t N) {
    Brute b;
    for (int32_t z = 0; z < N; ++z) {
        for (int32_t y = 0; y < N; ++y) {
            for (int32_t x = 0; x < N; ++x) {
                b.Add(BruteAreas(v, N, {x, y, z}));
            }
        }
    }
    return b;
}

// Where the word-wise sums take their short cuts: rows of whole words of
// ones or zeros (nearly all white or black), windows ending on a word's last
// bit, cubes longer than the volume on some axis, a column too tall for
// 16-bit sums.
TEST(VolumePlacements, AllPlacementsAtWordEdgesAndLongCubes) {
    ThreadPool pool(3);
    struct Case {
        Shape shape;
        std::vector<int32_t> sizes;
    };
    const Case cases[] = {
        {{"nearly_white", 66, 5, 4, 0.97}, {1, 2, 4, 7}},
        {{"nearly_black", 66, 5, 4, 0.03}, {1, 3, 6}},
        {{"two_words_exactly", 128, 3, 3, 0.5}, {1, 2, 4, 8}},
        {{"one_word_and_a_bit", 65, 4, 3, 0.6}, {1, 2, 5}},
        {{"cubes_past_the_width", 129, 2, 2, 0.9}, {63, 64, 65, 66}},
        {{"taller_than_16_bits", 3, 70000, 1, 0.5}, {1, 2, 3, 5}},
        {{"depth_one", 75, 9, 1, 0.5}, {1, 2, 4, 9}},
        {{"cubes_deeper_than_the_volume", 67, 6, 3, 0.7}, {2, 4, 5}},
    };
    for (const Case& c : cases) {
        const BitVolume v = RandomVolume(c.shape.w, c.shape.h, c.shape.d, c.shape.white, 17);
        for (int32_t N : c.sizes) {
            // BruteAll visits every voxel N^3 times. At N = 66 that is 287496 placements of 129 x
            // 2 x 2 = 516 voxels, about 148 million visits, so a new case with large cubes needs a
            // small volume.
            const Brute b = BruteAll(v, N);
            const std::string what = std::string(c.shape.name) + " N=" + std::to_string(N);
            ExpectSummary(CountAllVolumePlacements(v, N, &pool), b, v, N, what);
        }
    }
}

// The work cut by hand into stretches of z by stripes of y: stretches shorter
// than a block of n_z slices, one z position or one y row each, more cuts
// than positions (clamped), cubes past every side and N = 1.
TEST(VolumePlacements, AllPlacementsInAnyPartsMatchEveryPlacementCountedAlone) {
    ThreadPool pool(4);
    struct Case {
        Shape shape;
        std::vector<int32_t> sizes;
    };
    const Case cases[] = {
        {{"odd_sides", 13, 7, 9, 0.5}, {1, 2, 3, 5}},
        {{"wide_and_shallow", 70, 9, 3, 0.7}, {2, 4, 6}},
        {{"cubes_past_every_side", 5, 4, 3, 0.5}, {6, 9}},
    };
    // Each pair is {stretches of z, stripes of y}. The cuts may not change the result, so one
    // Brute per volume and size serves all eight pairs.
    const std::pair<int64_t, int64_t> cuts[] = {
        {1, 1}, {2, 1}, {1, 3}, {3, 2}, {5, 4}, {1000, 1}, {1, 1000}, {7, 1000},
    };
    for (const Case& c : cases) {
        const BitVolume v = RandomVolume(c.shape.w, c.shape.h, c.shape.d, c.shape.white, 23);
        for (int32_t N : c.sizes) {
            const Brute b = BruteAll(v, N);
            for (const auto& [runs, stripes] : cuts) {
                const std::string what = std::string(c.shape.name) + " N=" + std::to_string(N) +
                                         " runs=" + std::to_string(runs) +
                                         " stripes=" + std::to_string(stripes);
                ExpectSummary(CountAllVolumePlacementsInParts(v, N, runs, stripes, &pool), b, v,
                              N, what);
            }
            ExpectSummary(CountAllVolumePlacementsInParts(v, N, 3, 2), b, v, N,
                          c.shape.name + std::string(" no pool N=") + std::to_string(N));
        }
    }
}

// The class volumes of the fold are the volumes of placement (rx, ry, rz)
// counted alone, on volumes large enough that a class's counts pass the 16-bit
// lanes (sums folded early, weights Ly Lz 2^level above 16 bits folded plane
// by plane) and rows of a class pass sixteen (the carry-save blocks); a
// sample of the classes of each size, the corners of the class cube first.
TEST(VolumeFold, ClassVolumesAreThePlacementsCountedAlone) {
    ThreadPool pool(4);
    struct Case {
        Shape shape;
        std::vector<int32_t> sizes;
    };
    const Case cases[] = {
        {{"deep_and_tall", 20, 300, 300, 0.5}, {1, 2, 7}},
        {{"big_cubes_many_rows", 40, 330, 330, 0.9}, {64, 80}},
        {{"sparse_white", 131, 70, 90, 0.02}, {3, 65}},
    };
    std::mt19937 random(5);
    const auto check = [&](const BitVolume& v, const std::string& name,
                           const std::vector<int32_t>& sizes, ThreadPool* threads) {
        for (int32_t N : sizes) {
            const VolumeClassVolumes k = FoldVolumeClasses(v, N, {}, threads);
            // An offset at or past the width leaves the whole axis in one cube, just as offset 0
            // does, so min(N, Width) classes tell all placements apart. At width 40 and N = 64,
            // offsets 40 to 63 repeat class 0. The sample and the index below depend on these
            // three sides, hence ASSERT.
            ASSERT_EQ(k.nx, std::min(N, v.Width));
            ASSERT_EQ(k.ny, std::min(N, v.Height));
            ASSERT_EQ(k.nz, std::min(N, v.Depth));
            std::vector<VolumeOffset> sample;
            // The three bits of i choose the first or last class on x, y and z: i = 5 takes the
            // last x, the first y and the last z. At N = 1 all eight are the same class.
            for (int i = 0; i < 8; ++i) {
                sample.push_back({static_cast<int32_t>(i & 1 ? k.nx - 1 : 0),
                                  static_cast<int32_t>(i & 2 ? k.ny - 1 : 0),
                                  static_cast<int32_t>(i & 4 ? k.nz - 1 : 0)});
            }
            for (int i = 0; i < 6; ++i) {
                sample.push_back({static_cast<int32_t>(random() % static_cast<unsigned>(k.nx)),
                                  static_cast<int32_t>(random() % static_cast<unsigned>(k.ny)),
                                  static_cast<int32_t>(random() % static_cast<unsigned>(k.nz))});
            }
            for (const VolumeOffset& o : sample) {
                // The reference here is the single-placement count, which has its own test against
                // BruteAreas above; looping over voxels would mean 40 x 330 x 330 = 4356000 of
                // them for each sample.
                const VolumeAreas a = CountVolumeAreas(v, N, o, &pool);
                // Classes are stored with x fastest, then y, then z. With seven classes a side,
                // offset (1, 2, 3) is entry (3 * 7 + 2) * 7 + 1 = 162.
                const auto i = static_cast<size_t>((o.z * k.ny + o.y) * k.nx + o.x);
                EXPECT_EQ(k.any[i], a.anyWhite)
                    << name << " N=" << N << " at " << o.x << "," << o.y << "," << o.z;
                EXPECT_EQ(k.all[i], a.allWhite)
                    << name << " N=" << N << " at " << o.x << "," << o.y << "," << o.z;
            }
        }
    };
    // Planes of white every seventh x among noise: at N = 2 a class's rows
    // (185 x 185) set the same bits in most rows, so that a lane's sum passes
    // 16 bits and the top levels of its counters weigh 4 * 2^14 and more.
    BitVolume planes = RandomVolume(30, 370, 370, 0.3, 37);
    for (int32_t z = 0; z < planes.Depth; ++z) {
        for (int32_t y = 0; y < planes.Height; ++y) {
            for (int32_t x = 0; x < planes.Width; x += 7) {
                planes.SetWhite(x, y, z, true);
            }
        }
    }
    for (const Case& c : cases) {
        const BitVolume v = RandomVolume(c.shape.w, c.shape.h, c.shape.d, c.shape.white, 29);
        check(v, c.shape.name, c.sizes, &pool);
    }
    // On one thread, so that no item takes a stretch of z alone.
    check(planes, "white_planes_among_noise", {2, 3}, nullptr);
}

// The cuts chosen for a memory cap: one chunk when everything fits, stretches
// of z when some slices do, single z positions by stripes of y when not even
// n_z slices do; each chunk within the cap whenever one row of slices fits,
// and the classes the same whatever the cuts.
TEST(VolumeFold, CutsKeepTheSlidSlicesWithinTheCap) {
    ThreadPool pool(3);
    const BitVolume v = RandomVolume(70, 40, 30, 0.5, 31);
    for (int32_t N : {1, 3, 8}) {
        const VolumeClassVolumes whole = FoldVolumeClasses(v, N, {}, &pool);
        const size_t all = VolumeFoldChunkBytes(v, N, {});
        // The positions along z where a cube touches the volume, with starts from -(n_z - 1) to
        // 29: 30 of them for N = 1, 32 for N = 3 and 37 for N = 8.
        const int64_t pz = 30 + std::min(N, 30) - 1;
        struct Cap {
            const char* name;
            size_t bytes;
            bool zRuns;
            bool yStripes;
        };
        const size_t slice = all / 30; // one slid slice (the chunk holds every slice)
        // Half the slices are 15, no fewer than n_z at each N here, so cutting z is enough. The
        // third cap leaves room for half of n_z slices and one byte, four slices at N = 8, which
        // calls for stripes of y as well.
        const Cap caps[] = {
            {"everything", all, false, false},
            {"half the slices", all / 2, true, false},
            {"fewer than n_z slices", slice * static_cast<size_t>(std::min(N, 30)) / 2 + 1, true,
             true},
            {"less than a row", 1, true, true},
        };
        for (const Cap& cap : caps) {
            const std::string what = std::string(cap.name) + " N=" + std::to_string(N);
            const VolumeFoldCuts cuts = ChooseVolumeFoldCuts(v, N, cap.bytes);
            EXPECT_EQ(cuts.runs > 1, cap.zRuns) << what;
            EXPECT_EQ(cuts.stripes > 1, cap.yStripes) << what;
            // One byte holds no chunk at all, so for that cap only the shape of the cuts is
            // checked, not the size.
            if (cap.bytes > 1) {
                EXPECT_LE(VolumeFoldChunkBytes(v, N, cuts), cap.bytes) << what;
            }
            // Stripes of y come in only after z is cut down to single positions, so the number of
            // runs is then pz, as fine as z can be cut.
            if (cap.yStripes) {
                EXPECT_EQ(cuts.runs, pz) << what;
            }
            const VolumeClassVolumes k = FoldVolumeClasses(v, N, cuts, &pool);
            EXPECT_TRUE(k.any == whole.any && k.all == whole.all) << what;
        }
    }
}

TEST(VolumePlacements, KPlacementsAreDistinctAndCountedAsListed) {
    for (int32_t N : {1, 2, 5, 16}) {
        for (int64_t k : {1, 7, 40, 200}) {
            const std::vector<VolumeOffset> offs = VolumePlacementOffsets(N, k);
            // Only N^3 different offsets exist, so a larger k is cut down: N = 2 gives 8 offsets
            // for k = 40, and N = 5 gives 125 for k = 200.
            ASSERT_EQ(static_cast<int64_t>(offs.size()), std::min<int64_t>(k, int64_t{N} * N * N));
            EXPECT_EQ(offs.front(), (VolumeOffset{0, 0, 0}));
            for (size_t i = 0; i < offs.size(); ++i) {
                EXPECT_TRUE(offs[i].x >= 0 && offs[i].x < N && offs[i].y >= 0 && offs[i].y < N &&
                            offs[i].z >= 0 && offs[i].z < N);
                for (size_t j = 0; j < i; ++j) {
                    ASSERT_FALSE(offs[i] == offs[j]) << "N=" << N << " k=" << k << " " << i << "," << j;
                }
            }
        }
    }
    // The Halton points: i = 1 is (N/2, N/3, N/5).
    EXPECT_EQ(VolumePlacementOffsets(30, 2)[1], (VolumeOffset{15, 10, 6}));

    const BitVolume v = RandomVolume(19, 14, 12, 0.5, 5);
    ThreadPool pool(3);
    for (int32_t N : {3, 6}) {
        // Few placements are counted one by one, many with the fold; a
        // repeated placement counts twice.
        for (int64_t k : {2, 100}) {
            // The list stops at N^3 offsets, so k = 100 gives 27 for N = 3 and 100 for N = 6. With
            // the repeat the lists hold 28 and 101 entries, and 3 for k = 2.
            std::vector<VolumeOffset> offs = VolumePlacementOffsets(N, k);
            offs.push_back(offs.back());
            Brute b;
            for (const VolumeOffset& o : offs) {
                b.Add(BruteAreas(v, N, o));
            }
            ExpectSummary(CountVolumePlacements(v, N, offs, &pool), b, v, N,
                          "N=" + std::to_string(N) + " k=" + std::to_string(k));
        }
    }
}

TEST(VolumePlacements, BoundingBoxCornerOfEitherSet) {
    BitVolume v;
    v.Resize(70, 9, 8);
    for (int32_t z = 0; z < 8; ++z) {
        for (int32_t y = 0; y < 9; ++y) {
            for (int32_t x = 0; x < 70; ++x) {
                v.SetWhite(x, y, z, true);
            }
        }
    }
    EXPECT_FALSE(VolumeFigureCorner(v, false).has_value());
    // The corner takes its least x and z from the first voxel and its least y from the second, so
    // (66, 3, 2) is itself white. An x past 64 also puts the black voxels in the second word of
    // their rows.
    v.SetWhite(66, 5, 2, false);
    v.SetWhite(67, 3, 6, false);
    v.SetWhite(68, 7, 3, false);
    EXPECT_EQ(VolumeFigureCorner(v, false), (VolumeOffset{66, 3, 2}));
    EXPECT_EQ(VolumeFigureCorner(v, true), (VolumeOffset{0, 0, 0}));
    const PlacementSummary s = CountVolumeOrigins(v, 4, {OriginChoice::Kind::BoundingBox, 1}, false);
    Brute b;
    // The corner is reduced modulo N to an offset: 66 % 4 = 2, while 3 and 2 are already below 4.
    // The cubes then start at 2, 6 and so on up to 66 in x, so the corner of the box is the corner
    // of a cube.
    b.Add(BruteAreas(v, 4, {66 % 4, 3, 2}));
    ExpectSummary(s, b, v, 4, "bbox");
}

// The Menger sponge of side 3^k (black = the sponge) at `at` in a white volume.
BitVolume Sponge(int32_t side, int32_t volumeSide, VolumeOffset at, bool dust) {
    BitVolume v;
    v.Resize(volumeSide, volumeSide, volumeSide);
    for (int32_t z = 0; z < volumeSide; ++z) {
        for (int32_t y = 0; y < volumeSide; ++y) {
            for (int32_t x = 0; x < volumeSide; ++x) {
                int32_t a = x - at.x, b = y - at.y, c = z - at.z;
                // Outside the figure `in` is false at once, so the loop is skipped and the voxel
                // turns white without a negative number reaching the % below.
                bool in = a >= 0 && b >= 0 && c >= 0 && a < side && b < side && c < side;
                // Peels one base-3 digit off each coordinate per step, from the finest level up.
                // It can stop once all three are 0, since the digits left are zeros and a 0 is no
                // middle.
                while (in && (a > 0 || b > 0 || c > 0)) {
                    // Middles are counted level by level, not in total: (1, 3, 0) has one at each
                    // of two levels and stays in the sponge, while (1, 0, 1) has two at the finest
                    // level and drops out. The dust loses both.
                    const int middles = (a % 3 == 1) + (b % 3 == 1) + (c % 3 == 1);
                    // Sponge: out with two middles; dust: out with any middle.
                    in = dust ? middles == 0 : middles < 2;
                    a /= 3;
                    b /= 3;
                    c /= 3;
                }
                v.SetWhite(x, y, z, !in);
            }
        }
    }
    return v;
}

// -1 stands for no fit. It lies far from the expected 2.73, 1.89 and 3, so a missing fit shows up
// as a failed comparison and not as a read of an empty result.
double FitOf(const std::vector<int32_t>& sizes, const std::vector<double>& counts) {
    const auto fit = FitDimension(UsablePoints(sizes, counts));
    return fit ? fit->value : -1;
}

// The word helpers against bit-by-bit loops: rows slid by windows of every
// length up to past a word (both ways of joining rows), and the counter adds
// against one add per set bit.
TEST(BitSlide, SlideRowsAndBitsMatchBitByBitWindows) {
    std::mt19937_64 random(5);
    // The stride exceeds the words used, so each input row ends in two words the call must pass
    // over, while the output is packed at 3 words a row. Mixing up the two widths would shift
    // every row after the first.
    const size_t stride = 5;
    const size_t words = 3;
    for (const size_t rows : {size_t{1}, size_t{4}, size_t{9}, size_t{16}}) {
        std::vector<uint64_t> in(rows * stride);
        for (uint64_t& w : in) {
            w = random() & random(); // sparse, so ORs are not all ones
        }
        for (size_t len = 1; len <= rows; ++len) {
            std::vector<uint64_t> a = in;
            std::vector<uint64_t> pre(a.size());
            std::vector<uint64_t> out((rows - len + 1) * words);
            bitslide::SlideRows<true>(a.data(), pre.data(), rows, stride, words, len, out.data());
            for (size_t q = 0; q + len <= rows; ++q) {
                for (size_t w = 0; w < words; ++w) {
                    uint64_t want = 0;
                    for (size_t k = q; k < q + len; ++k) {
                        want |= in[k * stride + w];
                    }
                    ASSERT_EQ(out[q * words + w], want)
                        << "rows " << rows << " len " << len << " row " << q << " word " << w;
                }
            }
        }
    }
    for (const size_t len : std::vector<size_t>{1, 2, 3, 7, 63, 64, 65, 130}) {
        // Bits past the end read as fill, so both values are tried with both operations. Sparse
        // words go with zeros, each bit set with chance 1/8, and dense ones with ones, chance 3/4.
        for (const uint64_t fill : {uint64_t{0}, ~uint64_t{0}}) {
            std::vector<uint64_t> bits(6);
            for (uint64_t& w : bits) {
                w = fill == 0 ? (random() & random() & random()) : (random() | random());
            }
            std::vector<uint64_t> slid = bits;
            bitslide::SlideBits<true>(slid.data(), slid.size(), len, fill);
            std::vector<uint64_t> anded = bits;
            bitslide::SlideBits<false>(anded.data(), anded.size(), len, fill);
            // The bits as the windows see them. Of the 384 bits, a window of 3 from bit 383 reads
            // that bit and then the fill twice; with len = 130 the last 129 windows reach past the
            // end.
            const auto bit = [&](size_t i) {
                return i < 64 * bits.size() ? ((bits[i / 64] >> (i % 64)) & 1U) != 0 : fill != 0;
            };
            for (size_t i = 0; i < 64 * bits.size(); ++i) {
                bool any = false;
                bool all = true;
                for (size_t k = i; k < i + len; ++k) {
                    any = any || bit(k);
                    all = all && bit(k);
                }
                ASSERT_EQ(((slid[i / 64] >> (i % 64)) & 1U) != 0, any) << "OR len " << len << " bit " << i;
                ASSERT_EQ(((anded[i / 64] >> (i % 64)) & 1U) != 0, all) << "AND len " << len << " bit " << i;
            }
        }
    }
}

// Adds w to lane k for each set bit k of v, by both routines and by a plain loop. The totals stay
// within 16 bits: 200 rounds of at most 299 make 59800, below 65536, so raising either number
// could bring wrapping into the comparison.
template <class Acc> void ExpectLaneAdds(std::mt19937_64& random) {
    std::vector<Acc> plain(64), fast(64), want(64);
    for (int round = 0; round < 200; ++round) {
        const uint64_t v = round % 3 == 0 ? random() & random() : random();
        const auto w = static_cast<uint64_t>(random() % 300);
        bitslide::AddLanesPlain(plain.data(), v, w);
        bitslide::AddLanes(fast.data(), v, w);
        for (size_t k = 0; k < 64; ++k) {
            want[k] = static_cast<Acc>(want[k] + (((v >> k) & 1U) != 0 ? w : 0));
        }
    }
    EXPECT_EQ(plain, want);
    EXPECT_EQ(fast, want);
}

TEST(BitSlide, LaneAddsMatchOneAddPerBit) {
    std::mt19937_64 random(9);
    ExpectLaneAdds<uint16_t>(random);
    ExpectLaneAdds<uint32_t>(random);
}

// Rows counted down in bit-sliced counters and spread into lane counters
// against one add per set bit: row counts around the four-row step and at a
// power of two (the top counter bit), words of ones and zeros that go to
// `full` (a last word of ones within the mask too), and a cut last word.
TEST(BitSlide, StackedRowsSpreadAsOneAddPerBit) {
    std::mt19937_64 random(13);
    const size_t n = 3;
    const uint64_t lastMask = (uint64_t{1} << 37) - 1;
    for (const size_t count : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{8},
                               size_t{15}, size_t{16}, size_t{63}}) {
        std::vector<uint64_t> rows(count * n);
        for (size_t r = 0; r < count; ++r) {
            for (size_t i = 0; i < n; ++i) {
                const uint64_t kind = random() % 5;
                rows[r * n + i] = kind == 0   ? 0
                                  : kind == 1 ? ~uint64_t{0}
                                  : kind == 2 ? (random() | ~lastMask) // ones within the mask
                                              : random();
            }
        }
        const auto w = static_cast<uint64_t>(1 + random() % 7);
        // The bits needed to hold the number count itself: 3 for 4 rows, 4 for 15, 5 for 16. With
        // one fewer, a bit set in all 16 rows would lose its total.
        const auto levels = static_cast<size_t>(std::bit_width(count));
        std::vector<uint64_t> planes(levels * n);
        std::vector<uint64_t> full(n);
        std::vector<uint16_t> ones(64 * n);
        const bool stacked =
            bitslide::StackRows(planes.data(), full.data(), n, lastMask, w, count,
                                [&](size_t r, size_t i) { return rows[r * n + i]; });
        // Spreads the counters into 64 lanes per word, weighted by w; a lane gets at most 63 * 7 =
        // 441. Both calls report whether any word went into the counters, so their answers must
        // agree.
        const bool spread = bitslide::SpreadStack(ones.data(), planes.data(), levels, n, w);
        EXPECT_EQ(stacked, spread) << "count " << count;
        // The spread must leave the counters at zero, so that another stack can start in the same
        // memory.
        EXPECT_EQ(planes, std::vector<uint64_t>(levels * n, 0)) << "count " << count;
        bool anyPartial = false;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t care = i + 1 == n ? lastMask : ~uint64_t{0};
            for (size_t j = 0; j < 64; ++j) {
                if (((care >> j) & 1U) == 0) {
                    continue; // left out, counted anywhere
                }
                uint64_t want = 0;
                for (size_t r = 0; r < count; ++r) {
                    want += ((rows[r * n + i] >> j) & 1U) * w;
                }
                // A bit's total may be split between its own lane and the word's `full`, which
                // counts for all 64 bits at once, so only the sum of the two is fixed.
                ASSERT_EQ(ones[64 * i + j] + full[i], want)
                    << "count " << count << " word " << i << " bit " << j;
            }
            for (size_t r = 0; r < count; ++r) {
                const uint64_t v = rows[r * n + i] & care;
                // A word is partial when, within the mask, it is neither all zeros nor all ones.
                // The OR with ~care fills the cut bits with ones, so a last word with its 37 low
                // bits set is not partial.
                anyPartial = anyPartial || (v != 0 && (v | ~care) != ~uint64_t{0});
            }
        }
        EXPECT_EQ(stacked, anyPartial) << "count " << count;
    }
}

TEST(VolumeFractals, MengerSpongeCantorDustAndTheFilledCube) {
    ThreadPool pool(4);
    const std::vector<int32_t> sizes{1, 3, 9, 27};
    // 81 is 3^4. Each level keeps 20 of 27 subcubes, all but the centre and the six face centres,
    // so cubes of side 1, 3, 9 and 27 give counts of 20^4, 20^3, 20^2 and 20.
    const BitVolume sponge = Sponge(81, 81, {}, false);
    std::vector<double> counts;
    for (int32_t N : sizes) {
        counts.push_back(CountVolume(sponge, N, &pool).BPlusBW);
    }
    EXPECT_EQ(counts, (std::vector<double>{160000, 8000, 400, 20}));
    EXPECT_NEAR(FitOf(sizes, counts), std::log(20.0) / std::log(3.0), 1e-12);
    EXPECT_NEAR(FitOf(sizes, counts), 2.726833, 5e-7);

    // The dust keeps only the 8 corners of 27, so the counts run from 8^4 down to 8 and the slope
    // is log 8 / log 3 = 1.892789.
    const BitVolume dust = Sponge(81, 81, {}, true);
    counts.clear();
    for (int32_t N : sizes) {
        counts.push_back(CountVolume(dust, N).BPlusBW);
    }
    EXPECT_EQ(counts, (std::vector<double>{4096, 512, 64, 8}));
    EXPECT_NEAR(FitOf(sizes, counts), 1.892789, 5e-7);

    BitVolume filled;
    filled.Resize(128, 128, 128); // all black
    const std::vector<int32_t> cubeSizes{1, 2, 3, 5, 7, 16, 32};
    counts.clear();
    for (int32_t N : cubeSizes) {
        const BoxSums s = CountVolume(filled, N, &pool);
        // 3, 5 and 7 do not divide 128, so this holds only because border cubes count by their
        // share. At N = 3 whole cubes would come to 43^3 = 79507 instead of 128^3 / 27, about
        // 77672.
        EXPECT_EQ(s.Black * N * N * N, 128.0 * 128 * 128) << N;
        EXPECT_EQ(s.White + s.BlackWhite, 0) << N;
        counts.push_back(s.BPlusBW);
    }
    EXPECT_DOUBLE_EQ(FitOf(cubeSizes, counts), 3);
}

TEST(VolumeFractals, SpongeInAShiftedMarginHasTheSameLeastCoverAtEveryShift) {
    ThreadPool pool(6);
    const std::vector<int32_t> sizes{1, 3, 9, 27};
    const VolumeOffset shifts[] = {{0, 0, 0}, {1, 1, 1}, {2, 5, 3}, {5, 0, 4},
                                   {3, 3, 3}, {4, 2, 1}, {5, 5, 5}};
    for (const VolumeOffset& at : shifts) {
        // 86 leaves 5 voxels of white margin per axis, so shifts from 0 to 5 keep the whole sponge
        // inside.
        const BitVolume v = Sponge(81, 86, at, false);
        std::vector<double> least;
        for (int32_t N : sizes) {
            // One placement lines up with the sponge's own grid: for the shift (2, 5, 3) it is
            // offset (2, 2, 0) at N = 3 and (2, 5, 3) at N = 27. Its count is the power of 20,
            // which must also be the least over all placements.
            least.push_back(CountAllVolumePlacements(v, N, &pool).min.BPlusBW);
        }
        EXPECT_EQ(least, (std::vector<double>{160000, 8000, 400, 20}))
            << at.x << "," << at.y << "," << at.z;
        EXPECT_NEAR(FitOf(sizes, least), 2.726833, 5e-7);
    }
}

// Whether the voxel is on the surface of the set (black, or white with
// `white`): in the set with a voxel of the other colour among its 26
// neighbours, the outside being of the other colour.
bool BruteSurface(const BitVolume& v, int32_t x, int32_t y, int32_t z, bool white = false) {
    if (v.IsWhite(x, y, z) != white) {
        return false;
    }
    // The voxel itself is among the 27 positions tried, but it has the set's colour by the test
    // above and cannot trigger the return. The bounds come before IsWhite in the condition, so
    // nothing outside the volume is read.
    for (int dz = -1; dz <= 1; ++dz) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int32_t a = x + dx, b = y + dy, c = z + dz;
                if (a < 0 || b < 0 || c < 0 || a >= v.Width || b >= v.Height || c >= v.Depth ||
                    v.IsWhite(a, b, c) != white) {
                    return true;
                }
            }
        }
    }
    return false;
}

TEST(VolumeSurface, BlackVoxelsBesideWhiteOrTheOutside) {
    ThreadPool pool(3);
    // Sparse white for the black set's surface, sparse black for the white one's.
    const struct {
        Shape shape;
        bool white;
    } cases[] = {
        {{"black_wide", 130, 6, 5, 0.08}, false},
        {{"black_odd", 13, 9, 7, 0.05}, false},
        {{"white_wide", 130, 6, 5, 0.92}, true},
        {{"white_odd", 13, 9, 7, 0.95}, true},
        {{"white_one_word", 64, 4, 3, 0.9}, true},
    };
    for (const auto& [sh, white] : cases) {
        const BitVolume v = RandomVolume(sh.w, sh.h, sh.d, sh.white, 21);
        // The result keeps the set's colour on the surface and gives every other voxel the
        // opposite one, so the inner voxels of a black set turn white. That is why the comparison
        // below asks for == white.
        const BitVolume s = SurfaceVolume(v, &pool, white);
        for (int32_t z = 0; z < v.Depth; ++z) {
            for (int32_t y = 0; y < v.Height; ++y) {
                for (int32_t x = 0; x < v.Width; ++x) {
                    ASSERT_EQ(s.IsWhite(x, y, z) == white, BruteSurface(v, x, y, z, white))
                        << sh.name << " voxel (" << x << ", " << y << ", " << z << ")";
                }
            }
        }
        // Bits past the width must be 0, or word-wise code would see extra white voxels. At width
        // 130 the third word uses 2 bits and is shifted by 2. A width of 64 has no spare bits, and
        // a shift by 0 would test real voxels.
        if (v.Width % 64 != 0) {
            EXPECT_EQ(s.Row(v.Height - 1, v.Depth - 1)[s.WordsPerRow - 1] >> (v.Width % 64), 0U)
                << sh.name;
        }
    }

    // A filled cube: its shell, and every cube touching the shell counted by
    // its inside part.
    BitVolume filled;
    filled.Resize(23, 23, 23);
    const BitVolume shell = SurfaceVolume(filled);
    for (int32_t N : {1, 2, 3, 4, 5, 8, 11}) {
        int64_t touching = 0;
        for (int32_t z0 = 0; z0 < 23; z0 += N) {
            for (int32_t y0 = 0; y0 < 23; y0 += N) {
                for (int32_t x0 = 0; x0 < 23; x0 += N) {
                    const int32_t x1 = std::min(23, x0 + N), y1 = std::min(23, y0 + N),
                                  z1 = std::min(23, z0 + N);
                    // A cube meets the shell exactly when it reaches one of the six faces. At N =
                    // 11 the cubes start at 0, 11 and 22, and only the one from 11 to 21 on all
                    // axes stays off the shell, so touching is 12167 - 1331 = 10836.
                    const bool onShell = x0 == 0 || y0 == 0 || z0 == 0 || x1 == 23 || y1 == 23 ||
                                         z1 == 23;
                    if (onShell) {
                        touching += int64_t{x1 - x0} * (y1 - y0) * (z1 - z0);
                    }
                }
            }
        }
        EXPECT_EQ(CountVolume(shell, N).BPlusBW, double(touching) / (double(N) * N * N)) << N;
    }
}

TEST(VolumeFill, ArraysAtAnyStrideByTheRuleAndBudget) {
    // A (z, y, x) array stored x-major (a transposed view) with grey levels.
    const int32_t w = 67, h = 5, d = 4;
    std::vector<uint8_t> bytes(size_t{w} * h * d);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // 37 is odd, so the product runs through all 256 values before repeating; the 1340 bytes
        // therefore hold every grey level at least five times.
        bytes[i] = static_cast<uint8_t>(i * 37 % 256);
    }
    VolumeView view;
    view.data = bytes.data();
    view.width = w;
    view.height = h;
    view.depth = d;
    // x varies slowest in memory: neighbours in x lie 20 bytes apart, in y 4 and in z 1. Voxel (2,
    // 3, 1) is byte 2 * 20 + 3 * 4 + 1 = 53.
    view.voxelStride = h * d;
    view.rowStride = d;
    view.sliceStride = 1;
    const auto at = [&](int32_t x, int32_t y, int32_t z) {
        return bytes[size_t(x) * h * d + size_t(y) * d + size_t(z)];
    };
    ThreadPool pool(2);
    for (const auto& [layout, rule] :
         {std::pair{VolumeView::Layout::Grey, WhiteRule{}},
          std::pair{VolumeView::Layout::Grey, WhiteRule{WhiteRule::Kind::Luminance, 100}},
          std::pair{VolumeView::Layout::BoolWhite, WhiteRule{}},
          std::pair{VolumeView::Layout::BoolBlack, WhiteRule{}}}) {
        view.layout = layout;
        BitVolume v;
        FillBitVolume(view, rule, v, &pool);
        LuminanceHistogram hist{};
        for (int32_t z = 0; z < d; ++z) {
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t b = at(x, y, z);
                    bool white = rule.IsWhite(b, b, b);
                    if (layout == VolumeView::Layout::BoolWhite) {
                        white = b != 0;
                    } else if (layout == VolumeView::Layout::BoolBlack) {
                        white = b == 0;
                    }
                    // A boolean volume fills only the ends of the histogram, 255 for white and 0
                    // for black. A grey one is counted by its byte whatever the rule, which
                    // VolumeHistogram is not given.
                    ++hist[white && layout != VolumeView::Layout::Grey ? 255
                           : layout != VolumeView::Layout::Grey    ? 0
                                                                   : b];
                    ASSERT_EQ(v.IsWhite(x, y, z), white) << x << "," << y << "," << z;
                }
            }
        }
        EXPECT_EQ(VolumeHistogram(view), hist);
        EXPECT_EQ(v.Row(h - 1, d - 1)[1] >> 3, 0U); // clear past the width
    }
    BitVolume v;
    EXPECT_EQ(ThrownKind([&] { FillBitVolume(view, {}, v, nullptr, 1000, "vol"); }),
              ErrorKind::Value);
    try {
        // 2048^3 is 2^33 voxels, 32 times the default limit of 2^28. The full message is compared,
        // so a new default or wording has to be changed here too.
        CheckVoxelBudget("big.tif", 2048, 2048, 2048, kDefaultMaxPixels);
        ADD_FAILURE() << "a 2048^3 volume passed the default budget";
    } catch (const QuimbrelError& e) {
        EXPECT_STREQ(e.what(), "'big.tif' is too large: 2048 \u00d7 2048 \u00d7 2048 voxels, "
                               "above the limit of 268435456 voxels");
    }
    EXPECT_EQ(CheckVoxelBudget("big.tif", 2048, 2048, 2048, 0), int64_t{1} << 33);
    // Sides whose product overflows 64 bits are refused, not wrapped.
    EXPECT_EQ(ThrownKind([] { CheckVoxelBudget("x", INT32_MAX, INT32_MAX, INT32_MAX, 0); }),
              ErrorKind::Unsupported);
    EXPECT_EQ(ThrownKind([] { CheckVoxelBudget("x", INT32_MAX, INT32_MAX, INT32_MAX, 5); }),
              ErrorKind::Value);
}

// A stack written with libtiff gives the bit volume of the same array.
TEST(VolumeFill, TiffStackGivesTheVolumeOfTheSameArray) {
    const int32_t w = 45, h = 17, d = 6;
    std::vector<uint8_t> bytes(size_t{w} * h * d);
    std::mt19937 random(9);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random() % 3 == 0 ? 255 : random() % 256);
    }
    // The process id keeps two test runs at the same time from writing the same file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("quimbrel-volume-" + std::to_string(getpid()) + ".tif"))
                                 .string();
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (int32_t z = 0; z < d; ++z) {
        // The tags are set anew for each page, since TIFFWriteDirectory starts the next one from
        // defaults. TIFFSetField is variadic and converts nothing, so the 32-bit sizes are cast to
        // the type it reads.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, z % 2 == 0 ? COMPRESSION_NONE : COMPRESSION_LZW);
        for (int32_t y = 0; y < h; ++y) {
            ASSERT_EQ(TIFFWriteScanline(t, bytes.data() + (size_t(z) * h + size_t(y)) * w,
                                        uint32_t(y), 0),
                      1);
        }
        ASSERT_EQ(TIFFWriteDirectory(t), 1);
    }
    // Closing comes before any read, as it writes out what is still buffered.
    TIFFClose(t);
    // The strides run from slice to voxel: 765 bytes between slices, 45 between rows, 1 between
    // voxels.
    VolumeView view{bytes.data(), w, h, d, ptrdiff_t{w} * h, w, 1, VolumeView::Layout::Grey};
    const JobRunner threads = OwnThreads(4);
    for (const WhiteRule rule : {WhiteRule{}, WhiteRule{WhiteRule::Kind::Luminance, 128}}) {
        BitVolume fromArray;
        FillBitVolume(view, rule, fromArray);
        for (const JobRunner* jobs : {static_cast<const JobRunner*>(nullptr), &threads}) {
            BitVolume fromFile;
            BitVolumeSink sink(fromFile, TiffPageCount(path), rule);
            const TiffStackInfo info = ReadTiffStack(path, sink, 0, jobs);
            EXPECT_EQ(info.pages, d);
            ASSERT_EQ(fromFile.Width, w);
            ASSERT_EQ(fromFile.Height, h);
            ASSERT_EQ(fromFile.Depth, d);
            // Comparing the raw words also covers the bits past the width, 19 of the 64 in each
            // row.
            EXPECT_EQ(fromFile.Bits, fromArray.Bits);
        }
    }
    std::filesystem::remove(path);
}

} // namespace
