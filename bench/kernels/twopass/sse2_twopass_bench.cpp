// SSE2 two-pass kernels beside FFTW in the same run, for every generic
// record of the SSE2 2^N-c table:
// - LL_square/N: ns per Lucas-Lehmer squaring (transforms, square, carries,
//   the -2 add-in) at 0.98 of the record's limit on the length's first
//   generic record, beside FFTW_r2c_c2r/N (the system's FFTW) and
//   FFTW_sse2_r2c_c2r/N (built for SSE2 alone by bench/setup_fftw_sse2),
//   with the share of the add floor: the packed adds the squaring executes
//   at two a cycle at 2.8 GHz; LL_square/N/clmC the length's other generic
//   record;
// - Pass2/L: pass 2 alone (forward levels, square, inverse levels) per
//   block for each Levels2, beside FFTW's complex round trip of the block's
//   2^(L+1) points; Pass2_all/N all of a length's blocks;
// - Norm/N: the normalisation calls and final carry alone;
// - Copy/N: the copy both of these restore their data with.
// Each closes with a table of the fastest repetitions and the ratios, and a
// profile of each length: pass 2, normalisation and the rest, pass 1.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../common/fftw_compare.h"
#include "../common/ll_number.h"
#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_body.h"
#include "kernels/twopass/sse2/plan/sse2_twopass_plan.h"

namespace {

// 4 with the -2 add-in on the index-th generic record of the length.
FftNumber ll_number(benchmark::State& state, uint32_t n_len, uint32_t max_exp, int32_t index = 1) {
    cpu_flags &= ~CPU_3DNOW;
    return bench_ll_number(state, n_len, max_exp, index);
}

// The adds of one radix-p butterfly over V2 values (two complex values a
// vector pair), as sse2op::dft_radix forms them.
double butterfly_adds(uint32_t p) {
    switch (p) {
    case 2: return 4;
    case 3: return 12;
    case 4: return 16;
    case 5: return 32;
    case 8: return 52;
    default: return 60;
    }
}

// Packed adds and subtracts of one Lucas-Lehmer squaring of a 2^N-c length,
// counted from the plan the way the kernels form them: a twiddle or
// premultiplier is a complex multiply (two adds per vector pair).
double packed_adds(uint32_t n_len) {
    const sse2tp::Plan& P = sse2tp::plan;
    // Pass 1, each way: R-point DFTs over 2 n cols V2 points, in the
    // stages pass 1 runs.
    double dft = 0;
    for (uint32_t s = 0; s < P.stage8_count; ++s) {
        const uint32_t p = P.stages8[s].radix, ns = P.stages8[s].span;
        dft += P.R / p * (butterfly_adds(p) + 2.0 * (p - 1) * (ns - 1) / ns);
    }
    dft += 4.0 * P.R;  // the lane twiddle and the radix 2 across the lanes
    const double pass1 = 2 * dft * P.cols / P.unit_cols;
    // Pass 2 per block: slots x Q points.
    double levels = 0;
    for (uint32_t l = 0; l < P.level_count; ++l) {
        const uint32_t r = P.level_radix[l], q = P.level_span[l] / r;
        levels += P.Q / r * (butterfly_adds(r) + 2.0 * (r - 1) * (q - 1) / q);
    }
    const double pre = P.pre_lo == P.Q ? 2 : 4;  // one or two complex multiplies a point
    const double pts = double(P.slots) * P.Q;
    const double pass2 = P.n * (pts * (2 * pre) + P.slots * 2 * levels + pts / 2 * 19);
    // Normalisation: seven adds a word pair.
    return pass1 + pass2 + 7.0 * n_len / 2;
}

void ll_square(benchmark::State& state, uint32_t n_len, uint32_t max_exp, int32_t index) {
    FftNumber x = ll_number(state, n_len, max_exp, index);
    if (!x) return;
    if (index == 1) bench_fftw::adds_of()[n_len] = packed_adds(n_len);
    norm_variant_index = NORM_ADDIN;
    postfft_flag = 1;
    bench_fftw::timed(state, index == 1 ? "ll" : "ll_other", 0, n_len, [&] { fft_square(x); });
    postfft_flag = 0;
    bench_fftw::rate_counter(state, n_len);
    fft_done();
}

// Per block keyed by 2^Levels2 (all_blocks false) or per length.
void pass2_alone(benchmark::State& state, uint32_t n_len, uint32_t max_exp, bool all_blocks) {
    FftNumber x = ll_number(state, n_len, max_exp);
    if (!x) return;
    char* d = reinterpret_cast<char*>(x);
    const uint32_t key = all_blocks ? n_len : 1u << sse2tp::plan.levels2;
    // Squared again and again the values would run into subnormals: each
    // repetition starts from the same transformed data (the copy is timed
    // alone as Copy/N).
    for (uint32_t c0 = 0; c0 < sse2tp::plan.cols; c0 += sse2tp::plan.clm) sse2tp::pass1_forward<sse2tp::Prefetch::t1>(d, d, c0);
    const size_t bytes = static_cast<size_t>(fft_header(x)->data_bytes);
    const std::vector<char> raw(d, d + bytes);
    bench_fftw::timed(state, all_blocks ? "pass2_all" : "pass2", 0, key,
                      [&] {
                          std::memcpy(d, raw.data(), bytes);
                          sse2tp::pass2<sse2tp::Prefetch::t1>(sse2tp::Op::square, d, 0, 0);
                      },
                      all_blocks ? 1.0 : sse2tp::plan.n);
    fft_done();
}

// The restoring copy of Pass2_all and Norm alone.
void copy_alone(benchmark::State& state, uint32_t n_len, uint32_t max_exp) {
    FftNumber x = ll_number(state, n_len, max_exp);
    if (!x) return;
    char* d = reinterpret_cast<char*>(x);
    const size_t bytes = static_cast<size_t>(fft_header(x)->data_bytes);
    const std::vector<char> raw(d, d + bytes);
    bench_fftw::timed(state, "copy", 0, n_len, [&] { std::memcpy(d, raw.data(), bytes); });
    fft_done();
}

void norm_alone(benchmark::State& state, uint32_t n_len, uint32_t max_exp) {
    FftNumber x = ll_number(state, n_len, max_exp);
    if (!x) return;
    norm_variant_index = NORM_ADDIN;
    norm_routine = op_table.norm_variants[NORM_ADDIN];
    const sse2tp::Plan& P = sse2tp::plan;
    char* d = reinterpret_cast<char*>(x);
    const size_t bytes = static_cast<size_t>(fft_header(x)->data_bytes);
    std::vector<char> raw(d, d + bytes);
    KernelState& ks = kernel_state;
    // The final carry pass works on the operation's destination.
    dest_arg = reinterpret_cast<double*>(x);
    // A scratch-area record normalises each row group there: the first row
    // group's raw rows stand in for every one.
    char* const scratch = selected_record->scratch_bytes ? reinterpret_cast<char*>(ks.scratch_area) : nullptr;
    std::vector<char> raw_rows;
    if (scratch) {
        const size_t row = 64 * P.clm;
        raw_rows.resize(selected_record->scratch_bytes);
        for (uint32_t f = 0; f < P.n; ++f)
            std::memcpy(raw_rows.data() + f * row + (f / 8) * 128, d + static_cast<size_t>(f) * P.stride, row);
    }
    bench_fftw::timed(state, "norm", 0, n_len, [&] {
        std::memcpy(d, raw.data(), bytes);
        ks.norm_flags_ptr = ks.word_flags;
        ks.norm_weights_ptr = ks.weights;
        for (uint32_t c0 = 0; c0 < P.cols; c0 += P.clm) {
            if (scratch) std::memcpy(scratch, raw_rows.data(), raw_rows.size());
            sse2_twopass_row = reinterpret_cast<double*>(scratch ? scratch : d + sse2tp::col_off(c0));
            sse2_twopass_counter = (ks.pages_per_block - c0 / 128) * 65536 +
                                   (ks.rows_per_page - (c0 % 128) / ks.kernel_clm) * 256;
            norm_routine();
        }
        sse2_twopass_final_carry();
    });
    fft_done();
}

const bool registered = [] {
    bench_fftw::tables()["ll"].title = "Lucas-Lehmer squaring (N) beside FFTW r2c+c2r";
    bench_fftw::tables()["ll_other"].title =
        "Lucas-Lehmer squaring (N), the length's other generic record, beside FFTW r2c+c2r";
    bench_fftw::tables()["pass2"].title = "pass 2 per block (2^Levels2 x 4 doubles) beside FFTW complex round trip of 2^(Levels2+1)";
    bench_fftw::tables()["norm"].title = "normalisation and final carry (N) beside FFTW r2c+c2r";
    kernels_register();
    uint32_t pass2_done = 0;  // bit per Levels2: its first power-of-two length
    uint32_t last_len = 0;
    int32_t index = 0;
    for (const DispatchRecord* r : fft_dispatch_table(TABLE_SSE2_MINUS).records) {
        if (!r || r->levels2 == 0 || (r->flags & RECORD_NEEDS_WRITE_PREFETCH)) continue;
        const uint32_t n = r->fft_length, m = r->max_exponent, l2 = r->levels2;
        index = n == last_len ? index + 1 : 1;
        last_len = n;
        const std::string sn = std::to_string(n);
        if (index > 1) {
            const std::string name = "LL_square/" + sn + "/clm" + std::to_string((r->flags & RECORD_CLM_MASK) / 2);
            benchmark::RegisterBenchmark(name.c_str(), [n, m, index](benchmark::State& s) { ll_square(s, n, m, index); });
            continue;
        }
        benchmark::RegisterBenchmark(("LL_square/" + sn).c_str(), [n, m](benchmark::State& s) { ll_square(s, n, m, 1); });
        bench_fftw::register_real("ll", n);
        benchmark::RegisterBenchmark(("Norm/" + sn).c_str(), [n, m](benchmark::State& s) { norm_alone(s, n, m); });
        benchmark::RegisterBenchmark(("Pass2_all/" + sn).c_str(),
                                     [n, m](benchmark::State& s) { pass2_alone(s, n, m, true); });
        benchmark::RegisterBenchmark(("Copy/" + sn).c_str(), [n, m](benchmark::State& s) { copy_alone(s, n, m); });
        if (!(pass2_done & (1u << l2)) && (n & (n - 1)) == 0) {
            pass2_done |= 1u << l2;
            benchmark::RegisterBenchmark(("Pass2/" + std::to_string(l2)).c_str(),
                                         [n, m](benchmark::State& s) { pass2_alone(s, n, m, false); });
            bench_fftw::register_complex("pass2", 1u << l2, 2u << l2);
        }
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The normalisation's and pass 2's tables compare with the same FFTW figures.
    auto& t = bench_fftw::tables();
    for (const char* name : {"norm", "ll_other", "pass2_all"}) {
        t[name].best[1] = t["ll"].best[1];
        t[name].best[2] = t["ll"].best[2];
    }
    t["pass2_all"].title = "pass 2, all blocks (N) beside FFTW r2c+c2r";
    bench_fftw::print_tables("add floor%", bench_fftw::floor_share);
    // Where a squaring's time goes.
    // Pass 2 and the normalisation alone less their restoring copy; pass 1
    // the rest.
    std::printf("\nprofile of a squaring (N): ns and share\n%9s %10s %14s %14s %14s\n", "N", "total", "pass 1",
                "pass 2", "norm");
    for (const auto& [n, total] : t["ll"].best[0]) {
        const auto p2 = t["pass2_all"].best[0].find(n), nm = t["norm"].best[0].find(n), cp = t["copy"].best[0].find(n);
        if (p2 == t["pass2_all"].best[0].end() || nm == t["norm"].best[0].end() || cp == t["copy"].best[0].end())
            continue;
        const double pass2 = p2->second - cp->second, norm = nm->second - cp->second, p1 = total - pass2 - norm;
        std::printf("%9u %10.0f %8.0f %4.0f%% %8.0f %4.0f%% %8.0f %4.0f%%\n", n, total * 1e9, p1 * 1e9, 100 * p1 / total,
                    pass2 * 1e9, 100 * pass2 / total, norm * 1e9, 100 * norm / total);
    }
    return 0;
}
