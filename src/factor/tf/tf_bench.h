// The trial-factoring benchmark: the time of one engine slice of a fixed
// exponent at each bit level, on the screen and in the results file. The
// engine's Options/Benchmark reaches it through engine_hooks.tf_benchmark.
#pragma once

#include <cstdint>

constexpr int BENCH_TF_COUNT = 10;
extern const int32_t bench_tf_bits[BENCH_TF_COUNT];
// The exponent whose trial factoring is timed.
constexpr uint32_t BENCH_TF_EXPONENT = 35000011;

// 1 done, 0 halted by a stop request.
int bench_trial_factoring();
