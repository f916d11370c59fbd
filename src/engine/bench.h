// User-started measurements: the time of Lucas-Lehmer squarings of one
// exponent (Advanced/Time, which also leads to the QA modes) and the
// benchmark of FFT lengths and trial-factoring bit levels.
#pragma once

#include <cstdint>

constexpr int BENCH_SIZE_COUNT = 53;
// Benchmark FFT sizes in K; without FullBench only entries 28 to 40.
extern const uint32_t bench_sizes_k[BENCH_SIZE_COUNT];
constexpr int BENCH_SHORT_FIRST = 28;
constexpr int BENCH_SHORT_LAST = 40;
constexpr int BENCH_TF_COUNT = 10;
extern const int32_t bench_tf_bits[BENCH_TF_COUNT];
// The exponent whose trial factoring is timed.
constexpr uint32_t BENCH_TF_EXPONENT = 35000011;

// The ECM and P-1 QA modes (exponents 9991 and 9992); empty: not available.
extern void (*bench_ecm_qa)();
extern void (*bench_pm1_qa)();

// Advanced/Time: iterations squarings of 2^p-1 and the estimate of a test.
void bench_time_exponent(uint32_t p, uint32_t iterations);
// Options/Benchmark.
void bench_run();
// The trial-factoring part: 1 done, 0 halted by a stop request.
int bench_trial_factoring();
// Squarings timed per size: cpu_speed_mhz * 17920 / 1400 / size_k, 10..100.
int32_t bench_iterations(uint32_t size_k);
// "%d day(s), %d hour(s), %d minute(s).\n" of a duration in seconds.
void bench_estimate_text(double seconds, char* buffer, int size);
