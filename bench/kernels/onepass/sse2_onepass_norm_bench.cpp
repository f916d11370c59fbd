// Time of the SSE2 one-pass normalisation alone, per length: the add-in
// variant (unchecked and with the round-off check) run again and again on
// one number after a squaring, where every carry is zero after the first
// run; and the unchecked variant on a fresh raw inverse output each time
// (copied in first; copy/N times the copy alone), whose carries are those
// of a Lucas-Lehmer squaring.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "kernels/onepass/sse2/sse2_onepass_fft.h"
#include "onepass_bench_number.h"

namespace {

void norm_only(benchmark::State& state, uint32_t n_len, uint32_t max_exp, int32_t variant) {
    FftNumber x = onepass_bench_number(state, n_len, max_exp);
    if (!x) return;
    norm_variant_index = variant;
    fft_square(x);
    const OpRoutine norm = op_table.norm_variants[variant];
    dest_arg = x;
    for (auto _ : state) {
        norm();
        benchmark::ClobberMemory();
    }
    fft_done();
}

// mode 0: the copy alone; 1: copy, then the normalisation.
void raw_norm(benchmark::State& state, uint32_t n_len, uint32_t max_exp, int mode) {
    FftNumber x = onepass_bench_number(state, n_len, max_exp);
    if (!x) return;
    norm_variant_index = NORM_ADDIN;
    for (int i = 0; i < 20; ++i) fft_square(x);
    dest_arg = x;
    sse2op::transform(sse2op::plan_for(static_cast<int>(n_len), false), sse2op::Op::square);
    const std::vector<double> raw(x, x + n_len);
    const OpRoutine norm = op_table.norm_variants[NORM_ADDIN];
    for (auto _ : state) {
        std::memcpy(x, raw.data(), n_len * sizeof(double));
        if (mode) norm();
        benchmark::ClobberMemory();
    }
    fft_done();
}

const bool registered = [] {
    for (const DispatchRecord& r : sse2_onepass_records) {
        const uint32_t n = r.fft_length, m = r.max_exponent;
        benchmark::RegisterBenchmark(("norm/" + std::to_string(n)).c_str(),
                                     [n, m](benchmark::State& s) { norm_only(s, n, m, NORM_ADDIN); });
        benchmark::RegisterBenchmark(("norm_check/" + std::to_string(n)).c_str(),
                                     [n, m](benchmark::State& s) {
                                         norm_only(s, n, m, NORM_ADDIN | NORM_CHECK);
                                     });
        benchmark::RegisterBenchmark(("norm_raw/" + std::to_string(n)).c_str(),
                                     [n, m](benchmark::State& s) { raw_norm(s, n, m, 1); });
        benchmark::RegisterBenchmark(("copy/" + std::to_string(n)).c_str(),
                                     [n, m](benchmark::State& s) { raw_norm(s, n, m, 0); });
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
