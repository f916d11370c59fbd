// Why work must stop: the stop check that every long loop polls, the
// day/night memory schedule that arms a stop at its next change, the wait
// before a restart after a hardware error, the vacation countdown and the
// small console helpers the work routines share.
#pragma once

#include <cstdint>

#include "platform/console_output.h"

enum StopReason : int32_t {
    STOP_NONE = 0,
    STOP_REQUESTED = 1,     // the signal handler's request
    STOP_WINDOW_END = 2,    // the Time= run window has ended
    STOP_MEMORY_CHANGE = 3, // the day/night memory amount changes
    STOP_PM1_STAGE2 = 4,    // P-1 left its stage 2 for later
};

extern int32_t stop_reason;
// Time (seconds) of the next day/night memory change; 0 none, 1 at once.
extern uint32_t memory_change_time;
// Set when a memory-hungry step of the current entry asked for memory.
extern int memory_step_active;

// Calls between two looks at the clock.
constexpr int STOP_CHECK_CLOCK_EVERY = 100;

// The calls since the clock was last looked at.
extern int stop_check_calls;
// The stop check's work when a stop is requested or the clock is due.
int engine_stop_check_due();
// 1 with stop_reason set when work must stop, else 0. Inline: it runs
// after every squaring, and most calls only see that nothing is due.
inline int engine_stop_check()
{
    if (stop_requested || ++stop_check_calls > STOP_CHECK_CLOCK_EVERY) return engine_stop_check_due();
    return 0;
}
// Forgets the call count (tests and a fresh start).
void engine_stop_check_reset();

// Megabytes a memory-hungry step may use now; arms memory_change_time.
uint32_t engine_memory_now();
void engine_memory_settings_changed();
uint32_t engine_max_memory();

// The wait before a restart after a hardware error: a first stretch, then
// steps with a stop check after each. Tests shorten it.
struct RestartWait {
    uint32_t first_ms;
    uint32_t steps;
    uint32_t step_ms;
};
constexpr RestartWait ENGINE_RESTART_WAIT_DEFAULT = {10000, 290, 1000};
extern RestartWait engine_restart_wait;

// 1 after the full wait, 0 when a stop request ended it.
int engine_wait_five_minutes();

uint32_t engine_vacation_seconds_left();
int engine_pause_check();

void engine_print_timestamp();
double engine_display_percent(double percent);
void engine_print_ulong(uint32_t value);

// The local time text of the run-time's standard form (weekday, month,
// day, hh:mm:ss, year, line end) for a time in seconds.
void engine_time_text(uint32_t t, char* buffer, int size);
// Sleeps ms milliseconds in steps; 1 when a stop request ended it early.
int engine_sleep_ms(uint32_t ms);
