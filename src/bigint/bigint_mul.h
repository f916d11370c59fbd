// Multiplication and squaring of BigInts: schoolbook through the 96-bit
// accumulator for small operands, Karatsuba in two size windows, and a
// floating-point FFT (balanced 16-bit digits, power-of-two real FFT) beyond.
// Destinations need room for |a| + |b| words (2|a| for a square).
#pragma once

#include <cstdint>

#include "bigint/bigint.h"

// Method thresholds, in words.
inline constexpr int32_t BIG_MUL_SCHOOLBOOK_LIMIT = 43;   // below: schoolbook
inline constexpr int32_t BIG_SQUARE_SCHOOLBOOK_LIMIT = 48;
inline constexpr int32_t BIG_SQUARE_FFT_LIMIT = 96;       // from here: FFT
inline constexpr int32_t BIG_KARATSUBA_WINDOW1_LO = 43;
inline constexpr int32_t BIG_KARATSUBA_WINDOW1_HI = 46;
inline constexpr int32_t BIG_KARATSUBA_WINDOW2_LO = 64;
inline constexpr int32_t BIG_KARATSUBA_WINDOW2_HI = 73;

// An FFT product whose largest rounding error passes this is redone on split
// operands, so no product is ever wrong.
inline constexpr double BIG_FFT_MAX_ROUNDING = 0.4;

// Transform length (doubles) above which the half-GCD's matrix products
// trade a transform for one array less.
inline constexpr int32_t BIG_FFT_MATVEC_LEAN_LENGTH = 1 << 20;

void big_mul(const BigInt* a, BigInt* b);   // b = a*b; a == b squares
void big_square(BigInt* a);                 // a = a^2
void big_mul_uint(uint32_t v, BigInt* b);   // b >= 0
void big_mul_int(int32_t v, BigInt* b);
void big_mul_double(double x, BigInt* b);   // 0 <= x < 2^64, b >= 0
void big_mul_auto(const BigInt* a, BigInt* b);  // non-negative operands
void big_mul_schoolbook(const BigInt* a, BigInt* b);
void big_square_schoolbook(BigInt* a);
void big_mul_karatsuba(const BigInt* a, BigInt* b);
void big_square_karatsuba(BigInt* a);

// FFT multiplication (non-negative operands).
void big_square_fft(BigInt* a);
void big_mul_fft(const BigInt* a, BigInt* b);
void big_fft_prepare(int32_t L);
int32_t big_next_pow2(int32_t n);

// ox = m[0]*x + m[1]*y and oy = m[2]*x + m[3]*y (signed), each operand
// transformed once. Returns false, writing nothing, when the rounding check
// fails; the caller then takes the ordinary products. Up to a transform
// length of bigfft_matvec_lean_length the rows are summed in four arrays
// (eight transforms); longer ones take three arrays and nine transforms,
// so that a long GCD needs less memory.
bool big_mul_fft_matvec(const BigInt* const m[4], const BigInt* x, const BigInt* y,
                        BigInt* ox, BigInt* oy);

// Tables of the FFT multiply, kept for the largest length met so far.
extern int32_t bigfft_table_length;
extern double* bigfft_twiddles;  // L/4 twiddles, then L/2 post-processing doubles
extern int32_t* bigfft_bitrev;   // work array: [0], [1] the sizes of the two tables
// Largest rounding error of the last FFT product (for tests and tuning).
extern double bigfft_last_maxerr;
// Products redone on split operands because of the rounding check.
extern int32_t bigfft_fallbacks;
// The limit itself; tests lower it to exercise the safe path.
extern double bigfft_rounding_limit;
// BIG_FFT_MATVEC_LEAN_LENGTH; tests lower it to take the lean products.
extern int32_t bigfft_matvec_lean_length;

// Frees the FFT multiply tables and its kept data arrays (part of
// big_release_caches).
void big_fft_release_tables();
