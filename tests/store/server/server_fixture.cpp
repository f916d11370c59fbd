/*
 * Puts the process-wide state of the store into a known condition before each test and takes the
 * hooks, clock and directory back afterwards. SetUp enters a temporary directory, installs the
 * fake clock and the comm hooks, resets the ini state, loads default settings and then starts a
 * FakeServer whose address goes into the HTTP test address. The doubles read and write the static
 * members of ServerTest, so a test steers them by assigning those members and reads there what
 * they collected. TearDown destroys the server first and removes the directory last.
 */
#include "server_fixture.h"

#include <cstdio>

#include "cpu/cpu.h"
#include "platform/console_output.h"
#include "store/clock.h"
#include "store/comm_talk.h"
#include "store/http.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/spool.h"
#include "store/worktodo.h"
#include "support/files.h"
#include "support/temp_dir.h"

// Socket time-out of the tests: long enough for loopback, short enough that a
// silent peer costs little.
static constexpr int32_t TEST_TIMEOUT_MS = 400;

uint32_t ServerTest::now = 0;
std::string ServerTest::screen;
int ServerTest::sleeps = 0;
int ServerTest::stop_after_sleeps = -1;
double ServerTest::estimate_default = 86400.0;
std::map<uint32_t, double> ServerTest::estimates;
std::map<uint32_t, double> ServerTest::fractions;
std::string ServerTest::broadcast;
int ServerTest::network = 1;
uint32_t ServerTest::vacation = 0;

static uint32_t test_clock() { return ServerTest::now; }
static StoreClock saved_clock = nullptr;
static void test_print(const char* text) { ServerTest::screen += text; }
static int test_network() { return ServerTest::network; }
static int test_stop() { return 0; }
static void test_broadcast(const char* text) { ServerTest::broadcast += text; }

// No real time passes: the fake clock moves on by whole seconds, so 2500 ms adds 2 and 999 ms adds
// 0. With stop_after_sleeps at 2 the first call returns 0 and the second returns 1.
static int test_sleep(uint32_t ms)
{
    ServerTest::now += ms / 1000;
    ++ServerTest::sleeps;
    return ServerTest::stop_after_sleeps >= 0 && ServerTest::sleeps >= ServerTest::stop_after_sleeps;
}

static double test_estimate(const WorkEntry* e)
{
    auto it = ServerTest::estimates.find(e->n);
    return it == ServerTest::estimates.end() ? ServerTest::estimate_default : it->second;
}

// The count is the part of the exponent already done: a fraction of 0.25 of exponent 1000 gives
// 250. An exponent without an entry, or a fraction of 0 or 1, gives a count of 0.
static double test_fraction(int32_t, uint32_t exponent, int32_t* count)
{
    auto it = ServerTest::fractions.find(exponent);
    double f = it == ServerTest::fractions.end() ? 0.0 : it->second;
    *count = f > 0 && f < 1 ? static_cast<int32_t>(f * exponent) : 0;
    return f;
}

static int32_t test_preference() { return 2; }
static uint32_t test_vacation() { return ServerTest::vacation; }

void ServerTest::SetUp()
{
    use_utc();
    // Comes first, because relative file names used from here on must land in the new directory.
    ASSERT_TRUE(enter_temp_dir("server", &dir_, &old_cwd_));

    now = 1797854400;  // 2026-12-21 12:00 UTC, a Monday
    screen.clear();
    sleeps = 0;
    stop_after_sleeps = -1;
    estimate_default = 86400.0;
    estimates.clear();
    fractions.clear();
    broadcast.clear();
    network = 1;
    vacation = 0;
    // Kept for TearDown, since the clock source outlives the fixture object.
    saved_clock = store_clock_source;
    store_clock_source = test_clock;
    comm_hooks = CommHooks{};
    comm_hooks.network_available = test_network;
    comm_hooks.stop_requested = test_stop;
    comm_hooks.broadcast_message = test_broadcast;
    comm_hooks.print = test_print;
    comm_hooks.sleep_ms = test_sleep;
    comm_hooks.estimate_seconds = test_estimate;
    comm_hooks.fraction_done = test_fraction;
    comm_hooks.default_work_preference = test_preference;
    comm_hooks.vacation_seconds_left = test_vacation;

    quiet_mode = 1;
    verbose_output = 0;
    menu_mode = 0;
    ini_reset();
    ASSERT_EQ(ini_set_file_names(INI_INSTANCE_NONE), 1);
    ini_reset();
    results_header_time = 0;
    log_header_time = 0;
    comm_reset();
    new_settings();

    server_ = std::make_unique<FakeServer>();
    ASSERT_NE(server_->port(), 0);
    std::snprintf(http_test_address, sizeof http_test_address, "%s", server_->address().c_str());
    std::snprintf(http_server_host, sizeof http_server_host, "%s", HTTP_DEFAULT_SERVER_HOST);
    http_timeout_ms = TEST_TIMEOUT_MS;
}

void ServerTest::TearDown()
{
    server_.reset();
    http_test_address[0] = 0;
    ini_reset();
    store_clock_source = saved_clock;
    comm_hooks = CommHooks{};
    (void)leave_temp_dir(old_cwd_);
    (void)remove_temp_dir(dir_);
}

void ServerTest::new_settings()
{
    UserID[0] = UserPWD[0] = OldUserID[0] = OldUserPWD[0] = 0;
    UserName[0] = UserEmailAddr[0] = 0;
    std::snprintf(ComputerID, sizeof ComputerID, "pc1");
    Newsletters = 0;
    UseKestrova = 1;
    DaysOfWork = 5;
    WorkPreference = 0;
    VacationOn = 1;
    CPUHours = 24;
    RollingAverage = 1000;
    NetworkRetryTime = 2;
    NetworkRetryTime2 = 60;
    DaysBetweenCheckins = 28;
    ManualComm = 0;
    cpu_type = 12;
    cpu_speed_mhz = 2400.7;
}

std::string ServerTest::read_file(const std::string& path)
{
    // The leading :: picks the free function; without it the member would call itself endlessly.
    return ::read_file(path);
}

void ServerTest::write_file(const std::string& path, const std::string& bytes)
{
    ::write_file(path, bytes);
}

bool ServerTest::exists(const std::string& path)
{
    return file_exists(path);
}

std::string ServerTest::text_of(const std::string& path)
{
    return read_text(path);
}

std::string ServerTest::hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up positive, so c >> 4 stays within 0 to 15: byte
    // 0x85 gives "85".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
