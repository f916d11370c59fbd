// Checks shared by the one-pass kernel families' tests, run after a test has
// set up k*2^n+c on its family: values in and out of FFT form, and products,
// squares and sums against GMP.
#pragma once

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "cpu/cpu.h"
#include "fft/fft_number.h"
#include "fft/fft_setup.h"

namespace onepass_test {

struct Modulus {
    double k;
    uint32_t n;
    int32_t c;
};

// A non-negative value below the modulus into FFT form, and back.
void put(const mpz_class& v, FftNumber x);
mpz_class get(FftNumber x);

// Squares, the multiply-by-constant square, both multiplies (the product of
// two transformed numbers also into either of them), add, subtract and
// add-and-subtract of random residues agree with GMP, with the round-off
// below the limit and (for c < 0 and zero-padded moduli) no error flags.
void check_products_and_sums(const Modulus& m);

// With 2^p-1 set up at n_len: a clean square sets no flag, and one raw
// inverse value corrupted before the normalisation (as a hardware fault
// inside the transform would) sets the sum mismatch. The value is a random
// word of the number, or the one at `at` (a kernel that normalises a copy
// of each strip is corrupted in its copy).
void check_corrupted_word_sets_mismatch(uint32_t p, uint32_t n_len, double* at = nullptr);

// With 10^digits+c set up for generic reduction: checking squarings of a
// random residue agree with GMP, the round-off below the limit.
void check_generic_squarings(uint32_t digits, int32_t c = -3, int squarings = 5);

// A parameterised suite that leaves the set-up, the post-FFT mode and the
// processor flags as it found them.
template <typename P>
class RestoresState : public ::testing::TestWithParam<P> {
  protected:
    void SetUp() override { saved_cpu_ = cpu_flags; }
    void TearDown() override {
        postfft_flag = 0;
        if (fft_length) fft_done();
        cpu_flags = saved_cpu_;
    }
    uint32_t saved_cpu_ = 0;
};

}  // namespace onepass_test
