// Trial-factoring throughput per kernel band at an exponent near 10^8:
// candidates of a class covered per second (sieved and survivors tested).
#include <benchmark/benchmark.h>

#include <cstring>

#include "factor/tf/tf_common.h"
#include "factor/tf/tf_driver.h"
#include "factor/tf/tf_engine.h"

namespace {

// Times the trial-factoring engine slice by slice, each benchmark passing run_band a starting bit
// size that places the candidates in one kernel's range. The position globals are set first,
// tf_setup builds the engine state from the exponent, and the timed loop then runs slices until
// the library has enough.
constexpr uint32_t kExponent = 100000007;

void run_band(benchmark::State& state, int start_bits) {
  tf_pass = 0;
  // The start is 2^start_bits split over 32-bit words: 70 gives high = 1 << 6 and mid = 0, while
  // 56 gives high = 0 and mid = 1 << 24. The shifts need start_bits from 32 to 95.
  tf_factor_high = start_bits >= 64 ? 1u << (start_bits - 64) : 0;
  tf_factor_mid = start_bits >= 64 ? 0 : 1u << (start_bits - 32);
  tf_setup(kExponent);
  uint64_t slices = 0, survivors = 0;
  for (auto _ : state) {
    if (tf_engine_slice() == 1) state.SkipWithError("unexpected factor");
    ++slices;
  }
  // survivors of one segment, sieved once more to count them
  for (uint32_t i = 0; i < TF_SEGMENT_BYTES; ++i) survivors += __builtin_popcount(tf_engine.segment[i]);
  state.counters["candidates/s"] =
      benchmark::Counter(static_cast<double>(slices * TF_SLICE_CANDIDATES), benchmark::Counter::kIsRate);
  // One segment's count is scaled to all the segments run, so this rate is an estimate.
  state.counters["tested/s"] = benchmark::Counter(
      static_cast<double>(slices * TF_SLICE_SEGMENTS * survivors), benchmark::Counter::kIsRate);
  state.SetLabel(tf_kernel_table[tf_engine.kernel].name);
  tf_free_work_area();
}

void BM_TfBelow2To60(benchmark::State& s) { run_band(s, 56); }
void BM_TfBelow2To62(benchmark::State& s) { run_band(s, 61); }
void BM_TfBelow2To64(benchmark::State& s) { run_band(s, 63); }
void BM_TfBelow2To74(benchmark::State& s) { run_band(s, 70); }
void BM_TfFrom2To74(benchmark::State& s) { run_band(s, 79); }

BENCHMARK(BM_TfBelow2To60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TfBelow2To62)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TfBelow2To64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TfBelow2To74)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TfFrom2To74)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
