// SSE2 two-pass kernels beside FFTW in the same run, for every length of
// the 2^N-c table that a two-pass record serves:
// - LL_square/N: ns per Lucas-Lehmer squaring (transforms, square, carries,
//   the -2 add-in) at 0.98 of the length's limit on the record the
//   selection takes, beside FFTW_r2c_c2r/N;
// - Pass2/L: pass 2 alone (forward levels, square, inverse levels) per
//   block, one generic record of each Levels2, beside FFTW's complex round
//   trip of the block's 2^(L+1) points;
// - Norm/N: the normalisation calls and final carry alone (records with a
//   scratch area: with each row group's copy there and back, as their
//   modules do).
// Each closes with a table of the fastest repetitions and the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../common/fftw_compare.h"
#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_body.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_plan.h"
#include "kernels/twopass/sse2/pass1_l11/sse2_twopass_l11_wide.h"
#include "kernels/twopass/sse2/pass1_l12/sse2_twopass_l12.h"
#include "kernels/twopass/sse2/pass1_l8/sse2_twopass_l8.h"

namespace {

uint32_t exponent_for(uint32_t max_exp) { return static_cast<uint32_t>(0.98 * max_exp) | 1; }

// 4 with the -2 add-in modulo 2^p-1 (p at 0.98 of the limit) at n_len, on
// the impl-th generic record of the length (0: the selection's choice).
FftNumber ll_number(benchmark::State& state, uint32_t n_len, uint32_t max_exp, int32_t impl = 0) {
    cpu_flags |= CPU_SSE2;
    cpu_flags &= ~CPU_3DNOW;
    if (fft_length) fft_done();
    forced_impl_index = impl;
    const int32_t r = fft_setup(1.0, 2, exponent_for(max_exp), -1, n_len);
    forced_impl_index = 0;
    if (r != 0 || static_cast<uint32_t>(fft_length) != n_len) {
        state.SkipWithError("set-up failed");
        return nullptr;
    }
    FftNumber x = fft_number_alloc();
    fft_from_double(4.0, x);
    fft_addin_at_bit(-2, 0);
    return x;
}

void ll_square(benchmark::State& state, uint32_t n_len, uint32_t max_exp) {
    FftNumber x = ll_number(state, n_len, max_exp);
    if (!x) return;
    norm_variant_index = NORM_ADDIN;
    postfft_flag = 1;
    bench_fftw::timed(state, "ll", 0, n_len, [&] { fft_square(x); });
    postfft_flag = 0;
    bench_fftw::rate_counter(state, n_len);
    fft_done();
}

void pass2_alone(benchmark::State& state, uint32_t n_len, uint32_t max_exp, int32_t impl) {
    FftNumber x = ll_number(state, n_len, max_exp, impl);
    if (!x) return;
    char* d = reinterpret_cast<char*>(x);
    const uint32_t key = 1u << sse2tp::plan.levels2;
    bench_fftw::timed(state, "pass2", 0, key, [&] { sse2tp::pass2<sse2tp::Prefetch::t1>(sse2tp::Op::square, d, 0, 0); },
                      sse2tp::plan.n);
    fft_done();
}

void norm_alone(benchmark::State& state, uint32_t n_len, uint32_t max_exp) {
    FftNumber x = ll_number(state, n_len, max_exp);
    if (!x) return;
    norm_variant_index = NORM_ADDIN;
    norm_routine = op_table.norm_variants[NORM_ADDIN];
    const sse2tp::Plan& P = sse2tp::plan;
    char* d = reinterpret_cast<char*>(x);
    const size_t bytes = static_cast<size_t>(fft_header(x)->data_bytes);
    std::vector<char> raw(d, d + bytes);
    KernelState& ks = kernel_state;
    char* const scratch = record_scratch_bytes ? reinterpret_cast<char*>(ks.scratch_area) : nullptr;
    const size_t row_bytes = 64 * static_cast<size_t>(P.clm);
    bench_fftw::timed(state, "norm", 0, n_len, [&] {
        std::memcpy(d, raw.data(), bytes);
        ks.norm_flags_ptr = ks.word_flags;
        ks.norm_weights_ptr = ks.weights;
        for (uint32_t c0 = 0; c0 < P.cols; c0 += P.clm) {
            char* const row = d + sse2tp::col_off(c0);
            if (scratch)
                for (uint32_t f = 0; f < P.n; ++f)
                    std::memcpy(scratch + f * row_bytes + (f / 8) * 128, row + static_cast<size_t>(f) * P.stride, row_bytes);
            sse2_twopass_row = reinterpret_cast<double*>(scratch ? scratch : row);
            sse2_twopass_counter = (ks.pages_per_block - c0 / 128) * 65536 +
                                   (ks.rows_per_page - (c0 % 128) / ks.kernel_clm) * 256;
            norm_routine();
            if (scratch)
                for (uint32_t f = 0; f < P.n; ++f)
                    std::memcpy(row + static_cast<size_t>(f) * P.stride, scratch + f * row_bytes + (f / 8) * 128, row_bytes);
        }
        sse2_twopass_final_carry();
    });
    fft_done();
}

// The block length whose pass 2 stands for each Levels2, with a generic
// record of it.
struct Pass2Pick {
    uint32_t levels2, n_len;
};
const Pass2Pick pass2_picks[] = {{8, 16384}, {11, 1048576}, {12, 2097152}};

const bool registered = [] {
    sse2_twopass_l8_register_tables();
    sse2_twopass_l11_wide_register_tables();
    sse2_twopass_l12_register_tables();
    bench_fftw::tables()["ll"].title = "Lucas-Lehmer squaring (N) beside FFTW r2c+c2r";
    bench_fftw::tables()["pass2"].title = "pass 2 per block (2^Levels2 x 4 doubles) beside FFTW complex round trip of 2^(Levels2+1)";
    bench_fftw::tables()["norm"].title = "normalisation and final carry (N) beside FFTW r2c+c2r";
    const DispatchTable& t = fft_dispatch_table(TABLE_SSE2_MINUS);
    uint32_t last = 0;
    for (size_t i = 0; t.records[i]; ++i) {
        const DispatchRecord& r = *t.records[i];
        if (r.levels2 == 0 || (r.flags & RECORD_NEEDS_WRITE_PREFETCH)) continue;
        const uint32_t n = r.fft_length, m = r.max_exponent;
        if (n != last) {
            last = n;
            const std::string sn = std::to_string(n);
            // Long enough for the 16 repetitions a table entry needs at a
            // few tenths of a second per squaring.
            const double min_secs = std::max(0.5, 1e-6 * n);
            benchmark::RegisterBenchmark(("LL_square/" + sn).c_str(), [n, m](benchmark::State& s) { ll_square(s, n, m); })
                ->MinTime(min_secs);
            benchmark::RegisterBenchmark(("FFTW_r2c_c2r/" + sn).c_str(), [n](benchmark::State& s) {
                bench_fftw::real_round_trip(s, "ll", static_cast<int>(n));
            })->MinTime(min_secs);
            benchmark::RegisterBenchmark(("Norm/" + sn).c_str(), [n, m](benchmark::State& s) { norm_alone(s, n, m); })
                ->MinTime(min_secs);
        }
    }
    for (const Pass2Pick& pick : pass2_picks) {
        // The first generic record of the length with that Levels2.
        int32_t impl = 0, seen = 0;
        uint32_t m = 0;
        for (size_t i = 0; t.records[i] && !impl; ++i) {
            const DispatchRecord& r = *t.records[i];
            if (r.fft_length != pick.n_len || (r.flags & RECORD_NEEDS_WRITE_PREFETCH)) continue;
            ++seen;
            if (r.levels2 == pick.levels2) impl = seen, m = r.max_exponent;
        }
        if (!impl) continue;
        const uint32_t l2 = pick.levels2, n = pick.n_len;
        benchmark::RegisterBenchmark(("Pass2/" + std::to_string(l2)).c_str(),
                                     [n, m, impl](benchmark::State& s) { pass2_alone(s, n, m, impl); });
        benchmark::RegisterBenchmark(("FFTW_complex/" + std::to_string(2u << l2)).c_str(), [l2](benchmark::State& s) {
            bench_fftw::complex_round_trip(s, "pass2", 1u << l2, static_cast<int>(2u << l2));
        });
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The normalisation's table compares with the same FFTW figures.
    bench_fftw::tables()["norm"].best[1] = bench_fftw::tables()["ll"].best[1];
    bench_fftw::print_tables();
    return 0;
}
