// P-1 through the executable on zero-padded two-pass lengths, with SSE2 and
// on a processor without it (local.ini): k*2^n+c with a large k and a factor
// q built so that only stage 2 can find it. Stage 2's table steps multiply
// two transformed numbers into the first of them, which must keep its own
// saved high words.
#include <gmpxx.h>

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

constexpr uint32_t B1 = 200, B2 = 5000, N = 90000;

// The stage-1 exponent: every prime's largest power up to B1.
mpz_class stage1_exponent() {
    mpz_class e = 1;
    for (uint32_t p = 2; p <= B1; ++p) {
        if (!mpz_probab_prime_p(mpz_class(p).get_mpz_t(), 25)) continue;
        uint32_t power = p;
        while (power * p <= B1) power *= p;
        e *= power;
    }
    return e;
}

// Whether every prime power of m is at most B1.
bool smooth_to_b1(uint32_t m) {
    for (uint32_t p = 2; p <= B1 && m > 1; ++p) {
        uint32_t power = 1;
        while (m % p == 0) m /= p, power *= p;
        if (power > B1) return false;
    }
    return m == 1;
}

// A prime q = 2*m*P + 1, 2m smooth to B1, P the prime 4001 in (B1, B2], and
// 3 no P-th power mod q: 3's order mod q holds P, beyond stage 1's reach.
mpz_class stage2_prime() {
    const uint32_t P = 4001;
    for (uint32_t m = 1000;; ++m) {
        if (!smooth_to_b1(2 * m)) continue;
        const mpz_class q = mpz_class(2 * m) * P + 1;
        if (!mpz_probab_prime_p(q.get_mpz_t(), 25)) continue;
        mpz_class r;
        const mpz_class e = (q - 1) / P;
        mpz_powm(r.get_mpz_t(), mpz_class(3).get_mpz_t(), e.get_mpz_t(), q.get_mpz_t());
        if (r != 1) return q;
    }
}

struct Number {
    mpz_class k, value;
    int32_t c;
    std::string name;
};

// The product of the primes below 2^16 that stage 1 finds whenever they
// divide the number: most candidates fail on one of them, at a fraction of
// the cost of the whole check.
mpz_class small_stage1_primes(const mpz_class& e) {
    mpz_class product = 1, r;
    for (uint32_t p = 5; p < 65536; p += 2) {
        const mpz_class pz = p;
        if (!mpz_probab_prime_p(pz.get_mpz_t(), 25)) continue;
        mpz_powm(r.get_mpz_t(), mpz_class(3).get_mpz_t(), e.get_mpz_t(), pz.get_mpz_t());
        if (r == 1) product *= p;
    }
    return product;
}

// The least odd k from 10^12 with q | k*2^N+c and no factor that stage 1
// finds.
Number number_with(const mpz_class& q, int32_t c) {
    mpz_class two_n, inverse;
    mpz_powm_ui(two_n.get_mpz_t(), mpz_class(2).get_mpz_t(), N, q.get_mpz_t());
    mpz_invert(inverse.get_mpz_t(), two_n.get_mpz_t(), q.get_mpz_t());
    const mpz_class k0 = (q - c * inverse % q) % q;
    const mpz_class from("1000000000000");
    mpz_class k = from + ((k0 - from) % q + q) % q;
    const mpz_class e = stage1_exponent(), small = small_stage1_primes(e);
    for (;; k += q) {
        if (mpz_even_p(k.get_mpz_t())) continue;
        const mpz_class value = (k << N) + c;
        if (gcd(value % small, small) != 1) continue;
        mpz_class r;
        mpz_powm(r.get_mpz_t(), mpz_class(3).get_mpz_t(), e.get_mpz_t(), value.get_mpz_t());
        if (gcd(r - 1, value) != 1) continue;
        return {k, value, c, k.get_str() + "*2^" + std::to_string(N) + (c < 0 ? "-1" : "+1")};
    }
}

struct Isa {
    const char* name;
    const char* local_ini;
};
void PrintTo(const Isa& i, std::ostream* os) { *os << i.name; }

class Pm1E2e : public TempFolder, public ::testing::WithParamInterface<Isa> {};

// 10K is a two-pass length on both instruction sets, zero-padded for k of
// 40 bits at this n.
TEST_P(Pm1E2e, StageTwoFindsItsFactorOnAZeroPaddedTwoPassLength) {
    const mpz_class q = stage2_prime();
    const Number numbers[] = {number_with(q, 1), number_with(q, -1)};
    write_file(path("local.ini"), GetParam().local_ini);
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    std::string work;
    for (const Number& x : numbers)
        work += "Pminus1=" + x.k.get_str() + ",2," + std::to_string(N) + "," + std::to_string(x.c) + "," +
                std::to_string(B1) + "," + std::to_string(B2) + "\n";
    write_file(path("worktodo.ini"), work);
    Child c;
    c.start(dir, {"-d"});
    ASSERT_EQ(c.wait(300), 0) << c.output();
    const std::string out = c.output(), results = read_text(path("results.txt"));
    const std::string bounds = "B1=" + std::to_string(B1) + ", B2=" + std::to_string(B2);
    for (const Number& x : numbers) {
        SCOPED_TRACE(x.name);
        EXPECT_NE(out.find("P-1 on " + x.name + " with " + bounds + "\nUsing zero-padded FFT length 10K\n"),
                  std::string::npos)
            << out;
        const std::string line = x.name + " has a factor: ";
        const size_t at = results.find(line);
        ASSERT_NE(at, std::string::npos) << results;
        const size_t from = at + line.size();
        const mpz_class f(results.substr(from, results.find('\n', from) - from));
        EXPECT_TRUE(f > 1 && f < x.value && mpz_divisible_p(x.value.get_mpz_t(), f.get_mpz_t())) << f;
        EXPECT_TRUE(mpz_divisible_p(f.get_mpz_t(), q.get_mpz_t())) << f << " " << q;
    }
    EXPECT_EQ(count_of(results, "P-1 found a factor in stage #2, " + bounds + ".\n"), 2) << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

INSTANTIATE_TEST_SUITE_P(InstructionSets, Pm1E2e,
                         ::testing::Values(Isa{"sse2", ""}, Isa{"x87", "CpuSupportsSSE2=0\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
