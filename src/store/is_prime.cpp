// The small primality test of exponents.
#include "store/is_prime.h"

int store_is_prime(uint32_t n)
{
    if (n < 4) return 1;
    if (n % 2 == 0) return 0;
    for (uint64_t d = 3; d * d <= n; d += 2)
        if (n % d == 0) return 0;
    return 1;
}
