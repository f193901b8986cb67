// The box masses and the multifractal spectrum on an 8192 x 8192 picture with
// 30 % black pixels at random, measured in the same run against
// - one memcpy of the 24-bit picture (8192 * 8192 * 3 bytes) spread over every
//   processor thread, the counter "x_memcpy": the masses at N = 2 on every
//   thread are to take no longer (x_memcpy <= 1);
// - the box counts of the default size series on every thread (what the
//   dimension fit is made from), the counter "x_dimension": the masses of the
//   same sizes and the spectrum of the default 41 q from them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Ratio.h"

#include "analysis/BitPlaneCount.h"
#include "analysis/BoxMasses.h"
#include "analysis/Multifractal.h"
#include "analysis/QList.h"
#include "analysis/SizeSeries.h"
#include "platform/ThreadPool.h"

namespace {

constexpr int32_t kSide = 8192;

ThreadPool& Pool() {
    static ThreadPool pool(ThreadPool::HardwareThreads());
    return pool;
}

const BitPlane& Plane() {
    static const BitPlane plane = [] {
        BitPlane p;
        p.Resize(kSide, kSide);
        uint64_t state = 0x9E3779B97F4A7C15ull; // fixed seed, xorshift
        for (int32_t y = 0; y < kSide; ++y) {
            uint64_t* row = p.Row(y);
            for (size_t w = 0; w < p.WordsPerRow; ++w) {
                uint64_t bits = 0;
                for (int b = 0; b < 64; ++b) {
                    state ^= state << 13;
                    state ^= state >> 7;
                    state ^= state << 17;
                    bits |= uint64_t{(state >> 40) % 1000 >= 300} << b;
                }
                row[w] = bits;
            }
        }
        return p;
    }();
    return plane;
}

// The 24-bit picture's bytes and a buffer to copy them to.
struct Copy {
    std::vector<uint8_t> from = std::vector<uint8_t>(size_t{kSide} * kSide * 3, 0x5A);
    std::vector<uint8_t> to = std::vector<uint8_t>(size_t{kSide} * kSide * 3, 0);
};

void CopyAllThreads(Copy& c) {
    const size_t parts = 4 * size_t{Pool().Size()};
    const size_t per = (c.from.size() + parts - 1) / parts;
    Pool().ParallelFor(parts, [&](size_t i) {
        const size_t begin = std::min(c.from.size(), i * per);
        const size_t end = std::min(c.from.size(), begin + per);
        std::memcpy(c.to.data() + begin, c.from.data() + begin, end - begin);
    });
    benchmark::DoNotOptimize(c.to.data());
}

Copy& Buffers() {
    static Copy copy;
    return copy;
}

double MemcpySeconds() {
    static const double seconds = BestSeconds(10, [] { CopyAllThreads(Buffers()); });
    return seconds;
}

const std::vector<int32_t>& Sizes() {
    static const std::vector<int32_t> sizes = DefaultSizeSeries(kSide, kSide);
    return sizes;
}

void DimensionSeries() {
    benchmark::DoNotOptimize(CountSeries(Plane(), Sizes(), &Pool()));
}

double DimensionSeconds() {
    static const double seconds = BestSeconds(5, DimensionSeries);
    return seconds;
}

void BM_MemcpyAllThreads(benchmark::State& state) {
    MeasureAgainst(state, "x_memcpy", MemcpySeconds(), [] { CopyAllThreads(Buffers()); });
}

// range(0) = N, range(1) = 1 for every thread, 0 for the calling thread alone.
void BM_Masses(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    ThreadPool* pool = state.range(1) != 0 ? &Pool() : nullptr;
    MeasureAgainst(state, "x_memcpy", MemcpySeconds(), [&] {
        benchmark::DoNotOptimize(CountBoxMasses(Plane(), n, {}, false, pool));
    });
}

// The same with the plain population count, as a build without SIMD has it.
void BM_MassesPlain(benchmark::State& state) {
    const bool before = SetMassPopcount(false);
    BM_Masses(state);
    SetMassPopcount(before);
}

void BM_DimensionSeries(benchmark::State& state) {
    MeasureAgainst(state, "x_dimension", DimensionSeconds(), DimensionSeries);
}

void BM_MassSeries(benchmark::State& state) {
    std::vector<MassGrid> grids;
    for (const int32_t n : Sizes()) {
        grids.push_back({n, {}});
    }
    MeasureAgainst(state, "x_dimension", DimensionSeconds(), [&] {
        benchmark::DoNotOptimize(CountBoxMassesOf(Plane(), grids, false, &Pool()));
    });
}

void BM_SpectrumSeries(benchmark::State& state) {
    const std::vector<double> q = ParseQList(kDefaultQList);
    MeasureAgainst(state, "x_dimension", DimensionSeconds(), [&] {
        benchmark::DoNotOptimize(SpectrumOf(Plane(), Sizes(), q, OriginChoice{}, false, &Pool()));
    });
}

} // namespace

BENCHMARK(BM_MemcpyAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Masses)
    ->ArgsProduct({{2}, {1, 0}})
    ->ArgsProduct({{1, 3, 4, 8, 16, 64, 500}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MassesPlain)->Args({2, 1})->Args({3, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DimensionSeries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MassSeries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpectrumSeries)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
