/*
 * Runs each store test in its own temporary directory, with the store's global state put back to
 * known values and time under the test's control. SetUp enters the directory before it resets the
 * globals and names the ini files; TearDown undoes the fault hook and the directory.
 */
#include "store_fixture.h"

#include <ctime>

#include "platform/console_output.h"
#include "store/clock.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/text_io.h"
#include "store/worktodo.h"
#include "support/files.h"
#include "support/temp_dir.h"

// Read by the store through store_clock_source, so time stands still until a test calls set_now.
static uint32_t fixture_now = 0;
static uint32_t fixture_clock() { return fixture_now; }
static int32_t fixture_memory() { return 256; }
static void fixture_cpu_type(int32_t) {}
static void fixture_cpu_speed(double) {}
static void fixture_cpu_init() {}

void StoreTest::SetUp()
{
    use_utc();
    // A failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(enter_temp_dir("store", &dir_, &old_cwd_));

    ini_reset();
    work_reset_reports();
    text_write_fault = nullptr;
    store_clock_source = fixture_clock;
    set_now(monday(0, 12, 0));
    settings_hooks = {fixture_cpu_type, fixture_cpu_speed, fixture_cpu_init,
                      fixture_memory};
    results_header_time = 0;
    log_header_time = 0;
    worktodo_last_write = 0;
    WellBehavedWork = 0;
    UserID[0] = 0;
    ComputerID[0] = 0;
    quiet_mode = 1;
    verbose_output = 0;
    menu_mode = 0;
    ASSERT_EQ(ini_set_file_names(INI_INSTANCE_NONE), 1);
    ini_reset();  // tests write their files before the store reads them
}

void StoreTest::TearDown()
{
    // A test that stops at a failed ASSERT may leave its fault set; the pointer is global and
    // would outlive it.
    text_write_fault = nullptr;
    ini_reset();
    (void)leave_temp_dir(old_cwd_);
    (void)remove_temp_dir(dir_);
}

uint32_t StoreTest::monday(int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    // timegm carries days past the month's end: day 11 gives December 32, which becomes 1 January
    // 2027.
    t.tm_mday = 21 + day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<uint32_t>(timegm(&t));
}

void StoreTest::set_now(uint32_t t)
{
    fixture_now = t;
}

std::string StoreTest::read_bytes(const char* path)
{
    return read_file(path);
}

void StoreTest::write_bytes(const char* path, const std::string& bytes)
{
    write_file(path, bytes);
}

int StoreTest::results_count(const std::string& text)
{
    return count_of(read_file(results_name), text);
}
