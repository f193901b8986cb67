// Grid placements on a 4096 x 4096 picture over the default size series
// (2 ... 1024): every placement in one pass per size (`all`), 16 sampled
// placements, and the lacunarity, each reported in the counter "x_origin" as a
// multiple of counting the single grid at (0, 0) for the same sizes, measured
// in the same run.
#include <benchmark/benchmark.h>

#include <random>

#include "Ratio.h"

#include "analysis/GridPlacements.h"
#include "analysis/Lacunarity.h"
#include "analysis/SizeSeries.h"

namespace {

constexpr int32_t kSide = 4096;

// A random-walk coastline: black land below, white sea above.
const BitPlane& Plane() {
    static const BitPlane plane = [] {
        BitPlane p;
        p.Resize(kSide, kSide);
        std::mt19937 random(4096);
        std::uniform_int_distribution<int32_t> step(-9, 9);
        std::uniform_int_distribution<int32_t> jitter(-40, 40);
        int32_t coast = kSide / 2;
        for (int32_t y = 0; y < kSide; ++y) {
            coast = std::clamp(coast + step(random), 0, kSide - 1);
            const int32_t cut = std::clamp(coast + jitter(random), 0, kSide);
            for (int32_t x = 0; x < cut; ++x) {
                p.SetWhite(x, y, true);
            }
        }
        return p;
    }();
    return plane;
}

const std::vector<int32_t>& Sizes() {
    static const std::vector<int32_t> sizes = DefaultSizeSeries(kSide, kSide);
    return sizes;
}

void OriginSeries() {
    for (const int32_t n : Sizes()) {
        benchmark::DoNotOptimize(CountPlacement(Plane(), n, {0, 0}));
    }
}

// Seconds for the (0, 0) grid over the series, the best of a few.
double OriginSeconds() {
    static const double seconds = BestSeconds(5, OriginSeries);
    return seconds;
}

template <typename Body> void Measure(benchmark::State& state, Body body) {
    MeasureAgainst(state, "x_origin", OriginSeconds(), body);
}

void BM_Origin(benchmark::State& state) {
    Measure(state, OriginSeries);
}

void BM_Sampled16(benchmark::State& state) {
    Measure(state, [] {
        for (const int32_t n : Sizes()) {
            benchmark::DoNotOptimize(
                CountOrigins(Plane(), n, {OriginChoice::Kind::Count, 16}, false));
        }
    });
}

void BM_AllPlacements(benchmark::State& state) {
    Measure(state, [] {
        for (const int32_t n : Sizes()) {
            benchmark::DoNotOptimize(CountAllPlacements(Plane(), n));
        }
    });
}

void BM_Lacunarity(benchmark::State& state) {
    Measure(state, [] { benchmark::DoNotOptimize(LacunaritySeries(Plane(), Sizes(), false)); });
}

} // namespace

BENCHMARK(BM_Origin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sampled16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllPlacements)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lacunarity)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
