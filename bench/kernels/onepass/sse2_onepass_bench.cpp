// Time per Lucas-Lehmer squaring (transform, square, inverse, carries and the
// -2 add-in) on every SSE2 one-pass length, next to an FFTW real-to-complex
// plus complex-to-real round trip of the same length in the same run.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>
#include <random>

#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/onepass/sse2/sse2_onepass.h"

namespace {

void ll_square(benchmark::State& state, uint32_t n_len, uint32_t max_exp) {
    cpu_flags |= CPU_SSE2;
    sse2_onepass_register_tables();
    if (fft_length) fft_done();
    const uint32_t p = static_cast<uint32_t>(0.98 * max_exp) | 1;
    if (fft_setup(1.0, 2, p, -1, n_len) != 0 || static_cast<uint32_t>(fft_length) != n_len) {
        state.SkipWithError("set-up failed");
        return;
    }
    FftNumber x = fft_number_alloc();
    fft_from_double(4.0, x);
    fft_addin_at_bit(-2, 0);
    norm_variant_index = NORM_ADDIN;
    for (auto _ : state) {
        fft_square(x);
        benchmark::ClobberMemory();
    }
    state.SetLabel("p=" + std::to_string(p));
    fft_done();
}

void fftw_round_trip(benchmark::State& state, int n) {
    double* in = fftw_alloc_real(n);
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan fwd = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    fftw_plan inv = fftw_plan_dft_c2r_1d(n, out, in, FFTW_MEASURE);
    std::mt19937_64 rng(n);
    for (int i = 0; i < n; ++i) in[i] = static_cast<double>(rng() % 1000) - 500.0;
    for (auto _ : state) {
        fftw_execute(fwd);
        fftw_execute(inv);
        benchmark::ClobberMemory();
    }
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

}  // namespace

BENCHMARK_MAIN();
