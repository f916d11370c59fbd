// x87 two-pass kernels beside FFTW and the SSE2 record of the same length in
// the same run, for every plain record of the x87 2^N-c table:
// - LL_square_x87/N: ns per Lucas-Lehmer squaring (transforms, square,
//   carries, the -2 add-in) at 0.98 of the record's limit on a processor
//   without SSE2, beside FFTW_r2c_c2r/N;
// - LL_square_sse2/N: the SSE2 record of that length, where there is one;
// - Pass2_x87/N: pass 2 alone over all blocks;
// - Pass1_x87/N: the forward and the inverse pass 1 over all strips, with
//   no normalisation (the number restored from a copy each time, which is
//   counted); the normalisation's share is what the squaring leaves.
// The closing tables give the ratios; the x87 bound is one add and one
// multiply per cycle.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/fftw_compare.h"
#include "../common/ll_number.h"
#include "cpu/cpu.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_ops.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/twopass/x87/pass1/x87_twopass_body.h"
#include "kernels/twopass/x87/pass2/x87_twopass_pass2.h"
#include "kernels/twopass/x87/plan/x87_twopass_plan.h"

namespace {

FftNumber number_on(benchmark::State& state, uint32_t n_len, uint32_t max_exp, bool sse2) {
    FftNumber x = bench_ll_number(state, n_len, max_exp);
    if (sse2 || !x) return x;
    // Again without SSE2: the x87 record of the length.
    cpu_flags &= ~CPU_SSE2;
    cpu_flags &= ~CPU_PREFETCH;
    fft_done();
    if (fft_setup(1.0, 2, bench_ll_exponent(max_exp), -1, n_len) != 0 ||
        static_cast<uint32_t>(fft_length) != n_len) {
        state.SkipWithError("x87 set-up failed");
        cpu_flags |= CPU_SSE2;
        return nullptr;
    }
    x = fft_number_alloc();
    fft_from_double(4.0, x);
    fft_addin_at_bit(-2, 0);
    return x;
}

void ll_square(benchmark::State& state, uint32_t n_len, uint32_t max_exp, bool sse2) {
    const uint32_t saved = cpu_flags;
    FftNumber x = number_on(state, n_len, max_exp, sse2);
    if (x) {
        norm_variant_index = NORM_ADDIN;
        postfft_flag = 1;
        bench_fftw::timed(state, sse2 ? "sse2" : "ll", 0, n_len, [&] { fft_square(x); });
        postfft_flag = 0;
        bench_fftw::rate_counter(state, n_len);
        fft_done();
    }
    cpu_flags = saved;
}

void pass2_alone(benchmark::State& state, uint32_t n_len, uint32_t max_exp) {
    const uint32_t saved = cpu_flags;
    FftNumber x = number_on(state, n_len, max_exp, false);
    if (x) {
        char* d = reinterpret_cast<char*>(x);
        bench_fftw::timed(state, "pass2", 0, n_len,
                          [&] { x87tp::pass2<x87tp::Prefetch::none>(x87tp::Op::square, d, 0, 0); });
        fft_done();
    }
    cpu_flags = saved;
}

void pass1_alone(benchmark::State& state, uint32_t n_len, uint32_t max_exp) {
    const uint32_t saved = cpu_flags;
    FftNumber x = number_on(state, n_len, max_exp, false);
    if (x) {
        char* d = reinterpret_cast<char*>(x);
        const size_t bytes = fft_number_bytes(n_len);
        const std::vector<char> copy(d, d + bytes);
        char* scratch = record_scratch_bytes ? reinterpret_cast<char*>(kernel_state.scratch_area) : nullptr;
        const uint32_t cols = x87tp::plan.Q, step = x87tp::plan.step;
        x87::fpu_extended();
        bench_fftw::timed(state, "pass1", 0, n_len, [&] {
            std::memcpy(d, copy.data(), bytes);
            for (uint32_t c0 = 0; c0 < cols; c0 += step) x87tp::pass1_forward<x87tp::Prefetch::none>(d, d, c0);
            for (uint32_t c0 = 0; c0 < cols; c0 += step) x87tp::pass1_inverse<x87tp::Prefetch::none>(d, c0, scratch);
        });
        fft_done();
    }
    cpu_flags = saved;
}

const bool registered = [] {
    bench_fftw::tables()["ll"].title = "x87 Lucas-Lehmer squaring (N) beside FFTW r2c+c2r";
    bench_fftw::tables()["sse2"].title = "SSE2 Lucas-Lehmer squaring of the same length beside FFTW r2c+c2r";
    bench_fftw::tables()["pass2"].title = "x87 pass 2 alone (N) beside FFTW r2c+c2r";
    bench_fftw::tables()["pass1"].title = "x87 pass 1 alone, forward and inverse (N) beside FFTW r2c+c2r";
    kernels_register();
    for (const DispatchRecord* r : fft_dispatch_table(TABLE_X87_MINUS).records) {
        if (!r || r->levels2 == 0 || (r->flags & RECORD_NEEDS_PREFETCH)) continue;
        const uint32_t n = r->fft_length, m = r->max_exponent;
        const std::string sn = std::to_string(n);
        benchmark::RegisterBenchmark(("LL_square_x87/" + sn).c_str(),
                                     [n, m](benchmark::State& s) { ll_square(s, n, m, false); });
        benchmark::RegisterBenchmark(("FFTW_r2c_c2r/" + sn).c_str(), [n](benchmark::State& s) {
            bench_fftw::real_round_trip(s, "ll", static_cast<int>(n));
        });
        benchmark::RegisterBenchmark(("Pass2_x87/" + sn).c_str(), [n, m](benchmark::State& s) { pass2_alone(s, n, m); });
        benchmark::RegisterBenchmark(("Pass1_x87/" + sn).c_str(), [n, m](benchmark::State& s) { pass1_alone(s, n, m); });
        for (const DispatchRecord* q : fft_dispatch_table(TABLE_SSE2_MINUS).records)
            if (q && q->levels2 != 0 && q->fft_length == n) {
                const uint32_t qm = q->max_exponent;
                benchmark::RegisterBenchmark(("LL_square_sse2/" + sn).c_str(),
                                             [n, qm](benchmark::State& s) { ll_square(s, n, qm, true); });
                break;
            }
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench_fftw::tables()["sse2"].best[1] = bench_fftw::tables()["ll"].best[1];
    bench_fftw::tables()["pass2"].best[1] = bench_fftw::tables()["ll"].best[1];
    bench_fftw::tables()["pass1"].best[1] = bench_fftw::tables()["ll"].best[1];
    bench_fftw::print_tables();
    return 0;
}
