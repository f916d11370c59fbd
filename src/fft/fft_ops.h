// The wrappers through which every arithmetic operation on FFT numbers runs:
// they write the operands into the parameter block, pick the normalisation,
// call the kernel through op_table and turn what it leaves into
// fft_error_flags. They also keep the numbers' counts of unnormalised
// additions, count transforms and apply the generic-reduction step.
//
// Flags and maxerr only accumulate here; callers clear them.
#pragma once

#include <cstdint>

#include "fft/fft_number.h"

// Transforms, squares and products.
void fft_forward(FftNumber src, FftNumber dst);          // dst may be src
void fft_square(FftNumber x);                            // x = x^2
void fft_mul_transformed(FftNumber t, FftNumber x);      // x = x*t, t transformed
void fft_mul_both_transformed(FftNumber a, FftNumber b, FftNumber d);  // d = a*b
void fft_mul(FftNumber a, FftNumber x);       // x = x*a; a left transformed
void fft_mul_keep(FftNumber a, FftNumber x);  // x = x*a; a unchanged

// Sums and differences (d may be a or b).
void fft_add(FftNumber a, FftNumber b, FftNumber d);     // d = a + b
void fft_sub(FftNumber a, FftNumber b, FftNumber d);     // d = a - b
void fft_addsub(FftNumber a, FftNumber b, FftNumber s, FftNumber d);  // s = a+b, d = a-b
void fft_add_quick(FftNumber a, FftNumber b, FftNumber d);  // never normalised
void fft_sub_quick(FftNumber a, FftNumber b, FftNumber d);
void fft_add_transformed(FftNumber a, FftNumber b, FftNumber d);
void fft_sub_transformed(FftNumber a, FftNumber b, FftNumber d);
void fft_addsub_transformed(FftNumber a, FftNumber b, FftNumber s, FftNumber d);
// dst = src with its n lowest words zeroed; n = 0 copies the whole number.
void fft_copy_zero_low(FftNumber src, FftNumber dst, int32_t n);

// The error tests of a square or multiply on its destination's header.
void fft_check_sums(FftNumber d, uint32_t c1, uint32_t c2);
