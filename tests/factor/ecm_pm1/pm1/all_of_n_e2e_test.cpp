// P-1 whose GCD is all of N, through the executable: the stage is taken
// again a prime at a time, so that the run reports the proper factor the
// first prime power that completes one order and not all gives (checked
// against GMP), or states that one prime power takes every factor at once.
// Neither writes a completion line or queues a no-factor result. 3^n+-1
// starts from a value that is no power of 3, whose powers meet 1 modulo all
// of N whatever the bounds.
#include <gmpxx.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"
#include "support/spool_read.h"

namespace {

// Server mode without automatic contacts: results are queued in the spool.
const std::string QUARR_INI =
    "UseKestrova=1\nManualComm=1\nUserID=tester\nSkipTrialFactoring=1\nOutputIterations=100000\n";

struct AllOfNCase {
    const char* label;
    const char* name;  // as the program names the number
    uint32_t b, n;
    int32_t c;
    uint32_t B1, B2;
};
void PrintTo(const AllOfNCase& t, std::ostream* os) { *os << t.label; }

bool is_prime(uint32_t p) { return mpz_probab_prime_p(mpz_class(p).get_mpz_t(), 25) != 0; }

// b^n+c less its 3s, as the set-up leaves it with no list of known factors.
mpz_class number_of(const AllOfNCase& t) {
    mpz_class v;
    mpz_ui_pow_ui(v.get_mpz_t(), t.b, t.n);
    v += t.c;
    while (v % 2 == 0) v /= 2;
    while (v % 3 == 0) v /= 3;
    return v;
}

// What the set-up takes out of b^n+c: its 2s and 3s.
mpz_class set_aside(const AllOfNCase& t) {
    mpz_class v;
    mpz_ui_pow_ui(v.get_mpz_t(), t.b, t.n);
    v += t.c;
    return v / number_of(t);
}

bool power_of_3(uint32_t v) {
    while (v > 1 && v % 3 == 0) v /= 3;
    return v == 1;
}

// 3, or for a power-of-3 base the least value that is no power of 3 and is
// prime to N.
uint32_t start_of(const AllOfNCase& t, const mpz_class& N) {
    if (!power_of_3(t.b)) return 3;
    for (uint32_t v = 2;; ++v) {
        mpz_class g;
        mpz_gcd_ui(g.get_mpz_t(), N.get_mpz_t(), v);
        if (!power_of_3(v) && g == 1) return v;
    }
}

// Stage 1's primes one power at a time: those of 2n (2^n-1) or n (2^n+1)
// first, then every prime up to B1 as often as its largest power up to B1
// holds it. power: how many times the prime has come so far.
struct Step {
    uint32_t prime, power;
};
std::vector<Step> stage1_steps(const AllOfNCase& t) {
    std::vector<Step> steps;
    if (t.b == 2) {
        if (t.c == -1) steps.push_back({2, 1});
        uint32_t m = t.n;
        for (uint32_t d = 2; d * d <= m; ++d)
            while (m % d == 0) steps.push_back({d, 1}), m /= d;
        if (m > 1) steps.push_back({m, 1});
    }
    for (uint32_t p = 2; p <= t.B1; ++p) {
        if (!is_prime(p)) continue;
        uint32_t j = 1;
        for (uint64_t m = p; m <= t.B1; m *= p) steps.push_back({p, j++});
    }
    return steps;
}

// What the run must report: a factor found in stage `stage`, or (factor 0)
// every factor at once at prime^power of that stage.
struct Want {
    int stage = 0;
    mpz_class factor = 0;
    uint32_t prime = 0, power = 0;
};

mpz_class gcd_of(const mpz_class& a, const mpz_class& N) {
    mpz_class g;
    mpz_gcd(g.get_mpz_t(), a.get_mpz_t(), N.get_mpz_t());
    return g;
}

mpz_class powm(const mpz_class& x, uint32_t e, const mpz_class& N) {
    mpz_class r;
    mpz_powm_ui(r.get_mpz_t(), x.get_mpz_t(), e, N.get_mpz_t());
    return r;
}

// P-1 from x = start: stage 1's GCD, then stage 2's over the primes in
// (B1, B2] (a product of x^q - 1, which divides the program's product of
// differences, so a GCD of N here is one there). A GCD of N is taken again
// a prime at a time, and the first that is not 1 decides.
Want p_minus_1(const AllOfNCase& t, const mpz_class& N, uint32_t start) {
    const std::vector<Step> steps = stage1_steps(t);
    mpz_class x = start;
    for (const Step& s : steps) x = powm(x, s.prime, N);
    const mpz_class g1 = gcd_of(x - 1, N);
    Want w;
    if (g1 != 1) {
        w.stage = 1;
        if (g1 != N) {
            w.factor = g1;
            return w;
        }
        mpz_class y = start;
        for (const Step& s : steps) {
            y = powm(y, s.prime, N);
            const mpz_class g = gcd_of(y - 1, N);
            if (g == 1) continue;
            if (g != N) w.factor = g;
            else w.prime = s.prime, w.power = s.power;
            return w;
        }
        ADD_FAILURE() << "no prime gave the GCD of N";
        return w;
    }
    w.stage = 2;
    mpz_class acc = 1;
    for (uint32_t q = t.B1 + 1; q <= t.B2; ++q) {
        if (!is_prime(q)) continue;
        acc = acc * (powm(x, q, N) - 1) % N;
        const mpz_class g = gcd_of(acc, N);
        if (g == 1) continue;
        if (g != N) w.factor = g;
        else w.prime = q, w.power = 1;
        return w;
    }
    ADD_FAILURE() << "the fixture's stage 2 finds nothing";
    return w;
}

class AllOfN : public TempFolder, public ::testing::WithParamInterface<AllOfNCase> {};

TEST_P(AllOfN, TheFactorFoundOrThePrimeThatTakesEveryFactorIsReported) {
    const AllOfNCase& t = GetParam();
    const mpz_class N = number_of(t);
    const uint32_t start = start_of(t, N);
    if (power_of_3(t.b)) {
        // The fault: from 3 stage 1 meets 1 modulo all of N.
        mpz_class x = 3;
        for (const Step& s : stage1_steps(t)) x = powm(x, s.prime, N);
        ASSERT_EQ(x, 1);
    }
    const Want want = p_minus_1(t, N, start);
    ASSERT_NE(want.stage, 0);
    if (want.factor != 0) {
        ASSERT_TRUE(want.factor > 1 && want.factor < N && N % want.factor == 0) << want.factor;
    } else {
        ASSERT_NE(want.prime, 0u);
    }

    write_file(path("quarr.ini"), QUARR_INI);
    const std::string entry = "Pminus1=1," + std::to_string(t.b) + "," + std::to_string(t.n) + "," +
                              std::to_string(t.c) + "," + std::to_string(t.B1) + "," + std::to_string(t.B2) + "\n";
    write_file(path("worktodo.ini"), entry);
    std::string line;
    if (want.factor != 0) {
        line = "P-1 found a factor in stage #" + std::to_string(want.stage) + ", B1=" + std::to_string(t.B1) +
               (want.stage == 2 ? ", B2=" + std::to_string(t.B2) : std::string()) + ".\n";
    } else {
        line = std::string("P-1 found every factor of ") + t.name + " at once in stage #" +
               std::to_string(want.stage) + ", at the prime " +
               (want.power > 1 ? "power " + std::to_string(want.prime) + "^" + std::to_string(want.power)
                               : std::to_string(want.prime)) +
               ", B1=" + std::to_string(t.B1) +
               (want.stage == 2 ? ", B2=" + std::to_string(t.B2) : std::string()) +
               ": no proper factor to report.\n";
    }
    Child c;
    c.start(dir, {"-d"});
    // The worker waits for the next contact once its work is done.
    EXPECT_TRUE(wait_for([&] { return read_text(path("worktodo.ini")).empty(); }, 60)) << c.output();
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(60), 0);
    const std::string results = read_text(path("results.txt"));
    EXPECT_EQ(count_of(results, line), 1) << line << "---\n" << results << c.output();
    EXPECT_EQ(count_of(results, " completed P-1"), 0) << results;
    // The 2s and 3s the set-up took out are stated once, as a line of their own.
    const mpz_class aside = set_aside(t);
    EXPECT_EQ(count_of(results, " has a factor: "), (want.factor != 0 ? 1 : 0) + (aside > 1 ? 1 : 0)) << results;
    if (aside > 1) {
        EXPECT_EQ(count_of(results, std::string(t.name) + " has a factor: " + aside.get_str() + "\n"), 1) << results;
    }
    if (want.factor != 0) {
        // In server mode a Mersenne number's line begins with the user's ID.
        const std::string found = std::string(t.name) + " has a factor: " + want.factor.get_str() + "\n";
        EXPECT_EQ(count_of(results, found), 1) << found << "---\n" << results;
    }

    const Spooled spooled = read_spool(read_text(path("quarr.spl")));
    for (const auto& [exponent, kind] : spooled.results)
        EXPECT_NE(kind, 0) << "a no-factor result for exponent " << exponent;
    if (want.factor != 0) {
        EXPECT_NE(spooled.texts.find(std::string(t.name) + " has a factor: " + want.factor.get_str()),
                  std::string::npos)
            << spooled.texts;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, AllOfN,
    ::testing::Values(
        // 233, 1103 and 2089 at once in stage 1; after the 2 of the powers
        // 233 alone.
        AllOfNCase{"M29", "M29", 2, 29, -1, 30, 30},
        // From 3 these meet 1 whatever the bounds.
        AllOfNCase{"b3_400_m1", "3^400-1", 3, 400, -1, 1000, 100000},
        AllOfNCase{"b3_401_p1", "3^401+1", 3, 401, 1, 1000, 100000},
        // 228479, 48544121 and 212885833 at once in stage 2.
        AllOfNCase{"M71", "M71", 2, 71, -1, 30, 17093},
        // A prime N: 1321 in 2^61-2 takes it all, in stage 1 or in stage 2.
        AllOfNCase{"M61", "M61", 2, 61, -1, 2000, 2000},
        AllOfNCase{"M61_stage2", "M61", 2, 61, -1, 1000, 2000}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
