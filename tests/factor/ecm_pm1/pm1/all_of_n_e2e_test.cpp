// P-1 whose GCD is all of N, through the executable: the stage is taken
// again a prime at a time, so that the run reports the proper factor the
// first prime power that completes one order and not all gives (checked
// against GMP), or states that one prime power takes every factor at once.
// Neither writes a completion line or queues a no-factor result. 3^n+-1
// starts from a value that is no power of 3, whose powers meet 1 modulo all
// of N whatever the bounds. A stop while a stage is taken again saves where
// it stood, and the next run goes on from there.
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
const std::string QUARR_SERVER = "UseKestrova=1\nManualComm=1\nUserID=tester\nSkipTrialFactoring=1\n";
const std::string QUARR_INI = QUARR_SERVER + "OutputIterations=100000\n";

struct AllOfNCase {
    const char* label;
    const char* name;  // as the program names the number
    uint32_t b, n;
    int32_t c;
    uint32_t B1, B2;
    unsigned long k = 1;
};
void PrintTo(const AllOfNCase& t, std::ostream* os) { *os << t.label; }

// The primes up to bound, by a sieve of Eratosthenes.
std::vector<uint32_t> primes_up_to(uint32_t bound) {
    std::vector<bool> composite(size_t(bound) + 1);
    std::vector<uint32_t> primes;
    for (uint32_t p = 2; p <= bound; ++p) {
        if (composite[p]) continue;
        primes.push_back(p);
        for (uint64_t m = uint64_t(p) * p; m <= bound; m += p) composite[m] = true;
    }
    return primes;
}

// k*b^n+c less its 2s and 3s, as the set-up leaves it with no list of
// known factors.
mpz_class number_of(const AllOfNCase& t) {
    mpz_class v;
    mpz_ui_pow_ui(v.get_mpz_t(), t.b, t.n);
    v = v * t.k + t.c;
    while (v % 2 == 0) v /= 2;
    while (v % 3 == 0) v /= 3;
    return v;
}

// What the set-up takes out of b^n+c: its 2s and 3s.
mpz_class set_aside(const AllOfNCase& t) {
    mpz_class v;
    mpz_ui_pow_ui(v.get_mpz_t(), t.b, t.n);
    v = v * t.k + t.c;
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
    if (t.b == 2 && t.k == 1) {
        if (t.c == -1) steps.push_back({2, 1});
        uint32_t m = t.n;
        for (uint32_t d = 2; d * d <= m; ++d)
            while (m % d == 0) steps.push_back({d, 1}), m /= d;
        if (m > 1) steps.push_back({m, 1});
    }
    for (uint32_t p : primes_up_to(t.B1)) {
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
    for (uint32_t q : primes_up_to(t.B2)) {
        if (q <= t.B1) continue;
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

// What the run must report on t, by GMP: a proper factor of N, or a prime
// that takes every factor at once.
void expect_outcome(const AllOfNCase& t, Want* want) {
    const mpz_class N = number_of(t);
    const uint32_t start = start_of(t, N);
    if (power_of_3(t.b)) {
        // The fault: from 3 stage 1 meets 1 modulo all of N.
        mpz_class x = 3;
        for (const Step& s : stage1_steps(t)) x = powm(x, s.prime, N);
        ASSERT_EQ(x, 1);
    }
    *want = p_minus_1(t, N, start);
    ASSERT_NE(want->stage, 0);
    if (want->factor != 0) {
        ASSERT_TRUE(want->factor > 1 && want->factor < N && N % want->factor == 0) << want->factor;
    } else {
        ASSERT_NE(want->prime, 0u);
    }
}

std::string entry_of(const AllOfNCase& t) {
    return "Pminus1=" + std::to_string(t.k) + "," + std::to_string(t.b) + "," + std::to_string(t.n) + "," +
           std::to_string(t.c) + "," + std::to_string(t.B1) + "," + std::to_string(t.B2) + "\n";
}

// The results.txt line of the outcome.
std::string outcome_line(const AllOfNCase& t, const Want& want) {
    if (want.factor != 0)
        return "P-1 found a factor in stage #" + std::to_string(want.stage) + ", B1=" + std::to_string(t.B1) +
               (want.stage == 2 ? ", B2=" + std::to_string(t.B2) : std::string()) + ".\n";
    return std::string("P-1 found every factor of ") + t.name + " at once in stage #" +
           std::to_string(want.stage) + ", at the prime " +
           (want.power > 1 ? "power " + std::to_string(want.prime) + "^" + std::to_string(want.power)
                           : std::to_string(want.prime)) +
           ", B1=" + std::to_string(t.B1) + (want.stage == 2 ? ", B2=" + std::to_string(t.B2) : std::string()) +
           ": no proper factor to report.\n";
}

// The finished entry's results.txt and spool in dir: the outcome once, no
// completion line and no no-factor result.
void expect_reported(const std::string& dir, const AllOfNCase& t, const Want& want, const std::string& output) {
    const std::string results = read_text(dir + "/results.txt");
    const std::string line = outcome_line(t, want);
    EXPECT_EQ(count_of(results, line), 1) << line << "---\n" << results << output;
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

    const Spooled spooled = read_spool(read_file(dir + "/quarr.spl"));
    for (const auto& [exponent, kind] : spooled.results)
        EXPECT_NE(kind, 0) << "a no-factor result for exponent " << exponent;
    if (want.factor != 0) {
        EXPECT_NE(spooled.texts.find(std::string(t.name) + " has a factor: " + want.factor.get_str()),
                  std::string::npos)
            << spooled.texts;
    }
}

class AllOfN : public TempFolder, public ::testing::WithParamInterface<AllOfNCase> {};

TEST_P(AllOfN, TheFactorFoundOrThePrimeThatTakesEveryFactorIsReported) {
    const AllOfNCase& t = GetParam();
    Want want;
    ASSERT_NO_FATAL_FAILURE(expect_outcome(t, &want));
    write_file(path("quarr.ini"), QUARR_INI);
    write_file(path("worktodo.ini"), entry_of(t));
    Child c;
    c.start(dir, {"-d"});
    // The worker waits for the next contact once its work is done.
    EXPECT_TRUE(wait_for([&] { return read_text(path("worktodo.ini")).empty(); }, 60)) << c.output();
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(60), 0);
    expect_reported(dir, t, want, c.output());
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

// A stop or a crash while a stage is taken again, and the run after it.
struct StopCase {
    AllOfNCase number;
    int split_stage;  // the stage whose GCD is all of N
    bool at_once;     // no proper factor: one prime takes every factor
    int sig;          // SIGTERM stops the program; SIGKILL ends it where it is
    int stop_in = 0;  // the stage taken again when the signal comes (0: split_stage)
};
void PrintTo(const StopCase& s, std::ostream* os) { *os << s.number.label; }

// The little-endian word at offset at of a file's bytes (0 past its end).
uint32_t u32_at(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    if (bytes.size() >= at + 4) std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

class SplitStop : public TempFolder, public ::testing::WithParamInterface<StopCase> {};

TEST_P(SplitStop, TheSplitIsSavedAndTheNextRunGoesOnFromIt) {
    const StopCase& s = GetParam();
    const AllOfNCase& t = s.number;
    Want want;
    ASSERT_NO_FATAL_FAILURE(expect_outcome(t, &want));
    ASSERT_EQ(want.stage, s.split_stage);
    ASSERT_EQ(want.factor == 0, s.at_once);
    // Frequent progress lines, so that the split shows where it is.
    write_file(path("quarr.ini"), QUARR_SERVER + "OutputIterations=10000\n");
    write_file(path("worktodo.ini"), entry_of(t));
    auto split_line = [](int stage) { return "stage " + std::to_string(stage) + ", a prime at a time, is "; };
    const int stop_in = s.stop_in ? s.stop_in : s.split_stage;
    const std::string save = path(std::string("m") + std::to_string(t.k) + "_2_" + std::to_string(t.n) + "_p" +
                                  std::to_string(t.c));
    {
        Child c;
        c.start(dir, {"-d"});
        // Two lines: the split has done a number of GCDs by then.
        ASSERT_TRUE(wait_for([&] { return count_of(c.output(), split_line(stop_in)) >= 2; }, 120)) << c.output();
        c.signal(s.sig);
        EXPECT_EQ(c.wait(60), s.sig == SIGKILL ? 128 + SIGKILL : 0);
        const std::string out = c.output();
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        EXPECT_EQ(read_text(path("results.txt")).find("Error"), std::string::npos) << read_text(path("results.txt"));
        EXPECT_EQ(read_text(path("worktodo.ini")), entry_of(t));
        // The file is the split's: stage 1's GCD of all of N with stage 1
        // again (state 4), stage 2's with stage 1 (5) or 2 (6) again; a stop
        // keeps how far it came.
        const std::string bytes = read_file(save);
        ASSERT_GT(bytes.size(), 60u) << out;
        EXPECT_EQ(u32_at(bytes, 8), want.stage == 1 ? 4u : stop_in == 1 ? 5u : 6u);
        if (s.sig == SIGTERM) {
            EXPECT_GT(u32_at(bytes, 32), 0u);
        }
    }
    Child c;
    c.start(dir, {"-d"});
    EXPECT_TRUE(wait_for([&] { return read_text(path("worktodo.ini")).empty(); }, 120)) << c.output();
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(60), 0);
    const std::string out = c.output();
    // Neither stage nor its GCD runs again: the split goes on, with its lines.
    for (const char* rerun : {" stage 1 is ", " stage 2 is ", " stage 1 complete", " stage 2 complete",
                              "GCD complete", "GCD is all of N", "Error"})
        EXPECT_EQ(out.find(rerun), std::string::npos) << rerun << "\n" << out;
    EXPECT_NE(out.find(split_line(want.stage)), std::string::npos) << out;
    expect_reported(dir, t, want, out);
}

// N = p*q with each p-1 a small number times a prime, and both found at
// once by the stage's GCD: at the smaller prime a factor, or at a shared
// prime every factor at once.
INSTANTIATE_TEST_SUITE_P(
    Runs, SplitStop,
    ::testing::Values(
        // 5999639 * 5999663: 2*2999819 and 2*2999831.
        StopCase{{"stage2_factor", "34328281*2^20+543801", 2, 20, 543801, 100, 3000000, 34328281}, 2, false,
                 SIGTERM},
        StopCase{{"stage2_factor_killed", "34328281*2^20+543801", 2, 20, 543801, 100, 3000000, 34328281}, 2,
                 false, SIGKILL},
        // Stopped while stage 1 is taken again.
        StopCase{{"stage2_factor_stage1", "34328281*2^20+543801", 2, 20, 543801, 300000, 3000000, 34328281}, 2,
                 false, SIGTERM, 1},
        // 5999303 * 17997907: 2*2999651 and 6*2999651.
        StopCase{{"stage2_at_once", "102972886*2^20+548485", 2, 20, 548485, 100, 3000000, 102972886}, 2, true,
                 SIGTERM},
        // 599783 * 599939: 2*299891 and 2*299969.
        StopCase{{"stage1_factor", "343163*2^20+727349", 2, 20, 727349, 300000, 300000, 343163}, 1, false,
                 SIGTERM},
        // 598427 * 1795279: 2*299213 and 6*299213.
        StopCase{{"stage1_at_once", "1024573*2^20+768085", 2, 20, 768085, 300000, 300000, 1024573}, 1, true,
                 SIGTERM}),
    [](const auto& info) { return std::string(info.param.number.label); });

}  // namespace
