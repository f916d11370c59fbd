// The Lucas-Lehmer test's own cost per iteration on every SSE2 one-pass
// length: the last iterations of a whole test (checks, stop check, server
// pacing, save files, the result) against the same number of bare kernel
// squarings in the same run. The counter overhead_pct is the engine's share.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "../common/scratch_main.h"
#include "cpu/timer.h"
#include "cpu/cpu.h"
#include "engine/ll_test.h"
#include "fft/fft_convert.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "platform/console_output.h"
#include "store/ini.h"
#include "store/settings.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void ll_iterations(benchmark::State& state, uint32_t n_len, uint32_t max_exp)
{
    const uint32_t p = static_cast<uint32_t>(0.98 * max_exp) | 1;
    // Enough iterations to time, the last 50 (always checked) among them.
    uint32_t count = n_len <= 1024 ? 20000 : 8000;
    if (count > p - 3) count = p - 3;
    // Tests of count and of 50 iterations split the engine's time into a
    // part per iteration and a fixed part (start, the last 50 squarings,
    // which are always checked, the result line and files). The
    // machine's other load comes and goes: each run sets its tests against
    // bare squarings timed just before and after, and the median of the runs'
    // ratios is the overhead; the fastest of each is shown beside it.
    double kernel = 1e300, whole = 1e300, few = 1e300;
    std::vector<double> ratios;
    const uint32_t few_count = 50;
    auto run_test = [&](uint32_t n) {
        fft_error_flags = 0;
        const auto t = std::chrono::steady_clock::now();
        if (ll_test(p, p - n, 0, 0) != 1) state.SkipWithError("the test did not finish");
        return seconds_since(t);
    };
    auto run_kernel = [&] {
        norm_variant_index = NORM_ADDIN;
        postfft_flag = 1;
        const auto t = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < count; ++i) fft_square(ll_number);
        return seconds_since(t) / count;
    };
    for (auto _ : state) {
        if (ll_setup(p, n_len) != 0 || uint32_t(fft_length) != n_len) {
            state.SkipWithError("set-up failed");
            return;
        }
        fft_from_double(4.0, ll_number);
        fft_addin_at_bit(-2, 0);
        const double k1 = run_kernel();
        // The tests go on from the squared value: a start of 4 would look
        // like zeroed data to the checks.
        const double w = run_test(count);
        const double f = run_test(few_count);
        fft_addin_at_bit(-2, 0);
        const double k2 = run_kernel();
        const double k = std::min(k1, k2);
        kernel = std::min(kernel, k);
        whole = std::min(whole, w);
        few = std::min(few, f);
        ratios.push_back((w - f) / (count - few_count) / k);
        fft_number_free(ll_number);
        ll_number = nullptr;
        fft_done();
        ll_reset_error_memory();
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    const double per_iteration = (whole - few) / (count - few_count);
    state.counters["kernel_us"] = kernel * 1e6;
    state.counters["ll_us"] = per_iteration * 1e6;
    state.counters["fixed_ms"] = (whole - per_iteration * count) * 1e3;
    state.counters["overhead_pct"] = (median - 1.0) * 100.0;
    state.counters["fastest_pct"] = (per_iteration - kernel) / kernel * 100.0;
    state.SetLabel("p=" + std::to_string(p));
}

// The two steps every iteration adds to a squaring: the add-in placement
// of the shifted -2 and the clock reads of timer 0.
void prepare_square(benchmark::State& state)
{
    if (ll_setup(5639, 256) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    uint32_t shift = 1234;
    for (auto _ : state) {
        ll_prepare_square(&shift, 5639);
        benchmark::DoNotOptimize(shift);
    }
    fft_number_free(ll_number);
    ll_number = nullptr;
    fft_done();
}
BENCHMARK(prepare_square);

void timer_pair(benchmark::State& state)
{
    for (auto _ : state) {
        timer_start(0);
        timer_stop(0);
    }
}
BENCHMARK(timer_pair);

const bool registered = [] {
    for (const DispatchRecord& r : sse2_onepass_records) {
        const uint32_t n = r.fft_length, m = r.max_exponent;
        benchmark::RegisterBenchmark(("LlIteration/" + std::to_string(n)).c_str(),
                                     [n, m](benchmark::State& s) { ll_iterations(s, n, m); })
            ->Unit(benchmark::kMillisecond)
            // Short lengths take little time a run and see the machine's
            // other load most: more runs for the minimum.
            ->Iterations(n <= 1024 ? 25 : 15);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    // The test writes results, save files and settings.
    return bench_scratch_main(argc, argv);
}
