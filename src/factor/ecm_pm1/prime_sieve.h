// The segmented prime sieve that P-1 and ECM walk: 65,536 numbers a segment
// over a table of the 6,600 odd primes up to 66,107, so it serves every
// prime below 2^32.
#pragma once

#include <cstdint>

constexpr int32_t SIEVE_TABLE_PRIMES = 6600;
constexpr uint32_t SIEVE_SPAN = 65536;  // numbers a segment covers
constexpr uint32_t SIEVE_SEGMENT_BITS = SIEVE_SPAN / 2;

// Pairs of (odd prime, next bit offset); built on first use.
extern uint32_t sieve_primes[2 * SIEVE_TABLE_PRIMES];
extern int32_t sieve_active;     // table words in use, two per prime
extern uint32_t sieve_base;      // odd number of bit 0; 0 before the first segment
extern uint32_t sieve_bit;       // next bit to look at
extern uint32_t sieve_first;     // the start value, so 2 comes first
extern uint8_t sieve_bits[SIEVE_SEGMENT_BITS / 8];

// The next sieve_next_prime returns the smallest prime >= max(v, 2).
void sieve_start(uint32_t v);
// The next prime in increasing order.
uint32_t sieve_next_prime();

// 1 when no odd prime divides both a and b, else 0 (a odd).
int is_coprime(uint32_t a, uint32_t b);
