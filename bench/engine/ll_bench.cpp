// The Lucas-Lehmer test's own cost per iteration on every SSE2 one-pass
// length: the last iterations of a whole test (checks, stop check, server
// pacing, save files, the result) against the same number of bare kernel
// squarings in the same run. The counter overhead_pct is the engine's share.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "console/console_output.h"
#include "cpu/cpu.h"
#include "engine/ll_test.h"
#include "fft/fft_convert.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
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
    if (count > p - 2) count = p - 2;
    double kernel = 0.0, engine = 0.0;
    for (auto _ : state) {
        if (ll_setup(p, n_len) != 0 || uint32_t(fft_length) != n_len) {
            state.SkipWithError("set-up failed");
            return;
        }
        fft_from_double(4.0, ll_number);
        fft_addin_at_bit(-2, 0);
        norm_variant_index = NORM_ADDIN;
        postfft_flag = 1;
        auto t = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < count; ++i) fft_square(ll_number);
        kernel += seconds_since(t);

        // Go on from the squared value: a start of 4 would look like zeroed
        // data to the test's checks.
        fft_error_flags = 0;
        t = std::chrono::steady_clock::now();
        if (ll_test(p, p - count, 0, 0) != 1) state.SkipWithError("the test did not finish");
        engine += seconds_since(t);
        fft_number_free(ll_number);
        ll_number = nullptr;
        fft_done();
        ll_reset_error_memory();
    }
    const double runs = double(state.iterations()) * count;
    state.counters["kernel_us"] = kernel / runs * 1e6;
    state.counters["ll_us"] = engine / runs * 1e6;
    state.counters["overhead_pct"] = (engine - kernel) / kernel * 100.0;
    state.SetLabel("p=" + std::to_string(p));
}

const bool registered = [] {
    for (const DispatchRecord& r : sse2_onepass_records) {
        const uint32_t n = r.fft_length, m = r.max_exponent;
        benchmark::RegisterBenchmark(("LlIteration/" + std::to_string(n)).c_str(),
                                     [n, m](benchmark::State& s) { ll_iterations(s, n, m); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    // A scratch folder: the test writes results, save files and settings.
    char tmpl[] = "/tmp/quarrion_bench_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
    cpu_flags |= CPU_SSE2 | CPU_SSE | CPU_RDTSC;
    sse2_onepass_register_tables();
    FILE* f = std::fopen("quarr.ini", "w");
    if (!f) return 1;
    std::fputs("UseKestrova=0\nOutputIterations=999999999\nDiskWriteTime=60\n", f);
    std::fclose(f);
    ini_set_file_names(-1);
    ini_read_settings();
    quiet_mode = 1;
    verbose_output = 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (getenv("KEEP")) return 0;
    const std::string cmd = std::string("rm -rf '") + tmpl + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
