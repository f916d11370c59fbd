// Exact modular powering for the factor-test kernels: does a candidate q
// divide 2^p - 1? Montgomery arithmetic in one 64-bit word below 2^64 and in
// two words below 2^96; every remainder is exact, floating point only ever
// estimates a quotient that is corrected afterwards.
#pragma once

#include <cstdint>

using u128 = unsigned __int128;

// The exponent as the kernels walk it: 2^top first (2^top < q), then for each
// of the count low bits, most significant first, a squaring and, for a 1, a
// doubling.
struct TfPowerSplit {
  uint32_t top;
  uint32_t bits;   // right-aligned
  int32_t count;
};

// Split of p whose top part stays at or below limit (limit >= 1).
TfPowerSplit tf_power_split(uint32_t p, uint32_t limit);

// Bit mask of the lanes whose q (odd, below 2^64, above 2^top) divides 2^p-1.
template <int N>
uint32_t tf_test_mont64(const uint64_t* q, const TfPowerSplit& s);

// The same for odd q below 2^96, above 2^top.
template <int N>
uint32_t tf_test_mont96(const u128* q, const TfPowerSplit& s);

// x * 2^64 mod q for x < q < 2^96, exactly.
u128 tf_mul_2_64_mod(u128 x, u128 q);
