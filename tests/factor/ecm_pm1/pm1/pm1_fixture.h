// A fresh working directory per test, the store and the factoring globals
// reset, SSE2 one-pass kernels selected, and the worker's services replaced
// by controllable fakes (stop after a given number of checks, memory in MB).
#pragma once

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bigint/bigint.h"
#include "ecm_pm1_test_state.h"

namespace pm1_test {

// The shared files, fakes and GMP helpers.
using namespace factor_test;

mpz_class modulus(double k, uint32_t n, int32_t c);
// The stage-1 exponent: every prime power up to b1, times 2n (c = -1) or n
// (c = +1) for k = 1.
mpz_class stage1_exponent(uint32_t n, int32_t c, uint32_t b1);

}  // namespace pm1_test

class Pm1Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Sets up the FFT for k*2^n+c (as the driver does).
    void setup_fft(double k, uint32_t n, int32_t c);

    std::string dir_;
    std::string old_cwd_;
};
