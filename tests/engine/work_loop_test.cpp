// The work loop end to end in this process: entries validated, save files
// probed and resumed, every error path of the test driven by faults injected
// around the squaring, and stops that save and resume.
#include <cmath>
#include <chrono>
#include <cstring>
#include <thread>

#include <sys/stat.h>

#include "engine/ll_save.h"
#include "engine/save_file_name.h"
#include "engine/work_loop.h"
#include "fft/fft_ops.h"
#include "store/is_prime.h"
#include "worker_fixture.h"

namespace {

// Runs the engine's work loop on real entries and checks what it leaves behind: results.txt,
// worktodo.ini, quarr.log, the save files and the captured screen text. WorkLoop puts
// faulty_square in place of the plain squaring, and a test arms the global 'fault' to spoil or
// stop a chosen iteration. run() writes the settings and enters the loop; run_again() goes on from
// the files on disk. The P-1 groups further down replace the factoring step through engine_hooks
// and record its calls in globals. P is a prime whose Mersenne number is composite, so its test
// ends in a residue that can be compared with GMP.
constexpr uint32_t P = 5003;

// A clock that moves on 10000 s per look, so the test saves every 128
// iterations.
uint32_t ticking_now = 1700000000;
// The count is not set back between tests; from 1700000000 the 32-bit value has room for about
// 259,000 looks before it wraps.
uint32_t ticking_clock() { return ticking_now += 10000; }

// The kinds differ in what they touch: sumout and mismatch raise error flags, roundoff overwrites
// the measured error, zeroed and nan_word spoil the data, shift spoils the counter, and stop only
// requests a stop.
enum class FaultKind { none, sumout, mismatch, roundoff, zeroed, shift, nan_word, stop };
struct Fault {
    FaultKind kind = FaultKind::none;
    uint32_t iteration = 0;
    int times = 0;  // how many passes through the iteration get the fault
    double value = 0.0;
};
// Shared by the tests and the squaring hook. The hook counts 'times' down, so a fault that has
// been used up stays quiet until a test arms it again.
Fault fault;

// Stands in for the engine's squaring. The real squaring runs first, so the fault lands on a
// finished result and is there when the engine makes its checks after the iteration.
void faulty_square(FftNumber x, uint32_t iteration, uint32_t* shift)
{
    fft_square(x);
    // The match is on the exact iteration, so a resumed test that starts beyond it never meets the
    // fault.
    if (iteration != fault.iteration || fault.times == 0) return;
    // With times = 1 a repeat of the iteration comes out right; with times = 2 the repeat fails in
    // the same way, which is how the reproducible cases are made.
    --fault.times;
    switch (fault.kind) {
    case FaultKind::sumout:
        fft_error_flags |= FFT_ILLEGAL_SUMOUT;
        break;
    case FaultKind::mismatch:
        // The two sums are set together with the flag because the error line prints them: the case
        // expects "1 != 2".
        fft_header(x)->sumin = 1.0;
        fft_header(x)->sumout = 2.0;
        fft_error_flags |= FFT_SUMOUT_MISMATCH;
        break;
    case FaultKind::roundoff:
        maxerr = fault.value;
        break;
    case FaultKind::zeroed:
        std::memset(x, 0, size_t(fft_header(x)->data_bytes));
        break;
    case FaultKind::shift:
        *shift = P + 3;
        break;
    case FaultKind::nan_word:
        *fft_word_address(x, 5) = std::nan("");
        break;
    case FaultKind::stop:
        stop_requested = 1;
        break;
    case FaultKind::none:
        break;
    }
}

// The line that a correct test of P must write, with the residue taken from GMP rather than from
// the engine. It is computed once, at first use, and then shared by the tests.
const std::string& residue_line()
{
    static const std::string line = "M5003 is not prime. Res64: " + res64_text(gmp_ll_value(P)) + ".";
    return line;
}

// Fixture for tests that go through engine_work_loop(). It adds the ticking clock and the fault
// hook to the fresh folder and cleared engine state of WorkerDir.
class WorkLoop : public WorkerDir {
protected:
    void SetUp() override
    {
        // The base comes first because it resets the engine's state; the clock and the hook are
        // then installed on top of that.
        WorkerDir::SetUp();
        store_clock_source = ticking_clock;
        fault = Fault{};
        ll_test_hooks.square = faulty_square;
    }
    // OutputIterations is set high so that progress lines do not fill the results. The test's own
    // settings follow it in the same file.
    void run(const std::string& quarr_ini, const std::string& worktodo)
    {
        settings("OutputIterations=1000000\n" + quarr_ini, worktodo);
        engine_work_loop();
    }
    // Acts like a new start of the program in the same folder: the settings are read again from
    // disk, and worktodo.ini and the save files are used as the last run left them.
    void run_again()
    {
        ini_reset();
        ini_set_file_names(-1);
        ini_read_settings();
        engine_work_loop();
    }
    // Leaves a save file of a test of P stopped near iteration 'at'.
    void stopped_test(uint32_t at)
    {
        // A second call in the same test resumes from the first one's save file, so it needs a
        // higher 'at', as in 2000 and then 3000; a lower one would never be reached.
        fault = {FaultKind::stop, at, 1, 0.0};
        run("", "Test=5003,70,1\n");
        ASSERT_TRUE(file_exists("p0005003"));
        // Disarmed so that the run which follows can go to the end.
        fault = Fault{};
    }
    std::string log() const { return text_of("quarr.log"); }
};

// One fault and the traces it must leave. 'hardware' governs two checks at once: the readme
// warning in the results and the waiting message on the screen.
struct FaultCase {
    const char* name;
    Fault fault;
    const char* error_text;  // nullptr: no error line
    bool hardware;
    const char* error_word;  // the last field of the result line
};

class FaultPath : public WorkLoop, public ::testing::WithParamInterface<FaultCase> {};

// Whatever the fault, the run must still end with the correct residue and an empty work file. That
// shows the engine really went back to good data instead of carrying the damage on.
TEST_P(FaultPath, ReportsWaitsRestartsAndFinishes)
{
    const FaultCase& c = GetParam();
    fault = c.fault;
    // The fixture turns this off; the waiting message is looked for in the screen text, so it is
    // needed here.
    verbose_output = 1;
    testing::internal::CaptureStdout();
    run("", "Test=5003,70,1\n");
    const std::string screen = testing::internal::GetCapturedStdout();
    const std::string out = results();
    if (c.error_text) {
        EXPECT_NE(out.find(c.error_text), std::string::npos) << out;
        EXPECT_NE(out.find("Continuing from last save file.\n"), std::string::npos) << out;
    } else {
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    }
    const bool warned = out.find("Possible hardware failure, consult the readme.txt file.\n") != std::string::npos;
    // Compared for equality, so a warning that appears without cause fails just as a missing one
    // does.
    EXPECT_EQ(warned, c.hardware) << out;
    EXPECT_EQ(screen.find("Waiting five minutes before restarting.\n") != std::string::npos, c.hardware);
    EXPECT_NE(out.find(residue_line()), std::string::npos) << out;
    // The comma and the newline tie the match to the last field of a line, so the same digits
    // elsewhere do not count.
    EXPECT_NE(out.find("," + std::string(c.error_word) + "\n"), std::string::npos) << out;
    EXPECT_EQ(worktodo(), "");
}

// The roundoff cases sit on both sides of the limit: 0.40625 is reported, while 0.4062 must pass
// without an error line although it is above the 0.40 printed in the message. The NaN is planted
// at iteration 5002 and reported as 5003; the other faults are reported at the iteration they were
// planted in.
INSTANTIATE_TEST_SUITE_P(
    Errors, FaultPath,
    ::testing::Values(
        FaultCase{"sumout", {FaultKind::sumout, 1000, 1, 0}, "Iteration: 1000/5003, ERROR: ILLEGAL SUMOUT\n", true,
                  "00010000"},
        FaultCase{"mismatch", {FaultKind::mismatch, 1000, 1, 0},
                  "Iteration: 1000/5003, ERROR: SUM(INPUTS) != SUM(OUTPUTS), 1 != 2\n", true, "00000001"},
        FaultCase{"mismatch_reproducible", {FaultKind::mismatch, 1000, 2, 0},
                  "Disregard last error.  Result is reproducible and thus not a hardware problem.\n", true,
                  "01000001"},
        FaultCase{"roundoff", {FaultKind::roundoff, 1024, 1, 0.40625},
                  "Iteration: 1024/5003, ERROR: ROUND OFF (0.40625) > 0.40\n", false, "00000100"},
        FaultCase{"roundoff_reproducible", {FaultKind::roundoff, 1024, 2, 0.40625},
                  "For added safety, redoing iteration using a slower, more reliable method.\n", false,
                  "01000100"},
        FaultCase{"roundoff_below_limit", {FaultKind::roundoff, 1024, 1, 0.4062}, nullptr, false, "00000000"},
        FaultCase{"zeroed", {FaultKind::zeroed, 1000, 1, 0}, "Iteration: 1000/5003, ERROR: FFT data has been zeroed!\n",
                  true, "00010000"},
        FaultCase{"shift", {FaultKind::shift, 1000, 1, 0}, "Iteration: 1000/5003, ERROR: Shift counter corrupt.\n",
                  true, "00010000"},
        FaultCase{"illegal_double", {FaultKind::nan_word, P - 1, 1, 0},
                  "Iteration: 5003/5003, ERROR: Illegal double encountered.\n", true, "00010000"}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST_F(WorkLoop, StopSavesAndTheNextRunResumes)
{
    stopped_test(3000);
    EXPECT_EQ(worktodo(), "Test=5003,70,1\n");
    // The stop is raised inside iteration 3000 but the test reports 3002, and the resumed run
    // below must name the same number.
    EXPECT_NE(results().find("Iteration 3002 / 5003\n"), std::string::npos) << results();
    EXPECT_EQ(results().find("is not prime"), std::string::npos);
    verbose_output = 1;
    testing::internal::CaptureStdout();
    run_again();
    const std::string screen = testing::internal::GetCapturedStdout();
    EXPECT_NE(screen.find("Resuming primality test of M5003 at iteration 3002"), std::string::npos) << screen;
    EXPECT_NE(results().find(residue_line()), std::string::npos) << results();
    // A finished test must remove its save file and the backup, or a later run would find a state
    // for work that is done.
    EXPECT_FALSE(file_exists("p0005003"));
    EXPECT_FALSE(file_exists("q0005003"));
}

// One way to spoil a good save file. 'damage' is a plain function pointer, so the lambdas below
// cannot capture anything and get the good bytes as their argument.
struct DamageCase {
    const char* name;
    void (*damage)(const std::string& good);  // rewrites p0005003
    const char* restored_from;                // backup that takes its place, or nullptr
};

class BadSaveFile : public WorkLoop, public ::testing::WithParamInterface<DamageCase> {};

// A spoiled p0005003 must be reported and never used. The run then resumes from the backup if
// there is one, or starts again at the beginning, and both ways must reach the same residue.
TEST_P(BadSaveFile, IsRejectedAndBackupOrFreshStartUsed)
{
    const DamageCase& c = GetParam();
    // Keeps the older save as q0005003 beside the newest one; the cases that name a backup depend
    // on it.
    TwoBackupFiles = 1;
    stopped_test(2000);
    // Only the newest file: q would mask the damage cases without backup.
    if (!c.restored_from) std::remove("q0005003");
    c.damage(read_file("p0005003"));
    verbose_output = 1;
    testing::internal::CaptureStdout();
    run_again();
    const std::string screen = testing::internal::GetCapturedStdout();
    const std::string out = results();
    EXPECT_NE(out.find("Error reading intermediate file: p0005003\n"), std::string::npos) << out;
    if (c.restored_from) {
        EXPECT_NE(out.find(std::string("Renaming intermediate file ") + c.restored_from + " to p0005003.\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(screen.find("Resuming primality test of M5003"), std::string::npos) << screen;
    } else {
        EXPECT_NE(screen.find("Starting primality test of M5003"), std::string::npos) << screen;
    }
    EXPECT_NE(out.find(residue_line()), std::string::npos) << out;
    EXPECT_EQ(worktodo(), "");
}

// Writes v low byte first, so 33 becomes the bytes 0x21 0x00. The string must already reach past
// off + 1, since it is not extended.
void set_u16(std::string& s, size_t off, uint16_t v)
{
    s[off] = char(v & 0xFF);
    s[off + 1] = char(v >> 8);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, BadSaveFile,
    ::testing::Values(
        DamageCase{"truncated", [](const std::string& g) { write_file("p0005003", g.substr(0, g.size() / 3)); },
                   nullptr},
        DamageCase{"bit_flipped",
                   [](const std::string& g) {
                       std::string s = g;
                       // Flips a single bit and leaves the file's size alone, so a check of the
                       // length cannot catch it.
                       s[s.size() / 2] ^= 0x08;
                       write_file("p0005003", s);
                   },
                   nullptr},
        DamageCase{"kind_3",
                   [](const std::string& g) {
                       std::string s = g;
                       set_u16(s, 0, 3);
                       write_file("p0005003", s);
                   },
                   nullptr},
        DamageCase{"length_not_the_default",
                   [](const std::string& g) {
                       std::string s = g;
                       set_u16(s, 0, 33);
                       write_file("p0005003", s);
                   },
                   nullptr},
        DamageCase{"counter_above_exponent",
                   [](const std::string& g) {
                       std::string s = g;
                       // With the two low bytes at 0xFF, a little-endian number that starts here
                       // is at least 65535, far above 5003, whatever its higher bytes hold.
                       s[2] = char(0xFF);
                       s[3] = char(0xFF);
                       write_file("p0005003", s);
                   },
                   "q0005003"},
        DamageCase{"six_byte_stub", [](const std::string&) { write_file("p0005003", "abc"); }, "q0005003"}),
    [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

// Calls ll_setup and ll_test directly to get a save file made at 8192 words, then lets the normal
// loop pick it up. The loop must accept the file without a read error and finish with the right
// residue.
TEST_F(WorkLoop, EvenCodeFileIsConvertedToTheCurrentLength)
{
    settings("OutputIterations=1000000\n", "Test=5003,70,1\n");
    // A state of the test at 8192 words, as a bigger length would leave it.
    ASSERT_EQ(ll_setup(P, 8192), 0);
    // Guards the premise: if 8192 words stopped having an even code, the rest would no longer
    // exercise the conversion.
    ASSERT_EQ(ll_fft_code(uint32_t(fft_length)) % 2, 0);
    fault = {FaultKind::stop, 1500, 1, 0.0};
    ASSERT_EQ(ll_test(P, 2, 0, 0), 0) << results();
    // The direct calls left the number and the FFT set up, which the loop does for itself. The
    // pointer is cleared after the free so that nothing reaches the old memory.
    fft_number_free(ll_number);
    ll_number = nullptr;
    fft_done();
    fault = Fault{};
    run_again();
    EXPECT_EQ(results().find("Error reading"), std::string::npos) << results();
    EXPECT_NE(results().find(residue_line()), std::string::npos) << results();
}

// A work line that must not be run. With sse2 false the flag is taken away before the run, so the
// lower x87 limit applies.
struct RejectCase {
    const char* name;
    std::string line;
    bool sse2;
    std::string logged;
};

class RejectedEntry : public WorkLoop, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectedEntry, IsLoggedAndDeleted)
{
    const RejectCase& c = GetParam();
    if (!c.sse2) cpu_flags &= ~CPU_SSE2;
    run("", c.line + "\n");
    // Rejections are looked for in quarr.log, not in results.txt.
    EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    EXPECT_EQ(worktodo(), "");
}

// Steps before it tests, so the result is strictly above n even when n is prime: 1279 gives 1283.
uint32_t first_prime_above(uint32_t n)
{
    while (!store_is_prime(++n)) {
    }
    return n;
}

// The exponents in the range cases are primes, so they get past the composite check and fail on
// size alone. 4251 is 3 * 13 * 109 and fails as composite.
INSTANTIATE_TEST_SUITE_P(
    Validation, RejectedEntry,
    ::testing::Values(
        RejectCase{"composite", "Test=4251,70,1", true,
                   "Error: Work-to-do file contained composite exponent: 4251\n"},
        RejectCase{"ll_too_small", "DoubleCheck=3,70,1", true, "Error: Work-to-do file contained bad LL exponent: 3\n"},
        RejectCase{"ll_above_x87_limit", "Test=" + std::to_string(first_prime_above(LL_MAX_EXPONENT_X87)) + ",70,1",
                   false,
                   "Error: Work-to-do file contained bad LL exponent: " +
                       std::to_string(first_prime_above(LL_MAX_EXPONENT_X87)) + "\n"},
        RejectCase{"factor_too_small", "Factor=719,50", true,
                   "Error: Work-to-do file contained bad factoring assignment: 719,50\n"}),
    [](const ::testing::TestParamInfo<RejectCase>& i) { return std::string(i.param.name); });

TEST_F(WorkLoop, X87LimitItselfIsAccepted)
{
    // 79,300,000 is no prime; the largest prime not above it passes
    // validation and its test starts on the x87 4096K length (stopped at
    // its second iteration: a square there takes about a second).
    uint32_t p = LL_MAX_EXPONENT_X87;
    while (!store_is_prime(p)) --p;
    cpu_flags &= ~CPU_SSE2;
    fault = {FaultKind::stop, 2, 1, 0.0};
    run("", "Test=" + std::to_string(p) + ",70,1\n");
    EXPECT_EQ(log().find("bad LL exponent"), std::string::npos) << log();
    EXPECT_EQ(results().find("Cannot initialize FFT code"), std::string::npos) << results();
    // The entry must still be there, because the test was stopped and not finished.
    EXPECT_EQ(worktodo(), "Test=" + std::to_string(p) + ",70,1\n");
}

TEST_F(WorkLoop, EmptyWorkFileEndsWithTheClosingLines)
{
    run("", "");
    const std::string out = results();
    EXPECT_NE(out.find("There are no more exponents to test.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Contact the Kestrova server for more exponents.\n"), std::string::npos) << out;
}

TEST_F(WorkLoop, TestsAndDoubleChecksRunInFileOrderAndAreRemoved)
{
    run("", "Test=5003,70,1\nDoubleCheck=4423,70,1\nTest=1279,70\n");
    const std::string out = results();
    const size_t a = out.find(residue_line()), b = out.find("M4423 is prime!"), c = out.find("M1279 is prime!");
    // These must be ASSERTs: npos is the largest size_t, so a missing last line would otherwise
    // satisfy the order checks below.
    ASSERT_NE(a, std::string::npos) << out;
    ASSERT_NE(b, std::string::npos) << out;
    ASSERT_NE(c, std::string::npos) << out;
    // The entry without P-1 done has its test in the last pass.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(worktodo(), "");
}

TEST_F(WorkLoop, WellBehavedWorkNeverRunsAnAdvancedTest)
{
    // Nothing can run: offline the loop ends as with an empty file (the
    // stop only ends a wait, should there be one).
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop_requested = 1;
    });
    run("WellBehavedWork=1\n", "AdvancedTest=1279\n");
    // Joined before the checks, so the late write to stop_requested cannot fall into the next
    // test.
    stopper.join();
    EXPECT_EQ(results().find("M1279"), std::string::npos) << results();
    EXPECT_EQ(worktodo(), "AdvancedTest=1279\n");
}

// 0 and 1 count as prime here, so a caller that needs real primes has to exclude them itself. 25
// is the square of a prime, where a divisor loop that ends one step early would go wrong.
TEST(EngineIsPrime, SmallValues)
{
    EXPECT_EQ(store_is_prime(0), 1);
    EXPECT_EQ(store_is_prime(1), 1);
    EXPECT_EQ(store_is_prime(4), 0);
    EXPECT_EQ(store_is_prime(727), 1);
    EXPECT_EQ(store_is_prime(4251), 0);
    EXPECT_EQ(store_is_prime(25), 0);
}

}  // namespace

namespace {

TEST_F(WorkLoop, ClosedRunWindowSleepsThenRereadsTheSettings)
{
    settings("OutputIterations=1000000\n", "Test=1279,70,1\n");
    // Set after settings(), so that reading the settings cannot replace it before the loop starts.
    schedule_next_start = ticking_now + 5000;  // passed at the next look
    verbose_output = 1;
    testing::internal::CaptureStdout();
    engine_work_loop();
    const std::string screen = testing::internal::GetCapturedStdout();
    EXPECT_NE(screen.find("Sleeping until "), std::string::npos) << screen;
    EXPECT_EQ(schedule_next_start, 0u);
    EXPECT_NE(results().find("M1279 is prime!"), std::string::npos) << results();
}

// A stop must end the wait for the run window promptly, without starting the entry or removing it.
TEST_F(WorkLoop, StopDuringTheRunWindowWaitLeavesTheWork)
{
    settings("OutputIterations=1000000\n", "Test=1279,70,1\n");
    // The ticking clock would jump 10000 s at the first look and end the 3600 s wait at once, so
    // the real one is needed.
    store_clock_source = real_clock();
    schedule_next_start = uint32_t(time(nullptr)) + 3600;
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop_requested = 1;
    });
    engine_work_loop();
    stopper.join();
    // This is a global, so it is cleared to keep the closed window out of later tests.
    schedule_next_start = 0;
    EXPECT_EQ(worktodo(), "Test=1279,70,1\n");
    EXPECT_EQ(results().find("M1279"), std::string::npos);
}

}  // namespace

namespace {

// A result the results file cannot take is held, keeping the entry and both
// save files; a stop while it waits leaves them, and once the file can be
// written the resumed test records it.
TEST_F(WorkLoop, UnwritableResultsKeepTheSaveFile)
{
    TwoBackupFiles = 1;
    stopped_test(2000);
    // Resumes the state saved near 2000 and stops again, leaving both a newest file and a backup.
    stopped_test(3000);
    ASSERT_TRUE(file_exists("q0005003"));
    std::remove("results.txt");
    // A folder of that name makes opening the file for writing fail for any user, root included,
    // which permission bits would not do. The old file has to be removed first or mkdir fails.
    ASSERT_EQ(mkdir("results.txt", 0700), 0);
    const std::string told = "Cannot store the result (results.txt: Is a directory)";
    std::thread stopper([&] {
        // Waits until the message is in the log, so the stop arrives while the result is being
        // held. After 3000 looks of 20 ms, about a minute, it stops the run anyway so that the
        // test cannot hang.
        for (int i = 0; i < 3000 && log().find(told) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop_requested = 1;
    });
    run_again();
    stopper.join();
    EXPECT_TRUE(file_exists("p0005003"));
    EXPECT_TRUE(file_exists("q0005003"));
    EXPECT_EQ(worktodo(), "Test=5003,70,1\n");
    // The message must appear once, however often the write is tried during the wait.
    EXPECT_EQ(count_of(log(), told), 1) << log();
    // rmdir works only on an empty folder, so this also shows that nothing was put inside it.
    ASSERT_EQ(rmdir("results.txt"), 0);
    run_again();
    EXPECT_NE(results().find(residue_line()), std::string::npos) << results();
    EXPECT_FALSE(file_exists("p0005003"));
    EXPECT_FALSE(file_exists("q0005003"));
    EXPECT_EQ(worktodo(), "");
}

}  // namespace

namespace {

// What fake_pm1 is told to do and what it was last called with. Pm1Step::SetUp resets it, so the
// counts start at zero in each of its tests.
struct Pm1Calls {
    int calls = 0;
    int32_t first_result_reason = 0;  // stop_reason of a first call that stops
    bool always_stage2_later = false;
    uint32_t b1 = 0, b2_start = 0, b2 = 0, bits = 0;
} pm1;

// Gives fixed bounds in place of computed ones and checks that the entry's 70 bits arrive as
// how_far. The chance of 0.0123 is what the screen must show as 1.23%.
void fake_bounds(double, uint32_t, uint32_t, int32_t, double how_far, double tests_saved, uint32_t* b1,
                 uint32_t* b2, double* chance)
{
    EXPECT_EQ(how_far, 70.0);
    EXPECT_EQ(tests_saved, 2.0);
    *b1 = 1000;
    *b2 = 20000;
    *chance = 0.0123;
}

// Plays the P-1 step with three outcomes: stage 2 put off at each call, a stop at the first call
// only, or success. A stop is told by stop_reason together with a return of 0.
int32_t fake_pm1(double k, uint32_t b, uint32_t n, int32_t c, uint32_t b1, uint32_t b2_start, uint32_t b2,
                 uint32_t bits, int32_t work_type, const char* line)
{
    ++pm1.calls;
    pm1.b1 = b1;
    pm1.b2_start = b2_start;
    pm1.b2 = b2;
    pm1.bits = bits;
    if (pm1.always_stage2_later) {
        stop_reason = STOP_PM1_STAGE2;
        return 0;
    }
    // The counter has already been raised above, so 1 means the first call.
    if (pm1.calls == 1 && pm1.first_result_reason) {
        stop_reason = pm1.first_result_reason;
        return 0;
    }
    // Marks P-1 as done in the entry before reporting success; the loop can then go on to the test
    // instead of asking for P-1 again.
    work_entry_done(k, b, n, c, WORK_DONE_PMINUS1, uint32_t(work_type), line ? line : "");
    return 1;
}

class Pm1Step : public WorkLoop {
protected:
    void SetUp() override
    {
        WorkLoop::SetUp();
        pm1 = Pm1Calls{};
        engine_hooks.pm1_choose_bounds = fake_bounds;
        engine_hooks.pm1_run = fake_pm1;
        verbose_output = 1;
    }
};

// The first call stops for the memory change and the second succeeds, hence exactly two calls.
TEST_F(Pm1Step, MemoryChangeRestartsTheRoundThenTheTestRuns)
{
    pm1.first_result_reason = STOP_MEMORY_CHANGE;
    testing::internal::CaptureStdout();
    run("", "Test=5003,70\n");
    const std::string screen = testing::internal::GetCapturedStdout();
    EXPECT_NE(screen.find("Starting P-1 factoring with B1=1000, B2=20000\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Chance of finding a factor is an estimated 1.23%\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Restarting with new memory settings.\n"), std::string::npos) << screen;
    EXPECT_EQ(pm1.calls, 2);
    EXPECT_EQ(pm1.b1, 1000u);
    EXPECT_EQ(pm1.b2_start, 1000u);
    EXPECT_EQ(pm1.b2, 20000u);
    EXPECT_EQ(pm1.bits, 70u);
    EXPECT_NE(results().find(residue_line()), std::string::npos) << results();
    EXPECT_EQ(worktodo(), "");
}

TEST_F(Pm1Step, StageTwoLeftForLaterLetsTheTestRun)
{
    pm1.always_stage2_later = true;
    run("", "Test=5003,70\n");
    // Only a lower bound, since the loop may come back to P-1 more than once when stage 2 is put
    // off each time.
    EXPECT_GE(pm1.calls, 1);
    EXPECT_NE(results().find(residue_line()), std::string::npos) << results();
    EXPECT_EQ(worktodo(), "");
}

// Bounds of zero mean P-1 is not worth running: the runner must not be called, and the test still
// has to follow.
TEST_F(Pm1Step, NoBoundsMarksPm1Done)
{
    engine_hooks.pm1_choose_bounds = [](double, uint32_t, uint32_t, int32_t, double, double, uint32_t* b1,
                                        uint32_t* b2, double* chance) {
        *b1 = 0;
        *b2 = 0;
        *chance = 0.0;
    };
    run("", "Test=5003,70\n");
    EXPECT_EQ(pm1.calls, 0);
    EXPECT_NE(results().find("M5003 does not need P-1 factoring.\n"), std::string::npos) << results();
    EXPECT_NE(results().find(residue_line()), std::string::npos) << results();
}

}  // namespace

namespace {

std::string events;

// Notes the exponent and whether results.txt already holds a test result. Both "is prime!" and "is
// not prime" contain the word searched for, so "P4423(1) " means that a test finished before this
// call.
int32_t recording_pm1(double k, uint32_t b, uint32_t n, int32_t c, uint32_t, uint32_t, uint32_t, uint32_t,
                      int32_t work_type, const char* line)
{
    const std::string done = text_of("results.txt");
    events += "P" + std::to_string(n) + "(" + std::to_string(done.find("prime") != std::string::npos) + ") ";
    work_entry_done(k, b, n, c, WORK_DONE_PMINUS1, uint32_t(work_type), line ? line : "");
    return 1;
}

class PassOrder : public WorkLoop, public ::testing::WithParamInterface<int> {};

// With 0 the P-1 work of both entries comes before either test; with 1 the first entry is
// finished, test included, before the second one's P-1 begins.
TEST_P(PassOrder, PreWorkComesFirstOnlyWhenNotSequential)
{
    events.clear();
    engine_hooks.pm1_choose_bounds = fake_bounds;
    engine_hooks.pm1_run = recording_pm1;
    run("SequentialWorkToDo=" + std::to_string(GetParam()) + "\n", "Test=5003,70\nTest=4423,70\n");
    // (0): no test had finished yet when P-1 ran; (1): one had.
    if (GetParam() == 0)
        EXPECT_EQ(events, "P5003(0) P4423(0) ");
    else
        EXPECT_EQ(events, "P5003(0) P4423(1) ");
    EXPECT_EQ(worktodo(), "");
}

INSTANTIATE_TEST_SUITE_P(Sequential, PassOrder, ::testing::Values(0, 1));

}  // namespace

namespace {

// Adds an entry to worktodo.ini in the middle of a running test, as a user might. The stream
// closes at the end of the block, so the line is on disk before the next iteration.
void square_then_add_work(FftNumber x, uint32_t iteration, uint32_t*)
{
    fft_square(x);
    if (iteration == 60000) {
        std::ofstream f("worktodo.ini", std::ios::app | std::ios::binary);
        f << "AdvancedTest=1279\r\n";
    }
}

// The entry appears at iteration 60000 and the long test resumes at 65537, so the new work is
// noticed at 65536. The exponent must lie above that, hence the search from 66000; and since the
// resume point is past 60000, the entry is added only once.
TEST_F(WorkLoop, NewPreWorkInterruptsALongTestAtTheNextCheck)
{
    uint32_t p = 66000;
    while (!store_is_prime(++p)) {
    }
    ll_test_hooks.square = square_then_add_work;
    verbose_output = 1;
    testing::internal::CaptureStdout();
    run("", "Test=" + std::to_string(p) + ",70,1\n");
    const std::string screen = testing::internal::GetCapturedStdout();
    EXPECT_NE(screen.find("Resuming primality test of M" + std::to_string(p) + " at iteration 65537"),
              std::string::npos)
        << screen;
    const std::string out = results();
    const size_t advanced = out.find("M1279 is prime!");
    // The residue itself is checked against GMP elsewhere.
    const size_t test = out.find("M" + std::to_string(p) + " is not prime. Res64: ");
    ASSERT_NE(advanced, std::string::npos) << out;
    ASSERT_NE(test, std::string::npos) << out;
    EXPECT_LT(advanced, test);
    EXPECT_EQ(worktodo(), "");
}

}  // namespace
