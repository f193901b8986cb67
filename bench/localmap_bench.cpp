// The local-dimension map of a 4096 x 4096 picture, windows of 256 every 64
// pixels over the default series that fits in a window, in the counter
// "x_dimension" as a multiple of one dimension of the whole picture (the
// default series up to 1024 counted at (0, 0) and fitted), measured in the
// same run on the same threads (every processor thread). Target: 20x.
#include <benchmark/benchmark.h>

#include <random>

#include "Ratio.h"

#include "analysis/LocalMap.h"
#include "analysis/PlaneAnalysis.h"
#include "analysis/SizeSeries.h"
#include "platform/ThreadPool.h"

namespace {

constexpr int32_t kSide = 4096;

// Random discs of every size on black, over a sprinkling of white pixels.
const BitPlane& Plane() {
    static const BitPlane plane = [] {
        BitPlane p;
        p.Resize(kSide, kSide);
        std::mt19937 rng(256);
        for (int i = 0; i < 3000; ++i) {
            const auto cx = static_cast<int32_t>(rng() % kSide);
            const auto cy = static_cast<int32_t>(rng() % kSide);
            const auto r = static_cast<int32_t>(1 + rng() % 60);
            for (int32_t y = std::max(0, cy - r); y < std::min(kSide, cy + r); ++y) {
                for (int32_t x = std::max(0, cx - r); x < std::min(kSide, cx + r); ++x) {
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) {
                        p.SetWhite(x, y, true);
                    }
                }
            }
        }
        for (int i = 0; i < kSide * kSide / 50; ++i) {
            p.SetWhite(static_cast<int32_t>(rng() % kSide), static_cast<int32_t>(rng() % kSide),
                       true);
        }
        return p;
    }();
    return plane;
}

ThreadPool& Pool() {
    static ThreadPool pool(ThreadPool::HardwareThreads());
    return pool;
}

void Dimension() {
    const AnalysisSettings settings;
    benchmark::DoNotOptimize(
        AnalysePlane(Plane(), DefaultSizeSeries(kSide, kSide), settings, &Pool()));
}

double DimensionSeconds() {
    static const double seconds = BestSeconds(5, Dimension);
    return seconds;
}

void BM_Dimension(benchmark::State& state) {
    MeasureAgainst(state, "x_dimension", DimensionSeconds(), Dimension);
}

void BM_LocalMap(benchmark::State& state) {
    LocalMapSettings settings;
    settings.window = 256;
    settings.step = 64;
    settings.exact = state.range(0) != 0;
    MeasureAgainst(state, "x_dimension", DimensionSeconds(), [&] {
        benchmark::DoNotOptimize(LocalDimensionMap(Plane(), settings, &Pool()));
    });
}

} // namespace

BENCHMARK(BM_Dimension)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocalMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
