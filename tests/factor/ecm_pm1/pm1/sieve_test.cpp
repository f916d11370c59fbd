// The prime sieve against GMP's primality test, across segment borders and
// near the top of the 32-bit range, and the coprimality test.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include "factor/ecm_pm1/prime_sieve.h"

namespace {

bool is_prime(uint64_t v) { return mpz_probab_prime_p(mpz_class(static_cast<unsigned long>(v)).get_mpz_t(), 30) != 0; }

// Every prime from start on, for count primes, is the next one GMP knows.
void expect_primes_from(uint32_t start, int count) {
    sieve_start(start);
    uint64_t expect = start < 2 ? 2 : start;
    while (!is_prime(expect)) ++expect;
    for (int i = 0; i < count; ++i) {
        const uint32_t p = sieve_next_prime();
        ASSERT_EQ(p, expect) << "after start " << start << ", prime #" << i;
        do ++expect;
        while (!is_prime(expect));
    }
}

TEST(PrimeSieve, MatchesGmpFromManyStarts) {
    // 0, 1, 2 all give 2 first; the others land inside and across segments.
    for (uint32_t start : {0u, 1u, 2u, 3u, 4u, 65535u, 65537u, 131070u, 1000003u, 4000000000u})
        expect_primes_from(start, 8000);
}

TEST(PrimeSieve, LastPrimesBelowTwoToThe32) {
    expect_primes_from(4294967029u, 1);  // the largest prime below 2^32 is 4294967291
    sieve_start(4294967000u);
    uint32_t last = 0;
    for (uint32_t p = sieve_next_prime(); p >= 4294967000u && p > last; p = sieve_next_prime()) {
        ASSERT_TRUE(is_prime(p));
        last = p;
        if (p == 4294967291u) break;
    }
    EXPECT_EQ(last, 4294967291u);
}

TEST(PrimeSieve, RestartInsideTheSegmentKeepsItsBits) {
    sieve_start(1000);
    const uint32_t base = sieve_base;
    EXPECT_EQ(sieve_next_prime(), 1009u);
    sieve_start(2000);
    EXPECT_EQ(sieve_base, base);
    EXPECT_EQ(sieve_next_prime(), 2003u);
    sieve_start(3);
    EXPECT_EQ(sieve_next_prime(), 3u);
}

TEST(PrimeSieve, Coprime) {
    struct Case {
        uint32_t a, b;
        int want;
    } cases[] = {{15, 2310, 0}, {13, 2310, 1}, {1, 30, 1}, {49, 210, 0}, {121, 210, 1},
                 {169, 2310 * 5, 1}, {221, 13, 0}, {9, 30, 0}, {25, 1024, 1}};
    for (const Case& c : cases) EXPECT_EQ(is_coprime(c.a, c.b), c.want) << c.a << ", " << c.b;
}

}  // namespace
