// The small primality test of exponents, on its own so that the work loop,
// advanced factoring and the menus share it without reaching into each
// other.
#pragma once

#include <cstdint>

// 1 when n is prime by trial division (also for 0 and 1).
int engine_is_prime(uint32_t n);
