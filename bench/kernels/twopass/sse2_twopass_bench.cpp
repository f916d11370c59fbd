// SSE2 two-pass kernels beside FFTW in the same run, for every generic
// record of the SSE2 2^N-c table:
// - LL_square/N: ns per Lucas-Lehmer squaring (transforms, square, carries,
//   the -2 add-in) at 0.98 of the record's limit on the length's first
//   generic record, beside FFTW_r2c_c2r/N; LL_square/N/clmC the length's
//   other generic record;
// - Pass2/L: pass 2 alone (forward levels, square, inverse levels) per
//   block for each Levels2, beside FFTW's complex round trip of the block's
//   2^(L+1) points;
// - Norm/N: the normalisation calls and final carry alone.
// Each closes with a table of the fastest repetitions and the ratio.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../common/fftw_compare.h"
#include "../common/ll_number.h"
#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_body.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_plan.h"

namespace {

// 4 with the -2 add-in on the index-th generic record of the length.
FftNumber ll_number(benchmark::State& state, uint32_t n_len, uint32_t max_exp, int32_t index = 1) {
    cpu_flags &= ~CPU_3DNOW;
    return bench_ll_number(state, n_len, max_exp, index);
}

void ll_square(benchmark::State& state, uint32_t n_len, uint32_t max_exp, int32_t index) {
    FftNumber x = ll_number(state, n_len, max_exp, index);
    if (!x) return;
    norm_variant_index = NORM_ADDIN;
    postfft_flag = 1;
    bench_fftw::timed(state, index == 1 ? "ll" : "ll_other", 0, n_len, [&] { fft_square(x); });
    postfft_flag = 0;
    bench_fftw::rate_counter(state, n_len);
    fft_done();
}

void pass2_alone(benchmark::State& state, uint32_t n_len, uint32_t max_exp) {
    FftNumber x = ll_number(state, n_len, max_exp);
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
    // The final carry pass works on the operation's destination.
    dest_arg = reinterpret_cast<double*>(x);
    // A scratch-area record normalises each row group there: the first row
    // group's raw rows stand in for every one.
    char* const scratch = selected_record->scratch_bytes ? reinterpret_cast<char*>(ks.scratch_area) : nullptr;
    std::vector<char> raw_rows;
    if (scratch) {
        const size_t row = 64 * P.clm;
        raw_rows.resize(selected_record->scratch_bytes);
        for (uint32_t f = 0; f < P.n; ++f)
            std::memcpy(raw_rows.data() + f * row + (f / 8) * 128, d + static_cast<size_t>(f) * P.stride, row);
    }
    bench_fftw::timed(state, "norm", 0, n_len, [&] {
        std::memcpy(d, raw.data(), bytes);
        ks.norm_flags_ptr = ks.word_flags;
        ks.norm_weights_ptr = ks.weights;
        for (uint32_t c0 = 0; c0 < P.cols; c0 += P.clm) {
            if (scratch) std::memcpy(scratch, raw_rows.data(), raw_rows.size());
            sse2_twopass_row = reinterpret_cast<double*>(scratch ? scratch : d + sse2tp::col_off(c0));
            sse2_twopass_counter = (ks.pages_per_block - c0 / 128) * 65536 +
                                   (ks.rows_per_page - (c0 % 128) / ks.kernel_clm) * 256;
            norm_routine();
        }
        sse2_twopass_final_carry();
    });
    fft_done();
}

const bool registered = [] {
    bench_fftw::tables()["ll"].title = "Lucas-Lehmer squaring (N) beside FFTW r2c+c2r";
    bench_fftw::tables()["ll_other"].title =
        "Lucas-Lehmer squaring (N), the length's other generic record, beside FFTW r2c+c2r";
    bench_fftw::tables()["pass2"].title = "pass 2 per block (2^Levels2 x 4 doubles) beside FFTW complex round trip of 2^(Levels2+1)";
    bench_fftw::tables()["norm"].title = "normalisation and final carry (N) beside FFTW r2c+c2r";
    kernels_register();
    uint32_t pass2_done = 0;  // bit per Levels2: its first power-of-two length
    uint32_t last_len = 0;
    int32_t index = 0;
    for (const DispatchRecord* r : fft_dispatch_table(TABLE_SSE2_MINUS).records) {
        if (!r || r->levels2 == 0 || (r->flags & RECORD_NEEDS_WRITE_PREFETCH)) continue;
        const uint32_t n = r->fft_length, m = r->max_exponent, l2 = r->levels2;
        index = n == last_len ? index + 1 : 1;
        last_len = n;
        const std::string sn = std::to_string(n);
        if (index > 1) {
            const std::string name = "LL_square/" + sn + "/clm" + std::to_string((r->flags & RECORD_CLM_MASK) / 2);
            benchmark::RegisterBenchmark(name.c_str(), [n, m, index](benchmark::State& s) { ll_square(s, n, m, index); });
            continue;
        }
        benchmark::RegisterBenchmark(("LL_square/" + sn).c_str(), [n, m](benchmark::State& s) { ll_square(s, n, m, 1); });
        benchmark::RegisterBenchmark(("FFTW_r2c_c2r/" + sn).c_str(), [n](benchmark::State& s) {
            bench_fftw::real_round_trip(s, "ll", static_cast<int>(n));
        });
        benchmark::RegisterBenchmark(("Norm/" + sn).c_str(), [n, m](benchmark::State& s) { norm_alone(s, n, m); });
        if (!(pass2_done & (1u << l2)) && (n & (n - 1)) == 0) {
            pass2_done |= 1u << l2;
            benchmark::RegisterBenchmark(("Pass2/" + std::to_string(l2)).c_str(),
                                         [n, m](benchmark::State& s) { pass2_alone(s, n, m); });
            benchmark::RegisterBenchmark(("FFTW_complex/" + std::to_string(2u << l2)).c_str(), [l2](benchmark::State& s) {
                bench_fftw::complex_round_trip(s, "pass2", 1u << l2, static_cast<int>(2u << l2));
            });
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
    // The normalisation's table compares with the same FFTW figures.
    bench_fftw::tables()["norm"].best[1] = bench_fftw::tables()["ll"].best[1];
    bench_fftw::tables()["ll_other"].best[1] = bench_fftw::tables()["ll"].best[1];
    bench_fftw::print_tables();
    return 0;
}
