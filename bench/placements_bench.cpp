// Grid placements on an 8192 x 8192 picture over the default size series
// (2 ... 2048), each reported in the counter "x_origin" as a multiple of the
// (0, 0) count of the same sizes (CountSeries, what every run counts first),
// measured in the same run on the same threads (one, and every processor
// thread: the argument 1 or 0):
// the grid at the figure's bounding box (target 1.5x), 16 sampled placements
// (target 1.5 * 16 = 24x), every placement in one pass per size, and the
// lacunarity. "bbox+origin" is what a run with --origin bbox does in all.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>

#include "Ratio.h"

#include "analysis/BitPlaneCount.h"
#include "analysis/GridPlacements.h"
#include "analysis/Lacunarity.h"
#include "analysis/PlaneAnalysis.h"
#include "analysis/SizeSeries.h"
#include "platform/ThreadPool.h"

namespace {

constexpr int32_t kSide = 8192;

// A random-walk coastline: black land below, white sea above, its bounding
// box away from the picture's corner.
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
            for (int32_t x = 0; x < kSide; ++x) {
                p.SetWhite(x, y, x < cut || y < 37);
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

// The threads of the benchmark running: range(0), 0 for every processor thread.
unsigned gThreads = 0;

ThreadPool& Pool() {
    static std::map<unsigned, std::unique_ptr<ThreadPool>> pools;
    auto& pool = pools[gThreads];
    if (!pool) {
        pool = std::make_unique<ThreadPool>(gThreads == 0 ? ThreadPool::HardwareThreads()
                                                          : gThreads);
    }
    return *pool;
}

const std::vector<BoxSums>& Origins() {
    static const std::vector<BoxSums> origins = CountSeries(Plane(), Sizes());
    return origins;
}

void OriginSeries() {
    benchmark::DoNotOptimize(CountSeries(Plane(), Sizes(), &Pool()));
}

// Seconds for the (0, 0) grid over the series on the same threads, the best
// of a few.
double OriginSeconds() {
    static std::map<unsigned, double> seconds;
    const auto it = seconds.find(gThreads);
    if (it != seconds.end()) {
        return it->second;
    }
    return seconds[gThreads] = BestSeconds(5, OriginSeries);
}

template <typename Body> void Measure(benchmark::State& state, Body body) {
    gThreads = static_cast<unsigned>(state.range(0));
    MeasureAgainst(state, "x_origin", OriginSeconds(), body);
}

// AnalysePlane's placements for the series, the (0, 0) counts given.
void Placements(const OriginChoice& origins) {
    AnalysisSettings settings;
    settings.origins = origins;
    benchmark::DoNotOptimize(AnalysePlane(Plane(), Sizes(), Origins(), settings, &Pool()));
}

void BM_Origin(benchmark::State& state) {
    Measure(state, OriginSeries);
}

void BM_BoundingBox(benchmark::State& state) {
    Measure(state, [] { Placements({OriginChoice::Kind::BoundingBox, 1}); });
}

void BM_BoundingBoxAndOrigin(benchmark::State& state) {
    Measure(state, [] {
        OriginSeries();
        Placements({OriginChoice::Kind::BoundingBox, 1});
    });
}

void BM_BoundingBoxWhole(benchmark::State& state) {
    Measure(state, [] {
        AnalysisSettings settings;
        settings.origins = {OriginChoice::Kind::BoundingBox, 1};
        settings.edge = EdgeRule::Whole;
        benchmark::DoNotOptimize(AnalysePlane(Plane(), Sizes(), settings, &Pool()));
    });
}

void BM_Sampled16(benchmark::State& state) {
    Measure(state, [] { Placements({OriginChoice::Kind::Count, 16}); });
}

void BM_Exact(benchmark::State& state) {
    Measure(state, [] {
        benchmark::DoNotOptimize(
            CountOriginSeries(Plane(), Sizes(), EdgeRule::Weight, true, &Pool()));
    });
}

void BM_AllPlacements(benchmark::State& state) {
    Measure(state, [] { Placements({OriginChoice::Kind::All, 0}); });
}

void BM_Lacunarity(benchmark::State& state) {
    Measure(state, [] {
        ParallelFor(&Pool(), Sizes().size(), [](size_t i) {
            benchmark::DoNotOptimize(Lacunarity(Plane(), Sizes()[i], false));
        });
    });
}

} // namespace

BENCHMARK(BM_Origin)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoundingBox)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoundingBoxAndOrigin)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoundingBoxWhole)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sampled16)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Exact)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AllPlacements)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lacunarity)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
