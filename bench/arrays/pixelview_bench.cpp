// The module's plane of a 4096 x 4096 uint8 grey array under the window's
// rule, with its census of grey levels (the many-colours note needs it) taken
// in the same pass, as a multiple of the plane of a bool array of the same
// size ("x_bool", measured in the same run with the same threads):
//
//   grey/two       two levels at random (black and white)
//   grey/photo     a smooth picture with noise: a run of some 60 levels
//   grey/noise     every level at random (the census is full at once)
//   grey/apart     the two-level picture's plane, then its census on one
//                  thread after it (the census as a pass of its own; for
//                  comparison)
//
// Target: at most 1.5 x the bool array's plane with the census fused. Seen
// on 4 threads 1.2-1.4 x (the census as a pass of its own: 2.7 x); on one
// thread 1.0 x for photo and noise, 1.7 x for two (apart: 1.5 x).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "../Ratio.h"
#include "PixelView.h"
#include "platform/ThreadPool.h"

namespace {

constexpr int32_t kSide = 4096;

enum class Kind { Two, Photo, Noise, Bool };

const std::vector<uint8_t>& Pixels(Kind kind) {
    static std::vector<uint8_t> cache[4];
    std::vector<uint8_t>& px = cache[static_cast<int>(kind)];
    if (px.empty()) {
        px.resize(static_cast<size_t>(kSide) * kSide);
        uint64_t state = 0x9E3779B97F4A7C15ULL; // fixed seed
        for (int32_t y = 0; y < kSide; ++y) {
            for (int32_t x = 0; x < kSide; ++x) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                const auto r = static_cast<unsigned>(state >> 40);
                uint8_t v = 0;
                switch (kind) {
                case Kind::Two:
                    v = r % 2 == 0 ? 0 : 255;
                    break;
                case Kind::Photo:
                    v = static_cast<uint8_t>(100 + 25 * std::sin(x / 300.0) +
                                             25 * std::cos(y / 200.0) + r % 8);
                    break;
                case Kind::Noise:
                    v = static_cast<uint8_t>(r);
                    break;
                case Kind::Bool:
                    v = r % 2;
                    break;
                }
                px[static_cast<size_t>(y) * kSide + static_cast<size_t>(x)] = v;
            }
        }
    }
    return px;
}

PixelView ViewOf(Kind kind) {
    PixelView v;
    v.data = Pixels(kind).data();
    v.width = v.height = kSide;
    v.rowStride = kSide;
    v.pixelStride = 1;
    v.layout = kind == Kind::Bool ? PixelView::Layout::Bool : PixelView::Layout::Grey;
    return v;
}

ThreadPool* PoolOf(int jobs) {
    static std::optional<ThreadPool> pools[2];
    if (jobs <= 1) {
        return nullptr;
    }
    std::optional<ThreadPool>& pool = pools[1];
    if (!pool) {
        pool.emplace(static_cast<unsigned>(jobs));
    }
    return &*pool;
}

double BoolSeconds(int jobs) {
    static double seconds[2] = {0, 0};
    double& s = seconds[jobs > 1 ? 1 : 0];
    if (s == 0) {
        const PixelView view = ViewOf(Kind::Bool);
        BitPlane plane;
        s = BestSeconds(5, [&] { FillBitPlane(view, WhiteRule{}, plane, PoolOf(jobs)); });
    }
    return s;
}

void Fused(benchmark::State& state, Kind kind) {
    const int jobs = static_cast<int>(state.range(0));
    const PixelView view = ViewOf(kind);
    BitPlane plane;
    GreyLevelSet levels;
    MeasureAgainst(state, "x_bool", BoolSeconds(jobs), [&] {
        FillBitPlane(view, WhiteRule{}, plane, PoolOf(jobs), &levels);
        benchmark::DoNotOptimize(levels.Count());
    });
}

void Apart(benchmark::State& state) {
    const int jobs = static_cast<int>(state.range(0));
    const PixelView view = ViewOf(Kind::Two);
    BitPlane plane;
    MeasureAgainst(state, "x_bool", BoolSeconds(jobs), [&] {
        FillBitPlane(view, WhiteRule{}, plane, PoolOf(jobs));
        benchmark::DoNotOptimize(CountColours(view));
    });
}

BENCHMARK_CAPTURE(Fused, grey/two, Kind::Two)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fused, grey/photo, Kind::Photo)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fused, grey/noise, Kind::Noise)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(Apart)->Name("grey/apart")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
