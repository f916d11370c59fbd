// Greatest common divisors and modular inverses: a Lehmer loop up to 150
// words, a recursive half-GCD on the FFT multiplication above, and stoppable
// forms that poll bigint_stop_callback so a long GCD can be abandoned.
#pragma once

#include <cstdint>

#include "bigint/bigint.h"

// Polled by the stoppable forms; non-zero means stop. 0 = no callback.
extern int (*bigint_stop_callback)(void);

// Numbers of at most this many words use the Lehmer loop.
inline constexpr int32_t BIG_GCD_LEHMER_WORDS = 150;

// x = m00*X + m01*Y, y = m10*X + m11*Y for the pair (X, Y) reduction began at.
struct CofactorMatrix {
  BigInt* m00;
  BigInt* m01;
  BigInt* m10;
  BigInt* m11;
};

// Result of the last big_lehmer_step. A taken step maps (a, b) to
// parity 0: (m0*a - m1*b, m3*b - m2*a); parity 1: (m1*b - m0*a, m2*a - m3*b).
extern uint32_t lehmer_matrix[4];
extern int32_t lehmer_parity;

int big_gcd(const BigInt* a, BigInt* b);              // b = gcd(a, b); 1
int big_gcd_stoppable(const BigInt* a, BigInt* b);    // 0 when stopped
// a = a^-1 mod m in [0, m); when gcd(a, m) != 1, a = -gcd(a, m). Returns 1.
// a needs room for |m| words.
int big_invert(const BigInt* m, BigInt* a);
int big_invert_stoppable(const BigInt* m, BigInt* a);  // 0 when stopped
// One Lehmer step from the leading words of a (na words) and b (nb <= na);
// returns 0 when no step is possible.
int big_lehmer_step(const uint32_t* a, const uint32_t* b, int32_t na,
                    int32_t nb);

// Internal steps, shared with the tests.
int big_gcd_core(const BigInt* a, BigInt* b, int stoppable);
int big_invert_core(const BigInt* m, BigInt* a, int stoppable);
int big_gcd_loop(BigInt* x, BigInt* y, CofactorMatrix* matrix, int stoppable);
int big_gcd_lehmer(BigInt* x, BigInt* y, CofactorMatrix* matrix);
void big_gcd_euclid_step(BigInt* x, BigInt* y, CofactorMatrix* matrix);
void big_cofactor_update(const BigInt* q, CofactorMatrix* m);
void big_add_shifted(int32_t k, const BigInt* e, BigInt* h);
// Reduces x >= y by the steps the words from k up determine; M = R*M.
int big_hgcd_step(int32_t k, BigInt* x, BigInt* y, CofactorMatrix* m, int stoppable);
