// Time per Lucas-Lehmer squaring (transform, square, inverse, carries and the
// -2 add-in) on every x87 one-pass length, next to the SSE2 one-pass kernel
// of the same length and FFTW's r2c+c2r round trip in the same run (2^N-c
// and all-complex tables), and the transform alone to split off the
// normalisation.
//
// The closing tables give per length, from the fastest repetition of each:
// x87 and SSE2 microseconds, FFTW's, both ratios, the share of the x87
// bound (one add and one multiply a cycle at 2.8 GHz, against the
// 2 x 5*(N/2)*log2(N/2) flops of a round trip), the transform and
// normalisation split, and the peak round-off of a Lucas-Lehmer chain at
// the record's maximum exponent (--roundoff_steps=K, 0 for none).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/fftw_compare.h"
#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "kernels/onepass/x87/x87_onepass.h"
#include "kernels/onepass/x87/x87_onepass_fft.h"

namespace {

// The table of notes a figure goes to: x87, sse2, xform, copy, fftw (its
// round trip in slot 1), the all-complex ones prefixed.
std::string key(bool ac, const char* what) { return std::string(ac ? "ac_" : "") + what; }

FftNumber setup_number(benchmark::State* state, uint32_t n_len, uint32_t p, bool sse2, bool ac) {
    if (sse2) cpu_flags |= CPU_SSE2;
    else cpu_flags &= ~CPU_SSE2;
    kernels_register();
    if (fft_length) fft_done();
    if (fft_setup(1.0, 2, p, ac ? 1 : -1, n_len) != 0 || static_cast<uint32_t>(fft_length) != n_len) {
        if (state) state->SkipWithError("set-up failed");
        return nullptr;
    }
    FftNumber x = fft_number_alloc();
    fft_from_double(4.0, x);
    fft_addin_at_bit(-2, 0);
    return x;
}

void square_loop(benchmark::State& state, uint32_t n_len, uint32_t max_exp, bool sse2, bool ac) {
    const uint32_t saved = cpu_flags;
    const uint32_t p = static_cast<uint32_t>(0.98 * max_exp) | 1;
    if (FftNumber x = setup_number(&state, n_len, p, sse2, ac)) {
        // What fft_square does, without the wrapper's sum checks.
        norm_routine = op_table.norm_variants[NORM_ADDIN];
        dest_arg = x;
        bench_fftw::timed(state, key(ac, sse2 ? "sse2" : "x87"), 0, n_len, [] { op_table.op_square(); });
        state.SetLabel("p=" + std::to_string(p));
        bench_fftw::rate_counter(state, n_len);
        fft_done();
    }
    cpu_flags = saved;
}

// The transform of a squaring alone (no carries), on a fresh copy of the
// number each time; the copy's own time is subtracted.
void transform_loop(benchmark::State& state, uint32_t n_len, uint32_t max_exp, bool ac) {
    const uint32_t saved = cpu_flags;
    const uint32_t p = static_cast<uint32_t>(0.98 * max_exp) | 1;
    if (FftNumber x = setup_number(&state, n_len, p, false, ac)) {
        norm_routine = op_table.norm_variants[NORM_ADDIN];
        dest_arg = x;
        for (int i = 0; i < 50; ++i) op_table.op_square();
        std::vector<double> keep(x, x + n_len);
        const x87op::Plan& plan = x87op::plan_for(static_cast<int>(n_len), ac);
        for (int b = 0; b < 20; ++b) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 64; ++i) {
                std::memcpy(x, keep.data(), n_len * sizeof(double));
                benchmark::ClobberMemory();
            }
            bench_fftw::note(key(ac, "copy"), 0, n_len,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 64);
        }
        bench_fftw::timed(state, key(ac, "xform"), 0, n_len, [&] {
            std::memcpy(x, keep.data(), n_len * sizeof(double));
            x87op::fpu_extended();
            x87op::transform(plan, x87op::Op::square);
        });
        fft_done();
    }
    cpu_flags = saved;
}

const DispatchRecord* sse2_record(uint32_t n, bool ac) {
    const DispatchRecord* recs = ac ? sse2_onepass_records_ac : sse2_onepass_records;
    const size_t count = ac ? 17 : 31;
    for (size_t i = 0; i < count; ++i)
        if (recs[i].fft_length == n) return &recs[i];
    return nullptr;
}

void add(const DispatchRecord* recs, size_t count, bool ac) {
    const std::string t = ac ? "_ac/" : "/";
    for (size_t i = 0; i < count; ++i) {
        const uint32_t n = recs[i].fft_length, m = recs[i].max_exponent;
        benchmark::RegisterBenchmark(("x87_square" + t + std::to_string(n)).c_str(),
                                     [n, m, ac](benchmark::State& s) { square_loop(s, n, m, false, ac); });
        if (const DispatchRecord* r = sse2_record(n, ac)) {
            const uint32_t sm = std::min(m, r->max_exponent);
            benchmark::RegisterBenchmark(("sse2_square" + t + std::to_string(n)).c_str(),
                                         [n, sm, ac](benchmark::State& s) { square_loop(s, n, sm, true, ac); });
        }
        benchmark::RegisterBenchmark(("x87_transform" + t + std::to_string(n)).c_str(),
                                     [n, m, ac](benchmark::State& s) { transform_loop(s, n, m, ac); });
        benchmark::RegisterBenchmark(("FFTW_r2c_c2r" + t + std::to_string(n)).c_str(), [n, ac](benchmark::State& s) {
            bench_fftw::real_round_trip(s, key(ac, "fftw"), static_cast<int>(n));
        });
    }
}

const bool registered = [] {
    add(x87_onepass_records, 29, false);
    add(x87_onepass_records_ac, 15, true);
    return true;
}();

// Peak maxerr of a Lucas-Lehmer chain of the given steps at the record's
// maximum exponent, without SSE2 (0 when the set-up fails).
double roundoff_peak(uint32_t n_len, uint32_t max_exp, bool ac, int steps) {
    const uint32_t saved = cpu_flags;
    double peak = 0;
    if (FftNumber x = setup_number(nullptr, n_len, max_exp, false, ac)) {
        norm_variant_index = NORM_ADDIN | NORM_CHECK;
        maxerr = 0;
        for (int i = 0; i < steps; ++i) fft_square(x);
        peak = maxerr;
        norm_variant_index = NORM_ADDIN;
        fft_done();
    }
    cpu_flags = saved;
    return peak;
}

double best(const std::string& table, uint32_t n) {
    auto& m = bench_fftw::tables()[table].best[0];
    auto it = m.find(n);
    return it == m.end() ? 0 : it->second;
}

void print_table(const DispatchRecord* recs, size_t count, bool ac, int steps) {
    std::printf("\nx87 one-pass %s: microseconds per squaring (fastest repetition)\n",
                ac ? "all-complex table (2^N+1)" : "2^N-c table");
    std::printf("%6s %9s %9s %9s %8s %8s %7s %9s %9s %8s\n", "N", "x87", "SSE2", "FFTW", "x87/SSE2", "x87/FFTW",
                "bound%", "transform", "norm", "roundoff");
    for (size_t i = 0; i < count; ++i) {
        const uint32_t n = recs[i].fft_length;
        const double x = best(key(ac, "x87"), n), s = best(key(ac, "sse2"), n);
        const auto& fm = bench_fftw::tables()[key(ac, "fftw")].best[1];
        const double f = fm.count(n) ? fm.at(n) : 0;
        double tr = best(key(ac, "xform"), n) - best(key(ac, "copy"), n);
        if (tr < 0) tr = 0;
        const double bound = x > 0 ? 100.0 * bench_fftw::flops_per_round_trip(n) / x / (2 * 2.8e9) : 0;
        const double r = steps > 0 ? roundoff_peak(n, recs[i].max_exponent, ac, steps) : 0;
        std::printf("%6u %9.2f %9.2f %9.2f %8.2f %8.2f %7.1f %9.2f %9.2f %8.4f\n", n, x * 1e6, s * 1e6, f * 1e6,
                    s > 0 ? x / s : 0, f > 0 ? x / f : 0, bound, tr * 1e6, tr > 0 && x > 0 ? (x - tr) * 1e6 : 0, r);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int steps = 2000;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--roundoff_steps=", 17) == 0) {
            steps = std::atoi(argv[i] + 17);
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_table(x87_onepass_records, 29, false, steps);
    print_table(x87_onepass_records_ac, 15, true, steps);
    return 0;
}
