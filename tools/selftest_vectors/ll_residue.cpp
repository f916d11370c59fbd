// Computes Lucas-Lehmer residues with GMP for the self-test vector tables.
// Input lines "p iterations"; output lines "p iterations bits32to63" (hex).
// s0 = 4, s(i+1) = s(i)^2 - 2 mod 2^p-1; the residue is s mod 2^p-1 in
// [0, 2^p-1), and bits 32 to 63 of it are printed. With the argument
// "res64" the low 64 bits are printed instead (16 hex digits), as the
// program's interim residue lines show them.
#include <gmp.h>
#include <cstdio>
#include <cstdint>
#include <cstring>

// Bits 32 to 63 and bits 0 to 31 of the residue.
static void ll_residue(uint32_t p, uint32_t iterations, uint32_t* high, uint32_t* low)
{
    mpz_t s, m, hi;
    mpz_inits(s, m, hi, nullptr);
    mpz_set_ui(m, 1);
    mpz_mul_2exp(m, m, p);
    mpz_sub_ui(m, m, 1);
    mpz_set_ui(s, 4);
    for (uint32_t i = 0; i < iterations; i++) {
        mpz_mul(s, s, s);
        // Fold: x = (x mod 2^p) + (x >> p) until below 2^p, then reduce mod m.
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
    *high = (uint32_t)mpz_get_ui(hi);
    mpz_tdiv_r_2exp(s, s, 32);
    *low = (uint32_t)mpz_get_ui(s);
    mpz_clears(s, m, hi, nullptr);
}

int main(int argc, char** argv)
{
    const bool res64 = argc > 1 && std::strcmp(argv[1], "res64") == 0;
    unsigned long p, it;
    while (std::scanf("%lu %lu", &p, &it) == 2) {
        uint32_t high, low;
        ll_residue((uint32_t)p, (uint32_t)it, &high, &low);
        if (res64)
            std::printf("%lu %lu %08X%08X\n", p, it, high, low);
        else
            std::printf("%lu %lu %08X\n", p, it, high);
        std::fflush(stdout);
    }
    return 0;
}
