// Time per Lucas-Lehmer squaring (transform, square, inverse, carries and the
// -2 add-in) on every SSE2 one-pass length, next to an FFTW real-to-complex
// plus complex-to-real round trip of the same length in the same run (FFTW
// with its normal planner, so whatever SIMD it was built with).
//
// Both report GFLOP-equivalents, 2 x 5*(N/2)*log2(N/2) flops per round trip
// (one complex transform of N/2 points each way), and a closing table gives
// per length our time, FFTW's, their ratio and both rates, from the fastest
// repetition of each.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "onepass_bench_number.h"

namespace {

double flops_per_round_trip(uint32_t n) {
    const double h = 0.5 * n;
    return 2.0 * 5.0 * h * std::log2(h);
}

// Fastest seconds per iteration seen, per length: [0] ours, [1] FFTW.
std::map<uint32_t, double> best[2];

void note(int which, uint32_t n, double secs, benchmark::IterationCount iters) {
    if (iters < 16) return;  // the runs that only size the iteration count
    const double per = secs / static_cast<double>(iters);
    auto it = best[which].find(n);
    if (it == best[which].end() || per < it->second) best[which][n] = per;
}

void rate_counter(benchmark::State& state, uint32_t n) {
    state.counters["GFLOPeq"] = benchmark::Counter(flops_per_round_trip(n) * 1e-9,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void ll_square(benchmark::State& state, uint32_t n_len, uint32_t max_exp) {
    FftNumber x = onepass_bench_number(state, n_len, max_exp);
    if (!x) return;
    norm_variant_index = NORM_ADDIN;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        fft_square(x);
        benchmark::ClobberMemory();
    }
    note(0, n_len, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
         state.iterations());
    state.SetLabel("p=" + std::to_string(onepass_bench_exponent(max_exp)));
    rate_counter(state, n_len);
    fft_done();
}

void fftw_round_trip(benchmark::State& state, int n) {
    double* in = fftw_alloc_real(n);
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan fwd = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    fftw_plan inv = fftw_plan_dft_c2r_1d(n, out, in, FFTW_MEASURE);
    std::mt19937_64 rng(n);
    for (int i = 0; i < n; ++i) in[i] = static_cast<double>(rng() % 1000) - 500.0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        fftw_execute(fwd);
        fftw_execute(inv);
        benchmark::ClobberMemory();
    }
    note(1, static_cast<uint32_t>(n),
         std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
         state.iterations());
    rate_counter(state, static_cast<uint32_t>(n));
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
    fftw_free(in);
    fftw_free(out);
}

const bool registered = [] {
    for (const DispatchRecord& r : sse2_onepass_records) {
        const uint32_t n = r.fft_length, m = r.max_exponent;
        benchmark::RegisterBenchmark(("LL_square/" + std::to_string(n)).c_str(),
                                     [n, m](benchmark::State& s) { ll_square(s, n, m); });
        benchmark::RegisterBenchmark(("FFTW_r2c_c2r/" + std::to_string(n)).c_str(),
                                     [n](benchmark::State& s) { fftw_round_trip(s, static_cast<int>(n)); });
    }
    return true;
}();

void print_table() {
    if (best[0].empty() || best[1].empty()) return;
    std::printf("\n%6s %12s %12s %7s %10s %10s\n", "N", "ours ns", "FFTW ns", "ratio",
                "ours GF/s", "FFTW GF/s");
    for (const auto& [n, ours] : best[0]) {
        const auto it = best[1].find(n);
        if (it == best[1].end()) continue;
        const double f = flops_per_round_trip(n) * 1e-9;
        std::printf("%6u %12.0f %12.0f %7.2f %10.2f %10.2f\n", n, ours * 1e9, it->second * 1e9,
                    ours / it->second, f / ours, f / it->second);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_table();
    return 0;
}
