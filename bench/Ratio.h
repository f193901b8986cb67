// Timing helpers shared by the benchmarks: each reports its time as a multiple
// of a baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

inline double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The best of `runs` timings of `body`, in seconds.
template <typename Body> double BestSeconds(int runs, Body body) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0));
    }
    return best;
}

// Times `body` per iteration and reports the mean as a multiple of
// `baselineSeconds` in the counter `name`.
template <typename Body>
void MeasureAgainst(benchmark::State& state, const char* name, double baselineSeconds, Body body) {
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        total += Seconds(std::chrono::steady_clock::now() - t0);
    }
    state.counters[name] = total / static_cast<double>(state.iterations()) / baselineSeconds;
}
