// Box counting on 8192 x 8192 pictures, each figure set against a memcpy of
// the same picture measured in the same run (the "x_memcpy" counter and the
// table at the end).
//
// The bit-plane count (what quimbrel-count runs) is measured on the bit plane
// of the same pictures, on one thread and on every processor thread; its
// limit on all threads is 0.25 x the memcpy (less than copying the picture once).
//
// Pictures: "random" has 30 % black pixels at random on white (at N = 2 a
// quarter of the boxes are all white and painted, one by one among the
// others; from N = 4 on nearly every box is BlackWhite, which the default
// toggles leave unpainted); "halves" is black on its left half (every box
// Black or White, so nearly every pixel is painted).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/BitPlaneCount.h"
#include "paint/BoxCount.h"
#include "platform/ThreadPool.h"
#include "bitmap/BitPlane.h"

namespace {

constexpr int32_t kSide = 8192;

const TFastBMP& Picture(const std::string& name) {
    static std::map<std::string, std::unique_ptr<TFastBMP>> pictures;
    auto& slot = pictures[name];
    if (!slot) {
        slot = std::make_unique<TFastBMP>();
        slot->SetDimensions(kSide, kSide);
        uint64_t state = 0x9E3779B97F4A7C15ull; // fixed seed
        for (int32_t y = 0; y < kSide; ++y) {
            uint8_t* row = slot->Rows[y];
            for (int32_t x = 0; x < kSide; ++x) {
                bool black = false;
                if (name == "random") {
                    state ^= state << 13;
                    state ^= state >> 7;
                    state ^= state << 17;
                    black = (state >> 40) % 1000 < 300;
                } else {
                    black = x < kSide / 2;
                }
                const uint8_t v = black ? 0 : 255;
                uint8_t* pixel = row + 3 * static_cast<ptrdiff_t>(x);
                pixel[0] = pixel[1] = pixel[2] = v;
            }
        }
    }
    return *slot;
}

TFastBMP& Output() {
    static TFastBMP out;
    return out;
}

double gMemcpySeconds = 0;

struct Figure {
    double seconds = 0;
    double limit = 0;
};
std::map<std::string, Figure> gFigures;

void Record(benchmark::State& state, const std::string& name, double seconds, double limit) {
    const double perIteration = seconds / static_cast<double>(state.iterations());
    state.counters["x_memcpy"] = perIteration / gMemcpySeconds;
    gFigures[name] = {perIteration, limit};
}

void BM_Memcpy(benchmark::State& state) {
    const TFastBMP& in = Picture("random");
    TFastBMP& out = Output();
    out.CopyFrom(in);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(out.Bits, in.Bits, static_cast<size_t>(in.ImageSize));
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    gMemcpySeconds = took.count() / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * in.ImageSize);
}

void CountOnly(benchmark::State& state, const char* picture) {
    const auto N = static_cast<int32_t>(state.range(0));
    const TFastBMP& in = Picture(picture);
    TFastBMP& out = Output();
    out.CopyFrom(in);
    const BoxPaintSettings paint;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CountBoxes(N, in, out, paint));
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    Record(state, std::string("CountBoxes ") + picture + " N=" + std::to_string(N), took.count(),
           N == 1 ? 4.0 : 2.0);
}

void Refresh(benchmark::State& state, const char* picture) {
    const auto N = static_cast<int32_t>(state.range(0));
    const TFastBMP& in = Picture(picture);
    TFastBMP& out = Output();
    const BoxPaintSettings paint;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // What the window runs when the grid size or a toggle changes.
        benchmark::DoNotOptimize(RefreshBoxes(N, in, out, paint, true, kInitialMeshColor));
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Limits: 2x a memcpy at N = 2, 3x at N = 3 (a third of the boxes' pixels
    // shared with the next box per word), 2x from N = 20 on.
    Record(state, std::string("Refresh ") + picture + " N=" + std::to_string(N), took.count(),
           N == 3 ? 3.0 : 2.0);
}

const BitPlane& Plane(const std::string& name) {
    static std::map<std::string, BitPlane> planes;
    auto it = planes.find(name);
    if (it == planes.end()) {
        it = planes.emplace(name, MakeBitPlane(Picture(name))).first;
    }
    return it->second;
}

// range(0) = N, range(1) = threads (0: every processor thread).
void CountPlane(benchmark::State& state, const char* picture) {
    const auto N = static_cast<int32_t>(state.range(0));
    const unsigned threads =
        state.range(1) == 0 ? ThreadPool::HardwareThreads() : static_cast<unsigned>(state.range(1));
    const BitPlane& plane = Plane(picture);
    ThreadPool pool(threads);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CountBitPlane(plane, N, &pool));
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    Record(state,
           std::string("BitPlane ") + picture + " N=" + std::to_string(N) + " j" +
               std::to_string(threads),
           took.count(), state.range(1) == 0 ? 0.25 : 1.0);
}

void BM_BitPlaneRandom(benchmark::State& state) {
    CountPlane(state, "random");
}
void BM_BitPlaneHalves(benchmark::State& state) {
    CountPlane(state, "halves");
}

void BM_CountRandom(benchmark::State& state) {
    CountOnly(state, "random");
}
void BM_CountHalves(benchmark::State& state) {
    CountOnly(state, "halves");
}
void BM_RefreshRandom(benchmark::State& state) {
    Refresh(state, "random");
}
void BM_RefreshHalves(benchmark::State& state) {
    Refresh(state, "halves");
}

// The baseline first: every later figure is divided by it.
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountRandom)->Arg(1)->Arg(2)->Arg(3)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountHalves)->Arg(1)->Arg(2)->Arg(3)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshRandom)->Arg(2)->Arg(3)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshHalves)->Arg(2)->Arg(3)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitPlaneRandom)
    ->ArgsProduct({{1, 2, 3, 20, 64, 500}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BitPlaneHalves)
    ->ArgsProduct({{2, 20}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gMemcpySeconds > 0 && !gFigures.empty()) {
        std::printf("\nmemcpy of one picture: %.2f ms\n", gMemcpySeconds * 1e3);
        std::printf("%-28s %10s %9s %7s\n", "", "ms", "x memcpy", "limit");
        for (const auto& [name, f] : gFigures) {
            const double ratio = f.seconds / gMemcpySeconds;
            std::printf("%-28s %10.2f %9.2f %6.2fx %s\n", name.c_str(), f.seconds * 1e3, ratio,
                        f.limit, ratio <= f.limit ? "ok" : "OVER");
        }
    }
    return 0;
}
