/*
 * Reference arithmetic on GMP integers for the tests' expected values, with the prime searches
 * that pick exponents.
 */
#include "support/lucas.h"

#include <cctype>

mpz_class gmp_ll_after(uint32_t p, uint32_t iterations)
{
    const mpz_class m = (mpz_class(1) << p) - 1;
    mpz_class s = 4;
    for (uint32_t i = 0; i < iterations; ++i) {
        s = s * s - 2;
        // s was 0 or 1, so s * s - 2 is -2 or -1; adding m brings it back into range before the
        // fold.
        if (s < 0) s += m;
        while (mpz_sizeinbase(s.get_mpz_t(), 2) > p) s = (s & m) + (s >> p);
        // The fold can stop on m itself, which stands for zero: for p = 3, s goes 4, 14, 6 + 1 =
        // 7, then 0.
        if (s >= m) s -= m;
    }
    return s;
}

mpz_class gmp_ll_value(uint32_t p)
{
    return gmp_ll_after(p, p > 2 ? p - 2 : 0);
}

std::string res64_text(const mpz_class& v)
{
    const mpz_class low = v & ((mpz_class(1) << 64) - 1);
    std::string hex = low.get_str(16);
    for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    return std::string(16 - hex.size(), '0') + hex;
}

bool prime_factor_of_2n_plus_1(uint32_t n, const mpz_class& q)
{
    mpz_class r;
    mpz_powm_ui(r.get_mpz_t(), mpz_class(2).get_mpz_t(), n, q.get_mpz_t());
    // A remainder of q - 1 is -1 mod q, so q divides 2^n+1.
    return r == q - 1 && mpz_probab_prime_p(q.get_mpz_t(), 30) != 0;
}

bool small_prime(uint32_t n)
{
    if (n < 2) return false;
    for (uint32_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

uint32_t prime_below(uint32_t n)
{
    // n must be above 2: below that no prime is left and the unsigned count would wrap.
    while (!small_prime(--n)) {
    }
    return n;
}

uint32_t prime_above(uint32_t n)
{
    while (!small_prime(++n)) {
    }
    return n;
}
