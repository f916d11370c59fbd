// Checks shared by the one-pass kernel families' tests, run after a test has
// set up k*2^n+c on its family: values in and out of FFT form, and products,
// squares and sums against GMP.
#pragma once

#include <gmpxx.h>

#include <cstdint>

#include "fft/fft_number.h"

namespace onepass_test {

struct Modulus {
    double k;
    uint32_t n;
    int32_t c;
};

// A non-negative value below the modulus into FFT form, and back.
void put(const mpz_class& v, FftNumber x);
mpz_class get(FftNumber x);

// Squares, the multiply-by-constant square, both multiplies, add, subtract
// and add-and-subtract of random residues agree with GMP, with the round-off
// below the limit and (for c < 0 and zero-padded moduli) no error flags.
void check_products_and_sums(const Modulus& m);

// With 2^p-1 set up at n_len: a clean square sets no flag, and one raw
// inverse value corrupted before the normalisation (as a hardware fault
// inside the transform would) sets the sum mismatch.
void check_corrupted_word_sets_mismatch(uint32_t p, uint32_t n_len);

}  // namespace onepass_test
