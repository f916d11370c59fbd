// A fresh working directory per test, the store and the factoring globals
// reset, SSE2 one-pass kernels selected, the worker's services replaced by
// controllable fakes, and the GMP oracles the ECM tests check against:
// conversions, Suyama's curve and x-only multiples, and the group order of
// a curve modulo a small prime counted point by point.
#pragma once

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "bigint/bigint.h"
#include "ecm_pm1_test_state.h"
#include "fft/fft_number.h"

namespace ecm_test {

// The shared files, fakes and GMP helpers.
using namespace factor_test;

// The value of an FFT number in normal form.
mpz_class fft_value(FftNumber x);
void set_fft(FftNumber x, const mpz_class& v);

// Suyama's curve from sigma modulo m: the constant a24 = (A+2)/4 and the
// start point (u^3 : v^3).
struct RefCurve {
    mpz_class a24, x, z;
};
RefCurve ref_curve(double sigma, const mpz_class& m);
// (X : Z) = n * (x : z) by a plain binary ladder.
void ref_multiply(const RefCurve& c, uint64_t n, const mpz_class& m, mpz_class* X, mpz_class* Z);

// #E(F_p) of the group the start point of sigma lies in (the curve or its
// twist), by counting points; p a small odd prime.
uint64_t group_order(double sigma, uint64_t p);
std::map<uint64_t, int> factorize(uint64_t n);
// The largest prime power dividing n.
uint64_t largest_prime_power(uint64_t n);

}  // namespace ecm_test

class EcmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The FFT and ecm_n for k*2^n+c, as the driver sets them up.
    void setup_number(double k, uint32_t n, int32_t c);

    std::string dir_;
    std::string old_cwd_;
};
