// The work file through the executable: what finishing or rejecting one
// line does to the other lines of the same exponent, and how an offline
// run ends when nothing in the file can run.
#include <filesystem>
#include <regex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// One line that cannot run, ahead of a test that can.
struct OneBadLineCase {
    std::string name;
    std::string work;
    std::string blocked;  // a save file in the way: a folder of that name, "" none
    bool unreadable;      // the save file is a file the program may not read
    std::string message;  // on the screen
    std::string left;     // worktodo.ini at the end
};

void PrintTo(const OneBadLineCase& c, std::ostream* os)
{
    *os << c.name;
}

class OneBadLine : public TempFolder, public ::testing::WithParamInterface<OneBadLineCase> {};

// The line is reported and the test after it runs to its end, at this
// start and the next; a save file in the way is kept as it was.
TEST_P(OneBadLine, TheLinesAfterItRun)
{
    const OneBadLineCase& c = GetParam();
    const std::string kept = "curves done so far\n";
    const std::string held = c.unreadable ? path(c.blocked) : path(c.blocked + "/inside");
    int run_as = -1;
    if (!c.blocked.empty()) {
        if (c.unreadable) {
            // Root reads every file: the program runs as another user.
            if (geteuid() == 0) run_as = 65534;
            write_file(held, kept);
            ASSERT_EQ(chmod(held.c_str(), 0), 0);
        } else {
            ASSERT_EQ(mkdir(path(c.blocked).c_str(), 0755), 0);
            write_file(held, kept);
        }
    }
    write_file(path("quarr.ini"), OFFLINE);
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        write_file(path("worktodo.ini"), c.work);
        std::remove(path("results.txt").c_str());
        if (run_as >= 0) {
            // Everything but the file in the way is the program's own.
            ASSERT_EQ(chown(dir.c_str(), uid_t(run_as), gid_t(run_as)), 0);
            for (const auto& f : std::filesystem::directory_iterator(dir)) {
                if (f.path() == held) continue;
                ASSERT_EQ(chown(f.path().c_str(), uid_t(run_as), gid_t(run_as)), 0);
            }
        }
        Child child;
        child.run_as = run_as;
        child.start(dir, {"-d"}, "stdout" + std::to_string(start) + ".txt");
        ASSERT_EQ(child.wait(120), 0) << child.output();
        const std::string out = child.output();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(read_text(path("results.txt")).find("M4423 is prime!"), std::string::npos) << out;
        EXPECT_NE(out.find(NO_MORE), std::string::npos) << out;
        EXPECT_EQ(read_text(path("worktodo.ini")), c.left);
        if (!c.blocked.empty()) {
            ASSERT_EQ(chmod(held.c_str(), 0644), 0);
            EXPECT_EQ(read_text(held), kept);
            ASSERT_EQ(chmod(held.c_str(), 0), 0);
        }
    }
}

const std::string TEST_AFTER = "Test=4423,70,1\n";

// The line waits: its save file (what, name) is in the way.
OneBadLineCase waits(const std::string& name, const std::string& line, const std::string& file, const std::string& what,
                     bool unreadable)
{
    return {name, line + TEST_AFTER, file, unreadable,
            "Cannot read " + what + " " + file + " now; it is kept for a later try.\n", line};
}

// The line goes, as a test beyond the exponent limit does.
OneBadLineCase goes(const std::string& name, const std::string& line, const std::string& message)
{
    return {name, line + TEST_AFTER, "", false, "Error: Work-to-do file contained " + message, ""};
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OneBadLine,
    ::testing::Values(
        waits("test_file_is_a_folder", "Test=4421,70,1\n", "p0004421", "intermediate file", false),
        waits("test_file_unreadable", "Test=4421,70,1\n", "p0004421", "intermediate file", true),
        waits("factoring_file_is_a_folder", "Factor=4421,30\n", "p0004421", "intermediate file", false),
        waits("pm1_file_is_a_folder", "Pminus1=1,2,4421,-1,1000,10000\n", "m0004421", "P-1 save file", false),
        waits("pm1_file_unreadable", "Pminus1=1,2,4421,-1,1000,10000\n", "m0004421", "P-1 save file", true),
        waits("ecm_file_is_a_folder", "ECM2=1,2,4421,-1,1000,10000,1\n", "e0004421", "ECM save file", false),
        waits("ecm_file_unreadable", "ECM2=1,2,4421,-1,1000,10000,1\n", "e0004421", "ECM save file", true),
        goes("pm1_beyond_every_fft_length", "Pminus1=1,2,600000001,-1,200,2000\n",
             "bad P-1 assignment: M600000001, no FFT length is large enough\n"),
        goes("ecm_beyond_every_fft_length", "ECM2=3,2,700000000,1,200,2000,1\n",
             "bad ECM assignment: 3*2^700000000+1, no FFT length is large enough\n"),
        goes("pm1_k_below_one", "Pminus1=0.5,2,4000,1,200,2000\n",
             "bad P-1 assignment: Pminus1=0.5,2,4000,1,200,2000, k is out of range\n")),
    [](const ::testing::TestParamInfo<OneBadLineCase>& i) { return i.param.name; });

// Numbers that the fields cannot hold as the line names them (the program
// would run another number, or none it can work on), in every form of line
// that names k, b, n or c; each goes with the line in its message.
std::vector<OneBadLineCase> number_cases()
{
    struct Form {
        const char* name;
        const char* kind;    // in the message
        const char* before;  // the line up to k, b and n
        const char* after;   // from the field after c
    };
    const Form forms[] = {
        {"pm1", "P-1", "Pminus1=", ",1000,2000"},
        {"ecm", "ECM", "ECM2=", ",1000,2000,1"},
        {"pfactor", "P-1", "PFactor=", ",60,2"},
    };
    struct Number {
        const char* name;
        const char* k;
        const char* b;
        const char* c;
        const char* fault;
    };
    const Number numbers[] = {
        {"k_nan", "nan", "2", "-1", "k is not a number"},
        {"k_inf", "inf", "2", "-1", "k is out of range"},
        {"k_fraction", "1.5", "2", "-1", "k is not a whole number"},
        {"k_beyond_its_double", "9007199254740993", "2", "1", "k cannot be held exactly"},
        {"b_beyond_32_bits", "3", "5000000000", "1", "b is out of range"},
        {"b_zero", "5", "0", "1", "b is out of range"},
        {"b_one", "5", "1", "1", "b is out of range"},
        {"c_beyond_32_bits", "3", "2", "3000000000", "c is out of range"},
    };
    std::vector<OneBadLineCase> cases;
    const auto add = [&](const std::string& name, const std::string& line, const char* kind, const char* fault) {
        cases.push_back(goes(name, line + "\n",
                             std::string("bad ") + kind + " assignment: " + line + ", " + fault + "\n"));
    };
    for (const Form& f : forms)
        for (const Number& x : numbers)
            add(std::string(f.name) + "_" + x.name,
                std::string(f.before) + x.k + "," + x.b + ",1000," + x.c + f.after, f.kind, x.fault);
    // The forms of a Mersenne number's lines name only n and c.
    add("pm1_short_c_beyond_32_bits", "Pminus1=4421,1000,2000,3000000000", "P-1", "c is out of range");
    add("ecm_short_c_beyond_32_bits", "ECM=4421,1000,2000,1,0,0,3000000000", "ECM", "c is out of range");
    add("test_n_beyond_32_bits", "Test=5000000000", "LL", "n is out of range");
    // A field read in part would run another number, the fields after it
    // out of place; a number below 2 has nothing to factor (0 divided by
    // zero, a negative one never reduced, deaf to a stop).
    struct Line {
        const char* name;
        const char* line;
        const char* kind;
        const char* fault;
    };
    const Line lines[] = {
        {"pm1_zero", "Pminus1=1,2,3,-8,1000,0", "P-1", "k*b^n+c is below 2"},
        {"pm1_zero_k2", "Pminus1=2,2,3,-16,1000,0", "P-1", "k*b^n+c is below 2"},
        {"pm1_one", "Pminus1=1,2,2,-3,1000,0", "P-1", "k*b^n+c is below 2"},
        {"pm1_no_power", "Pminus1=1,2,0,1,1000,0", "P-1", "k*b^n is 1"},
        {"pfactor_zero", "PFactor=1,2,3,-8,60,2", "P-1", "k*b^n+c is below 2"},
        {"ecm_negative", "ECM2=1,2,10,-2147483648,1000,0,2", "ECM", "k*b^n+c is below 2"},
        {"ecm_negative_small", "ECM2=1,2,3,-11,1000,0,2", "ECM", "k*b^n+c is below 2"},
        {"ecm_minus_one", "ECM2=1,2,20,-1048577,1000,0,2", "ECM", "k*b^n+c is below 2"},
        {"pm1_n_fraction", "Pminus1=3,2,100.9,1,1000,0", "P-1", "n is not a whole number"},
        {"pm1_c_fraction", "Pminus1=3,2,100,1.5,1000,0", "P-1", "c is not a whole number"},
        {"pm1_k_text", "Pminus1=3abc,2,100,1,1000,0", "P-1", "k is not a number"},
        {"pm1_b1_missing", "Pminus1=1,2,4421,-1,,2000", "P-1", "B1 is missing"},
        {"pm1_short_b2_text", "Pminus1=4421,1000,2000e3", "P-1", "B2 is not a whole number"},
        {"test_n_fraction", "Test=86243.5,60,1", "LL", "n is not a whole number"},
        {"doublecheck_n_text", "DoubleCheck=86243x,60,1", "LL", "n is not a whole number"},
        {"test_pm1_mark_fraction", "Test=4421,60,1.5", "LL", "the P-1 mark is not a whole number"},
        {"factor_bits_text", "Factor=4421,60x", "factoring", "the bits factored are not a whole number"},
        {"ecm_b1_fraction", "ECM2=1,2,1000,-1,1000.5,2000,1", "ECM", "B1 is not a whole number"},
        {"ecm_seed_infinite", "ECM2=1,2,1000,-1,1000,2000,1,inf", "ECM", "the curve seed is out of range"},
        {"ecm_short_c_fraction", "ECM=1000,1000,2000,1,0,0,1.5", "ECM", "c is not a whole number"},
        {"pfactor_how_far_nan", "PFactor=1,2,4421,-1,nan,2", "P-1", "how far factored is out of range"},
        {"pfactor_short_bits_fraction", "PFactor=4421,60.5,1", "P-1", "the bits factored are not a whole number"},
        {"advanced_factor_bits_text", "AdvancedFactor=8888,9999,60,64x", "factoring",
         "a bit level is not a whole number"},
    };
    for (const Line& l : lines) add(l.name, l.line, l.kind, l.fault);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, OneBadLine, ::testing::ValuesIn(number_cases()),
    [](const ::testing::TestParamInfo<OneBadLineCase>& i) { return i.param.name; });

}  // namespace
