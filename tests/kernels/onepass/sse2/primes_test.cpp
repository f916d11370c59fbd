// Known Mersenne primes give a zero Lucas-Lehmer residue on the lengths the
// selection picks for them. The larger exponents are in a separate binary
// under the "slow" label (QUARRION_SLOW_PRIMES).
#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "onepass_harness.h"

namespace {

class MersennePrime : public ::testing::TestWithParam<uint32_t> {
  protected:
    void TearDown() override {
        if (fft_length) fft_done();
    }
};

// A residue of zero after p - 2 steps of s := s*s - 2 from s = 4 proves 2^p-1 prime, so a wrong
// carry or rounding anywhere in the chain would almost surely leave a nonzero result.
TEST_P(MersennePrime, ResidueIsZero) {
    const uint32_t p = GetParam();
    cpu_flags |= CPU_SSE2;
    kernels_register();
    if (fft_length) fft_done();
    ASSERT_EQ(fft_setup(1.0, 2, p, -1, 0), 0);
    // Length 0 above leaves the choice to the selection, so this stops the test if a two-pass
    // record was picked.
    ASSERT_EQ(levels2, 0);
    FftNumber x = fft_number_alloc();
    fft_from_double(4.0, x);
    // The value is never shifted here, so the -2 stays at bit 0 and is set once for the whole
    // loop.
    fft_addin_at_bit(-2, 0);
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    maxerr = 0.0;
    fft_error_flags = 0;
    // For p = 521 this makes 519 squarings.
    for (uint32_t i = 0; i < p - 2; ++i) fft_square(x);
    onepass_test::Big r(static_cast<size_t>(p / 32) + 8);
    ASSERT_EQ(fft_to_big(x, r.get()), 0);
    EXPECT_EQ(r.get()->sign_len, 0) << "FFT length " << fft_length;
    EXPECT_LT(maxerr, 0.40625);
    EXPECT_EQ(fft_error_flags, 0);
}

#ifdef QUARRION_SLOW_PRIMES
INSTANTIATE_TEST_SUITE_P(Sse2OnePass, MersennePrime,
                         ::testing::Values(19937, 21701, 23209, 44497, 86243, 110503, 132049));
#else
INSTANTIATE_TEST_SUITE_P(Sse2OnePass, MersennePrime,
                         ::testing::Values(521, 607, 1279, 2203, 2281, 3217, 4253, 4423, 9689,
                                           9941, 11213));
#endif

}  // namespace
