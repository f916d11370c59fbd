#include "menu_fixture.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "console/console_output.h"
#include "console/menu.h"
#include "console/menu_input.h"
#include "cpu/cpu.h"
#include "store/clock.h"
#include "store/comm_talk.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/worktodo.h"

namespace menu_test {

int32_t memory_mb = 1024;
std::vector<std::string> instance_messages;
int talks = 0;
std::vector<uint32_t> timed;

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
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

std::string ini_value(const std::string& path, const std::string& key)
{
    std::istringstream in(read_text(path));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

namespace {

int32_t fake_memory() { return memory_mb; }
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
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    char tmpl[] = "/tmp/quarrion_menu_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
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
    if (!old_cwd_.empty()) (void)chdir(old_cwd_.c_str());
    if (!dir_.empty()) {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        (void)std::system(cmd.c_str());
    }
}

std::string MenuTest::run(const std::string& script, void (*fn)())
{
    menu_test::write_text("script.txt", script);
    if (!std::freopen("script.txt", "r", stdin)) ADD_FAILURE() << "no script";
    menu_input_ended = 0;
    ::testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}
