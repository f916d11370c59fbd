// A fresh working directory per test, the store and the factoring globals
// reset, SSE2 one-pass kernels selected, and the worker's services replaced
// by controllable fakes (stop after a given number of checks, memory in MB).
#pragma once

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bigint/bigint.h"

namespace pm1_test {

// Stop requests: the stop check answers 1 on its stop_at-th call (0: never).
extern int64_t stop_at;
extern int64_t stop_calls;
extern uint32_t memory_now_mb;
extern uint32_t memory_max_mb;

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// Occurrences of text in results.txt.
int results_count(const std::string& text);

mpz_class to_mpz(const BigInt* b);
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
