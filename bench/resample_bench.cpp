// Resampling speed against a plain memcpy of the destination's size, measured
// in the same iteration: the counter ratio_to_memcpy is the figure to watch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bitmap/FastBMP.h"

namespace {

using Clock = std::chrono::steady_clock;

void FillPattern(uint8_t* bytes, int64_t size) {
    for (int64_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
    }
}

// Each iteration runs `op` from src into dest, then copies a buffer of the
// destination's size into the destination. The reported time is that of `op`.
template <typename Op>
void AgainstMemcpy(benchmark::State& state, int32_t srcSize, int32_t destSize, Op op) {
    TFastBMP src;
    src.SetDimensions(srcSize, srcSize);
    FillPattern(src.Bits, src.ImageSize);
    TFastBMP dest;
    dest.SetDimensions(destSize, destSize);
    FillPattern(dest.Bits, dest.ImageSize);
    const auto bytes = static_cast<size_t>(dest.ImageSize);
    std::vector<uint8_t> baseline(bytes);
    FillPattern(baseline.data(), dest.ImageSize);

    double opSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        op(src, dest);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        std::memcpy(dest.Bits, baseline.data(), bytes);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double opTime = std::chrono::duration<double>(t1 - t0).count();
        opSeconds += opTime;
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(opTime);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["memcpy_ms"] = copySeconds / iterations * 1e3;
    state.counters["ratio_to_memcpy"] = opSeconds / copySeconds;
    state.SetBytesProcessed(state.iterations() * dest.ImageSize);
}

void BM_BilinearEnlarge4096To8192(benchmark::State& state) {
    AgainstMemcpy(state, 4096, 8192,
                  [](TFastBMP& src, TFastBMP& dest) { src.ResampleBilinear(dest); });
}

void BM_NearestShrink8192To1024(benchmark::State& state) {
    AgainstMemcpy(state, 8192, 1024,
                  [](TFastBMP& src, TFastBMP& dest) { src.ResampleNearest(dest); });
}

} // namespace

BENCHMARK(BM_BilinearEnlarge4096To8192)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearestShrink8192To1024)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
