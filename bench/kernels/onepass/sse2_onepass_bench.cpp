// Time per Lucas-Lehmer squaring (transform, square, inverse, carries and the
// -2 add-in) on every SSE2 one-pass length, next to an FFTW real-to-complex
// plus complex-to-real round trip of the same length in the same run: the
// system's FFTW and, when bench/setup_fftw_sse2 has built it, the same FFTW
// for SSE2 alone.
//
// Both report GFLOP-equivalents, 2 x 5*(N/2)*log2(N/2) flops per round trip
// (one complex transform of N/2 points each way), and a closing table gives
// per length, from the fastest repetition of each, our time, each FFTW's,
// both ratios and the share of the add floor: the packed adds and subtracts
// our squaring executes, counted from the length's plan, at two a cycle at
// 2.8 GHz (well under 100 where the issue of the two-operand SSE2 code,
// register copies and loads included, bounds a step before its adds do).
// Interleaved/N times the three in turn, batch by batch (see
// there); the table keeps the fastest figure of either way.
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
#include "kernels/onepass/sse2/sse2_onepass_plan.h"
#include "../common/fftw_compare.h"
#include "onepass_bench_number.h"

namespace {

const bool titled = (bench_fftw::tables()["ll"].title = "Lucas-Lehmer squaring (N) beside FFTW r2c+c2r", true);

// Packed adds of one butterfly on vector pairs (two complex values each),
// as sse2_onepass_simd.h forms them: radix 2, 4, 8 and the odd radices by
// their symmetric sums.
double butterfly_adds(int r) {
    switch (r) {
    case 1: return 0;
    case 2: return 4;
    case 3: return 12;
    case 4: return 16;
    case 5: return 32;
    case 7: return 60;
    default: return 52;
    }
}

// Packed adds and subtracts of one Lucas-Lehmer squaring of a 2^N-c
// length: a twiddle is a complex multiply (two adds a vector pair).
double packed_adds(uint32_t n_len) {
    const sse2op::Plan& P = sse2op::plan_for(static_cast<int>(n_len), false);
    const double units = P.m / 2.0;  // vector pairs
    // The closed-set pass each way, per tau step: the radix-8 form, the
    // prime-factor form (4-point DFTs, R-point DFTs, a twiddle per output)
    // or two levels of radix 4 and R with their twiddles.
    double first;
    if (P.r == 2) first = butterfly_adds(8) + 2 * 7;
    else if (P.r % 2 == 1 && P.r > 1) first = P.r * butterfly_adds(4) + 4 * butterfly_adds(P.r) + 2 * (P.p - 1);
    else first = P.r * (butterfly_adds(4) + 2 * 3) + (P.r > 1 ? 4 * (butterfly_adds(P.r) + 2 * (P.r - 1)) : 0);
    double adds = 2 * first * (P.t / 2);
    for (const sse2op::Stage& s : P.stages) adds += 2 * units / s.radix * (butterfly_adds(s.radix) + 2 * (s.radix - 1));
    // The last level (eight adds per two units for radix 4, two a unit for
    // radix 2) each way; eleven adds per unit pair for the square.
    adds += 2 * units * (P.last_radix == 4 ? 4 : 2) + units / 2 * 11;
    // Normalisation: twenty adds per group of eight words.
    return adds + 20.0 * n_len / 8;
}

void ll_square(benchmark::State& state, uint32_t n_len, uint32_t max_exp) {
    FftNumber x = onepass_bench_number(state, n_len, max_exp);
    if (!x) return;
    bench_fftw::adds_of()[n_len] = packed_adds(n_len);
    norm_variant_index = NORM_ADDIN;
    bench_fftw::timed(state, "ll", 0, n_len, [&] { fft_square(x); });
    state.SetLabel("p=" + std::to_string(onepass_bench_exponent(max_exp)));
    bench_fftw::rate_counter(state, n_len);
    fft_done();
}

// Interleaved/N: batches of our squaring and of each FFTW's round trip
// taken in turn, a few hundred of each, the fastest batch of each noted in
// the same table. On a shared host a slow stretch then hits all of them
// alike, where one benchmark after the other can meet it in one only.
struct RoundTrip {
    const bench_fftw::Api& f;
    double* in;
    fftw_complex* out;
    fftw_plan fwd, inv;
    RoundTrip(const bench_fftw::Api& api, int n)
        : f(api), in(f.alloc_real(static_cast<size_t>(n))), out(f.alloc_complex(static_cast<size_t>(n) / 2 + 1)),
          fwd(f.plan_r2c(n, in, out, FFTW_MEASURE)), inv(f.plan_c2r(n, out, in, FFTW_MEASURE)) {
        std::mt19937_64 rng(n);
        for (int i = 0; i < n; ++i) in[i] = static_cast<double>(rng() % 1000) - 500.0;
    }
    void run() {
        f.execute(fwd);
        f.execute(inv);
    }
    ~RoundTrip() {
        f.destroy(fwd);
        f.destroy(inv);
        f.free(in);
        f.free(out);
    }
};

void interleaved(benchmark::State& state, uint32_t n_len, uint32_t max_exp) {
    FftNumber x = onepass_bench_number(state, n_len, max_exp);
    if (!x) return;
    bench_fftw::adds_of()[n_len] = packed_adds(n_len);
    norm_variant_index = NORM_ADDIN;
    const int n = static_cast<int>(n_len);
    RoundTrip sys(*bench_fftw::fftw_build(1), n), sse2(*bench_fftw::fftw_build(2), n);
    const int per_batch = n_len >= 2048 ? 4 : n_len >= 256 ? 16 : 64;
    for (auto _ : state) {
        for (int b = 0; b < 400; ++b)
            for (int which = 0; which < (bench_fftw::have_sse2_fftw ? 3 : 2); ++which) {
                const auto t0 = std::chrono::steady_clock::now();
                for (int i = 0; i < per_batch; ++i) {
                    if (which == 0) fft_square(x);
                    else if (which == 1) sys.run();
                    else sse2.run();
                }
                benchmark::ClobberMemory();
                const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                bench_fftw::note("ll", which, n_len, secs * 16, 16 * per_batch);
            }
    }
    fft_done();
}

const bool registered = [] {
    for (const DispatchRecord& r : sse2_onepass_records) {
        const uint32_t n = r.fft_length, m = r.max_exponent;
        benchmark::RegisterBenchmark(("LL_square/" + std::to_string(n)).c_str(),
                                     [n, m](benchmark::State& s) { ll_square(s, n, m); });
        bench_fftw::register_real("ll", n);
        benchmark::RegisterBenchmark(("Interleaved/" + std::to_string(n)).c_str(),
                                     [n, m](benchmark::State& s) { interleaved(s, n, m); })
            ->Iterations(1);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench_fftw::print_tables("add floor%", bench_fftw::floor_share);
    return 0;
}
