// What the kernel benchmarks share: FFTW's real round trip and complex
// transform of a length timed in the same run, the fastest repetition of
// each benchmark kept per length, and the closing table of ours beside
// FFTW's with the ratio.
#pragma once

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace bench_fftw {

// 2 x 5*(N/2)*log2(N/2): one complex transform of N/2 points each way.
inline double flops_per_round_trip(uint32_t n) {
    const double h = 0.5 * n;
    return 2.0 * 5.0 * h * std::log2(h);
}

// Fastest seconds per iteration seen, per table and length: [0] ours, [1] FFTW.
struct Table {
    std::string title;
    std::map<uint32_t, double> best[2];
};
inline std::map<std::string, Table>& tables() {
    static std::map<std::string, Table> t;
    return t;
}

inline void note(const std::string& table, int which, uint32_t n, double secs,
                 benchmark::IterationCount iters, double per_unit = 1.0) {
    if (iters < 16) return;  // the runs that only size the iteration count
    const double per = secs / static_cast<double>(iters) / per_unit;
    auto& m = tables()[table].best[which];
    auto it = m.find(n);
    if (it == m.end() || per < it->second) m[n] = per;
}

// Times the loop body f over the state's iterations and notes it.
template <typename F>
void timed(benchmark::State& state, const std::string& table, int which, uint32_t n, F&& f,
           double per_unit = 1.0) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        f();
        benchmark::ClobberMemory();
    }
    note(table, which, n, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
         state.iterations(), per_unit);
}

inline void rate_counter(benchmark::State& state, uint32_t n) {
    state.counters["GFLOPeq"] = benchmark::Counter(flops_per_round_trip(n) * 1e-9,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

// FFTW r2c then c2r of n reals.
inline void real_round_trip(benchmark::State& state, const std::string& table, int n) {
    double* in = fftw_alloc_real(n);
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan fwd = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    fftw_plan inv = fftw_plan_dft_c2r_1d(n, out, in, FFTW_MEASURE);
    std::mt19937_64 rng(n);
    for (int i = 0; i < n; ++i) in[i] = static_cast<double>(rng() % 1000) - 500.0;
    timed(state, table, 1, static_cast<uint32_t>(n), [&] {
        fftw_execute(fwd);
        fftw_execute(inv);
    });
    rate_counter(state, static_cast<uint32_t>(n));
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
    fftw_free(in);
    fftw_free(out);
}

// FFTW forward then backward complex transform of n complex values, in place.
inline void complex_round_trip(benchmark::State& state, const std::string& table, uint32_t key, int n) {
    fftw_complex* x = fftw_alloc_complex(n);
    fftw_plan fwd = fftw_plan_dft_1d(n, x, x, FFTW_FORWARD, FFTW_MEASURE);
    fftw_plan inv = fftw_plan_dft_1d(n, x, x, FFTW_BACKWARD, FFTW_MEASURE);
    for (int i = 0; i < n; ++i) x[i][0] = i % 7, x[i][1] = i % 5;
    timed(state, table, 1, key, [&] {
        fftw_execute(fwd);
        fftw_execute(inv);
    });
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
    fftw_free(x);
}

// Every table: per key our ns, FFTW's and the ratio.
inline void print_tables() {
    for (auto& [name, t] : tables()) {
        if (t.best[0].empty() || t.best[1].empty()) continue;
        std::printf("\n%s\n%9s %12s %12s %7s\n", t.title.empty() ? name.c_str() : t.title.c_str(), "key",
                    "ours ns", "FFTW ns", "ratio");
        for (const auto& [n, ours] : t.best[0]) {
            const auto it = t.best[1].find(n);
            if (it == t.best[1].end()) continue;
            std::printf("%9u %12.0f %12.0f %7.2f\n", n, ours * 1e9, it->second * 1e9, ours / it->second);
        }
    }
}

}  // namespace bench_fftw
