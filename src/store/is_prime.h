// The small primality test of exponents, on its own so that the judge of
// worktodo.ini lines, advanced factoring and the menus share it without
// reaching into each other.
#pragma once

#include <cstdint>

// 1 when n is prime by trial division (also for 0 and 1).
int store_is_prime(uint32_t n);
