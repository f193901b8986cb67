// Filling the bit plane of an 8192 x 8192 24-bit picture of two colours
// (black and white at random) from bands of rows as the bitmap decoder hands
// them on (ten rows, about 240 KiB, at a time), on one thread, each figure as
// a multiple of copying the same bands once ("x_copy", measured in the same
// run): what the window's rule with its colour count costs beside reading
// the file.
//
//   window+census   WindowPlaneSink: the plane and the census in one pass
//                   (target: at most 2 x the copy; about 1.7 x seen)
//   window,census   the plane sink and the census sink over the same bands,
//                   as before they were one pass (for comparison; 3.5-4.4 x)
//   window          the plane alone (about 1.3-1.5 x)
//   threshold 128   LevelPlaneSink at level 128, the luminance rule
//                   (target: at most 2 x the copy, as fast as the window's
//                   rule with its census; about 1.5-1.6 x seen)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Ratio.h"
#include "analysis/Threshold.h"
#include "bitmap/BitPlane.h"

namespace {

constexpr int32_t kSide = 8192;
constexpr int32_t kBand = 10;
constexpr size_t kStride = size_t{3} * kSide;

const std::vector<uint8_t>& Pixels() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> px(kStride * kSide);
        uint64_t state = 0x9E3779B97F4A7C15ULL; // fixed seed
        for (size_t i = 0; i < px.size(); i += 3) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const uint8_t v = (state >> 40) % 2 == 0 ? 0 : 255;
            px[i] = px[i + 1] = px[i + 2] = v;
        }
        return px;
    }();
    return pixels;
}

// Every band of the picture to `sink`.
void Deliver(IRowSink& sink) {
    const std::vector<uint8_t>& px = Pixels();
    sink.Begin(kSide, kSide);
    for (int32_t y = 0; y < kSide; y += kBand) {
        const int32_t n = std::min(kBand, kSide - y);
        sink.Rows(y, n, px.data() + kStride * static_cast<size_t>(y), kStride);
    }
}

double CopySeconds() {
    static const double seconds = BestSeconds(5, [] {
        const std::vector<uint8_t>& px = Pixels();
        std::vector<uint8_t> band(kStride * kBand);
        for (int32_t y = 0; y < kSide; y += kBand) {
            const auto n = static_cast<size_t>(std::min(kBand, kSide - y));
            std::memcpy(band.data(), px.data() + kStride * static_cast<size_t>(y), kStride * n);
            benchmark::DoNotOptimize(band.data());
        }
    });
    return seconds;
}

void WindowAndCensus(benchmark::State& state) {
    MeasureAgainst(state, "x_copy", CopySeconds(), [] {
        BitPlane plane;
        WindowPlaneSink sink(plane);
        Deliver(sink);
        benchmark::DoNotOptimize(sink.Colours());
    });
}

void WindowThenCensus(benchmark::State& state) {
    MeasureAgainst(state, "x_copy", CopySeconds(), [] {
        BitPlane plane;
        BitPlaneSink planeSink(plane, WhiteRule{});
        ColourCountSink census;
        TeeSink both(planeSink, census);
        Deliver(both);
        benchmark::DoNotOptimize(census.Colours());
    });
}

void WindowOnly(benchmark::State& state) {
    MeasureAgainst(state, "x_copy", CopySeconds(), [] {
        BitPlane plane;
        BitPlaneSink sink(plane, WhiteRule{});
        Deliver(sink);
        benchmark::DoNotOptimize(plane.Bits.data());
    });
}

void Threshold128(benchmark::State& state) {
    MeasureAgainst(state, "x_copy", CopySeconds(), [] {
        BitPlane plane;
        LevelPlaneSink sink(plane, ThresholdLevel::Given(128));
        Deliver(sink);
        benchmark::DoNotOptimize(plane.Bits.data());
    });
}

BENCHMARK(WindowAndCensus)->Name("window+census")->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(WindowThenCensus)->Name("window,census")->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(WindowOnly)->Name("window")->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(Threshold128)->Name("threshold 128")->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

BENCHMARK_MAIN();
