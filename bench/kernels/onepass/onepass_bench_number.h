// The number the SSE2 one-pass benchmarks square (see ll_number.h), with
// the one-pass records registered.
#pragma once

#include "../common/ll_number.h"
#include "kernels/kernels.h"
#include "kernels/onepass/sse2/sse2_onepass.h"

inline uint32_t onepass_bench_exponent(uint32_t max_exp) { return bench_ll_exponent(max_exp); }

inline FftNumber onepass_bench_number(benchmark::State& state, uint32_t n_len, uint32_t max_exp) {
    kernels_register();
    return bench_ll_number(state, n_len, max_exp);
}
