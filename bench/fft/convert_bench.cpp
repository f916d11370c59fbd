// Time and peak memory of the conversions out of (and into) FFT form and of
// the set-up itself at large lengths: an interim residue of a Lucas-Lehmer
// test, a k = 3 number both ways, and fft_setup on each instruction set.
//
// Memory counters come from /proc/self/status: peak_mb is the high-water
// mark the operation reached above the resident memory it started from (the
// mark is reset first), kept_mb what stays resident after it (FFT numbers
// lent to temporaries stay in the number pool until the set-up ends).
// Run one case a process for clean figures, e.g.
//   bench_convert --benchmark_filter=InterimResidue/110000000
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>

#include "bigint/bigint.h"
#include "cpu/cpu.h"
#include "engine/ll_test.h"
#include "fft/fft_convert.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"

namespace {

long status_kb(const char* key)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) v = std::atol(line + n);
    std::fclose(f);
    return v;
}

void reset_peak()
{
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return;
    std::fputs("5", f);
    std::fclose(f);
}

// Time and memory of one call of op.
struct Cost {
    double seconds = 0;
    double peak_mb = 0;
    double kept_mb = 0;
};

template <class F>
Cost measure(F op)
{
    malloc_trim(0);
    const long rss0 = status_kb("VmRSS:");
    reset_peak();
    const auto t = std::chrono::steady_clock::now();
    op();
    Cost c;
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    c.peak_mb = (status_kb("VmHWM:") - rss0) / 1024.0;
    c.kept_mb = (status_kb("VmRSS:") - rss0) / 1024.0;
    return c;
}

// Keeps the largest figures of the runs (the first run of a set-up is the
// one that takes new memory) and the fastest time.
struct Worst {
    Cost c{1e300, 0, 0};
    void add(const Cost& x)
    {
        c.seconds = std::min(c.seconds, x.seconds);
        c.peak_mb = std::max(c.peak_mb, x.peak_mb);
        c.kept_mb = std::max(c.kept_mb, x.kept_mb);
    }
    void report(benchmark::State& state, const char* prefix) const
    {
        const std::string p(prefix);
        state.counters[p + "s"] = c.seconds;
        state.counters[p + "peak_mb"] = c.peak_mb;
        state.counters[p + "kept_mb"] = c.kept_mb;
    }
};

void random_big(BigInt* b, int32_t bits, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    const int32_t n = (bits + 31) / 32;
    for (int32_t i = 0; i < n; ++i) b->words[i] = static_cast<uint32_t>(rng());
    if (bits % 32) b->words[n - 1] &= (1u << (bits % 32)) - 1;
    b->sign_len = n;
    while (b->sign_len > 0 && b->words[b->sign_len - 1] == 0) --b->sign_len;
}

// An interim residue line of a Lucas-Lehmer test of M(p): the residue of a
// squared random value at a shift count.
void interim_residue(benchmark::State& state)
{
    const uint32_t p = static_cast<uint32_t>(state.range(0));
    if (ll_setup(p, 0) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    BigInt* v = big_new(static_cast<int32_t>(p / 16 + 4));
    random_big(v, static_cast<int32_t>(p - 1), p);
    fft_from_big(v, ll_number);
    std::free(v);
    // A squaring for scale: the residue's cost in squarings.
    const auto t0 = std::chrono::steady_clock::now();
    fft_square(ll_number);
    const double square_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double base_mb = status_kb("VmRSS:") / 1024.0;
    Worst w;
    uint32_t high = 0, low = 0;
    for (auto _ : state) {
        w.add(measure([&] { ll_residue64(p / 3, &high, &low); }));
        state.SetIterationTime(w.c.seconds);
    }
    w.report(state, "");
    state.counters["test_mb"] = base_mb;
    state.counters["square_s"] = square_s;
    state.counters["fft_length"] = fft_length;
    char text[40];
    std::snprintf(text, sizeof text, "res %08X%08X", high, low);
    state.SetLabel(text);
    fft_number_free(ll_number);
    ll_number = nullptr;
    fft_done();
}

// A k = 3 number near the largest n of a length, into FFT form and out.
void convert_k3(benchmark::State& state)
{
    const uint32_t len = static_cast<uint32_t>(state.range(0));
    const int32_t c = static_cast<int32_t>(state.range(1));
    const uint32_t max_exp = fft_max_exponent(len);
    const uint32_t n = max_exp - len;
    if (max_exp == 0 || fft_setup(3.0, 2, n, c, len) != 0 || static_cast<uint32_t>(fft_length) != len) {
        state.SkipWithError("set-up failed");
        return;
    }
    const int32_t words = static_cast<int32_t>(n / 32 + 8);
    BigInt* v = big_new(2 * words);
    BigInt* back = big_new(2 * words);
    random_big(v, static_cast<int32_t>(n), n);
    FftNumber x = fft_number_alloc();
    Worst in, out;
    for (auto _ : state) {
        in.add(measure([&] { fft_from_big(v, x); }));
        out.add(measure([&] { fft_to_big(x, back); }));
        state.SetIterationTime(in.c.seconds + out.c.seconds);
    }
    if (big_compare(v, back) != 0) state.SkipWithError("the value did not come back");
    in.report(state, "in_");
    out.report(state, "out_");
    state.counters["n"] = n;
    state.counters["number_mb"] = fft_number_bytes(len) / 1048576.0;
    std::free(v);
    std::free(back);
    fft_number_free(x);
    fft_done();
}

// fft_setup of 2^n-1 near the largest n of a length, on each instruction set.
void setup_cost(benchmark::State& state)
{
    const uint32_t len = static_cast<uint32_t>(state.range(0));
    const bool sse2 = state.range(1) != 0;
    const uint32_t saved = cpu_flags;
    if (!sse2) cpu_flags = CPU_CMOV | CPU_RDTSC | CPU_PREFETCH;
    const uint32_t max_exp = fft_max_exponent(len);
    if (max_exp == 0) {
        cpu_flags = saved;
        state.SkipWithError("no record of this length");
        return;
    }
    Worst w;
    double kernel_mb = 0, tables_mb = 0;
    for (auto _ : state) {
        int32_t r = 0;
        w.add(measure([&] { r = fft_setup(1.0, 2, max_exp - 1, -1, len); }));
        if (r != 0) {
            state.SkipWithError("set-up failed");
            break;
        }
        kernel_mb = kernel_table_bytes / 1048576.0;
        tables_mb = table_block_bytes / 1048576.0;
        state.SetIterationTime(w.c.seconds);
        fft_done();
    }
    w.report(state, "");
    state.counters["record_mb"] = fft_memory_for(1.0, 2, max_exp - 1, -1) / 1048576.0;
    state.counters["plan_mb"] = kernel_mb;
    state.counters["tables_mb"] = tables_mb;
    cpu_flags = saved;
}

const bool registered = [] {
    for (int64_t p : {110000000, 332000000, 595000000})
        benchmark::RegisterBenchmark("InterimResidue", interim_residue)
            ->Arg(p)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    for (int64_t len : {4 << 20, 16 << 20, 32 << 20})
        for (int64_t c : {-1, 1, 5})
            benchmark::RegisterBenchmark("ConvertK3", convert_k3)
                ->Args({len, c})->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
    for (int64_t len : {1 << 20, 4 << 20, 32 << 20})
        for (int64_t sse2 : {1, 0})
            benchmark::RegisterBenchmark("Setup", setup_cost)
                ->Args({len, sse2})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    // Nothing here reads settings or writes files: the set-up, the number
    // and the conversions only.
    cpu_flags |= CPU_SSE2 | CPU_SSE | CPU_RDTSC;
    kernels_register();
    // Fixed thresholds: large blocks go back to the system when freed, so
    // that one case's memory does not hide in the next one's figures.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
