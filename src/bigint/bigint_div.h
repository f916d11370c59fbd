// Division of BigInts (a floating-point estimate for one-word quotients,
// Newton-reciprocal division with a cache of the last large divisor,
// word-block long division for long dividends), the non-negative remainder,
// and integer and modular powers.
//
// big_div truncates toward zero (the remainder b - q*d has b's sign);
// big_mod gives a value in [0, m).
#pragma once

#include <cstdint>

#include "bigint/bigint.h"

// Divisors of this many words or more keep their reciprocal in the cache.
inline constexpr int32_t BIG_DIV_CACHE_WORDS = 30;

extern BigInt* cached_divisor;
extern BigInt* cached_reciprocal;

void big_div(const BigInt* d, BigInt* b);          // b = b / d, d > 0
void big_mod(const BigInt* m, BigInt* b);          // b = b mod m, m > 0
// x = floor(2^(2A)/d) or slightly less, A = bit length of d - 1;
// x needs room for |d| + 1 words.
void big_reciprocal(const BigInt* d, BigInt* x);
void big_divmod_reciprocal(const BigInt* d, const BigInt* x, BigInt* b);
void big_pow_int(BigInt* b, int32_t e);            // b = b^e, e >= 1
void big_pow(BigInt* b, const BigInt* e);          // e >= 1
void big_powmod_int(BigInt* b, int32_t e, const BigInt* m);
void big_powmod(BigInt* b, const BigInt* e, const BigInt* m);

// Frees the cached divisor and reciprocal (part of big_release_caches).
void big_div_release_cache();
