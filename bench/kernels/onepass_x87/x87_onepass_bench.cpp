// Time per Lucas-Lehmer squaring (transform, square, inverse, carries and the
// -2 add-in) on every x87 one-pass length, next to the SSE2 one-pass kernel
// of the same length in the same run (2^N-c and all-complex tables).
#include <benchmark/benchmark.h>

#include <string>

#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "kernels/onepass/x87/x87_onepass.h"

namespace {

void square_loop(benchmark::State& state, uint32_t n_len, uint32_t max_exp, bool sse2, bool ac) {
    const uint32_t saved = cpu_flags;
    if (sse2) cpu_flags |= CPU_SSE2;
    else cpu_flags &= ~CPU_SSE2;
    kernels_register();
    if (fft_length) fft_done();
    const uint32_t p = static_cast<uint32_t>(0.98 * max_exp) | 1;
    if (fft_setup(1.0, 2, p, ac ? 1 : -1, n_len) != 0 || static_cast<uint32_t>(fft_length) != n_len) {
        state.SkipWithError("set-up failed");
        cpu_flags = saved;
        return;
    }
    FftNumber x = fft_number_alloc();
    fft_from_double(4.0, x);
    fft_addin_at_bit(-2, 0);
    // What fft_square does, without the wrapper's sum checks.
    norm_routine = op_table.norm_variants[NORM_ADDIN];
    dest_arg = x;
    for (auto _ : state) {
        op_table.op_square();
        benchmark::ClobberMemory();
    }
    state.SetLabel("p=" + std::to_string(p));
    fft_done();
    cpu_flags = saved;
}

const DispatchRecord* sse2_record(uint32_t n, bool ac) {
    const DispatchRecord* recs = ac ? sse2_onepass_records_ac : sse2_onepass_records;
    const size_t count = ac ? 17 : 31;
    for (size_t i = 0; i < count; ++i)
        if (recs[i].fft_length == n) return &recs[i];
    return nullptr;
}

void add(const DispatchRecord* recs, size_t count, bool ac) {
    const std::string t = ac ? "_ac/" : "/";
    for (size_t i = 0; i < count; ++i) {
        const uint32_t n = recs[i].fft_length, m = recs[i].max_exponent;
        benchmark::RegisterBenchmark(("x87_square" + t + std::to_string(n)).c_str(),
                                     [n, m, ac](benchmark::State& s) { square_loop(s, n, m, false, ac); });
        if (const DispatchRecord* r = sse2_record(n, ac)) {
            const uint32_t sm = std::min(m, r->max_exponent);
            benchmark::RegisterBenchmark(("sse2_square" + t + std::to_string(n)).c_str(),
                                         [n, sm, ac](benchmark::State& s) { square_loop(s, n, sm, true, ac); });
        }
    }
}

const bool registered = [] {
    add(x87_onepass_records, 29, false);
    add(x87_onepass_records_ac, 15, true);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
