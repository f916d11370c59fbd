// The write-prefetching and tight SSE2 two-pass records beside the generic
// record of their length and FFTW in the same run, 640K to 32M (2^N-c):
// - LL_square_wp/N/clmC: ns per Lucas-Lehmer squaring (transforms, square,
//   carries, the -2 add-in) at 0.98 of the limit on each write-prefetching
//   or tight record, on a processor with the 3DNow! flag;
// - LL_square_generic/N: the length's first generic record;
// - FFTW_r2c_c2r/N: FFTW's real round trip.
// Closes with the tables of the fastest repetitions against FFTW, and the
// write-prefetching records against the generic one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "../common/fftw_compare.h"
#include "../common/ll_number.h"
#include "cpu/cpu.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_ops.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"

namespace {

// index: the index-th write-prefetching record of the length, or 0 for
// the first generic one.
void ll_square(benchmark::State& state, uint32_t n_len, uint32_t max_exp, int32_t index, const std::string& table) {
    if (index) cpu_flags |= CPU_3DNOW;
    else cpu_flags &= ~CPU_3DNOW;
    FftNumber x = bench_ll_number(state, n_len, max_exp, std::max(index, 1));
    cpu_flags &= ~CPU_3DNOW;
    if (!x) return;
    norm_variant_index = NORM_ADDIN;
    postfft_flag = 1;
    bench_fftw::timed(state, table, 0, n_len, [&] { fft_square(x); });
    postfft_flag = 0;
    bench_fftw::rate_counter(state, n_len);
    fft_done();
}

const char* const KINDS[] = {"wp1", "wp2", "generic"};

const bool registered = [] {
    bench_fftw::tables()["wp1"].title = "Lucas-Lehmer squaring (N), first write-prefetching record, beside FFTW r2c+c2r";
    bench_fftw::tables()["wp2"].title =
        "Lucas-Lehmer squaring (N), second write-prefetching record (tight from 20M), beside FFTW r2c+c2r";
    bench_fftw::tables()["generic"].title = "Lucas-Lehmer squaring (N), first generic record, beside FFTW r2c+c2r";
    kernels_register();
    uint32_t last_len = 0;
    int32_t index = 0;
    for (const DispatchRecord* r : fft_dispatch_table(TABLE_SSE2_MINUS).records) {
        if (!r || r->levels2 == 0 || !(r->flags & RECORD_NEEDS_WRITE_PREFETCH) || r->fft_length < 655360) continue;
        const uint32_t n = r->fft_length, m = r->max_exponent;
        index = n == last_len ? index + 1 : 1;
        const int64_t iterations = 16;  // the table keeps runs of 16 or more
        const std::string sn = std::to_string(n);
        const int32_t pad = static_cast<int32_t>(r->packed_group_counts) - 1;
        const std::string name = "LL_square_wp/" + sn + "/clm" + std::to_string((r->flags & RECORD_CLM_MASK) / 2) +
                                 (pad == -128 ? "_tight" : "");
        auto* b = benchmark::RegisterBenchmark(name.c_str(), [n, m, index](benchmark::State& s) {
            ll_square(s, n, m, index, KINDS[index - 1]);
        });
        b->Iterations(iterations);
        if (n == last_len) continue;
        last_len = n;
        b = benchmark::RegisterBenchmark(("LL_square_generic/" + sn).c_str(),
                                         [n, m](benchmark::State& s) { ll_square(s, n, m, 0, "generic"); });
        b->Iterations(iterations);
        b = benchmark::RegisterBenchmark(("FFTW_r2c_c2r/" + sn).c_str(), [n](benchmark::State& s) {
            bench_fftw::real_round_trip(s, "generic", static_cast<int>(n));
        });
        b->Iterations(iterations);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& t = bench_fftw::tables();
    t["wp1"].best[1] = t["wp2"].best[1] = t["generic"].best[1];
    bench_fftw::print_tables();
    std::printf("\nwrite-prefetching and tight records against the generic record (ratio < 1: faster)\n%9s %12s %7s %12s %7s\n",
                "N", "wp1 ns", "ratio", "wp2 ns", "ratio");
    for (const auto& [n, generic] : t["generic"].best[0]) {
        const auto a = t["wp1"].best[0].find(n), b = t["wp2"].best[0].find(n);
        std::printf("%9u %12.0f %7.3f", n, a == t["wp1"].best[0].end() ? 0.0 : a->second * 1e9,
                    a == t["wp1"].best[0].end() ? 0.0 : a->second / generic);
        if (b != t["wp2"].best[0].end()) std::printf(" %12.0f %7.3f", b->second * 1e9, b->second / generic);
        std::printf("\n");
    }
    return 0;
}
