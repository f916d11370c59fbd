// Lucas-Lehmer tests stopped with SIGINT and started again through the
// executable, from the files the stopped run wrote: after a change of
// instruction set that picks another length for p, and after a stop between
// the backup renames. Each must resume where its file stands and end with
// the residue GMP gives.
#include <csignal>
#include <cstdio>
#include <future>
#include <string>

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "bigint/bigint.h"
#include "cpu/cpu.h"
#include "engine/ll_save.h"
#include "engine/ll_test.h"
#include "engine/save_file_name.h"
#include "fft/fft_convert.h"
#include "support/engine_state.h"
#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {

// SSE2 runs it on 4096 words, x87 on 3584 (76559 < p <= 77599).
constexpr uint32_t P = 76561;
const char* const SSE2 = "";
const char* const X87 = "CpuSupportsSSE2=0\n";

uint32_t u16_at(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8;
}

uint32_t u32_at(const std::string& s, size_t at)
{
    return u16_at(s, at) | u16_at(s, at + 2) << 16;
}

// GMP's residue, worked out beside the program's runs (it takes as long);
// started by the first test.
const std::shared_future<std::string>& final_residue()
{
    static const std::shared_future<std::string> res64 =
        std::async(std::launch::async, [] { return res64_text(gmp_ll_value(P)); }).share();
    return res64;
}

class LlResume : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        final_residue();
        write_file(path("quarr.ini"), "UseKestrova=0\nSkipTrialFactoring=1\nOutputIterations=1000000\nResultsFileIterations=2000\n");
        write_file(path("worktodo.ini"), "Test=" + std::to_string(P) + ",70,1\n");
    }
    void set_isa(const char* isa)
    {
        write_file(path("local.ini"), std::string("SelfTest3Passed=1\nSelfTest4Passed=1\n") + isa);
    }
    // Runs the test until it has passed iteration `past`, then SIGINT: the
    // program saves and ends. Returns the p file's counter.
    uint32_t run_and_stop(uint32_t past)
    {
        std::remove(path("results.txt").c_str());
        Child c;
        c.start(dir, {"-d"}, "stop.txt");
        // results.txt has the progress lines at once (standard output is
        // buffered in a file).
        const std::string mark = "Iteration " + std::to_string((past + 1999) / 2000 * 2000) + " / ";
        EXPECT_TRUE(wait_for([&] { return read_text(path("results.txt")).find(mark) != std::string::npos; }, 120))
            << c.output();
        c.signal(SIGINT);
        EXPECT_EQ(c.wait(60), 0) << c.output();
        last_out = c.output();
        const std::string save = read_file(path(name));
        EXPECT_GE(save.size(), 6u);
        return save.size() >= 6 ? u32_at(save, 2) : 0;
    }
    static void expect_resumed_at(const std::string& out, uint32_t at)
    {
        EXPECT_NE(out.find("Resuming primality test of M" + std::to_string(P) + " at iteration " +
                           std::to_string(at) + " "),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Starting primality test"), std::string::npos) << out;
    }
    // Runs to the end: the test resumed at `at` and gave GMP's residue.
    void expect_resumed_to_the_end(uint32_t at)
    {
        std::string out;
        ASSERT_EQ(run({"-d"}, &out, 240), 0) << out;
        const std::string results = read_text(path("results.txt"));
        EXPECT_EQ(results.find("Error reading"), std::string::npos) << results;
        expect_resumed_at(out, at);
        EXPECT_NE(results.find("M" + std::to_string(P) + " is not prime. Res64: " + final_residue().get() + "."),
                  std::string::npos)
            << results;
        EXPECT_EQ(read_text(path("worktodo.ini")), "");
    }
    const std::string name = "p00" + std::to_string(P);
    const std::string q_name = "q00" + std::to_string(P);
    const std::string r_name = "r00" + std::to_string(P);
    std::string last_out;
};

struct Flip;
void PrintTo(const Flip& f, std::ostream* os);

struct Flip {
    const char* what;
    const char* before;
    const char* after;
    uint32_t code_before;  // the stopped run's length, as its file names it
    uint32_t code_after;   // the resumed run's
};

void PrintTo(const Flip& f, std::ostream* os) { *os << f.what; }

class LlResumeAcrossIsa : public LlResume, public ::testing::WithParamInterface<Flip> {};

TEST_P(LlResumeAcrossIsa, ResumesOnTheOtherLengthWithTheRightResidue)
{
    const Flip& f = GetParam();
    set_isa(f.before);
    const uint32_t at = run_and_stop(10000);
    EXPECT_EQ(u16_at(read_file(path(name)), 0), f.code_before);
    ASSERT_GE(at, 10000u);
    // Resumed, it goes on at its own length: its next file says so.
    set_isa(f.after);
    const uint32_t next = run_and_stop(at + 4000);
    expect_resumed_at(last_out, at);
    EXPECT_EQ(u16_at(read_file(path(name)), 0), f.code_after);
    expect_resumed_to_the_end(next);
}

INSTANTIATE_TEST_SUITE_P(Isa, LlResumeAcrossIsa,
                         ::testing::Values(Flip{"sse2_to_x87", SSE2, X87, 4097, 3585},
                                           Flip{"x87_to_sse2", X87, SSE2, 3585, 4097}),
                         [](const ::testing::TestParamInfo<Flip>& i) { return std::string(i.param.what); });

// Two stops leave p at the second save and q at the first; moved to the
// state a stop between the renames leaves (q the older, r the newest), the
// restart resumes from r, and from q when r is torn.
TEST_F(LlResume, StopBetweenTheBackupRenamesResumesTheNewestFileThatReads)
{
    set_isa(SSE2);
    struct Case {
        const char* what;
        bool tear_r;
    } cases[] = {{"r whole", false}, {"r torn", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& n : {name, q_name, r_name, std::string("results.txt")}) std::remove(path(n).c_str());
        write_file(path("worktodo.ini"), "Test=" + std::to_string(P) + ",70,1\n");
        const uint32_t first = run_and_stop(6000);
        const uint32_t second = run_and_stop(first + 6000);
        ASSERT_GT(second, first);
        ASSERT_EQ(u32_at(read_file(path(q_name)), 2), first);
        std::string newest = read_file(path(name));
        if (c.tear_r) newest.resize(newest.size() / 2);
        write_file(path(r_name), newest);
        std::remove(path(name).c_str());
        expect_resumed_to_the_end(c.tear_r ? first : second);
        EXPECT_FALSE(file_exists(path(name)));
        EXPECT_FALSE(file_exists(path(q_name)));
    }
}

// Files this program writes on lengths that cannot be set up here, or
// only under another form, resumed with SSE2 at the counter they hold.
struct Written {
    const char* what;
    uint32_t p;
    bool x87;         // written with SSE2 masked
    uint32_t length;  // the words the file holds
    uint32_t counter;
};
void PrintTo(const Written& w, std::ostream* os) { *os << w.what; }

class LlResumeFromAnotherLength : public TempFolder, public ::testing::WithParamInterface<Written> {
protected:
    // The test's state at the counter, written by the program's own writer
    // on the case's length and instruction set.
    void write_save_file(const Written& w)
    {
        char old[4096];
        ASSERT_NE(getcwd(old, sizeof old), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        cpu_identify();
        if (w.x87) cpu_flags &= ~CPU_SSE2;
        engine_state_reset();
        ASSERT_EQ(ll_setup(w.p, w.length), 0);
        ASSERT_EQ(uint32_t(fft_length), w.length);
        EXPECT_EQ(engine_write_ll_save(w.p, gmp_ll_after(w.p, w.counter - 2), w.counter, 0), 1);
        engine_state_release();
        cpu_identify();
        ASSERT_EQ(chdir(old), 0);
    }
};

TEST_P(LlResumeFromAnotherLength, ResumesAtItsCounterWithTheRightResidue)
{
    const Written& w = GetParam();
    write_save_file(w);
    write_file(path("quarr.ini"), "UseKestrova=0\nSkipTrialFactoring=1\nOutputIterations=1000000\n");
    write_file(path("local.ini"), "SelfTest8Passed=1\n");
    write_file(path("worktodo.ini"), "Test=" + std::to_string(w.p) + ",70,1\n");
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 60), 0) << out;
    const std::string results = read_text(path("results.txt"));
    EXPECT_EQ(results.find("Error reading"), std::string::npos) << results;
    EXPECT_NE(out.find("Resuming primality test of M" + std::to_string(w.p) + " at iteration " +
                       std::to_string(w.counter) + " "),
              std::string::npos)
        << out;
    EXPECT_NE(results.find("M" + std::to_string(w.p) + " is not prime. Res64: " + res64_text(gmp_ll_value(w.p)) + "."),
              std::string::npos)
        << results;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, LlResumeFromAnotherLength,
    ::testing::Values(Written{"x87_40_words_sse2_lacks", 937, true, 40, 400},
                      Written{"words_of_at_most_one_bit", 5003, false, 8192, 3000},
                      Written{"generic_reduction_on_8192_words", 331, false, 8192, 200}),
    [](const ::testing::TestParamInfo<Written>& i) { return std::string(i.param.what); });

}  // namespace

// The largest length, 32768K (SSE2 from about p = 521.5M), whose code 0x8000
// is the top of the 16-bit field: stopped after a save, the test resumes at
// the saved iteration.
using LlResumeLargest = TempFolder;

TEST_F(LlResumeLargest, StoppedOn32768KResumesAtItsIteration)
{
    const uint32_t p = 530000039;
    const std::string name = "p" + std::to_string(p);
    // Interim residues mark the iterations in results.txt (progress lines
    // there come every 1000 at most, a quarter of an hour here).
    write_file(path("quarr.ini"), "UseKestrova=0\nSkipTrialFactoring=1\nOutputIterations=1000000\n"
                                  "InterimResidues=16\nSoftCrossover=0\n");
    write_file(path("local.ini"), "SelfTest32768Passed=1\n");
    write_file(path("worktodo.ini"), "Test=" + std::to_string(p) + ",86,1\n");
    const std::string interim = "M" + std::to_string(p) + " interim Wc7 residue ";
    const auto results = [&] { return read_text(path("results.txt")); };
    // Stops the run once its results show an iteration or a refused file.
    const auto run_until_an_iteration = [&](const char* out_name) {
        std::remove(path("results.txt").c_str());
        Child c;
        c.start(dir, {"-d"}, out_name);
        EXPECT_TRUE(wait_for(
            [&] {
                const std::string r = results();
                return r.find(interim) != std::string::npos || r.find("Error reading") != std::string::npos;
            },
            200))
            << c.output();
        c.signal(SIGINT);
        EXPECT_EQ(c.wait(60), 0) << c.output();
        return c.output();
    };

    const std::string first = run_until_an_iteration("first.txt");
    const std::string save = read_file(path(name));
    ASSERT_EQ(save.size(), 22 + size_t(33554432) * 4) << first;
    ASSERT_EQ(u16_at(save, 0), 0x8000u);
    const uint32_t at = u32_at(save, 2);
    ASSERT_GT(at, 16u);

    const std::string second = run_until_an_iteration("second.txt");
    const std::string r = results();
    EXPECT_EQ(r.find("Error reading"), std::string::npos) << r;
    EXPECT_NE(second.find("Resuming primality test of M" + std::to_string(p) + " at iteration " + std::to_string(at) +
                          " "),
              std::string::npos)
        << second;
    EXPECT_EQ(second.find("Starting primality test"), std::string::npos) << second;
    // The squarings go on from the saved one.
    const size_t line = r.find(interim);
    ASSERT_NE(line, std::string::npos) << r;
    const size_t it = r.find(" at iteration ", line);
    ASSERT_NE(it, std::string::npos) << r;
    EXPECT_GT(std::stoul(r.substr(it + 14)), at) << r;
}
