// Ten accumulating interval timers on the OS high-resolution timer, the
// time-stamp counter or the millisecond run-time clock, chosen by RdtscTiming.
#pragma once

#include <cstdint>

constexpr int TIMER_COUNT = 10;

// Accumulated clock values; negative while a timer runs.
extern double timers[TIMER_COUNT];

// Flag word of timer_print.
enum TimerPrintFlags : uint32_t {
    TIMER_NL = 0x1,           // append "\n"
    TIMER_CLR = 0x2,          // reset the timer after formatting
    TIMER_OPT_CLR = 0x4,      // reset it unless CumulativeTiming is set
    TIMER_MS = 0x8,           // milliseconds when TimingOutput is 0
    TIMER_TO_RESULTS = 0x1000 // also write the text to the results file
};

void timer_clear_all();
void timer_start(int index);
void timer_stop(int index);
double timer_seconds(int index);
// Formats the timer, sends the text to the screen and, with TIMER_TO_RESULTS,
// to the results file; a running timer prints "Unknown" and is reset.
void timer_print(int index, uint32_t flags);

int timer_hires_available();
double timer_hires_now();
double timer_hires_frequency();
