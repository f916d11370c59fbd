// The number the kernel benchmarks square: 4 with the Lucas-Lehmer -2
// add-in, set up modulo 2^p-1 for p at 0.98 of a length's limit.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"

// The exponent the benchmarks use for a length.
inline uint32_t bench_ll_exponent(uint32_t max_exp) { return static_cast<uint32_t>(0.98 * max_exp) | 1; }

// Null (the benchmark marked skipped) when the set-up fails or gives
// another length. index >= 1 takes the index-th usable record of the
// length. fft_done frees it.
inline FftNumber bench_ll_number(benchmark::State& state, uint32_t n_len, uint32_t max_exp, int32_t index = 0) {
    cpu_flags |= CPU_SSE2;
    if (fft_length) fft_done();
    forced_impl_index = index;
    const int32_t r = fft_setup(1.0, 2, bench_ll_exponent(max_exp), -1, n_len);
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
