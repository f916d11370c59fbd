// Round-off at each SSE2 two-pass length's limit: a chain of Lucas-Lehmer
// squarings (the -2 add-in at a rotating bit, the next forward pass done
// with the normalisation) at the record's maximum exponent keeps every
// iteration's maxerr well below the 0.40 error limit. The peak per length
// is printed and recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "onepass_checks.h"
#include "onepass_harness.h"
#include "support/lucas.h"

namespace {

// Squares a random residue 300 times per length and checks the largest rounding error met.
// lengths() walks the two SSE2 dispatch tables and turns suitable records into parameters, each of
// which becomes one test. The test drives the library through globals: cpu_flags has to be set
// before fft_setup, and the normalisation variant, add-in position and postfft_flag before each
// fft_square, which reports back through maxerr and fft_error_flags.
constexpr uint32_t BASE_CPU = CPU_SSE2 | CPU_SSE | CPU_PREFETCH | CPU_CMOV | CPU_RDTSC | CPU_MMX;
constexpr int ITERATIONS = 300;
// Well below 0.40: an error of 0.35 or more fails.
constexpr double PEAK_LIMIT = 0.35;

struct Length {
    uint32_t n_len;
    bool real;
    uint32_t limit;  // the first record's maximum exponent
};

inline void PrintTo(const Length& l, std::ostream* os) {
    *os << l.n_len << (l.real ? " 2^n-1" : " 2^n+1") << " to " << l.limit;
}

std::vector<Length> lengths() {
    kernels_register();
    std::vector<Length> out;
    for (const int table : {TABLE_SSE2_MINUS, TABLE_SSE2_PLUS}) {
        const DispatchTable& d = fft_dispatch_table(table);
        for (size_t i = 0; d.records[i]; ++i) {
            const DispatchRecord& r = *d.records[i];
            if (r.levels2 < 8 || r.fft_length > 3670016 || (r.flags & RECORD_NEEDS_WRITE_PREFETCH)) continue;
            // Only the last entry is compared, which relies on a table keeping the records of a
            // length together; a repeat further off would give two tests the same name.
            if (!out.empty() && out.back().n_len == r.fft_length && out.back().real == (table == TABLE_SSE2_MINUS))
                continue;
            out.push_back({r.fft_length, table == TABLE_SSE2_MINUS, r.max_exponent});
        }
    }
    return out;
}

class RoundoffAtTheLimit : public onepass_test::RestoresState<Length> {};

TEST_P(RoundoffAtTheLimit, EveryIterationStaysWellBelowTheErrorLimit) {
    const Length l = GetParam();
    const uint32_t n = l.real ? prime_below(l.limit + 1) : l.limit;
    cpu_flags = BASE_CPU;
    if (fft_length) fft_done();
    ASSERT_EQ(fft_setup(1.0, 2, n, l.real ? -1 : 1, l.n_len), 0);
    ASSERT_EQ(static_cast<uint32_t>(fft_length), l.n_len);
    const mpz_class m = (mpz_class(1) << n) + (l.real ? -1 : 1);
    std::mt19937_64 rng(l.n_len + l.real);
    FftNumber f = fft_number_alloc();
    onepass_test::put(onepass_test::random_residue(m, rng), f);
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    fft_error_flags = 0;
    uint32_t shift = l.real ? static_cast<uint32_t>(rng() % n) : 0;
    double peak = 0.0;
    int worst = 0;
    for (int i = 0; i < ITERATIONS; ++i) {
        maxerr = 0.0;
        // Squaring x*2^s gives x^2*2^(2s), so the -2 belongs at bit 2s, taken modulo n because 2^n
        // is 1 modulo 2^n-1: with n = 7 a shift of 5 becomes 3. Modulo 2^n+1 a wrap would change
        // the sign, so there the shift stays 0.
        if (l.real) shift = static_cast<uint32_t>(2ull * shift % n);
        fft_addin_at_bit(-2, shift);
        postfft_flag = i + 1 < ITERATIONS;
        fft_square(f);
        if (maxerr > peak) peak = maxerr, worst = i;
    }
    std::printf("[ maxerr ] %u%s n=%u: peak %.4f at iteration %d of %d\n", l.n_len, l.real ? "" : " all-complex", n,
                peak, worst + 1, ITERATIONS);
    RecordProperty("maxerr_peak", std::to_string(peak));
    EXPECT_LT(peak, PEAK_LIMIT);
    // A peak of zero would mean that the error was not measured at all.
    EXPECT_GT(peak, 0.0);
    if (l.real) {
        EXPECT_EQ(fft_error_flags, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPass, RoundoffAtTheLimit, ::testing::ValuesIn(lengths()),
                         [](const auto& info) {
                             // The suffix keeps the names unique where both tables have the same
                             // length.
                             return std::to_string(info.param.n_len) + (info.param.real ? "_real" : "_ac");
                         });

}  // namespace
