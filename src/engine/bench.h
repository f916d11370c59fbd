// User-started measurements: the time of Lucas-Lehmer squarings of one
// exponent (Advanced/Time, which also leads to the QA modes) and the
// benchmark of FFT lengths, followed by trial factoring's own benchmark
// (engine_hooks.tf_benchmark).
#pragma once

#include <cstdint>

constexpr int BENCH_SIZE_COUNT = 53;
// Benchmark FFT sizes in K; without FullBench only entries 28 to 40.
extern const uint32_t bench_sizes_k[BENCH_SIZE_COUNT];
constexpr int BENCH_SHORT_FIRST = 28;
constexpr int BENCH_SHORT_LAST = 40;

// The ECM and P-1 QA modes (exponents 9991 and 9992); empty: not available.
extern void (*bench_ecm_qa)();
extern void (*bench_pm1_qa)();

// Advanced/Time: iterations squarings of 2^p-1 and the estimate of a test.
void bench_time_exponent(uint32_t p, uint32_t iterations);
// Options/Benchmark: the FFT lengths, then engine_hooks.tf_benchmark.
void bench_run();
// "Best time: " on the screen and results_label in the results file, each
// followed by the best time in milliseconds and a new line.
void bench_print_best(const char* results_label, double best);
// Squarings timed per size: cpu_speed_mhz * 17920 / 1400 / size_k, 10..100.
int32_t bench_iterations(uint32_t size_k);
// "%d day(s), %d hour(s), %d minute(s).\n" of a duration in seconds.
void bench_estimate_text(double seconds, char* buffer, int size);
