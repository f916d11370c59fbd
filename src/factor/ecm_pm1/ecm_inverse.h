// Modular inverses of FFT numbers modulo N (ecm_n), one at a time or pooled
// so that many divisions share one inversion. A value that is not
// invertible is how ECM finds a factor: ecm_factor then holds the common
// divisor and the values are left unchanged (single) or undefined (pool).
#pragma once

#include <cstdint>

#include "fft/fft_number.h"

// Pool types: 2 keeps the transformed divisors (three products a value),
// 4 keeps nothing but multiplies every waiting value by each new divisor.
constexpr int32_t ECM_POOL_SAVED = 2;
constexpr int32_t ECM_POOL_SQUARED = 4;

extern int32_t ecm_pool_type;
extern uint32_t ecm_pool_count;
extern uint32_t ecm_pool_capacity;    // entries of the two arrays
extern FftNumber* ecm_pool_values;    // the numbers waiting to be divided
extern FftNumber* ecm_pool_saved;     // type 2: the transformed divisors
extern FftNumber ecm_pool_product;    // running product of the divisors
extern bool ecm_pool_first_transformed;

// x = x^-1 mod N (x in normal form). When x is not invertible ecm_factor
// gets gcd(x, N) and x keeps its value. 1 done, 0 stopped (x undefined:
// its memory was lent to the inversion).
int ecm_modinv(FftNumber x);
// q = q^-1 and, when no factor was found, p = p*q^-1. 1 done, 0 stopped.
int ecm_modinv_mul(FftNumber p, FftNumber q);

// Room for count waiting divisions; false when memory runs out.
bool ecm_pool_reserve(uint32_t count);
void ecm_pool_release();
// Queues p = p/q; transformed: p and q are forward-transformed. p is
// changed in place by later adds and by the flush.
void ecm_pool_add(FftNumber p, FftNumber q, bool transformed);
// Performs every queued division with one inversion; the values end in
// normal form. 1 done (ecm_factor set when one was found), 0 stopped.
int ecm_pool_flush();
// Forgets the queue without dividing (frees what the pool owns).
void ecm_pool_clear();

// dst = a*b in normal form from operands in either form (a_t, b_t: the
// operand is transformed). dst may be a or b; a and b may be the same.
void ecm_mul_any(FftNumber a, bool a_t, FftNumber b, bool b_t, FftNumber dst);
// dst = the normal form of transformed x (dst may be x).
void ecm_untransform(FftNumber x, FftNumber dst);

// A new FFT number; when memory runs out, null with fft_error_flags set so
// that the caller's arithmetic check ends the work, and ecm_out_of_memory
// set so that the driver reports memory, not round-off.
FftNumber ecm_number_new();
extern bool ecm_out_of_memory;
