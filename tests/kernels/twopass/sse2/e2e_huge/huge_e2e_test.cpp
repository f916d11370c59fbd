// The SSE2 two-pass lengths of 4M to 32M through the executable: the
// interim residue of a Lucas-Lehmer test at each 2^N-c length's largest
// exponent, the soft-crossover trial at the first of these limits, the
// limit of Test= itself, and P-1 finding a known factor of 2^n+1 at each
// all-complex length. A squaring at 32M takes about a second, so the runs
// at the longest lengths are a few dozen squarings.
#include <csignal>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>

#include <gmpxx.h>

#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {

struct Limit {
    uint32_t n_len;
    const char* k;      // the length in K, as the self-test pass mark names it
    uint32_t p;         // the largest prime the length's 2^N-c records take
    const char* res64;  // after 30 squarings, from tools/interim_residues (GMP)
};

const Limit limits[] = {
    {4194304, "4096", 77909999, "7D9B6837ECCEEBC2"},    {5242880, "5120", 96829981, "A1471C42BB4250EC"},
    {6291456, "6144", 115299997, "FC973B49026D0A5B"},   {7340032, "7168", 134199997, "EDF5167EB14A773D"},
    {8388608, "8192", 153399991, "FCA1E4B5CD650282"},   {10485760, "10240", 190699997, "778348DF72BF7823"},
    {12582912, "12288", 227299997, "0CB54B8BAAA9DC07"}, {14680064, "14336", 264599969, "08D68064F58AE843"},
    {16777216, "16384", 302599981, "FD46DFBC72DFF230"}, {20971520, "20480", 376099987, "769F7F210272522E"},
    {25165824, "24576", 447999983, "31827217B34E554A"}, {29360128, "28672", 521499991, "A09764E98CCE029D"},
    {33554432, "32768", 595999993, "347A1ED1C2F0AE3E"},
};

void PrintTo(const Limit& l, std::ostream* os) { *os << "M" << l.p; }

// "VmHWM" of a running process in kB, 0 when it cannot be read.
long peak_resident_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long kb = 0;
    while (in >> key)
        if (key == "VmHWM:" && in >> kb) return kb;
    return 0;
}

class HugeInterim : public TempFolder, public ::testing::WithParamInterface<Limit> {};

// Iteration 32 follows 30 squarings, by when the values have wrapped round
// 2^p-1 at every length. SoftCrossover=0: at the limit itself the program
// would otherwise first try 1000 squarings at this length.
TEST_P(HugeInterim, ResidueAtTheLimitMatchesGmp) {
    const Limit l = GetParam();
    if (l.n_len <= 8388608) {
        // Up to 8M GMP is quick enough to check the committed value too.
        EXPECT_EQ(res64_text(gmp_ll_after(l.p, 30)), l.res64) << l.p;
    }
    write_file(path("local.ini"), std::string("SelfTest") + l.k + "Passed=1\n");
    long peak = 0;
    expect_interim_residue_at_32(dir, l.p, l.res64, 600, [&](const Child& c) { peak = peak_resident_kb(c.pid); });
    std::cout << l.n_len << ": peak resident " << peak << " kB\n";
    RecordProperty("peak_resident_kb", std::to_string(peak));
    // The tables and the few numbers of a test (8.1 bytes a word each; the
    // residue's big-integer temporaries borrow numbers too) stay well
    // inside what one test may take.
    EXPECT_LT(peak, 48L * l.n_len / 1024) << peak;
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassHuge, HugeInterim, ::testing::ValuesIn(limits),
                         [](const auto& info) { return std::to_string(info.param.n_len); });

class HugeCrossover : public TempFolder {};

// At the limit of 4096K (within SoftCrossover's 0.2 %) the program first
// squares 1000 times at 4096K and takes 4096K or 5120K by the average
// round-off; the test then runs at the chosen length and its residue still
// matches GMP's.
TEST_F(HugeCrossover, TrialAtTheBoundaryChoosesALengthThatGivesTheRightResidue) {
    const Limit& l = limits[0];
    write_file(path("quarr.ini"), "UseKestrova=0\nOutputIterations=1000000\nInterimResidues=32\n");
    write_file(path("local.ini"), "SelfTest4096Passed=1\nSelfTest5120Passed=1\n");
    write_file(path("worktodo.ini"), "Test=" + std::to_string(l.p) + ",99,1\n");
    Child c;
    c.start(dir, {"-d"});
    const auto results = [&] { return read_text(path("results.txt")); };
    EXPECT_TRUE(wait_for([&] { return results().find(" at iteration 33") != std::string::npos; }, 900))
        << c.output();
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(120), 0);
    const std::string out = c.output();
    const std::string p = std::to_string(l.p);
    EXPECT_NE(out.find("Trying 1000 iterations for exponent " + p + " using 4096K FFT.\n"), std::string::npos) << out;
    std::smatch m;
    const std::regex final("Final average roundoff error is ([0-9.e-]+), using (4096|5120)K FFT for exponent " + p +
                           "\\.\n");
    ASSERT_TRUE(std::regex_search(out, m, final)) << out;
    const std::string chosen = std::to_string(std::stoul(m[2].str()) * 1024);
    EXPECT_EQ(ini_value(path("local.ini"), "SoftCrossoverData"), p + "," + chosen + ",1");
    EXPECT_NE(results().find("M" + p + " interim Wc7 residue " + l.res64 + " at iteration 32\n"), std::string::npos)
        << results();
}

class TestLimit : public TempFolder {};

// 595,999,993 (the largest prime the 32M records take, HugeInterim) starts;
// the next prime above 596,000,000 is refused when the work is read.
TEST_F(TestLimit, ExponentAboveTheLimitIsRefused) {
    const uint32_t p = prime_above(596000000);
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    write_file(path("worktodo.ini"), "Test=" + std::to_string(p) + ",99,1\n");
    std::string out;
    EXPECT_EQ(run({"-d"}, &out, 60), 0) << out;
    EXPECT_NE(out.find("Error: Work-to-do file contained bad LL exponent: " + std::to_string(p) + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Starting primality test"), std::string::npos) << out;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}


class HugeAllComplexPm1 : public TempFolder, public ::testing::WithParamInterface<Pm1Case> {};

// The pairs come from tools/pm1_pairs: with B1 = B2 = 30 stage 1 alone (a
// few dozen squarings and the GCD) finds q and no other factor but 3, which
// the powers of 3 never reveal.
TEST_P(HugeAllComplexPm1, StageOneFindsTheKnownFactor) {
    const Pm1Case& c = GetParam();
    expect_pm1_finds_the_known_factor(dir, c, 2400);
}

const auto pm1_name = [](const ::testing::TestParamInfo<Pm1Case>& i) { return "n" + std::to_string(i.param.n); };

INSTANTIATE_TEST_SUITE_P(Lengths, HugeAllComplexPm1,
                         ::testing::Values(Pm1Case{"4096K", 77699989, "24242396569"},
                                           Pm1Case{"6M", 114999667, "689998003"},
                                           Pm1Case{"8M", 153099893, "306199787"},
                                           Pm1Case{"12M", 226799893, "3628798289"},
                                           Pm1Case{"16M", 301899883, "41058384089"}),
                         pm1_name);

// At 24M and 32M the stage-1 GCD alone takes minutes and about 3.5 GB (at
// 32M: 75 s of stage 1, 500 s of GCD), more than a test of the suite may
// take; run them with --gtest_also_run_disabled_tests.
INSTANTIATE_TEST_SUITE_P(DISABLED_Longest, HugeAllComplexPm1,
                         ::testing::Values(Pm1Case{"24M", 446899987, "951003172337"},
                                           Pm1Case{"32M", 594599921, "413841545017"}),
                         pm1_name);

}  // namespace
