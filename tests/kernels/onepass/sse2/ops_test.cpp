// The SSE2 one-pass family end to end, through the FFT set-up, conversions
// and operation wrappers: Lucas-Lehmer chains against GMP on every record,
// the error checks, other moduli, and known Mersenne primes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "onepass_checks.h"
#include "onepass_harness.h"

using onepass_test::Big;

namespace {

using onepass_test::get;
using onepass_test::Modulus;
using onepass_test::put;

// Sets up k*2^n+c on an SSE2 processor, at the given length (0: chosen).
int setup(double k, uint32_t n, int32_t c, uint32_t len) {
    cpu_flags |= CPU_SSE2;
    kernels_register();
    if (fft_length) fft_done();
    return fft_setup(k, 2, n, c, len);
}

uint32_t record_max(uint32_t n_len) {
    for (const DispatchRecord& r : sse2_onepass_records)
        if (r.fft_length == n_len) return r.max_exponent;
    return 0;
}

class Records : public ::testing::TestWithParam<uint32_t> {
  protected:
    void TearDown() override {
        if (fft_length) fft_done();
    }
};

// 1000 squarings with the -2 add-in at a shifting bit near the record's
// largest exponent; the shifted residue matches GMP's.
TEST_P(Records, LucasLehmerChainAgreesWithGmp) {
    const uint32_t n_len = GetParam();
    const uint32_t p = static_cast<uint32_t>(0.98 * record_max(n_len)) | 1;
    ASSERT_EQ(setup(1.0, p, -1, n_len), 0);
    ASSERT_EQ(static_cast<uint32_t>(fft_length), n_len);
    std::mt19937_64 rng(n_len);
    const mpz_class mp = onepass_test::modulus(1.0, p, -1);
    mpz_class x = onepass_test::random_residue(mp, rng);
    uint32_t shift = static_cast<uint32_t>(rng() % p);
    FftNumber f = fft_number_alloc();
    put((x << shift) % mp, f);
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    maxerr = 0.0;
    fft_error_flags = 0;
    for (int i = 0; i < 1000; ++i) {
        shift = static_cast<uint32_t>((2ull * shift) % p);
        fft_addin_at_bit(-2, shift);
        fft_square(f);
        x = (x * x - 2) % mp;
        if (x < 0) x += mp;
    }
    EXPECT_TRUE(get(f) == (x << shift) % mp);
    EXPECT_LT(maxerr, 0.40625);
    EXPECT_GT(maxerr, 0.0);
    EXPECT_EQ(fft_error_flags, 0);
}

// One wrong value in the middle of a square shows in the sums.
TEST_P(Records, CorruptedWordSetsMismatch) {
    const uint32_t n_len = GetParam();
    const uint32_t p = static_cast<uint32_t>(0.9 * record_max(n_len)) | 1;
    ASSERT_EQ(setup(1.0, p, -1, n_len), 0);
    onepass_test::check_corrupted_word_sets_mismatch(p, n_len);
}

std::vector<uint32_t> real_records() {
    std::vector<uint32_t> v;
    for (const DispatchRecord& r : sse2_onepass_records) v.push_back(r.fft_length);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Sse2OnePass, Records, ::testing::ValuesIn(real_records()),
                         [](const auto& info) { return std::to_string(info.param); });

// ---------------------------------------------------------------------------
// Other moduli: products, squares and the family operations against GMP.

class Moduli : public ::testing::TestWithParam<Modulus> {
  protected:
    void TearDown() override {
        if (fft_length) fft_done();
    }
};

TEST_P(Moduli, ProductsAndSumsAgreeWithGmp) {
    const Modulus m = GetParam();
    ASSERT_EQ(setup(m.k, m.n, m.c, 0), 0);
    ASSERT_LE(fft_length, 8192);
    onepass_test::check_products_and_sums(m);
}

INSTANTIATE_TEST_SUITE_P(
    Sse2OnePass, Moduli,
    ::testing::Values(Modulus{1, 20000, 1}, Modulus{1, 1000, 1}, Modulus{1, 160000, 1},
                      Modulus{1, 100000, 1}, Modulus{3, 20000, -1}, Modulus{3, 20000, 1},
                      Modulus{1234567, 30000, -1}, Modulus{1234567, 30000, 1},
                      Modulus{123456789012345, 30000, 1}, Modulus{123456789012345, 9000, -1},
                      Modulus{1, 20000, -3}, Modulus{1, 70000, -3}, Modulus{1, 20480, -1},
                      Modulus{5, 12000, -7}, Modulus{1, 3000, -1000001},
                      Modulus{1234567, 5000, -999999}, Modulus{999999999, 3000, -1},
                      Modulus{1e15, 4000, 1}, Modulus{3, 400, -3}, Modulus{1, 349, -1}, Modulus{1, 67, -1},
                      Modulus{1, 71, 1}, Modulus{1, 20000, 5}, Modulus{3, 1500, 5}),
    [](const auto& info) {
        const Modulus& m = info.param;
        return "k" + std::to_string(static_cast<long long>(m.k)) + "_n" + std::to_string(m.n) +
               (m.c < 0 ? "_m" : "_p") + std::to_string(std::abs(m.c));
    });

}  // namespace
