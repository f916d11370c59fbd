// Lucas-Lehmer residues with GMP for the interim-residue tests of the
// longest lengths, where GMP is too slow to run in the tests themselves.
// Input lines "p iterations"; output lines "p iterations RES64" with the low
// 64 bits of s(iterations) mod 2^p-1, s0 = 4, s(i+1) = s(i)^2 - 2.
#include <gmp.h>
#include <cstdint>
#include <cstdio>

static void ll_res64(uint32_t p, uint32_t iterations, char* out)
{
    mpz_t s, m, hi;
    mpz_inits(s, m, hi, nullptr);
    mpz_set_ui(m, 1);
    mpz_mul_2exp(m, m, p);
    mpz_sub_ui(m, m, 1);
    mpz_set_ui(s, 4);
    for (uint32_t i = 0; i < iterations; i++) {
        mpz_mul(s, s, s);
        while (mpz_sizeinbase(s, 2) > p) {
            mpz_tdiv_q_2exp(hi, s, p);
            mpz_tdiv_r_2exp(s, s, p);
            mpz_add(s, s, hi);
        }
        if (mpz_cmp(s, m) >= 0) mpz_sub(s, s, m);
        if (mpz_cmp_ui(s, 2) < 0) mpz_add(s, s, m);
        mpz_sub_ui(s, s, 2);
    }
    mpz_tdiv_r_2exp(s, s, 64);
    mpz_tdiv_q_2exp(hi, s, 32);
    const unsigned long high = mpz_get_ui(hi);
    mpz_tdiv_r_2exp(s, s, 32);
    std::snprintf(out, 17, "%08lX%08lX", high, mpz_get_ui(s));
    mpz_clears(s, m, hi, nullptr);
}

int main()
{
    unsigned long p, it;
    char res[17];
    while (std::scanf("%lu %lu", &p, &it) == 2) {
        ll_res64((uint32_t)p, (uint32_t)it, res);
        std::printf("%lu %lu %s\n", p, it, res);
        std::fflush(stdout);
    }
    return 0;
}
