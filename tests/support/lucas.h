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
