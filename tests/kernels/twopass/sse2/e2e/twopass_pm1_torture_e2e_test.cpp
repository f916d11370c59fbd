// The SSE2 two-pass lengths through the executable: P-1 finds known factors
// of 2^n+1 at each all-complex length, and a torture run of every size from
// 10K to 32K passes.
#include <gmpxx.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {

struct Pm1Case {
    uint32_t n;
    const char* length;  // as the program names it
    const char* factor;  // prime, f-1 = 2kn with k smooth for B1=1000, B2=20000
    int stage;           // the stage that finds it
};

void PrintTo(const Pm1Case& c, std::ostream* os)
{
    *os << "2^" << c.n << "+1";
}

class AllComplexPm1 : public TempFolder, public ::testing::WithParamInterface<Pm1Case> {};

TEST_P(AllComplexPm1, FindsTheKnownFactor)
{
    const Pm1Case& c = GetParam();
    const std::string n = std::to_string(c.n);
    // Independent truth first: the factor is prime and divides 2^n+1.
    ASSERT_TRUE(prime_factor_of_2n_plus_1(c.n, mpz_class(c.factor))) << c.factor;

    write_file(path("quarr.ini"), "UseKestrova=0\n");
    // 3 divides 2^n+1 for odd n and every stage-2 product (the powers of 3
    // are 0 mod 3); listed as known, the factor reported is the new one.
    write_file(path("lowp.txt"), "P" + n + " " + n + " FC 3\n");
    write_file(path("worktodo.ini"), "Pminus1=1,2," + n + ",1,1000,20000\n");
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0) << out;
    EXPECT_NE(out.find("Using FFT length " + std::string(c.length) + "\n"), std::string::npos) << out;
    const std::string results = read_text(path("results.txt"));
    const std::string found = c.stage == 1 ? "P-1 found a factor in stage #1, B1=1000.\n"
                                           : "P-1 found a factor in stage #2, B1=1000, B2=20000.\n";
    EXPECT_NE(results.find(found), std::string::npos) << results;
    EXPECT_NE(results.find("2^" + n + "+1 has a factor: " + c.factor + "\n"), std::string::npos) << results;
    EXPECT_EQ(results.find("ERROR"), std::string::npos) << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

// n near 0.98 of each all-complex record's limit (254800, 339100, 503400,
// 669600), so each run picks that length and works near its round-off.
INSTANTIATE_TEST_SUITE_P(Lengths, AllComplexPm1,
                         ::testing::Values(Pm1Case{249253, "12K", "175576305731", 1},
                                           Pm1Case{250343, "12K", "13249653619", 2},
                                           Pm1Case{331213, "16K", "79249996937", 2},
                                           Pm1Case{492523, "24K", "3065722219099", 1},
                                           Pm1Case{492911, "24K", "10260435377", 2},
                                           Pm1Case{655229, "32K", "4273403539", 2}),
                         [](const ::testing::TestParamInfo<Pm1Case>& i) { return "n" + std::to_string(i.param.n); });

class TwoPassTorture : public TempFolder {};

TEST_F(TwoPassTorture, EverySizeFrom10KTo32KPasses)
{
    // One test per size (TortureTime=0) from the slow machine's table of
    // short vectors; the run goes round the sizes until stopped.
    write_file(path("quarr.ini"), "UseKestrova=0\nMinTortureFFT=10\nMaxTortureFFT=32\nTortureTime=0\n");
    write_file(path("local.ini"), "CpuOverride=1\nCpuSpeed=500\n");
    Child t;
    t.start(dir, {"-t"});
    ASSERT_TRUE(wait_for([&] { return t.output().find("Self-test 32K passed!\n") != std::string::npos; }, 180))
        << t.output();
    t.signal(SIGINT);
    EXPECT_EQ(t.wait(60), 0);
    const std::string out = t.output();

    // The first round: each size once, in order, its test then its pass.
    const std::vector<std::string> want = {"10", "12", "14", "16", "20", "24", "28", "32"};
    expect_torture_round(out, want);

    const std::string results = read_text(path("results.txt"));
    for (const std::string& k : want) {
        EXPECT_NE(results.find("Self-test " + k + "K passed!\n"), std::string::npos) << k << "\n" << results;
        EXPECT_EQ(ini_value(path("local.ini"), "SelfTest" + k + "Passed"), "1") << k;
    }
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    const std::regex summary("Torture Test ran [0-9]+ minutes - 0 errors, 0 warnings\\.\n");
    EXPECT_TRUE(std::regex_search(out, summary)) << out;
}

}  // namespace
