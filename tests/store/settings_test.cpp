/*
 * Writes small INI files, lets ini_read_settings load them and checks the globals that result:
 * bounds, defaults, cleaned texts, scheduled lines and the hooks called on the way. Further tests
 * cover how ini_set_file_names picks the file names and working directory, and the helpers for IDs
 * and times of day. The INI layer keeps loaded files in memory, so a test that rewrites a file on
 * disk must reset or reload it before reading the settings again.
 */
#include <climits>
#include <cstring>
#include <functional>
#include <unistd.h>

#include "store/ini.h"
#include "store/settings.h"
#include "store_fixture.h"

using SettingsTest = StoreTest;

TEST_F(SettingsTest, ClampsAndDefaults)
{
    struct Case {
        const char* file;   // "q" quarr.ini, "l" local.ini
        const char* lines;  // CR LF separated
        // A function and not a value, because the table is built before the settings are read. It
        // is called after ini_read_settings and so sees the new contents of the global.
        std::function<int32_t()> global;
        int32_t expected;
    };
    // A negative number often lands on the upper bound: DaysOfWork=-1 gives 180. Memory counts
    // down from a total instead: -64 gives 192, which is 256 - 64, while -300 would pass zero and
    // ends at the top, 248. NetworkRetryTime2 without a key of its own follows NetworkRetryTime
    // but starts at 60, so 90 stays 90 and 1 becomes 60. WorkPreference keeps the low 16 bits:
    // 65538 - 65536 = 2.
    const Case cases[] = {
        {"q", "", [] { return DaysOfWork; }, 5},
        {"q", "DaysOfWork=-1", [] { return DaysOfWork; }, 180},
        {"q", "DaysOfWork=0", [] { return DaysOfWork; }, 0},
        {"q", "DaysOfWork=99999999999", [] { return DaysOfWork; }, 180},
        {"l", "CPUHours=0", [] { return CPUHours; }, 1},
        {"l", "CPUHours=-5", [] { return CPUHours; }, 24},
        {"l", "DayMemory=-64", [] { return DayMemory; }, 192},
        {"l", "DayMemory=4", [] { return DayMemory; }, 8},
        {"l", "DayMemory=1000", [] { return DayMemory; }, 248},
        {"l", "NightMemory=-300", [] { return NightMemory; }, 248},
        {"l", "", [] { return NightMemory; }, 8},
        {"q", "NetworkRetryTime=90", [] { return NetworkRetryTime2; }, 90},
        {"q", "NetworkRetryTime=0", [] { return NetworkRetryTime; }, 1},
        {"q", "NetworkRetryTime=0", [] { return NetworkRetryTime2; }, 60},
        {"q", "NetworkRetryTime=500", [] { return NetworkRetryTime; }, 300},
        {"q", "NetworkRetryTime=500", [] { return NetworkRetryTime2; }, 300},
        {"q", "NetworkRetryTime2=0", [] { return NetworkRetryTime2; }, 1},
        {"q", "OutputIterations=0", [] { return OutputIterations; }, 1},
        {"q", "OutputIterations=-1", [] { return OutputIterations; }, 999999999},
        {"q", "ResultsFileIterations=10", [] { return ResultsFileIterations; }, 1000},
        {"q", "ResultsFileIterations=-2", [] { return ResultsFileIterations; }, 999999999},
        {"q", "ErrorCheck=7", [] { return ErrorCheck; }, 1},
        {"l", "RollingAverage=5", [] { return RollingAverage; }, 10},
        {"l", "RollingAverage=-5", [] { return RollingAverage; }, 4000},
        {"q", "PercentPrecision=9", [] { return PercentPrecision; }, 6},
        {"q", "DaysBetweenCheckins=0", [] { return DaysBetweenCheckins; }, 1},
        {"q", "DaysBetweenCheckins=61", [] { return DaysBetweenCheckins; }, 60},
        {"q", "WorkPreference=65538", [] { return int32_t(WorkPreference); }, 2},
        {"q", "UseKestrova=abc", [] { return UseKestrova; }, 0},
        {"q", "", [] { return Priority; }, 1},
        {"q", "", [] { return TrayIcon; }, 1},
        {"q", "", [] { return RdtscTiming; }, 1},
        {"l", "", [] { return DayStartTime; }, 450},
        {"l", "", [] { return DayEndTime; }, 1410},
    };
    for (const Case& c : cases) {
        // Both files go, not just the one written below, so that a key from an earlier case cannot
        // stand in for a default.
        ini_reset();
        unlink(quarr_ini_name);
        unlink(local_ini_name);
        std::string text = std::string(c.lines) + "\r\n";
        write_bytes(c.file[0] == 'q' ? quarr_ini_name : local_ini_name, text);
        ini_read_settings();
        EXPECT_EQ(c.global(), c.expected) << c.lines;
    }
}

TEST_F(SettingsTest, TextSettingsAreCutAndCleaned)
{
    write_bytes(quarr_ini_name,
                "UserID=a very long user name\r\nUserPWD=secret/word99\r\n"
                "OldUserID=old id that is long\r\nOldUserPWD=old pass word\r\n");
    write_bytes(local_ini_name, "ComputerID=my pc/one two\r\n");
    ini_read_settings();
    // User IDs are cut to 14 characters, passwords to 8 and the computer ID to 12. Blanks and
    // slashes inside them become underscores.
    EXPECT_STREQ(UserID, "a_very_long_us");
    EXPECT_STREQ(UserPWD, "secret_w");
    // The old IDs go out in the same message as the IDs: cleaned as they are.
    EXPECT_STREQ(OldUserID, "old_id_that_is");
    EXPECT_STREQ(OldUserPWD, "old_pass");
    EXPECT_STREQ(ComputerID, "my_pc_one_tw");
}

TEST_F(SettingsTest, AffinityMovesToLocalIni)
{
    write_bytes(quarr_ini_name, "Affinity=3\r\nx=1\r\n");
    ini_read_settings();
    EXPECT_EQ(Affinity, 3);
    // The key is moved, not copied: it leaves quarr.ini, the other line stays, and the second read
    // below has to find the value in local.ini.
    EXPECT_EQ(read_bytes(quarr_ini_name), "x=1\r\n");
    EXPECT_EQ(read_bytes(local_ini_name), "Affinity=3\r\n");
    ini_read_settings();
    EXPECT_EQ(Affinity, 3);
}

TEST_F(SettingsTest, PauseWhileRunningList)
{
    write_bytes(quarr_ini_name, "PauseWhileRunning=game.exe,,Other App \r\n");
    ini_read_settings();
    // Names are put in upper case but not trimmed, so the blank after "Other App" stays, and two
    // commas in a row give an empty entry. An empty value gives an empty list and not a list with
    // one empty name.
    EXPECT_EQ(PauseWhileRunning, (std::vector<std::string>{"GAME.EXE", "", "OTHER APP "}));
    write_bytes(quarr_ini_name, "PauseWhileRunning=\r\n");
    // The file has been rewritten behind the cache, and the 1 forces it to be loaded again.
    // Otherwise the old list could still be read.
    ini_load(quarr_ini_name, 1);
    ini_read_settings();
    EXPECT_TRUE(PauseWhileRunning.empty());
}

// The hooks below capture nothing and report through these variables.
static int cpu_init_calls;
static int32_t stored_cpu_type;
static int32_t tray_icon_at_init;

TEST_F(SettingsTest, CpuSetUpRunsAfterTrayIcon)
{
    write_bytes(quarr_ini_name, "TrayIcon=0\r\n");
    write_bytes(local_ini_name, "CPUType=7\r\n");
    cpu_init_calls = 0;
    settings_hooks.store_cpu_type = [](int32_t t) { stored_cpu_type = t; };
    settings_hooks.cpu_init = [] {
        ++cpu_init_calls;
        tray_icon_at_init = TrayIcon;
    };
    ini_read_settings();
    // tray_icon_at_init is 0 before the hook runs too, so the count is what proves the call.
    // TrayIcon defaults to 1, and a 0 seen inside the hook means that the file had been read by
    // then.
    EXPECT_EQ(cpu_init_calls, 1);
    EXPECT_EQ(stored_cpu_type, 7);
    EXPECT_EQ(tray_icon_at_init, 0);
}

TEST_F(SettingsTest, ScheduledLinesCountOnlyInTheirWindow)
{
    // Lines after a Time= line count only within its window, here Monday from 8:00 to 9:00. At
    // 8:30 the 9 applies; at 10:00 the default of 5 is back, and the next start is the Monday
    // after, day 7.
    write_bytes(quarr_ini_name, "Time=1/8:00-9:00\r\nDaysOfWork=9\r\n");
    set_now(monday(0, 8, 30));
    ini_read_settings();
    EXPECT_EQ(DaysOfWork, 9);
    set_now(monday(0, 10, 0));
    ini_read_settings();
    EXPECT_EQ(DaysOfWork, 5);
    EXPECT_EQ(schedule_next_start, monday(7, 8, 0));
}

TEST_F(SettingsTest, InstanceFileNames)
{
    // A number gives four letters of the plain name and four digits, while the suffix has at least
    // three digits: 3 gives quar0003.ini and ".003".
    ASSERT_EQ(ini_set_file_names(3), 1);
    EXPECT_STREQ(quarr_ini_name, "quar0003.ini");
    EXPECT_STREQ(local_ini_name, "loca0003.ini");
    EXPECT_STREQ(worktodo_name, "work0003.ini");
    EXPECT_STREQ(results_name, "resu0003.txt");
    EXPECT_STREQ(log_name, "quar0003.log");
    EXPECT_STREQ(spool_name, "quar0003.spl");
    EXPECT_STREQ(instance_suffix, ".003");
    ASSERT_EQ(ini_set_file_names(9999), 1);
    EXPECT_STREQ(quarr_ini_name, "quar9999.ini");
    EXPECT_STREQ(instance_suffix, ".9999");
    for (int32_t bad : {10000, -2, INT32_MAX}) {
        // Google Test allows one capture of stdout at a time, so each pass has to fetch its output
        // before the next begins. A number out of range returns 0 and leaves the plain names in
        // place.
        testing::internal::CaptureStdout();
        EXPECT_EQ(ini_set_file_names(bad), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("out of range"), std::string::npos);
        EXPECT_STREQ(quarr_ini_name, "quarr.ini");
        EXPECT_STREQ(instance_suffix, "");
    }
    ASSERT_EQ(ini_set_file_names(INI_INSTANCE_NONE), 1);
    EXPECT_STREQ(worktodo_name, "worktodo.ini");
}

TEST_F(SettingsTest, RedirectionsUseThePlainNames)
{
    // The keys are the plain names even in the file of instance 4. A file without a redirection,
    // such as the results, keeps its numbered name.
    write_bytes("quar0004.ini", "worktodo.ini=mywork.ini\r\nquarr.log=logs.txt\r\n");
    ASSERT_EQ(ini_set_file_names(4), 1);
    EXPECT_STREQ(worktodo_name, "mywork.ini");
    EXPECT_STREQ(log_name, "logs.txt");
    EXPECT_STREQ(results_name, "resu0004.txt");
}

TEST_F(SettingsTest, WorkingDirChangesAreWrittenToDisk)
{
    ASSERT_EQ(mkdir("sub", 0700), 0);
    write_bytes(quarr_ini_name, "WorkingDir=sub\r\n");
    write_bytes("sub/quarr.ini", "UserID=there\r\n");
    ASSERT_EQ(ini_set_file_names(INI_INSTANCE_NONE), 1);
    EXPECT_EQ(ini_get_string(quarr_ini_name, "UserID"), "there");
    ini_set_string(quarr_ini_name, "UserName", "Joe");
    // The relative path finds the file in sub because the process has changed its directory. The
    // absolute path below confirms that it is the same file, and that the new name was written at
    // once.
    EXPECT_EQ(read_bytes("quarr.ini"), "UserID=there\r\nUserName=Joe\r\n");
    EXPECT_EQ(read_bytes((dir_ + "/sub/quarr.ini").c_str()),
              "UserID=there\r\nUserName=Joe\r\n");
}

TEST_F(SettingsTest, CleanId)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Blanks at the end are dropped while those inside become underscores. The work is done byte
    // by byte: an accented e takes two bytes in UTF-8 and so gives two underscores.
    const Case cases[] = {
        {"two words  ", "two_words"},
        {"a/b", "a_b"},
        {"Az09.-_", "Az09.-_"},
        {"tab\t\r\n", "tab"},
        {"\xc3\xa9t\xc3\xa9", "__t__"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char buf[32];
        // The ID is cleaned in place, so the literal has to be copied to a writable buffer first.
        std::strcpy(buf, c.in);
        ini_clean_id(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST_F(SettingsTest, TimeOfDayText)
{
    struct Parse {
        const char* text;
        int32_t minutes;
    };
    // Twelve is the special hour: 12:15 am is 15 minutes and 12:00 PM is 720. Without a suffix the
    // hour counts as written, so 12:15 is 12 * 60 + 15 = 735. 30:00 would be 1800 and is cut to
    // 1440, the end of the day.
    const Parse parses[] = {
        {"7:30", 450}, {"5 pm", 1020}, {"12:15 am", 15}, {"12:00 PM", 720},
        {"23:59", 1439}, {"30:00", 1440}, {"0", 0}, {"", 0}, {"12:15", 735},
    };
    for (const Parse& p : parses) EXPECT_EQ(ini_parse_time_of_day(p.text), p.minutes) << p.text;

    struct Format {
        int ampm;
        int32_t minutes;
        const char* text;
    };
    const Format formats[] = {
        {1, 0, "12:00 AM"}, {1, 750, "12:30 PM"}, {1, 1439, "11:59 PM"}, {1, 61, "1:01 AM"},
        {0, 0, "0:00"},     {0, 750, "12:30"},     {0, 1439, "23:59"},
    };
    for (const Format& f : formats) {
        ini_set_int(quarr_ini_name, "AMPM", f.ampm);
        char buf[16];
        ini_format_time_of_day(f.minutes, buf);
        EXPECT_STREQ(buf, f.text);
        // What the dialogs show as the default must read back unchanged.
        EXPECT_EQ(ini_parse_time_of_day(buf), f.minutes) << buf;
    }
}
