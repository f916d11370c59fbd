// The ten interval timers and the high-resolution clock they and the speed
// measurement read.
#include "cpu/timer.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"

// Keeps running sums in raw clock units: starting a timer subtracts the current reading and
// stopping it adds the new one, so repeated intervals accumulate. The RdtscTiming setting picks
// the clock, and timer_seconds converts by the same rule. The setting and the CPU_RDTSC flag must
// therefore stay the same from start to conversion.
double timers[TIMER_COUNT];

namespace {

int32_t rdtsc_timing()
{
    return cpu_hooks.rdtsc_timing ? *cpu_hooks.rdtsc_timing : 1;
}

bool uses_tsc(int32_t setting)
{
    return setting > 10 && (cpu_flags & CPU_RDTSC);
}

// Below 10 reads the high-resolution clock, above 10 the time-stamp counter if available; 10
// itself, or a missing counter, falls back to milliseconds.
double clock_reading()
{
    const int32_t setting = rdtsc_timing();
    if (setting < 10)
        return timer_hires_now();
    if (uses_tsc(setting))
        return double(cpu_tsc_value());
    return cpu_machine.clock_ms();
}

bool valid(int index)
{
    assert(index >= 0 && index < TIMER_COUNT);
    // Still protects the array when assertions are compiled out.
    return index >= 0 && index < TIMER_COUNT;
}

} // namespace

void timer_clear_all()
{
    for (double& t : timers)
        t = 0.0;
}

void timer_start(int index)
{
    // Start at 100 and stop at 250 leave 150; a second run from 400 to 450 makes it 200.
    if (valid(index))
        timers[index] -= clock_reading();
}

void timer_stop(int index)
{
    if (valid(index))
        timers[index] += clock_reading();
}

double timer_seconds(int index)
{
    if (!valid(index))
        return 0.0;
    const int32_t setting = rdtsc_timing();
    if (setting < 10)
        return timers[index] / timer_hires_frequency();
    // Cycles divided by MHz give microseconds: 3e9 cycles at 3000 MHz are one second.
    if (uses_tsc(setting))
        return timers[index] / cpu_speed_mhz / 1000000.0;
    return timers[index] / 1000.0;
}

void timer_print(int index, uint32_t flags)
{
    if (!valid(index))
        return;
    char text[80];
    const double s = timer_seconds(index);
    // A negative sum typically means a timer started but not stopped; it is reset so the stray
    // start cannot spoil later readings.
    if (s < 0.0) {
        std::strcpy(text, "Unknown");
        timers[index] = 0.0;
    } else {
        const int32_t output =
            cpu_hooks.quarr_get_int ? cpu_hooks.quarr_get_int("TimingOutput", 0) : 0;
        switch (output) {
        case 0:
            if (flags & TIMER_MS)
                std::snprintf(text, sizeof text, "%.3f ms.", s * 1000.0);
            else
                std::snprintf(text, sizeof text, "%.3f sec.", s);
            break;
        case 1: std::snprintf(text, sizeof text, "%.3f sec.", s); break;
        case 2: std::snprintf(text, sizeof text, "%.1f ms.", s * 1000.0); break;
        case 3: std::snprintf(text, sizeof text, "%.2f ms.", s * 1000.0); break;
        default: std::snprintf(text, sizeof text, "%.3f ms.", s * 1000.0); break;
        }
        // Setting 12 selects the counter, so the raw sum is a clock count.
        if (rdtsc_timing() == 12 && (cpu_flags & CPU_RDTSC)) {
            const size_t len = std::strlen(text);
            std::snprintf(text + len, sizeof text - len, " (%.0f clocks)", timers[index]);
        }
    }
    if (flags & TIMER_NL)
        std::strncat(text, "\n", sizeof text - std::strlen(text) - 1);
    // Clearing waits until the text has been built from the sum.
    if (flags & TIMER_CLR)
        timers[index] = 0.0;
    // Clears only while cumulative timing is off or its hook is unset.
    if (flags & TIMER_OPT_CLR) {
        const bool cumulative = cpu_hooks.cumulative_timing && *cpu_hooks.cumulative_timing;
        if (!cumulative)
            timers[index] = 0.0;
    }
    if (cpu_hooks.print)
        cpu_hooks.print(text);
    if ((flags & TIMER_TO_RESULTS) && cpu_hooks.results_write)
        cpu_hooks.results_write(text);
}

int timer_hires_available()
{
    return 1;
}

double timer_hires_now()
{
    return double(cpu_machine.hires_now());
}

double timer_hires_frequency()
{
    return cpu_machine.hires_frequency();
}
