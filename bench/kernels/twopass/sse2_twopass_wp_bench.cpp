// The write-prefetching and tight SSE2 two-pass records beside the generic
// record of the same length and row-group width, and FFTW, in the same
// run, 640K to 32M (2^N-c):
// - LL_square_wp/N/clmC: ns per Lucas-Lehmer squaring (transforms, square,
//   carries, the -2 add-in) at 0.98 of the limit on each write-prefetching
//   or tight record, on a processor with the 3DNow! flag;
// - LL_square_generic/N/clmC: the generic record of the same length,
//   Levels2 and clm (the same arithmetic, the generic prefetches);
// - FFTW_r2c_c2r/N: FFTW's real round trip.
// Closes with the table of each record against FFTW and one of each
// write-prefetching record against its generic twin.
#include <benchmark/benchmark.h>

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

// A record's table key: length * 8 + clm, so that both records of a length
// have a row.
uint32_t key_of(const DispatchRecord& r) { return r.fft_length * 8 + (r.flags & RECORD_CLM_MASK) / 2; }

// index: the index-th record of the length among the write-prefetching
// ones (wp) or the generic ones.
void ll_square(benchmark::State& state, const DispatchRecord& r, int32_t index, bool wp) {
    if (wp) cpu_flags |= CPU_3DNOW;
    else cpu_flags &= ~CPU_3DNOW;
    FftNumber x = bench_ll_number(state, r.fft_length, r.max_exponent, index);
    cpu_flags &= ~CPU_3DNOW;
    if (!x) return;
    if (selected_record != &r) {
        state.SkipWithError("another record was selected");
        fft_done();
        return;
    }
    norm_variant_index = NORM_ADDIN;
    postfft_flag = 1;
    bench_fftw::timed(state, wp ? "wp" : "generic", 0, key_of(r), [&] { fft_square(x); });
    postfft_flag = 0;
    bench_fftw::rate_counter(state, r.fft_length);
    fft_done();
}

std::string clm_name(const DispatchRecord& r) {
    return "/clm" + std::to_string((r.flags & RECORD_CLM_MASK) / 2) +
           (static_cast<int32_t>(r.packed_group_counts) - 1 == -128 ? "_tight" : "");
}

const bool registered = [] {
    bench_fftw::tables()["wp"].title =
        "Lucas-Lehmer squaring, write-prefetching records (key N*8 + clm), beside FFTW r2c+c2r of N";
    bench_fftw::tables()["generic"].title =
        "Lucas-Lehmer squaring, generic records of the same clm (key N*8 + clm), beside FFTW r2c+c2r of N";
    kernels_register();
    const auto& records = fft_dispatch_table(TABLE_SSE2_MINUS).records;
    for (size_t i = 0; records[i]; ++i) {
        const DispatchRecord& r = *records[i];
        if (r.levels2 == 0 || !(r.flags & RECORD_NEEDS_WRITE_PREFETCH) || r.fft_length < 655360) continue;
        int32_t wp_index = 0, generic_index = 0;
        const DispatchRecord* twin = nullptr;
        for (size_t j = 0; records[j]; ++j) {
            const DispatchRecord& o = *records[j];
            if (o.fft_length != r.fft_length) continue;
            const bool o_wp = (o.flags & RECORD_NEEDS_WRITE_PREFETCH) != 0;
            if (o_wp && j <= i) ++wp_index;
            if (!o_wp && !twin) {
                ++generic_index;
                if (o.levels2 == r.levels2 && (o.flags & RECORD_CLM_MASK) == (r.flags & RECORD_CLM_MASK)) twin = &o;
            }
        }
        const std::string sn = std::to_string(r.fft_length);
        const std::string clm = clm_name(r);
        benchmark::RegisterBenchmark(("LL_square_wp/" + sn + clm).c_str(), [&r, wp_index](benchmark::State& s) {
            ll_square(s, r, wp_index, true);
        })->Iterations(16);  // the tables keep runs of 16 or more
        if (twin)
            benchmark::RegisterBenchmark(("LL_square_generic/" + sn + clm_name(*twin)).c_str(),
                                         [twin, generic_index](benchmark::State& s) {
                                             ll_square(s, *twin, generic_index, false);
                                         })->Iterations(16);
        const uint32_t n = r.fft_length, key = key_of(r);
        benchmark::RegisterBenchmark(("FFTW_r2c_c2r/" + sn).c_str(), [n, key](benchmark::State& s) {
            bench_fftw::real_round_trip(s, "fftw", static_cast<int>(n));
            // The same figure for each record of the length.
            auto& f = bench_fftw::tables()["fftw"].best[1];
            if (f.count(n)) bench_fftw::tables()["wp"].best[1][key] = bench_fftw::tables()["generic"].best[1][key] = f[n];
        })->Iterations(16);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench_fftw::tables().erase("fftw");
    bench_fftw::print_tables();
    auto& t = bench_fftw::tables();
    std::printf("\nwrite-prefetching records against the generic record of the same clm (ratio < 1: faster)\n"
                "%9s %4s %12s %12s %7s\n", "N", "clm", "wp ns", "generic ns", "ratio");
    for (const auto& [key, wp] : t["wp"].best[0]) {
        const auto g = t["generic"].best[0].find(key);
        if (g == t["generic"].best[0].end()) continue;
        std::printf("%9u %4u %12.0f %12.0f %7.3f\n", key / 8, key % 8, wp * 1e9, g->second * 1e9, wp / g->second);
    }
    return 0;
}
