// What Options/Benchmark measures, under Google Benchmark: one Lucas-Lehmer
// squaring at each built benchmark FFT length (exponent 17*1024*S + 1, as the
// benchmark uses) and one trial-factoring slice of M35000011 per bit level.
#include <benchmark/benchmark.h>

#include "cpu/cpu.h"
#include "engine/bench.h"
#include "engine/crossover.h"
#include "engine/ll_test.h"
#include "factor/tf/tf_bench.h"
#include "factor/tf/tf_common.h"
#include "factor/tf/tf_driver.h"
#include "factor/tf/tf_engine.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/onepass/sse2/sse2_onepass.h"

namespace {

void BM_BenchSquare(benchmark::State& state)
{
    const uint32_t size_k = uint32_t(state.range(0));
    cpu_flags |= CPU_SSE2 | CPU_SSE;
    kernels_register();
    // The exponent gives 17 bits per FFT word: size_k = 8 asks for 139265 at length 8192.
    // SkipWithError only marks the run, so the return is what keeps the squarings below from
    // running without a set-up.
    if (ll_setup(size_k * 17408 + 1, size_k * 1024) != 0) {
        state.SkipWithError("no implementation of this length in the build");
        return;
    }
    selftest_random_data();
    norm_variant_index = 0;
    postfft_flag = 1;
    // One squaring outside the loop keeps first-use costs, such as cold caches, out of the timing.
    fft_square(ll_number);
    for (auto _ : state) fft_square(ll_number);
    fft_done();
    ll_number = nullptr;
}

void BM_BenchTrialFactoring(benchmark::State& state)
{
    const int b = int(state.range(0));
    tf_pass = 0;
    // The starting factor is 2^b, split over two 32-bit words: b = 62 sets mid to 2^30 and high to
    // 0, b = 64 sets high to 1 and mid to 0. The shifts need b from 32 to 95.
    tf_factor_high = b >= 64 ? 1u << (b - 64) : 0;
    tf_factor_mid = b >= 64 ? 0 : 1u << (b - 32);
    tf_setup(BENCH_TF_EXPONENT);
    tf_engine_slice();
    for (auto _ : state) tf_engine_slice();
    tf_free_work_area();
}

void square_sizes(benchmark::internal::Benchmark* b)
{
    // Lengths above 8K get no run.
    for (uint32_t k : bench_sizes_k)
        if (k <= 8) b->Arg(k);
}

void tf_levels(benchmark::internal::Benchmark* b)
{
    for (int32_t bits : bench_tf_bits) b->Arg(bits);
}

BENCHMARK(BM_BenchSquare)->Apply(square_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BenchTrialFactoring)->Apply(tf_levels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
