/*
 * Puts each menu test into a known state and stands in for the services the menu would otherwise
 * call. SetUp enters a temporary directory, sets the settings globals to fixed values and fills
 * menu_services with stubs that return constants or record their calls in the menu_test variables.
 * A test then passes a dialog to run, which feeds it a script and returns the printed text.
 * TearDown puts the default services back before it leaves and removes the directory.
 */
#include "menu_fixture.h"

#include <cstdio>

#include "console/menu.h"
#include "console/menu_input.h"
#include "cpu/cpu.h"
#include "platform/console_output.h"
#include "store/clock.h"
#include "store/comm_talk.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/worktodo.h"
#include "support/temp_dir.h"

namespace menu_test {

int32_t memory_mb = 1024;
std::vector<std::string> instance_messages;
int talks = 0;
std::vector<uint32_t> timed;

namespace {

int32_t fake_memory() { return memory_mb; }
// A call with a null message is recorded as "(none)", since building a std::string from null is
// undefined.
void fake_instance(const char* message) { instance_messages.push_back(message ? message : "(none)"); }
int fake_talk()
{
    ++talks;
    return 1;
}
int32_t fake_torture(uint32_t) { return 1; }
void fake_bench() {}
void fake_time(uint32_t p, uint32_t) { timed.push_back(p); }
void fake_status(char* buffer, size_t size) { std::snprintf(buffer, size, "Status line."); }
int32_t fake_send(int16_t, ServerMessage*) { return 12345; }
int32_t fake_preference() { return 2; }
uint32_t fake_vacation() { return 0; }
uint32_t fixed_clock() { return 1766318400u; }

}  // namespace
}  // namespace menu_test

void MenuTest::SetUp()
{
    ASSERT_TRUE(enter_temp_dir("menu", &dir_, &old_cwd_));
    ini_reset();
    work_reset_reports();
    store_clock_source = menu_test::fixed_clock;
    ASSERT_EQ(ini_set_file_names(INI_INSTANCE_NONE), 1);
    ini_reset();
    exit_requested = 0;
    stop_requested = 0;
    menu_input_ended = 0;
    first_run_chain = 0;
    quiet_mode = 0;
    verbose_output = 0;
    menu_mode = 1;
    results_header_time = 0;
    UseKestrova = 0;
    UserID[0] = UserPWD[0] = OldUserID[0] = OldUserPWD[0] = '\0';
    UserName[0] = UserEmailAddr[0] = ComputerID[0] = '\0';
    Newsletters = 0;
    WorkPreference = 0;
    DaysOfWork = 5;
    CPUHours = 24;
    DayMemory = NightMemory = 8;
    DayStartTime = 450;
    DayEndTime = 1410;
    Priority = 1;
    Affinity = 99;
    ManualComm = 0;
    OutputIterations = 10000;
    ResultsFileIterations = 999999999;
    DiskWriteTime = 30;
    TwoBackupFiles = 1;
    SilentVictory = 0;
    VacationOn = 1;
    VacationEnd = 0;
    communicate_now = 0;
    cpu_flags |= CPU_SSE2;
    menu_test::memory_mb = 1024;
    menu_test::instance_messages.clear();
    menu_test::talks = 0;
    menu_test::timed.clear();
    // The stubs are matched to the fields by position, so a new or moved service needs the same
    // change here.
    menu_services = {menu_test::fake_memory,  menu_test::fake_instance, menu_test::fake_talk,
                     menu_test::fake_torture, menu_test::fake_bench,    menu_test::fake_time,
                     menu_test::fake_status,  menu_test::fake_send,     menu_test::fake_preference,
                     menu_test::fake_vacation};
}

void MenuTest::TearDown()
{
    menu_services = menu_services_default;
    exit_requested = 0;
    menu_input_ended = 0;
    first_run_chain = 0;
    menu_mode = 0;
    ini_reset();
    (void)leave_temp_dir(old_cwd_);
    (void)remove_temp_dir(dir_);
}

// Settings and recorders are not reset here, so successive runs in one test build on each other.
std::string MenuTest::run(const std::string& script, void (*fn)())
{
    write_file("script.txt", script);
    if (!std::freopen("script.txt", "r", stdin)) ADD_FAILURE() << "no script";
    // An earlier script may have run dry and set this flag. exit_requested is left alone, so a
    // test can set it before the call.
    menu_input_ended = 0;
    ::testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}
