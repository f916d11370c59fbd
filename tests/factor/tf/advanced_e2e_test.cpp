// AdvancedFactor lines through the executable: levels that do not run make
// a bad line (reported, removed, the next line runs), the "no factor" line
// names the levels that ran, and the engine check waits for its list of
// factors without holding up the lines after it.
#include <gmpxx.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

const std::string OFFLINE = "UseKestrova=0\n";
const std::string TEST_AFTER = "Test=4423,70,1\n";
const std::string TEST_DONE = "M4423 is prime!";
const std::string NO_MORE = "There are no more exponents to test.\n";

// 2^1000003-1 has no factor below 2^36 (each claim is checked with GMP).
constexpr uint32_t P = 1000003;

bool has_factor_below(uint32_t p, int bits)
{
    const mpz_class limit = mpz_class(1) << bits, two = 2;
    for (mpz_class q = 2 * mpz_class(p) + 1; q < limit; q += 2 * p) {
        mpz_class x;
        mpz_powm_ui(x.get_mpz_t(), two.get_mpz_t(), p, q.get_mpz_t());
        if (x == 1) return true;
    }
    return false;
}

struct LevelCase {
    const char* name;
    const char* levels;  // after "AdvancedFactor=P,P,"
    const char* fault;   // the bad line's reason, or null when it runs
    const char* claim;   // what a line that runs claims
    int claim_end;       // the bit level it ends at
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class AdvancedLevels : public TempFolder, public ::testing::WithParamInterface<LevelCase> {};

// Whatever the levels, nothing is claimed beyond the levels run, and the
// test after the line runs.
TEST_P(AdvancedLevels, ClaimNoMoreThanRuns)
{
    const LevelCase& c = GetParam();
    const std::string line = "AdvancedFactor=" + std::to_string(P) + "," + std::to_string(P) + "," + c.levels;
    write_file(path("quarr.ini"), OFFLINE);
    write_file(path("worktodo.ini"), line + "\n" + TEST_AFTER);
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0) << out;
    const std::string results = read_text(path("results.txt"));
    if (c.fault) {
        EXPECT_NE(out.find("Error: Work-to-do file contained bad factoring assignment: " + line + ", " + c.fault +
                           "\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(results.find("no factor"), std::string::npos) << results;
    } else {
        const std::string claim = "M" + std::to_string(P) + " no factor from " + c.claim + ", Wc7: ";
        EXPECT_EQ(count_of(results, claim), 1) << results;
        EXPECT_EQ(count_of(results, "no factor"), 1) << results;
        EXPECT_FALSE(has_factor_below(P, c.claim_end));
    }
    EXPECT_NE(results.find(TEST_DONE), std::string::npos) << out;
    EXPECT_NE(out.find(NO_MORE), std::string::npos) << out;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AdvancedLevels,
    ::testing::Values(
        // Beyond the factor words: nothing ran, 2^95 to 2^100 was claimed.
        LevelCase{"beyond_the_deepest_level", "96,100", "a bit level is out of range", nullptr, 0},
        LevelCase{"high_beyond_the_deepest_level", "60,96", "a bit level is out of range", nullptr, 0},
        // Cut to 16 bits they would read as 33 and 34.
        LevelCase{"beyond_16_bits", "65569,65570", "a bit level is out of range", nullptr, 0},
        LevelCase{"level_zero", "0,0", "a bit level is out of range", nullptr, 0},
        // Nothing ran, "from 2^39 to 2^33" was claimed.
        LevelCase{"low_above_high", "40,33", "the low bit level is above the high one", nullptr, 0},
        LevelCase{"high_missing", "33", "a bit level is missing", nullptr, 0},
        // Below 2^32 one level covers every candidate: the line names its end.
        LevelCase{"below_the_first_level_run", "1,20", nullptr, "2^0 to 2^32", 32},
        LevelCase{"ending_below_the_first_level_run", "20,31", nullptr, "2^19 to 2^32", 32}),
    [](const ::testing::TestParamInfo<LevelCase>& i) { return std::string(i.param.name); });

class FactorsFileCheck : public TempFolder {};

// Without its list the check says so, keeps its line and lets the lines
// after it run; the run still ends by itself. Once the list is there, the
// kept line runs the check.
TEST_F(FactorsFileCheck, MissingListIsReportedAndTheLineWaits)
{
    write_file(path("quarr.ini"), OFFLINE);
    write_file(path("worktodo.ini"), "AdvancedFactor=8888\n" + TEST_AFTER);
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0) << out;
    EXPECT_NE(out.find("File named 'factors' could not be opened.\n"), std::string::npos) << out;
    EXPECT_NE(read_text(path("results.txt")).find(TEST_DONE), std::string::npos) << out;
    EXPECT_NE(out.find(NO_MORE), std::string::npos) << out;
    EXPECT_EQ(read_text(path("worktodo.ini")), "AdvancedFactor=8888\n");

    // 200087 = 2*1*100043+1 divides 2^100043-1.
    write_file(path("factors"), "100043,200087\n");
    ASSERT_EQ(run({"-d"}, &out, 120), 0) << out;
    EXPECT_EQ(out.find("could not be opened"), std::string::npos) << out;
    EXPECT_NE(out.find("100043,200087 factored OK.\n"), std::string::npos) << out;
}

struct FactorsCase {
    const char* name;
    std::string list;                   // the factors file
    std::vector<std::string> factored;  // each "p,q" the check must confirm
};

void PrintTo(const FactorsCase& c, std::ostream* os) { *os << c.name; }

class FactorsFileText : public TempFolder, public ::testing::WithParamInterface<FactorsCase> {};

// The list is a text file like the others: any line end, and a Ctrl-Z as
// its last byte an end mark, not part of the last factor. On the screen
// (-d) and in results.txt (no switch) each factor is confirmed as written,
// without a raw byte.
TEST_P(FactorsFileText, FinalCtrlZIsNoPartOfTheLastFactor)
{
    const FactorsCase& c = GetParam();
    for (const std::string& pq : c.factored) {
        const size_t comma = pq.find(',');
        const unsigned long p = std::stoul(pq.substr(0, comma));
        const mpz_class q(pq.substr(comma + 1)), two = 2;
        mpz_class x;
        mpz_powm_ui(x.get_mpz_t(), two.get_mpz_t(), p, q.get_mpz_t());
        ASSERT_EQ(x, 1) << pq << " is no factor";
    }
    write_file(path("quarr.ini"), OFFLINE);
    write_file(path("worktodo.ini"), "AdvancedFactor=8888\n");
    write_file(path("factors"), c.list);
    std::string screen, quiet;
    ASSERT_EQ(run({"-d"}, &screen, 120), 0) << screen;
    ASSERT_EQ(run({}, &quiet, 120), 0) << quiet;
    const std::string results = read_file(path("results.txt"));
    for (const std::string& pq : c.factored) {
        EXPECT_EQ(count_of(screen, pq + " factored OK.\n"), 1) << screen;
        EXPECT_EQ(count_of(results, pq + " factored OK.\r\n"), 1) << results;
    }
    EXPECT_EQ(count_of(screen + results, "factor not found"), 0) << screen << results;
    EXPECT_EQ(screen.find('\x1a'), std::string::npos) << screen;
    EXPECT_EQ(results.find('\x1a'), std::string::npos) << results;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, FactorsFileText,
    ::testing::Values(
        // 13367 divides 2^41-1, 200087 divides 2^100043-1.
        FactorsCase{"ctrl_z_after_the_factor", "41,13367\x1a", {"41,13367"}},
        FactorsCase{"lone_cr_then_ctrl_z", "100043,200087\r41,13367\x1a", {"100043,200087", "41,13367"}}),
    [](const ::testing::TestParamInfo<FactorsCase>& i) { return std::string(i.param.name); });

}  // namespace
