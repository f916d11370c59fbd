// A finish removes the line whose work it ran, through the executable: the
// end of one AdvancedFactor range leaves every other range (and the check
// of the factor list) to run, and a Pminus1 line whose bound is raised while
// it runs is other work, which stays and runs to the new bound. The same
// holds when worktodo.ini cannot be rewritten at the finish, after a stop
// and a new start. A line changed while its work runs keeps only what that
// work did not cover: ECM curves beyond those run, a range's exponents not
// searched, Pfactor bounds beyond the save file's; a line split in two
// loses to its second piece what the first did not take.
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/server/fake_server.h"
#include "store/work_disk_folder.h"
#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

const std::string SETTINGS = "UseKestrova=0\nSkipTrialFactoring=1\n";
constexpr const char* TOLD = "cannot be rewritten without it (";
constexpr const char* KEPT = "the entry is kept as finished";

class FinishedLine : public WorkDiskFolder {
protected:
    void SetUp() override
    {
        WorkDiskFolder::SetUp();
        std::string why;
        write_file(work, "");
        if (!set_immutable(work, true, &why)) GTEST_SKIP() << why;
        set_immutable(work, false, &why);
    }
    std::string results() { return read_text(path("results.txt")); }
    // The number of FinishedWork notes in local.ini.
    int notes() { return count_of(read_text(path("local.ini")), "FinishedWork="); }
    // A stop in the wait for a finish that worktodo.ini refuses; then the
    // file takes writes again.
    void stop_in_the_wait(Child& w)
    {
        ASSERT_TRUE(wait_for([&] { return w.output().find(TOLD) != std::string::npos; }, 300)) << w.output();
        w.signal(SIGTERM);
        ASSERT_NE(w.wait(60), -1) << w.output();
        EXPECT_NE(w.output().find(KEPT), std::string::npos) << w.output();
        lock(work, false);
    }
    // A worker of these settings and lines, held still (SIGSTOP) once its
    // output says held_at, in a folder that has nothing else. A try whose
    // finish (said in results.txt before worktodo.ini can have it) came
    // before the hold, with a worker far faster than the test, is run
    // again.
    void hold_in_the_work(std::optional<Child>& held, const std::string& settings, const std::string& lines,
                          const std::string& held_at, const std::string& finished)
    {
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 10) << "the work ended before every hold";
            for (const auto& f : std::filesystem::directory_iterator(dir))
                if (f.is_regular_file()) std::filesystem::remove(f.path());
            write_file(path("quarr.ini"), settings);
            write_file(work, lines);
            held.emplace();
            held->start(dir, {"-d"}, "first.txt");
            ASSERT_TRUE(wait_for([&] { return held->output().find(held_at) != std::string::npos; }, 120))
                << held->output();
            held->signal(SIGSTOP);
            if (results().find(finished) == std::string::npos) return;
            held->signal(SIGKILL);
            held->wait(60);
            held.reset();
        }
    }
    // A new start, offline, run to the end of the work.
    std::string run_to_end()
    {
        write_file(path("quarr.ini"), SETTINGS);
        std::string out;
        EXPECT_EQ(run({"-d"}, &out, hang_seconds(300)), 0) << out;
        return out;
    }
};

// ---- The end of an advanced-factoring range --------------------------------

struct RangeCase {
    const char* name;
    const char* work;
    std::vector<uint32_t> exponents;  // the primes of the ranges, each reported once
    const char* left;                 // worktodo.ini at the end
    // worktodo.ini made immutable before the first range ends (while the
    // server holds its first reply), and a stop in the wait.
    bool kept = false;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

const std::vector<uint32_t> R101 = {101, 103, 107, 109, 113, 127, 131};
const std::vector<uint32_t> R201 = {211, 223, 227, 229};
const std::vector<uint32_t> R301 = {307, 311, 313, 317, 331};

std::vector<uint32_t> both(std::vector<uint32_t> a, const std::vector<uint32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const RangeCase RANGE_CASES[] = {
    {"two_ranges", "AdvancedFactor=101,131,1,30\nAdvancedFactor=201,231,1,30\nTest=1061,60,1\n", both(R101, R201),
     ""},
    {"range_test_range", "AdvancedFactor=201,231,1,30\nTest=1061,60,1\nAdvancedFactor=301,331,1,30\n",
     both(R201, R301), ""},
    // The factor-list check cannot run without its list: it stays.
    {"factor_list_check_stays", "AdvancedFactor=101,131,1,30\nAdvancedFactor=8888,9999,60,64\nTest=1061,60,1\n",
     R101, "AdvancedFactor=8888,9999,60,64\n"},
    {"kept_end", "AdvancedFactor=101,131,1,30\nAdvancedFactor=201,231,1,30\nTest=1061,60,1\n", both(R101, R201), "",
     true},
};

class RangeEnds : public FinishedLine, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeEnds, RemoveTheirOwnLineAlone)
{
    const RangeCase& c = GetParam();
    write_file(work, c.work);
    std::string out;
    if (!c.kept) {
        out = run_to_end();
    } else {
        FakeServer server;
        std::atomic<int> asked{0};
        std::atomic<bool> locked_now{false};
        server.set_handler([&](const FakeRequest& r) {
            if (asked++ == 0) wait_for([&] { return locked_now.load(); }, 60);
            return fake_no_work(r);
        });
        write_file(path("quarr.ini"), "UseKestrova=1\nUserID=tester\nUserPWD=secret\nMaxExponents=2\n" +
                                          SETTINGS.substr(SETTINGS.find('\n') + 1));
        write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
        write_file(path("local.ini"), "ComputerID=box1\nCpuOverride=1\nCpuSpeed=1000\n");
        Child w;
        w.start(dir, {"-d"}, "kept.txt");
        ASSERT_TRUE(wait_for([&] { return asked > 0; }, 60)) << w.output();
        lock(work, true);
        locked_now = true;
        stop_in_the_wait(w);
        if (HasFatalFailure()) return;
        // The note names the first range only.
        EXPECT_EQ(notes(), 1) << read_text(path("local.ini"));
        EXPECT_NE(read_text(path("local.ini")).find(",AdvancedFactor=101,131,1,30\n"), std::string::npos)
            << read_text(path("local.ini"));
        out = w.output() + run_to_end();
    }
    const std::string r = results();
    for (uint32_t p : c.exponents) {
        const std::string m = "M" + std::to_string(p);
        EXPECT_EQ(count_of(r, m + " no factor from 2^") + count_of(r, m + " has a factor: "), 1)
            << m << "\n" << r << out;
    }
    EXPECT_EQ(count_of(r, "M1061 is not prime"), 1) << r;
    EXPECT_EQ(read_text(work), c.left) << out;
    EXPECT_EQ(notes(), 0);
}

INSTANTIATE_TEST_SUITE_P(Work, RangeEnds, ::testing::ValuesIn(RANGE_CASES),
                         [](const ::testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

// ---- A P-1 line changed while it runs --------------------------------------

struct RaisedCase {
    const char* name;
    // worktodo.ini made immutable with the edit, before the finish; then a
    // stop in the wait and a new start.
    bool kept;
};
void PrintTo(const RaisedCase& c, std::ostream* os) { *os << c.name; }

const RaisedCase RAISED_CASES[] = {{"direct", false}, {"kept", true}};

class RaisedBound : public FinishedLine, public ::testing::WithParamInterface<RaisedCase> {};

// Stage 1 alone to B1, then the line's B2 raised by hand: the run to B1
// leaves the raised line, which then runs its stage 2 from the save file.
TEST_P(RaisedBound, LeavesTheLineToRunToTheNewBound)
{
    const RaisedCase& c = GetParam();
    const std::string before = "Pminus1=1,2,1069,-1,3000000,3000000,0";
    const std::string raised = "Pminus1=1,2,1069,-1,3000000,9000000,0";
    // The line changes while the worker is held still in stage 1, so the
    // finish cannot slip in before it.
    std::optional<Child> held;
    hold_in_the_work(held, SETTINGS + "OutputIterations=10000\n", before + "\nTest=1087,60,1\n", "M1069 stage 1 is",
                     "M1069 completed P-1");
    if (HasFatalFailure()) return;
    Child& w = *held;
    write_file(work, raised + "\nTest=1087,60,1\n");
    if (c.kept) lock(work, true);
    w.signal(SIGCONT);
    std::string out;
    if (c.kept) {
        stop_in_the_wait(w);
        if (HasFatalFailure()) return;
        out = w.output() + run_to_end();
    } else {
        ASSERT_EQ(w.wait(hang_seconds(300)), 0) << w.output();
        out = w.output();
    }
    const std::string r = results();
    EXPECT_EQ(count_of(r, "M1069 completed P-1, B1=3000000, Wc"), 1) << r << out;
    EXPECT_EQ(count_of(r, "M1069 completed P-1, B1=3000000, B2=9000000"), 1) << r << out;
    EXPECT_EQ(count_of(r, "M1087 is not prime"), 1) << r;
    EXPECT_EQ(read_text(work), "") << out;
    EXPECT_EQ(notes(), 0);
}

INSTANTIATE_TEST_SUITE_P(Work, RaisedBound, ::testing::ValuesIn(RAISED_CASES),
                         [](const ::testing::TestParamInfo<RaisedCase>& i) { return std::string(i.param.name); });

// ---- A line whose work is changed while it runs ------------------------------

struct EditCase {
    const char* name;
    const char* work;
    const char* held_at;   // in the worker's output: the hold comes then
    const char* finished;  // in results.txt: the finish came before the hold
    const char* edited;    // worktodo.ini written while the worker is held
    // Counted in results.txt at the end: each text, at least min and at most max times.
    struct Count {
        std::string text;
        int min, max;
    };
    std::vector<Count> results;
    std::vector<Count> output;  // the same in the worker's output
    int curves_min = 0, curves_max = 0;  // ECM curves completed in all (0: no ECM)
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// The curves that the "completed N ECM curves" lines tell.
int curves_completed(const std::string& results)
{
    int curves = 0;
    for (size_t at = 0; (at = results.find(" completed ", at)) != std::string::npos;) {
        at += 11;
        char* end = nullptr;
        const long n = std::strtol(results.c_str() + at, &end, 10);
        if (end != results.c_str() + at && std::string(end).rfind(" ECM curves", 0) == 0) curves += int(n);
    }
    return curves;
}

// The primes from 1000000 to 1000300.
const std::vector<uint32_t> PRIMES_TO_1000300 = {
    1000003, 1000033, 1000037, 1000039, 1000081, 1000099, 1000117, 1000121, 1000133, 1000151, 1000159, 1000171,
    1000183, 1000187, 1000193, 1000199, 1000211, 1000213, 1000231, 1000249, 1000253, 1000273, 1000289, 1000291};

// Once each: the primes from 1000000 to last, none above it.
std::vector<EditCase::Count> reported_to(uint32_t last)
{
    std::vector<EditCase::Count> once;
    for (uint32_t p : PRIMES_TO_1000300) {
        const int n = p <= last ? 1 : 0;
        once.push_back({"M" + std::to_string(p) + " ", n, n});
    }
    return once;
}

const std::string ECM12 = "ECM2=1,2,1277,-1,20000,2000000,12\n";
const std::string RANGE = "AdvancedFactor=1000000,1000100,40,46\n";
const std::string RANGE300 = "AdvancedFactor=1000000,1000300,40,46\n";

const EditCase EDIT_CASES[] = {
    // The curves asked beyond those run are run.
    {"ecm_raised_to_20", ECM12.c_str(), "curve #3 with", "M1277 completed 12 ECM curves",
     "ECM2=1,2,1277,-1,20000,2000000,20\n", {}, {}, 20, 20},
    // The running line's finish takes that line: the one added runs.
    {"ecm_two_curves_added_above", ECM12.c_str(), "curve #3 with", "M1277 completed 12 ECM curves",
     "ECM2=1,2,1277,-1,20000,2000000,2\nECM2=1,2,1277,-1,20000,2000000,12\n", {}, {}, 14, 14},
    // The bounds of fewer tests saved are those run: no P-1 again.
    {"pfactor_fewer_tests_saved", "Pfactor=1,2,400033,-1,40,2\n", "M400033 stage 1 is", "M400033 completed P-1",
     "Pfactor=1,2,400033,-1,40,1\n",
     {{"M400033 completed P-1", 1, 1}, {"M400033 already tested to B1=10000 and B2=332500", 1, 1}},
     {{"M400033 stage 1 complete", 1, 1}}},
    // Larger bounds go on from the save file: stage 1 is not run again.
    {"pfactor_more_tests_saved", "Pfactor=1,2,400033,-1,40,2\n", "M400033 stage 1 is", "M400033 completed P-1",
     "Pfactor=1,2,400033,-1,40,3\n",
     {{"M400033 completed P-1, B1=10000, B2=332500,", 1, 1}, {"M400033 completed P-1, B1=10000, B2=495000,", 1, 1}},
     {{"M400033 stage 1 complete", 1, 1}}},
    {"range_end_lowered", RANGE.c_str(), "M1000003 ", "M1000099 ", "AdvancedFactor=1000000,1000040,40,46\n",
     reported_to(1000100), {}},
    {"range_end_raised", RANGE.c_str(), "M1000003 ", "M1000099 ", "AdvancedFactor=1000000,1000120,40,46\n",
     reported_to(1000120), {}},
    // A line split in two: the run's curves beyond the first piece's count
    // against the second (5 + 20 asked, 12 run: 13 left).
    {"ecm_split_in_two", ECM12.c_str(), "curve #3 with", "M1277 completed 12 ECM curves",
     "ECM2=1,2,1277,-1,20000,2000000,5\nECM2=1,2,1277,-1,20000,2000000,20\n", {}, {}, 25, 25},
    // Both pieces of the range run are covered; the second begins at a prime.
    {"range_split_in_two", RANGE300.c_str(), "M1000003 ", "M1000291 ",
     "AdvancedFactor=1000000,1000150,40,46\nAdvancedFactor=1000151,1000300,40,46\n", reported_to(1000300), {}},
};

class ChangedLine : public FinishedLine, public ::testing::WithParamInterface<EditCase> {};

// The line is rewritten while the worker is held still (SIGSTOP) in its
// work; what the finished work covered is not run again, what the change
// adds runs, and no line is left.
TEST_P(ChangedLine, RunsOnlyWhatTheWorkDidNotCover)
{
    const EditCase& c = GetParam();
    std::optional<Child> held;
    hold_in_the_work(held, SETTINGS + "OutputIterations=1000\n", c.work, c.held_at, c.finished);
    if (HasFatalFailure()) return;
    Child& w = *held;
    write_file(work, c.edited);
    w.signal(SIGCONT);
    ASSERT_EQ(w.wait(hang_seconds(300)), 0) << w.output();
    const std::string r = results(), out = w.output();
    for (const EditCase::Count& n : c.results) {
        EXPECT_GE(count_of(r, n.text), n.min) << n.text << "\n" << r << out;
        EXPECT_LE(count_of(r, n.text), n.max) << n.text << "\n" << r << out;
    }
    for (const EditCase::Count& n : c.output) {
        EXPECT_GE(count_of(out, n.text), n.min) << n.text << "\n" << out;
        EXPECT_LE(count_of(out, n.text), n.max) << n.text << "\n" << out;
    }
    if (c.curves_max) {
        EXPECT_GE(curves_completed(r), c.curves_min) << r;
        EXPECT_LE(curves_completed(r), c.curves_max) << r;
    }
    EXPECT_EQ(read_text(work), "") << r << out;
}

INSTANTIATE_TEST_SUITE_P(Work, ChangedLine, ::testing::ValuesIn(EDIT_CASES),
                         [](const ::testing::TestParamInfo<EditCase>& i) { return std::string(i.param.name); });

}  // namespace
