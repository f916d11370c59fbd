// Lucas-Lehmer residues computed by GMP, independently of the program's
// arithmetic: the oracle of the worker's results.
#pragma once

#include <cstdint>
#include <string>

#include <gmpxx.h>

// S(iterations) of the sequence from 4, mod 2^p-1.
mpz_class gmp_ll_after(uint32_t p, uint32_t iterations);
// S(p-2), zero exactly when 2^p-1 is prime (p an odd prime).
mpz_class gmp_ll_value(uint32_t p);
// "%08X%08X" of the low 64 bits.
std::string res64_text(const mpz_class& v);

// q is a probable prime that divides 2^n+1: the truth behind a P-1 test.
bool prime_factor_of_2n_plus_1(uint32_t n, const mpz_class& q);

// Trial division, for the exponents the tests pick.
bool small_prime(uint32_t n);
// The nearest prime below n, and above n.
uint32_t prime_below(uint32_t n);
uint32_t prime_above(uint32_t n);
