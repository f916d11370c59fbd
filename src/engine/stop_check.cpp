// The stop check, the day/night memory schedule and the shared waits.
#include "engine/stop_check.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/console_output.h"
#include "platform/platform.h"
#include "store/clock.h"
#include "store/ini.h"
#include "store/settings.h"

// Decides when running work must break off, and supplies the memory schedule, waits and time texts
// that go with it. engine_memory_now picks the allowance for the present minute and stores the
// next switch in memory_change_time; engine_stop_check_due compares that time with the clock and
// leaves its cause in stop_reason. A change of settings reaches running work through the same
// variable.
int32_t stop_reason = STOP_NONE;
// Seconds on the store_now clock; 0 means no switch is due.
uint32_t memory_change_time = 0;
int memory_step_active = 0;
RestartWait engine_restart_wait = ENGINE_RESTART_WAIT_DEFAULT;

int stop_check_calls = 0;

namespace {
int pause_interval_read = 0;
int32_t pause_interval = 10;
uint32_t pause_last_look = 0;

int stop_requested_now() { return os_stop_requested(); }
}  // namespace

void engine_stop_check_reset()
{
    stop_check_calls = 0;
}

int engine_stop_check_due()
{
    // Asked ahead of the call counter, so a stop request does not wait for a look at the clock.
    if (os_stop_requested()) {
        stop_reason = STOP_REQUESTED;
        return 1;
    }
    if (stop_check_calls <= STOP_CHECK_CLOCK_EVERY) return 0;
    stop_check_calls = 0;
    const uint32_t now = store_now();
    // The end second itself still belongs to the window, and 0 means no window is set.
    if (schedule_window_end != 0 && schedule_window_end < now) {
        stop_reason = STOP_WINDOW_END;
        return 1;
    }
    if (memory_change_time != 0 && memory_change_time < now) {
        stop_reason = STOP_MEMORY_CHANGE;
        return 1;
    }
    return 0;
}

uint32_t engine_memory_now()
{
    memory_step_active = 1;
    if (DayMemory == NightMemory) {
        memory_change_time = 0;
        return uint32_t(DayMemory);
    }
    const uint32_t now = store_now();
    const time_t t = time_t(now);
    tm local{};
    localtime_r(&t, &local);
    const uint32_t m = uint32_t(local.tm_hour * 60 + local.tm_min);
    const uint32_t s = uint32_t(DayStartTime);
    const uint32_t e = uint32_t(DayEndTime);
    // Targets are minutes from today's midnight and may pass 1440. With day from 8:00 (480) to
    // 22:00 (1320), 23:00 (1380) is night until 1920, which is 540 * 60 = 32400 seconds ahead.
    auto change_at = [&](uint32_t target) { memory_change_time = now + (target - m) * 60u; };
    if (s < e) {
        if (m < s) {
            change_at(s);
            return uint32_t(NightMemory);
        }
        if (m < e) {
            change_at(e);
            return uint32_t(DayMemory);
        }
        change_at(s + 1440);
        return uint32_t(NightMemory);
    }
    // Here the day period runs over midnight. From 22:00 to 6:00, 2:00 is day until 360, noon is
    // night until 1320, and 23:00 is day until 1800. Equal start and end times give day memory at
    // all hours.
    if (m < e) {
        change_at(e);
        return uint32_t(DayMemory);
    }
    if (m < s) {
        change_at(s);
        return uint32_t(NightMemory);
    }
    change_at(e + 1440);
    return uint32_t(DayMemory);
}

void engine_memory_settings_changed()
{
    // 1 is a time long past but not 0, so the clock test in engine_stop_check_due takes it as a
    // switch already due.
    if (memory_step_active || memory_change_time != 0) memory_change_time = 1;
}

uint32_t engine_max_memory()
{
    const uint32_t d = uint32_t(DayMemory), n = uint32_t(NightMemory);
    return d > n ? d : n;
}

int engine_wait_five_minutes()
{
    os_print("Waiting five minutes before restarting.\n");
    // This first part gets no stop callback; the steps after it do, and a stop there returns 0.
    os_sleep(engine_restart_wait.first_ms);
    for (uint32_t i = 0; i < engine_restart_wait.steps; ++i)
        if (os_sleep(engine_restart_wait.step_ms, stop_requested_now)) return 0;
    return 1;
}

uint32_t engine_vacation_seconds_left()
{
    if (VacationEnd == 0) return 0;
    const uint32_t now = store_now();
    if (uint32_t(VacationEnd) > now) return uint32_t(VacationEnd) - now;
    // Clearing both the variable and the setting lets later calls, and a later start, skip an
    // expired vacation.
    VacationEnd = 0;
    ini_set_int(local_ini_name, "VacationEnd", 0);
    return 0;
}

int engine_pause_check()
{
    // Pausing for other programs is not done here: work always goes on.
    if (PauseWhileRunning.empty()) return 1;
    if (!pause_interval_read) {
        pause_interval = ini_get_int(quarr_ini_name, "PauseCheckInterval", 10);
        pause_interval_read = 1;
    }
    if (pause_interval == 0) return 1;
    const uint32_t now = store_now();
    if (now - pause_last_look >= uint32_t(pause_interval)) pause_last_look = now;
    return 1;
}

void engine_time_text(uint32_t t, char* buffer, int size)
{
    const time_t tt = time_t(t);
    tm local{};
    localtime_r(&tt, &local);
    char text[64];
    if (!asctime_r(&local, text)) std::snprintf(text, sizeof text, "%u\n", t);
    std::snprintf(buffer, size_t(size), "%s", text);
}

void engine_print_timestamp()
{
    if (!TimeStamp) return;
    char text[64];
    engine_time_text(store_now(), text, sizeof text);
    // Drop the weekday; keep month, day, hours and minutes.
    char cut[13] = {};
    // From "Mon Jan  5 14:07:33 2026" this takes "Jan  5 14:07"; the zeroed 13th byte ends the
    // string.
    std::memcpy(cut, text + 4, 12);
    char line[32];
    std::snprintf(line, sizeof line, "[%s] ", cut);
    os_print(line);
}

double engine_display_percent(double percent)
{
    if (percent > 100.0) percent = 100.0;
    // Taking off half a unit of the last shown digit turns later rounding into cutting off: with
    // two decimals 99.996 becomes 99.991 and prints as 99.99, not 100.00. Values pushed below zero
    // are shown as 0.
    percent -= 0.5 * std::pow(10.0, -double(PercentPrecision));
    return percent < 0.0 ? 0.0 : percent;
}

void engine_print_ulong(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    os_print(text);
}

int engine_sleep_ms(uint32_t ms)
{
    return os_sleep(ms, stop_requested_now) ? 1 : 0;
}
