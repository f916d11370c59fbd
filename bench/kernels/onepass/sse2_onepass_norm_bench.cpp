// Time of the SSE2 one-pass normalisation alone, per length: the add-in
// variant (unchecked and with the round-off check) run again and again on
// one number after a squaring. The work does not depend on the values, so
// the repeats time what one squaring spends in its normalisation.
#include <benchmark/benchmark.h>

#include <string>

#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/onepass/sse2/sse2_onepass.h"

namespace {

void norm_only(benchmark::State& state, uint32_t n_len, uint32_t max_exp, int32_t variant) {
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

const bool registered = [] {
    for (const DispatchRecord& r : sse2_onepass_records) {
        const uint32_t n = r.fft_length, m = r.max_exponent;
        benchmark::RegisterBenchmark(("norm/" + std::to_string(n)).c_str(),
                                     [n, m](benchmark::State& s) { norm_only(s, n, m, NORM_ADDIN); });
        benchmark::RegisterBenchmark(("norm_check/" + std::to_string(n)).c_str(),
                                     [n, m](benchmark::State& s) {
                                         norm_only(s, n, m, NORM_ADDIN | NORM_CHECK);
                                     });
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
