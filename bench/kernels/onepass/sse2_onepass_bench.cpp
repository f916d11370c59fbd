// Time per Lucas-Lehmer squaring (transform, square, inverse, carries and the
// -2 add-in) on every SSE2 one-pass length, next to an FFTW real-to-complex
// plus complex-to-real round trip of the same length in the same run: the
// system's FFTW and, when bench/setup_fftw_sse2 has built it, the same FFTW
// for SSE2 alone.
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
#include "../common/fftw_compare.h"
#include "onepass_bench_number.h"

namespace {

const bool titled = (bench_fftw::tables()["ll"].title = "Lucas-Lehmer squaring (N) beside FFTW r2c+c2r", true);

void ll_square(benchmark::State& state, uint32_t n_len, uint32_t max_exp) {
    FftNumber x = onepass_bench_number(state, n_len, max_exp);
    if (!x) return;
    norm_variant_index = NORM_ADDIN;
    bench_fftw::timed(state, "ll", 0, n_len, [&] { fft_square(x); });
    state.SetLabel("p=" + std::to_string(onepass_bench_exponent(max_exp)));
    bench_fftw::rate_counter(state, n_len);
    fft_done();
}

const bool registered = [] {
    for (const DispatchRecord& r : sse2_onepass_records) {
        const uint32_t n = r.fft_length, m = r.max_exponent;
        benchmark::RegisterBenchmark(("LL_square/" + std::to_string(n)).c_str(),
                                     [n, m](benchmark::State& s) { ll_square(s, n, m); });
        bench_fftw::register_real("ll", n);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench_fftw::print_tables();
    return 0;
}
