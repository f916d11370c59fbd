// The work file through the executable: what finishing or rejecting one
// line does to the other lines of the same exponent, and how an offline
// run ends when nothing in the file can run.
#include <regex>
#include <string>

#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {

const std::string OFFLINE = "UseKestrova=0\nSkipTrialFactoring=1\n";
const std::string NO_MORE = "There are no more exponents to test.\n";

struct SameExponentCase {
    const char* name;
    std::string work;
    std::string logged;                // "" none
    std::vector<std::string> results;  // patterns, in this order
    std::vector<std::string> absent;   // patterns that must not appear
};

void PrintTo(const SameExponentCase& c, std::ostream* os)
{
    *os << c.name;
}

class SameExponent : public TempFolder, public ::testing::WithParamInterface<SameExponentCase> {};

// The run ends by itself once the file is empty; the lines that the
// results did not make pointless have run by then.
TEST_P(SameExponent, OnlyLinesMadePointlessGo)
{
    const SameExponentCase& c = GetParam();
    write_file(path("quarr.ini"), OFFLINE);
    write_file(path("worktodo.ini"), c.work);
    std::string out;
    ASSERT_EQ(run({}, &out, 120), 0) << out;
    const std::string results = read_text(path("results.txt"));
    const std::string log = read_text(path("quarr.log"));
    if (!c.logged.empty()) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    size_t from = 0;
    for (const std::string& pattern : c.results) {
        std::smatch m;
        const std::string rest = results.substr(from);
        ASSERT_TRUE(std::regex_search(rest, m, std::regex(pattern))) << pattern << "\n" << results;
        from += size_t(m.position(0) + m.length(0));
    }
    for (const std::string& pattern : c.absent)
        EXPECT_FALSE(std::regex_search(results, std::regex(pattern))) << pattern << "\n" << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
    EXPECT_NE(results.find(NO_MORE), std::string::npos) << results;
}

const std::string PM1_RESULT = " (completed P-1, B1=1000, B2=10000|has a factor)";

INSTANTIATE_TEST_SUITE_P(
    Lines, SameExponent,
    ::testing::Values(
        // A rejected factoring line takes only itself.
        SameExponentCase{"bad_factor_keeps_test", "Factor=86243,45\nTest=86243,40,1\n",
                         "Error: Work-to-do file contained bad factoring assignment: 86243,45\n",
                         {"M86243 is prime!"}, {}},
        // P-1 takes composite exponents; the rejected test does not take it along.
        SameExponentCase{"composite_test_keeps_pm1", "Pminus1=86241,1000,10000\nTest=86241\n",
                         "Error: Work-to-do file contained composite exponent: 86241\n",
                         {"M86241" + PM1_RESULT}, {}},
        // A finished test leaves the P-1 of its exponent to run.
        SameExponentCase{"finished_test_keeps_pm1", "Test=4421,40,1\nPminus1=4421,1000,10000\n", "",
                         {"M4421 is not prime\\. Res64: " + res64_text(gmp_ll_value(4421)), "M4421" + PM1_RESULT},
                         {}},
        // The P-1 ahead of a test finishes only for the test: the P-1 line
        // of its exponent still runs.
        SameExponentCase{"test_pm1_keeps_pm1_line", "Test=4421,70,0\nPminus1=1,2,4421,-1,1000,10000\n", "",
                         {"M4421 does not need P-1 factoring\\.", "M4421 is not prime\\. Res64: " + res64_text(gmp_ll_value(4421)),
                          "M4421" + PM1_RESULT},
                         {}},
        // A prime needs no factoring: its other lines go unrun.
        SameExponentCase{"prime_takes_its_factoring_lines", "Test=4423,70,1\nPminus1=4423,1000,10000\n", "",
                         {"M4423 is prime!"}, {"P-1", "M4423 has a factor"}}),
    [](const ::testing::TestParamInfo<SameExponentCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

struct NothingRunnableCase {
    const char* name;
    std::string settings;
    std::string work;
};

void PrintTo(const NothingRunnableCase& c, std::ostream* os)
{
    *os << c.name;
}

class NothingRunnable : public TempFolder, public ::testing::WithParamInterface<NothingRunnableCase> {};

// Offline, a file whose lines cannot run ends the run as an empty file
// does, and keeps every line.
TEST_P(NothingRunnable, EndsLikeAnEmptyFileAndKeepsTheLines)
{
    const NothingRunnableCase& c = GetParam();
    write_file(path("quarr.ini"), "UseKestrova=0\n" + c.settings);
    write_file(path("worktodo.ini"), c.work);
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 20), 0) << out;
    EXPECT_NE(out.find(NO_MORE), std::string::npos) << out;
    EXPECT_NE(out.find("Contact the Kestrova server for more exponents.\n"), std::string::npos) << out;
    EXPECT_EQ(read_text(path("worktodo.ini")), c.work);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NothingRunnable,
    ::testing::Values(NothingRunnableCase{"unknown_and_malformed", "", "Bogus=12\nTest=abc\nno equals\n"},
                      // An advanced test runs only in the pass this mode skips.
                      NothingRunnableCase{"advanced_test_when_well_behaved", "WellBehavedWork=1\n",
                                          "AdvancedTest=1279\n"}),
    [](const ::testing::TestParamInfo<NothingRunnableCase>& i) { return std::string(i.param.name); });

}  // namespace
