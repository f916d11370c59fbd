// Computes the committed Lucas-Lehmer chains with GMP. Input lines
// "limit c iterations": the chain runs modulo 2^n+c with n the largest
// prime up to the limit for c = -1 and the limit itself for c = +1, from
// chain::start(n, c). Output lines: the table entry of chain::Vector.
#include <cinttypes>
#include <cstdio>

#include "chain.h"

namespace {

bool prime(uint32_t n) {
    if (n < 2) return false;
    for (uint32_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

mpz_class reduce(mpz_class t, uint32_t n, int32_t c, const mpz_class& m) {
    mpz_class hi, lo;
    while (mpz_sizeinbase(t.get_mpz_t(), 2) > n + 2) {
        mpz_fdiv_q_2exp(hi.get_mpz_t(), t.get_mpz_t(), n);
        mpz_fdiv_r_2exp(lo.get_mpz_t(), t.get_mpz_t(), n);
        t = lo - c * hi;  // 2^n = -c
    }
    mpz_fdiv_r(t.get_mpz_t(), t.get_mpz_t(), m.get_mpz_t());
    return t;
}

}  // namespace

int main() {
    unsigned long limit, iterations;
    long c;
    while (std::scanf("%lu %ld %lu", &limit, &c, &iterations) == 3) {
        uint32_t n = static_cast<uint32_t>(limit);
        if (c < 0)
            while (!prime(n)) --n;
        const mpz_class m = (mpz_class(1) << n) + c;
        mpz_class x = chain::start(n, static_cast<int32_t>(c));
        for (unsigned long i = 0; i < iterations; ++i) x = reduce(x * x - 2, n, static_cast<int32_t>(c), m);
        const chain::Digest d = chain::digest(x);
        std::printf("    {%u, %ld, %lu, {0x%016" PRIX64 "ull, 0x%016" PRIX64 "ull}},\n", n, c, iterations, d.low,
                    d.mod_m61);
        std::fflush(stdout);
    }
    return 0;
}
