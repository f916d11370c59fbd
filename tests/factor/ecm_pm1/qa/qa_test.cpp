// The QA replays of P-1 and ECM over files of known cases, their control
// lines, and the known-factor files as the drivers meet them.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <string>

#include "ecm_pm1_test_state.h"
#include "engine/bench.h"
#include "factor/ecm_pm1/ecm_driver.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/factor_number.h"
#include "factor/ecm_pm1/pm1_driver.h"
#include "factor/ecm_pm1/pm1_qa.h"
#include "factor/ecm_pm1/qa_modes.h"
#include "platform/console_output.h"

namespace {

using factor_test::count_of;
using factor_test::read_text;
using factor_test::to_mpz;
using factor_test::write_file;

// Runs each replay in its own temporary directory, since the case files, the known-factor files
// and results.txt are all opened by bare name.
class QaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure inside a helper only returns from that helper; the macro makes SetUp
        // return too, so the reset does not run in the wrong directory.
        ASSERT_NO_FATAL_FAILURE(factor_test::enter_temp_dir("/tmp/quarrion_qa_XXXXXX", &dir_, &old_cwd_));
        ASSERT_NO_FATAL_FAILURE(factor_test::reset_factoring_state());
    }
    void TearDown() override
    {
        pm1_cleanup();
        ecm_free_number();
        factor_test::restore_factoring_state();
        // Some tests leave this at 1 when they end, so it is cleared here for the next one.
        verbose_output = 0;
        factor_test::leave_temp_dir(dir_, old_cwd_);
    }
    // Reads from the current directory, so it has to be called before TearDown leaves it.
    static std::string results() { return read_text("results.txt"); }
    static void expect_qa_globals_clear()
    {
        EXPECT_EQ(ecm_qa_mode, 0);
        EXPECT_EQ(ecm_qa_plan, 0);
        EXPECT_EQ(ecm_qa_control, 0);
        EXPECT_EQ(ecm_factor, nullptr);
    }

    std::string dir_, old_cwd_;
};

// M59 = 179951 * 3203431780337; the curves of sigma 9 and 16 reach 179951
// in stage 2 and stage 1 (run without a stage 2).
TEST_F(QaTest, EcmKnownCasesAllFindTheirFactor)
{
    // Checks the expected factor with GMP first, so a mistyped constant is not mistaken for a
    // driver failure.
    ASSERT_EQ((((mpz_class(1) << 59) - 1) % 179951), 0);
    write_file("qa_ecm",
               "1,2,59,-1,9,1000,0,5011,179951\n"
               "1,2,59,-1,16,1879,0,1879,179951\r\n"
               "1,2,59,-1,16,1879,0,1879,539853\n"  // 3 * 179951: the found one divides it only
               "1,2,59,-1,16,1879,0,1879,7\n"       // no factor of M59
               "1,2,0,0,0,0,0,0,0\n"                // n = 0 ends the file
               "1,2,59,-1,9,1000,0,5011,179951\n");
    // The result is 1 although two cases miss their factor: misses show only in the results file,
    // while 0 means the replay was stopped.
    EXPECT_EQ(ecm_qa_run(), 1);
    const std::string r = results();
    // Only the first line finds its factor in stage 2; a replay running past the n = 0 line would
    // make this 2.
    EXPECT_EQ(count_of(r, "ECM found a factor in curve #1, stage #2\n"), 1);
    // The three sigma 16 lines all find 179951, including the two whose expected value is then
    // reported as missing.
    EXPECT_EQ(count_of(r, "ECM found a factor in curve #1, stage #1\n"), 3);
    EXPECT_EQ(count_of(r, "ERROR: Factor not found. Expected "), 2);
    EXPECT_EQ(count_of(r, "ERROR: Factor not found. Expected 539853\n"), 1);
    EXPECT_EQ(count_of(r, "ERROR: Factor not found. Expected 7\n"), 1);
    expect_qa_globals_clear();
}

TEST_F(QaTest, EcmControlLineForcesStopsAndResumes)
{
    // b = 1: plan 0 (free), control bits 5 = the stage-1 save and the
    // stage-2 table, one stop and resume each.
    write_file("qa_ecm", "1,1,1,0,0,5,0,0,0\n1,2,59,-1,9,1000,0,5011,179951\n");
    // The curve's start line is looked for on the captured screen, so output has to be on before
    // the run.
    verbose_output = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ecm_qa_run(), 1);
    const std::string screen = ::testing::internal::GetCapturedStdout();
    verbose_output = 0;
    EXPECT_EQ(count_of(results(), "ERROR"), 0);
    // The start line is printed once at the start and once per resume: 1 + 2 = 3.
    EXPECT_EQ(count_of(screen, "ECM on M59: curve #1 with s=9, B1=1000, B2=5011\n"), 3) << screen;
    expect_qa_globals_clear();
}

TEST_F(QaTest, EcmStopEndsTheReplay)
{
    write_file("qa_ecm", "1,2,59,-1,9,1000,0,5011,179951\n1,2,59,-1,16,1879,0,5000,179951\n");
    // The stop comes at the third check, before the first curve finds its factor, so neither line
    // may leave a result.
    factor_test::stop_at = 3;
    EXPECT_EQ(ecm_qa_run(), 0);
    EXPECT_EQ(count_of(results(), "ECM found a factor"), 0);
    expect_qa_globals_clear();
}

TEST_F(QaTest, MissingFilesAreReported)
{
    verbose_output = 1;
    ::testing::internal::CaptureStdout();
    // A missing case file still returns 1, as a finished replay does; only the screen message
    // tells them apart.
    EXPECT_EQ(ecm_qa_run(), 1);
    EXPECT_EQ(pm1_qa_run(), 1);
    const std::string screen = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(screen.find("File named 'qa_ecm' could not be opened.\n"), std::string::npos);
    EXPECT_NE(screen.find("File named 'qa_pm1' could not be opened.\n"), std::string::npos);
}

// M67 = 193707721 * 761838257287; 2^67+1 = 3 * 7327657 * 6713103182899.
TEST_F(QaTest, Pm1KnownCasesAllFindTheirFactor)
{
    // 193707721 - 1 = 2^3 * 3^3 * 5 * 67 * 2677: the exponent supplies 67, B1 = 30 covers the
    // small powers (27 <= 30), and 2677 is left for stage 2 below 3000. 7327657 - 1 = 2^3 * 3^2 *
    // 7^2 * 31 * 67 needs 7^2 = 49, so B1 = 49 is just enough without a stage 2.
    write_file("qa_pm1",
               "1,2,67,-1,30,30,3000,193707721\n"
               "1,2,67,1,49,0,49,7327657\n"  // B2 start below B1 is raised to B1
               "1,2,67,-1,30,30,3000,193707721\n");
    EXPECT_EQ(pm1_qa_run(), 1);
    EXPECT_EQ(count_of(results(), "ERROR"), 0);
    EXPECT_EQ(count_of(results(), "has a factor: "), 3);
    expect_qa_globals_clear();
}

TEST_F(QaTest, QaModesAreReachedFromTheTimingCommand)
{
    // Both hooks are emptied first, so the replays below can only be reached through what the
    // registration installs.
    bench_ecm_qa = nullptr;
    bench_pm1_qa = nullptr;
    qa_register_bench_hooks();
    write_file("qa_ecm", "1,2,59,-1,16,1879,0,1879,179951\n");
    write_file("qa_pm1", "1,2,67,-1,30,30,3000,193707721\n");
    // These two exponents select the QA replays; one ECM result and one P-1 result show that each
    // ran once.
    bench_time_exponent(9991, 1);
    bench_time_exponent(9992, 1);
    EXPECT_EQ(count_of(results(), "ECM found a factor"), 1);
    EXPECT_EQ(count_of(results(), "M67 has a factor: 193707721"), 1);
    EXPECT_EQ(count_of(results(), "ERROR"), 0);
}

// M71 = 228479 * 48544121 * 212885833.
TEST_F(QaTest, TwoRecordsOfOneExponentBothDivide)
{
    write_file("lowm.txt", "M71 71 FC 228479\nM71 71 FC 48544121\n");
    // Setup divides both recorded factors out of M71, so only the third prime may remain in ecm_n.
    ASSERT_EQ(ecm_setup_number(1.0, 2, 71, -1), 1);
    EXPECT_EQ(to_mpz(ecm_n), mpz_class(212885833));
}

TEST_F(QaTest, ARecordThatDoesNotDivideStopsBothDrivers)
{
    // The first record is a true factor and the second is 48544121 + 2, so the bad one must be
    // caught after a good one was accepted.
    write_file("lowm.txt", "M71 71 FC 228479\nM71 71 FC 48544123\n");
    write_file("lowp.txt", "P67 67 FC 7327659\n");
    verbose_output = 1;
    ::testing::internal::CaptureStdout();
    // Each driver reads the file for its own sign of c: lowm.txt for -1 here, lowp.txt for +1 in
    // the ECM run.
    EXPECT_EQ(pm1_run(1.0, 2, 71, -1, 1000, 1000, 1000, 0), PM1_STOP);
    EXPECT_EQ(ecm_run(1.0, 2, 67, 1, 1000, 0, 1000, 1, 9), ECM_STOP);
    const std::string screen = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(screen.find("Factor in lowm.txt does not divide 2^P-1\n"), std::string::npos);
    EXPECT_NE(screen.find("Factor in lowp.txt does not divide 2^P+1\n"), std::string::npos);
    // The message goes to the results file as well as the screen, once per run.
    EXPECT_EQ(count_of(results(), "Factor in lowm.txt does not divide 2^P-1\n"), 1);
    EXPECT_EQ(count_of(results(), "Factor in lowp.txt does not divide 2^P+1\n"), 1);
    EXPECT_EQ(count_of(results(), "has a factor"), 0);
}

}  // namespace
