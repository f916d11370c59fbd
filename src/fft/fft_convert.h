// Conversions between big integers and FFT form: balanced signed words in,
// a value reduced modulo k*b^n+c out. For k > 1 the FFT form of x is x/k
// modulo the modulus: the conversion in divides by k, the one out
// multiplies by k again.
#pragma once

#include <cstdint>

#include "bigint/bigint.h"
#include "fft/fft_number.h"

// dst = src in FFT form; dst's unnorm_count 1, fft_state 0. A source that is
// negative or does not fit the words is reduced first.
void fft_from_big(const BigInt* src, FftNumber dst);
// dst = the integer part of x in FFT form.
void fft_from_double(double x, FftNumber dst);
// x = x + v, not normalised (x's unnorm_count grows by one). Returns 1, or 0
// when no temporary number could be had (x unchanged).
int32_t fft_add_small(FftNumber x, int32_t v);
// dst = the value of x in [0, N) (times k when k > 1). 0, or -1 when a word
// of x is not finite (dst is then not written).
int32_t fft_to_big(FftNumber x, BigInt* dst);
// p = p mod N in [0, N) for any sign of p; p needs room for N's words + 1.
void fft_reduce_big(BigInt* p);
// bits = the 64 bits from bit shift on of x's value in [0, N), taken
// cyclically within p bits: for N = 2^p-1 bits 0 to 63 of x*2^-shift mod N.
// 1, 0 when the value is 0, -1 when a word of x is not finite. Under a
// 2^p-1 set-up (not zero-padded) the bits come straight from the words,
// without building the value.
int32_t fft_rotated_residue64(FftNumber x, uint32_t shift, uint32_t p, uint64_t* bits);
