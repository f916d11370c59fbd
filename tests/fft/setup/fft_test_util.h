// Shared helpers of the FFT library tests: GMP <-> BigInt, a set-up over the
// reference family, and the moduli the tests run through.
#pragma once

#include <cstdlib>
#include <string>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "bigint/bigint.h"
#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "fft_reference.h"

// A heap BigInt holding v (free with std::free).
inline BigInt* big_of(const mpz_class& v, int32_t extra_words = 4) {
    const size_t bits = mpz_sizeinbase(v.get_mpz_t(), 2);
    BigInt* b = big_new(static_cast<int32_t>(2 * (bits / 32 + extra_words)));
    size_t count = 0;
    mpz_export(b->words, &count, -1, 4, 0, 0, v.get_mpz_t());
    b->sign_len = static_cast<int32_t>(count) * (sgn(v) < 0 ? -1 : 1);
    return b;
}

inline mpz_class mpz_of(const BigInt* b) {
    mpz_class v;
    const int32_t n = b->sign_len < 0 ? -b->sign_len : b->sign_len;
    mpz_import(v.get_mpz_t(), static_cast<size_t>(n), -1, 4, 0, 0, b->words);
    return b->sign_len < 0 ? mpz_class(-v) : v;
}

// k*b^n + c.
inline mpz_class modulus_of(double k, uint32_t b, uint32_t n, int32_t c) {
    mpz_class m, kk;
    mpz_ui_pow_ui(m.get_mpz_t(), b, n);
    kk = k;
    return m * kk + c;
}

inline mpz_class mod_pos(const mpz_class& a, const mpz_class& m) {
    mpz_class r = a % m;
    if (r < 0) r += m;
    return r;
}

// Converts through FFT form and back.
inline mpz_class to_mpz(FftNumber x, int32_t room_words) {
    BigInt* b = big_new(2 * room_words);
    EXPECT_EQ(fft_to_big(x, b), 0);
    mpz_class v = mpz_of(b);
    std::free(b);
    return v;
}

// Runs with the reference family in the dispatch tables and the chosen
// instruction set; ends any set-up after each test.
class FftRefFamily : public ::testing::Test {
protected:
    void SetUp() override {
        saved_flags_ = cpu_flags;
        cpu_flags = CPU_SSE2 | CPU_SSE | CPU_PREFETCH | CPU_CMOV | CPU_RDTSC;
        ref_install_tables();
        ref_reset_state();
    }
    void TearDown() override {
        if (fft_length) fft_done();
        cpu_flags = saved_flags_;
    }
    void use_x87() { cpu_flags = CPU_CMOV | CPU_RDTSC | CPU_PREFETCH; }

    uint32_t saved_flags_ = 0;
};
