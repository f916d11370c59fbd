// The QA replays of P-1 and ECM over files of known cases, their control
// lines, and the known-factor files as the drivers meet them.
#include <gmpxx.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "console/console_output.h"
#include "cpu/cpu.h"
#include "engine/bench.h"
#include "engine/stop_check.h"
#include "factor/ecm_pm1/ecm_driver.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/factor_number.h"
#include "factor/ecm_pm1/pm1_driver.h"
#include "factor/ecm_pm1/pm1_qa.h"
#include "factor/ecm_pm1/qa_modes.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "store/clock.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/worktodo.h"

namespace {

int64_t g_stop_at = 0, g_stop_calls = 0;

int fake_stop()
{
    if (g_stop_at != 0 && ++g_stop_calls == g_stop_at) {
        stop_reason = STOP_REQUESTED;
        return 1;
    }
    return 0;
}
int go_on() { return 1; }
uint32_t memory_mb() { return 64; }
int not_near() { return 0; }
uint32_t fixed_clock() { return 1766318400u; }

std::string read_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string out;
    for (char ch : s.str())
        if (ch != '\r') out += ch;
    return out;
}
void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}
mpz_class to_mpz(const BigInt* b)
{
    mpz_class r = 0;
    for (int32_t i = big_len(b) - 1; i >= 0; --i) r = (r << 32) + b->words[i];
    return r;
}

class QaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd_ = cwd;
        char tmpl[] = "/tmp/quarrion_qa_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        ini_reset();
        work_reset_reports();
        store_clock_source = fixed_clock;
        results_header_time = 0;
        quiet_mode = 0;
        verbose_output = 0;
        menu_mode = 0;
        UseKestrova = 0;
        ErrorCheck = 0;
        TwoBackupFiles = 0;
        DiskWriteTime = 30;
        OutputIterations = 10000;
        ResultsFileIterations = 999999999;
        DayMemory = NightMemory = 64;
        ASSERT_EQ(ini_set_file_names(INI_INSTANCE_NONE), 1);
        ini_reset();
        cpu_flags |= CPU_SSE2;
        sse2_onepass_register_tables();
        g_stop_at = g_stop_calls = 0;
        factor_hooks = factor_hooks_default;
        factor_hooks.stop_check = fake_stop;
        factor_hooks.pause_check = go_on;
        factor_hooks.talk_to_server = go_on;
        factor_hooks.wait_five_minutes = go_on;
        factor_hooks.memory_now = memory_mb;
        factor_hooks.max_memory = memory_mb;
        factor_hooks.near_fft_limit = not_near;
        ecm_qa_mode = ecm_qa_plan = ecm_qa_control = 0;
        stop_reason = STOP_NONE;
        ecm_factor_clear();
    }
    void TearDown() override
    {
        pm1_cleanup();
        ecm_factor_clear();
        ecm_free_number();
        ecm_qa_mode = ecm_qa_plan = ecm_qa_control = 0;
        factor_hooks = factor_hooks_default;
        verbose_output = 0;
        ini_reset();
        if (!old_cwd_.empty()) (void)chdir(old_cwd_.c_str());
        const std::string cmd = "rm -rf '" + dir_ + "'";
        (void)std::system(cmd.c_str());
    }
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
// in stage 2 and stage 1.
TEST_F(QaTest, EcmKnownCasesAllFindTheirFactor)
{
    ASSERT_EQ((((mpz_class(1) << 59) - 1) % 179951), 0);
    write_text("qa_ecm",
               "1,2,59,-1,9,1000,0,5011,179951\n"
               "1,2,59,-1,16,1879,0,5000,179951\r\n"
               "1,2,59,-1,16,1879,0,5000,539853\n"  // 3 * 179951: the found one divides it only
               "1,2,59,-1,16,1879,0,5000,7\n"       // no factor of M59
               "1,2,0,0,0,0,0,0,0\n"                // n = 0 ends the file
               "1,2,59,-1,9,1000,0,5011,179951\n");
    EXPECT_EQ(ecm_qa_run(), 1);
    const std::string r = results();
    EXPECT_EQ(count(r, "ECM found a factor in curve #1, stage #2\n"), 1);
    EXPECT_EQ(count(r, "ECM found a factor in curve #1, stage #1\n"), 3);
    EXPECT_EQ(count(r, "ERROR: Factor not found. Expected "), 2);
    EXPECT_EQ(count(r, "ERROR: Factor not found. Expected 539853\n"), 1);
    EXPECT_EQ(count(r, "ERROR: Factor not found. Expected 7\n"), 1);
    expect_qa_globals_clear();
}

TEST_F(QaTest, EcmControlLineForcesStopsAndResumes)
{
    // b = 1: plan 0 (free), control bits 5 = the stage-1 save and the
    // stage-2 table, one stop and resume each.
    write_text("qa_ecm", "1,1,1,0,0,5,0,0,0\n1,2,59,-1,9,1000,0,5011,179951\n");
    verbose_output = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ecm_qa_run(), 1);
    const std::string screen = ::testing::internal::GetCapturedStdout();
    verbose_output = 0;
    EXPECT_EQ(count(results(), "ERROR"), 0);
    EXPECT_EQ(count(screen, "ECM on M59: curve #1 with s=9, B1=1000, B2=5011\n"), 3) << screen;
    expect_qa_globals_clear();
}

TEST_F(QaTest, EcmStopEndsTheReplay)
{
    write_text("qa_ecm", "1,2,59,-1,9,1000,0,5011,179951\n1,2,59,-1,16,1879,0,5000,179951\n");
    g_stop_at = 3;
    EXPECT_EQ(ecm_qa_run(), 0);
    EXPECT_EQ(count(results(), "ECM found a factor"), 0);
    expect_qa_globals_clear();
}

TEST_F(QaTest, MissingFilesAreReported)
{
    verbose_output = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ecm_qa_run(), 1);
    EXPECT_EQ(pm1_qa_run(), 1);
    const std::string screen = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(screen.find("File named 'qa_ecm' could not be opened.\n"), std::string::npos);
    EXPECT_NE(screen.find("File named 'qa_pm1' could not be opened.\n"), std::string::npos);
}

// M67 = 193707721 * 761838257287; 2^67+1 = 3 * 7327657 * 6713103182899.
TEST_F(QaTest, Pm1KnownCasesAllFindTheirFactor)
{
    write_text("qa_pm1",
               "1,2,67,-1,30,30,3000,193707721\n"
               "1,2,67,1,49,0,49,7327657\n"  // B2 start below B1 is raised to B1
               "1,2,67,-1,30,30,3000,193707721\n");
    EXPECT_EQ(pm1_qa_run(), 1);
    EXPECT_EQ(count(results(), "ERROR"), 0);
    EXPECT_EQ(count(results(), "has a factor: "), 3);
    expect_qa_globals_clear();
}

TEST_F(QaTest, QaModesAreReachedFromTheTimingCommand)
{
    bench_ecm_qa = nullptr;
    bench_pm1_qa = nullptr;
    qa_register_bench_hooks();
    write_text("qa_ecm", "1,2,59,-1,16,1879,0,5000,179951\n");
    write_text("qa_pm1", "1,2,67,-1,30,30,3000,193707721\n");
    bench_time_exponent(9991, 1);
    bench_time_exponent(9992, 1);
    EXPECT_EQ(count(results(), "ECM found a factor"), 1);
    EXPECT_EQ(count(results(), "M67 has a factor: 193707721"), 1);
    EXPECT_EQ(count(results(), "ERROR"), 0);
}

// M71 = 228479 * 48544121 * 212885833.
TEST_F(QaTest, TwoRecordsOfOneExponentBothDivide)
{
    write_text("lowm.txt", "M71 71 FC 228479\nM71 71 FC 48544121\n");
    ASSERT_EQ(ecm_setup_number(1.0, 2, 71, -1), 1);
    EXPECT_EQ(to_mpz(ecm_n), mpz_class(212885833));
}

TEST_F(QaTest, ARecordThatDoesNotDivideStopsBothDrivers)
{
    write_text("lowm.txt", "M71 71 FC 228479\nM71 71 FC 48544123\n");
    write_text("lowp.txt", "P67 67 FC 7327659\n");
    verbose_output = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(pm1_run(1.0, 2, 71, -1, 1000, 1000, 1000, 0), PM1_STOP);
    EXPECT_EQ(ecm_run(1.0, 2, 67, 1, 1000, 0, 1000, 1, 9), ECM_STOP);
    const std::string screen = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(screen.find("Factor in lowm.txt does not divide 2^P-1\n"), std::string::npos);
    EXPECT_NE(screen.find("Factor in lowp.txt does not divide 2^P+1\n"), std::string::npos);
    EXPECT_EQ(count(results(), "Factor in lowm.txt does not divide 2^P-1\n"), 1);
    EXPECT_EQ(count(results(), "Factor in lowp.txt does not divide 2^P+1\n"), 1);
    EXPECT_EQ(count(results(), "has a factor"), 0);
}

}  // namespace
