// The series of box counts on a 3000 x 3000 picture: its bit plane plus 300
// sizes (on one thread, and with CountSeries on every processor thread),
// against CountBoxes scanning the picture for each of the 300 sizes and against
// copying the picture once (memcpy), all in the same run. Each benchmark reports its time
// as a multiple of the copy in the counter "x_memcpy".
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "Ratio.h"
#include "analysis/BitPlaneCount.h"
#include "paint/BoxCount.h"
#include "platform/ThreadPool.h"

namespace {

constexpr int32_t kSide = 3000;

// A black land mass below a random-walk coastline, white above.
const TFastBMP& Picture() {
    static TFastBMP* bmp = [] {
        auto* b = new TFastBMP;
        b->SetDimensions(kSide, kSide);
        std::mt19937 random(3000);
        std::uniform_int_distribution<int32_t> step(-9, 9);
        std::uniform_int_distribution<int32_t> jitter(-40, 40);
        int32_t coast = kSide / 2;
        for (int32_t y = 0; y < kSide; ++y) {
            coast = std::clamp(coast + step(random), 0, kSide - 1);
            const int32_t cut = std::clamp(coast + jitter(random), 0, kSide);
            std::memset(b->Rows[y], 255, static_cast<size_t>(3 * cut));
            std::memset(b->Rows[y] + 3 * cut, 0, static_cast<size_t>(3 * (kSide - cut)));
        }
        return b;
    }();
    return *bmp;
}

// Seconds for one copy of the picture's pixel block, the best of a few.
double MemcpySeconds() {
    static const double seconds = [] {
        const TFastBMP& in = Picture();
        std::vector<uint8_t> copy(static_cast<size_t>(in.ImageSize));
        return BestSeconds(20, [&] {
            std::memcpy(copy.data(), in.Bits, copy.size());
            benchmark::DoNotOptimize(copy.data());
        });
    }();
    return seconds;
}

template <typename Body> void Measure(benchmark::State& state, Body body) {
    MeasureAgainst(state, "x_memcpy", MemcpySeconds(), body);
}

void BM_Memcpy(benchmark::State& state) {
    const TFastBMP& in = Picture();
    std::vector<uint8_t> copy(static_cast<size_t>(in.ImageSize));
    Measure(state, [&] {
        std::memcpy(copy.data(), in.Bits, copy.size());
        benchmark::DoNotOptimize(copy.data());
    });
}

void BM_SeriesPass(benchmark::State& state) {
    Measure(state, [] { benchmark::DoNotOptimize(MakeBitPlane(Picture())); });
}

void BM_SeriesOneSize(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    Measure(state, [n] { benchmark::DoNotOptimize(CountBitPlane(MakeBitPlane(Picture()), n)); });
}

void BM_Series1To300(benchmark::State& state) {
    Measure(state, [] {
        const BitPlane plane = MakeBitPlane(Picture());
        for (int32_t n = 1; n <= 300; ++n) {
            benchmark::DoNotOptimize(CountBitPlane(plane, n));
        }
    });
}

// What quimbrel-count runs: the sizes and rows of boxes over every thread.
void BM_Series1To300AllThreads(benchmark::State& state) {
    ThreadPool pool(ThreadPool::HardwareThreads());
    std::vector<int32_t> sizes;
    for (int32_t n = 1; n <= 300; ++n) {
        sizes.push_back(n);
    }
    Measure(state, [&] {
        const BitPlane plane = MakeBitPlane(Picture());
        benchmark::DoNotOptimize(CountSeries(plane, sizes, &pool));
    });
}

void BM_CountBoxesOneSize(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    TFastBMP out;
    out.CopyFrom(Picture());
    const BoxPaintSettings paintNothing{{false, 0}, {false, 0}, {false, 0}};
    Measure(state, [&] { benchmark::DoNotOptimize(CountBoxes(n, Picture(), out, paintNothing)); });
}

// The series the way the window would get it: one full scan per size.
void BM_CountBoxes1To300(benchmark::State& state) {
    TFastBMP out;
    out.CopyFrom(Picture());
    const BoxPaintSettings paintNothing{{false, 0}, {false, 0}, {false, 0}};
    Measure(state, [&] {
        for (int32_t n = 1; n <= 300; ++n) {
            benchmark::DoNotOptimize(CountBoxes(n, Picture(), out, paintNothing));
        }
    });
}

} // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesOneSize)->Arg(1)->Arg(2)->Arg(20)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Series1To300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Series1To300AllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountBoxesOneSize)->Arg(1)->Arg(20)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountBoxes1To300)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
