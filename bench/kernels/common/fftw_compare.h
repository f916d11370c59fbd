// What the kernel benchmarks share: FFTW's real round trip and complex
// transform of a length timed in the same run, the fastest repetition of
// each benchmark kept per length, and the closing table of ours beside
// FFTW's with the ratio. Two FFTWs when bench/setup_fftw_sse2 has built the
// second: the system's (AVX codelets, four doubles wide) and the same source
// built for SSE2 alone, the like-for-like peer of an SSE2 kernel, its
// symbols prefixed "sse2".
#pragma once

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#ifdef QUARRION_FFTW_SSE2
#define BENCH_FFTW_SSE2_MANGLE(name) FFTW_CONCAT(sse2fftw_, name)
extern "C" {
FFTW_DEFINE_API(BENCH_FFTW_SSE2_MANGLE, double, sse2fftw_complex)
}
#endif

namespace bench_fftw {

// One FFTW build's entry points, so both are timed by the same code.
struct Api {
    const char* name;
    double* (*alloc_real)(size_t);
    fftw_complex* (*alloc_complex)(size_t);
    void (*free)(void*);
    fftw_plan (*plan_r2c)(int, double*, fftw_complex*, unsigned);
    fftw_plan (*plan_c2r)(int, fftw_complex*, double*, unsigned);
    fftw_plan (*plan_dft)(int, fftw_complex*, fftw_complex*, int, unsigned);
    void (*execute)(fftw_plan);
    void (*destroy)(fftw_plan);
};
inline const Api system_fftw{"FFTW", fftw_alloc_real, fftw_alloc_complex, fftw_free, fftw_plan_dft_r2c_1d,
                             fftw_plan_dft_c2r_1d, fftw_plan_dft_1d, fftw_execute, fftw_destroy_plan};
#ifdef QUARRION_FFTW_SSE2
// The SSE2-only build has its own plan type; the layouts are the same source's.
inline const Api sse2_fftw{
    "FFTW-SSE2",
    sse2fftw_alloc_real,
    [](size_t n) { return reinterpret_cast<fftw_complex*>(sse2fftw_alloc_complex(n)); },
    sse2fftw_free,
    [](int n, double* in, fftw_complex* out, unsigned f) {
        return reinterpret_cast<fftw_plan>(
            sse2fftw_plan_dft_r2c_1d(n, in, reinterpret_cast<sse2fftw_complex*>(out), f));
    },
    [](int n, fftw_complex* in, double* out, unsigned f) {
        return reinterpret_cast<fftw_plan>(
            sse2fftw_plan_dft_c2r_1d(n, reinterpret_cast<sse2fftw_complex*>(in), out, f));
    },
    [](int n, fftw_complex* in, fftw_complex* out, int sign, unsigned f) {
        return reinterpret_cast<fftw_plan>(sse2fftw_plan_dft_1d(n, reinterpret_cast<sse2fftw_complex*>(in),
                                                                reinterpret_cast<sse2fftw_complex*>(out), sign, f));
    },
    [](fftw_plan p) { sse2fftw_execute(reinterpret_cast<sse2fftw_plan>(p)); },
    [](fftw_plan p) { sse2fftw_destroy_plan(reinterpret_cast<sse2fftw_plan>(p)); }};
constexpr bool have_sse2_fftw = true;
#else
inline const Api sse2_fftw = system_fftw;
constexpr bool have_sse2_fftw = false;
#endif
// The FFTW builds to time: [1] the system's, [2] the SSE2-only one.
inline const Api* fftw_build(int which) { return which == 2 ? &sse2_fftw : &system_fftw; }

// 2 x 5*(N/2)*log2(N/2): one complex transform of N/2 points each way.
inline double flops_per_round_trip(uint32_t n) {
    const double h = 0.5 * n;
    return 2.0 * 5.0 * h * std::log2(h);
}

// Fastest seconds per iteration seen, per table and length: [0] ours, [1]
// the system's FFTW, [2] the SSE2-only FFTW.
struct Table {
    std::string title;
    std::map<uint32_t, double> best[3];
};
inline std::map<std::string, Table>& tables() {
    static std::map<std::string, Table> t;
    return t;
}

inline void note(const std::string& table, int which, uint32_t n, double secs,
                 benchmark::IterationCount iters, double per_unit = 1.0) {
    if (iters < 16) return;  // the runs that only size the iteration count
    const double per = secs / static_cast<double>(iters) / per_unit;
    auto& m = tables()[table].best[which];
    auto it = m.find(n);
    if (it == m.end() || per < it->second) m[n] = per;
}

// Times the loop body f over the state's iterations and notes it.
template <typename F>
void timed(benchmark::State& state, const std::string& table, int which, uint32_t n, F&& f,
           double per_unit = 1.0) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        f();
        benchmark::ClobberMemory();
    }
    note(table, which, n, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
         state.iterations(), per_unit);
}

inline void rate_counter(benchmark::State& state, uint32_t n) {
    state.counters["GFLOPeq"] = benchmark::Counter(flops_per_round_trip(n) * 1e-9,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

// FFTW r2c then c2r of n reals, with build which (1 or 2).
inline void real_round_trip(benchmark::State& state, const std::string& table, int n, int which = 1) {
    const Api& f = *fftw_build(which);
    double* in = f.alloc_real(static_cast<size_t>(n));
    fftw_complex* out = f.alloc_complex(static_cast<size_t>(n) / 2 + 1);
    fftw_plan fwd = f.plan_r2c(n, in, out, FFTW_MEASURE);
    fftw_plan inv = f.plan_c2r(n, out, in, FFTW_MEASURE);
    std::mt19937_64 rng(n);
    for (int i = 0; i < n; ++i) in[i] = static_cast<double>(rng() % 1000) - 500.0;
    timed(state, table, which, static_cast<uint32_t>(n), [&] {
        f.execute(fwd);
        f.execute(inv);
    });
    rate_counter(state, static_cast<uint32_t>(n));
    f.destroy(fwd);
    f.destroy(inv);
    f.free(in);
    f.free(out);
}

// FFTW forward then backward complex transform of n complex values, in place.
inline void complex_round_trip(benchmark::State& state, const std::string& table, uint32_t key, int n, int which = 1) {
    const Api& f = *fftw_build(which);
    fftw_complex* x = f.alloc_complex(static_cast<size_t>(n));
    fftw_plan fwd = f.plan_dft(n, x, x, FFTW_FORWARD, FFTW_MEASURE);
    fftw_plan inv = f.plan_dft(n, x, x, FFTW_BACKWARD, FFTW_MEASURE);
    for (int i = 0; i < n; ++i) x[i][0] = i % 7, x[i][1] = i % 5;
    timed(state, table, which, key, [&] {
        f.execute(fwd);
        f.execute(inv);
    });
    f.destroy(fwd);
    f.destroy(inv);
    f.free(x);
}

// Registers the round trips of both builds (the SSE2-only one when built).
inline void register_real(const std::string& table, uint32_t n) {
    for (int which = 1; which <= (have_sse2_fftw ? 2 : 1); ++which) {
        const std::string name = std::string(which == 1 ? "FFTW" : "FFTW_sse2") + "_r2c_c2r/" + std::to_string(n);
        benchmark::RegisterBenchmark(name.c_str(), [table, n, which](benchmark::State& s) {
            real_round_trip(s, table, static_cast<int>(n), which);
        });
    }
}
inline void register_complex(const std::string& table, uint32_t key, uint32_t n) {
    for (int which = 1; which <= (have_sse2_fftw ? 2 : 1); ++which) {
        const std::string name = std::string(which == 1 ? "FFTW" : "FFTW_sse2") + "_complex/" + std::to_string(n);
        benchmark::RegisterBenchmark(name.c_str(), [table, key, n, which](benchmark::State& s) {
            complex_round_trip(s, table, key, static_cast<int>(n), which);
        });
    }
}

// Packed adds and subtracts of one squaring per length, as the benchmark
// counts them from its plan, and their share of the table "ll"'s time in
// percent at two a cycle at 2.8 GHz: how close to the add floor it runs.
inline std::map<uint32_t, double>& adds_of() {
    static std::map<uint32_t, double> m;
    return m;
}
inline double floor_share(const std::string& table, uint32_t n, double secs) {
    if (table != "ll" || !adds_of().count(n)) return 0;
    return 100.0 * adds_of()[n] / (2 * 2.8e9) / secs;
}

// Every table: per key our ns, each FFTW's and the ratios; extra(key,
// seconds) adds a column of the caller's (empty name: none).
inline void print_tables(const char* extra_name = "", double (*extra)(const std::string&, uint32_t, double) = nullptr) {
    for (auto& [name, t] : tables()) {
        if (t.best[0].empty() || t.best[1].empty()) continue;
        const bool two = !t.best[2].empty();
        std::printf("\n%s\n%9s %12s %12s %7s", t.title.empty() ? name.c_str() : t.title.c_str(), "key", "ours ns",
                    "FFTW ns", "ratio");
        if (two) std::printf(" %12s %7s", "SSE2 FFTW ns", "ratio");
        if (extra) std::printf(" %9s", extra_name);
        std::printf("\n");
        for (const auto& [n, ours] : t.best[0]) {
            const auto it = t.best[1].find(n);
            if (it == t.best[1].end()) continue;
            std::printf("%9u %12.0f %12.0f %7.2f", n, ours * 1e9, it->second * 1e9, ours / it->second);
            if (two) {
                const auto i2 = t.best[2].find(n);
                if (i2 != t.best[2].end()) std::printf(" %12.0f %7.2f", i2->second * 1e9, ours / i2->second);
                else std::printf(" %12s %7s", "-", "-");
            }
            if (extra) std::printf(" %9.1f", extra(name, n, ours));
            std::printf("\n");
        }
    }
}

}  // namespace bench_fftw
