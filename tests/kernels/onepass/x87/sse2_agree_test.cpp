// The x87 and SSE2 one-pass families give the same Lucas-Lehmer residues for
// the same exponents (each on the length its own selection picks), and for a
// small exponent both agree with GMP.
#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "kernels/onepass/x87/x87_onepass.h"
#include "onepass_harness.h"

namespace {

struct LlRun {
    mpz_class residue;
    int32_t length;
    double maxerr;
};

// The full Lucas-Lehmer test of 2^p-1 from 4, on x87 or SSE2.
LlRun lucas_lehmer(uint32_t p, bool sse2) {
    if (sse2) cpu_flags |= CPU_SSE2;
    else cpu_flags &= ~CPU_SSE2;
    if (fft_length) fft_done();
    LlRun out{0, 0, 0.0};
    EXPECT_EQ(fft_setup(1.0, 2, p, -1, 0), 0);
    out.length = fft_length;
    FftNumber x = fft_number_alloc();
    fft_from_double(4.0, x);
    fft_addin_at_bit(-2, 0);
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    maxerr = 0.0;
    fft_error_flags = 0;
    for (uint32_t i = 0; i < p - 2; ++i) fft_square(x);
    EXPECT_EQ(fft_error_flags, 0);
    onepass_test::Big r(static_cast<size_t>(p / 32) + 8);
    EXPECT_EQ(fft_to_big(x, r.get()), 0);
    out.residue = onepass_test::from_big(r);
    out.maxerr = maxerr;
    fft_done();
    return out;
}

class Agree : public ::testing::TestWithParam<uint32_t> {
  protected:
    uint32_t saved_flags = cpu_flags;
    void SetUp() override {
        kernels_register();
    }
    void TearDown() override {
        if (fft_length) fft_done();
        cpu_flags = saved_flags;
    }
};

TEST_P(Agree, SameResidueAsSse2) {
    const uint32_t p = GetParam();
    const LlRun a = lucas_lehmer(p, false);
    const LlRun b = lucas_lehmer(p, true);
    EXPECT_LE(a.length, 4096);
    EXPECT_TRUE(a.residue == b.residue) << "x87 length " << a.length << ", SSE2 " << b.length;
    EXPECT_NE(a.residue, 0);
    EXPECT_LT(a.maxerr, 0.40625);
    if (p < 3000) {
        const mpz_class mp = onepass_test::modulus(1.0, p, -1);
        mpz_class s = 4;
        for (uint32_t i = 0; i < p - 2; ++i) s = (s * s - 2) % mp;
        if (s < 0) s += mp;
        EXPECT_TRUE(a.residue % mp == s);
    }
}

INSTANTIATE_TEST_SUITE_P(X87VsSse2, Agree, ::testing::Values(1031, 2999, 6007, 15013, 22003));

}  // namespace
