// The CPU overrides, the processor-change check and the timer settings read
// through the real settings store from local.ini and quarr.ini on disk.
#include <string>

#include <gtest/gtest.h>

#include "console/wiring.h"
#include "cpu/cpu.h"
#include "platform/console_output.h"
#include "platform/platform.h"
#include "store/ini.h"
#include "store/settings.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

// Checks settings end to end: a test writes the ini text, has the store read it, then compares the
// program's globals and the files written back. Each test runs inside its own temporary folder,
// because the file names are relative to the current one. The hook tables are process-wide, so the
// fixture copies them before connecting the CPU code to the store and puts them back afterwards.
class CpuThroughStore : public ::testing::Test {
protected:
    std::string dir, old_cwd;
    CpuHooks saved_cpu{};
    SettingsHooks saved_settings{};
    OsInstanceHooks saved_instance{};

    void SetUp() override
    {
        ASSERT_TRUE(enter_temp_dir("cpu", &dir, &old_cwd));
        saved_cpu = cpu_hooks;
        saved_settings = settings_hooks;
        saved_instance = os_instance_hooks;
        ini_reset();
        ASSERT_EQ(ini_set_file_names(INI_INSTANCE_NONE), 1);
        ini_reset();
        cpu_connect_store();
    }

    void TearDown() override
    {
        // The hooks go back before the folder does: a failed return to the old folder ends this
        // method at once, and the folder is then not removed.
        cpu_hooks = saved_cpu;
        settings_hooks = saved_settings;
        os_instance_hooks = saved_instance;
        ini_reset();
        ASSERT_TRUE(leave_temp_dir(old_cwd));
        (void)remove_temp_dir(dir);
    }

    static void write(const char* name, const std::string& text) { write_file(name, text); }
    static std::string read(const char* name) { return read_file(name); }
};

TEST_F(CpuThroughStore, LocalIniOverridesReachTheGlobals)
{
    write("local.ini", "CpuSupportsSSE2=0\r\nCpuSupportsCMOV=0\r\nCpuL2CacheSize=128\r\n"
                       "CpuOverride=1\r\nCpuType=5\r\nCpuSpeed=1500\r\n");
    ini_read_settings();
    EXPECT_EQ(cpu_flags & (CPU_SSE2 | CPU_CMOV), 0u);
    // A flag that local.ini does not name must survive the two overrides.
    EXPECT_NE(cpu_flags & CPU_RDTSC, 0u);
    EXPECT_EQ(cpu_l2_cache_kb, 128);
    EXPECT_EQ(cpu_type, 5);
    EXPECT_EQ(cpu_speed_mhz, 1500.0);
    // The first run remembers the processor.
    EXPECT_EQ(ini_get_int(local_ini_name, "OldCpuType", 0), 5);
    EXPECT_EQ(ini_get_int(local_ini_name, "OldCpuSpeed", 0), 1500);
    // Looks at the file's own text, so the value must have reached the disk with its CRLF ending.
    EXPECT_NE(read("local.ini").find("OldCpuSpeed=1500\r\n"), std::string::npos);
}

TEST_F(CpuThroughStore, AChangedProcessorResetsTheRollingAverage)
{
    // The remembered speed equals the override, 1500, so only the type can count as changed; the
    // test needs a processor whose type is not 1.
    write("local.ini", "OldCpuType=1\r\nOldCpuSpeed=1500\r\nCpuOverride=1\r\nCpuSpeed=1500\r\n"
                       "RollingAverage=700\r\nRollingStartTime=99\r\n");
    ini_read_settings();
    EXPECT_EQ(RollingAverage, 1000);
    EXPECT_EQ(ini_get_int(local_ini_name, "RollingAverage", 0), 1000);
    // The default of -1 tells a missing key from a stored 0.
    EXPECT_EQ(ini_get_int(local_ini_name, "RollingStartTime", -1), 0);
    EXPECT_EQ(ini_get_int(local_ini_name, "OldCpuType", 0), cpu_type);
    // Computer information and completion dates wait in the spool.
    const std::string spool = read("quarr.spl");
    ASSERT_FALSE(spool.empty());
    // 0x28 is 0x20 + 0x08, and both bits must be set in the first byte.
    EXPECT_EQ(uint8_t(spool[0]) & 0x28, 0x28);
}

TEST_F(CpuThroughStore, TimerSettingsComeFromQuarrIni)
{
    write("quarr.ini", "RdtscTiming=10\r\nTimingOutput=2\r\n");
    ini_read_settings();
    timer_clear_all();
    timers[4] = 12.34; // milliseconds of the run-time clock
    const int saved_verbose = verbose_output;
    verbose_output = 1;
    testing::internal::CaptureStdout();
    timer_print(4, TIMER_NL);
    const std::string out = testing::internal::GetCapturedStdout();
    verbose_output = saved_verbose;
    EXPECT_EQ(out, "12.3 ms.\n");
}

TEST_F(CpuThroughStore, SingleInstanceRecordsAndClearsThePid)
{
    // Static, so the lambda can count without a capture; it is zeroed on the next line because it
    // outlives a repeated run.
    static int loops;
    loops = 0;
    os_instance_hooks.work_loop = [] {
        ++loops;
        EXPECT_EQ(ini_get_int(local_ini_name, "Pid", 0), int32_t(getpid()));
    };
    write("local.ini", "Pid=0\r\n");
    os_run_single_instance(nullptr);
    EXPECT_EQ(loops, 1);
    // The file began with Pid=0 too, so the check inside the loop is what proves that the pid was
    // recorded in between.
    EXPECT_NE(read("local.ini").find("Pid=0\r\n"), std::string::npos);
}

} // namespace
