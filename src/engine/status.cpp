// Status report text.
#include "engine/status.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/engine_hooks.h"
#include "engine/estimate.h"
#include "engine/stop_check.h"
#include "fft/fft_query.h"
#include "store/clock.h"
#include "store/ini.h"
#include "store/settings.h"
#include "store/worktodo.h"

namespace {

// Appends text, never past the buffer's end.
void append(char* buffer, size_t size, const char* text)
{
    const size_t used = std::strlen(buffer);
    if (used + 1 >= size) return;
    std::snprintf(buffer + used, size - used, "%s", text);
}

const char* kind_text(int32_t type)
{
    switch (type) {
    case WORK_ECM: return "ECM";
    case WORK_PMINUS1: return "P-1";
    case WORK_TEST:
    case WORK_ADVANCEDTEST: return "Lucas-Lehmer test";
    case WORK_FACTOR: return "Factoring";
    case WORK_PFACTOR: return "P-1 factoring";
    case WORK_DOUBLECHECK: return "Double-checking";
    default: return "";
    }
}

// A chance of 0.0000035 gives 285714. The comparison comes before the cast, because converting a
// double beyond the int32_t range is undefined.
int32_t one_in(double chance)
{
    const double v = std::trunc(1.0 / chance);
    return v > double(INT32_MAX) ? INT32_MAX : int32_t(v);
}

}  // namespace

// Walks the queue once in order, adding each runnable entry's remaining time to a running total,
// so a completion date covers the entries ahead as well as the entry itself. Text is cut at the
// buffer's end by append.
void engine_status_report(char* buffer, size_t size)
{
    if (size == 0) return;
    buffer[0] = '\0';
    append(buffer, size,
           "Below is a report on the work you have queued and any expected completion dates.\n");
    IniFile* work = nullptr;
    int old_write_through = 1;
    // work stays null when WellBehavedWork is set, and the end of the function uses that to decide
    // whether there is a write-through setting to put back.
    if (!WellBehavedWork) {
        work = ini_load(worktodo_name, 0);
        old_write_through = work->write_through;
        ini_set_write_through(worktodo_name, 0);
        ini_load(worktodo_name, 1);
    }

    const uint32_t now = store_now();
    double cumulative = 0.0, chance = 0.0;
    int32_t tests = 0;
    // Once set it stays set: without an end for one entry, no later entry can be dated.
    bool unknown = false;
    WorkEntry e;
    char line[200], desc[64];
    // Entries beyond the text limit are not read at all, so they are also absent from the number
    // of tests and the overall chance.
    for (uint32_t i = 1; std::strlen(buffer) < STATUS_LIST_LIMIT && work_read_entry(i, &e); ++i) {
        // A line the worker refuses is no work queued.
        if (!work_entry_can_run(e, engine_factor_line_depth(e.n))) continue;
        const double bits = e.bits < 32 ? 32.0 : double(e.bits);
        const double p1 = e.pm1_done ? 1.803 : 1.733;
        if (e.work_type == WORK_TEST && e.n) {
            ++tests;
            // For n = 40,000,000, 68 bits and no P-1 done, this adds 67 * 1.733 / 40,000,000,
            // which one_in shows as 1 in 344497. The test of e.n above keeps the divisor from
            // being zero.
            chance += (bits - 1.0) * p1 / e.n;
        } else if (e.work_type == WORK_DOUBLECHECK && e.n) {
            ++tests;
            // A double-check adds 0.018 of what a first test of the same exponent would.
            chance += (bits - 1.0) * p1 * 0.018 / e.n;
        }
        // Scales the estimate to the hours run per day and the measured speed, where 1000 is
        // neutral: 3600 seconds at 12 hours a day and a rolling average of 500 become 3600 * 2 * 2
        // = 14400.
        const double est =
            engine_estimate_seconds(&e) * 24.0 / CPUHours * 1000.0 / RollingAverage;
        int32_t count = 0;
        const double f = engine_fraction_done(e.work_type, e.n, &count);
        if (f == ESTIMATE_FRACTION_UNKNOWN) unknown = true;
        cumulative += (1.0 - f) * est;

        if (e.work_type == WORK_ADVANCEDFACTOR) {
            std::snprintf(line, sizeof line, "Advanced/Factor, %d to %d\n", int32_t(e.bits),
                          int32_t(e.b1));
            unknown = true;
            append(buffer, size, line);
            continue;
        }
        fft_describe_modulus(desc, e.k, e.b, e.n, e.c);
        std::snprintf(line, sizeof line, "%s, %s, ", desc, kind_text(e.work_type));
        append(buffer, size, line);
        // ECM and P-1 entries show their bounds in place of a date, and make the dates after them
        // unknown.
        if (e.work_type == WORK_ECM) {
            std::snprintf(line, sizeof line, "%d curves with B1=%u\n", int32_t(e.curves), e.b1);
            unknown = true;
        } else if (e.work_type == WORK_PMINUS1) {
            std::snprintf(line, sizeof line, "B1=%u\n", e.b1);
            unknown = true;
        } else if (unknown) {
            // The sum is formed as a double and tested before the cast below, so a very long queue
            // cannot wrap round to an early date.
            std::snprintf(line, sizeof line, "unknown completion date\n");
        } else if (double(now) + cumulative >= 2147483640.0) {
            std::snprintf(line, sizeof line, "after Jan 1 2038\n");
        } else {
            char when[64];
            engine_time_text(now + uint32_t(cumulative), when, sizeof when);
            // Skips the three-letter weekday. The time text brings its own newline, which is why
            // the format has none.
            std::snprintf(line, sizeof line, "%s", std::strlen(when) > 3 ? when + 3 : "\n");
        }
        append(buffer, size, line);
    }

    // A total of exactly zero, as with no runnable line, discards the heading and anything listed
    // so far.
    if (cumulative == 0.0) {
        buffer[0] = '\0';
        append(buffer, size, "You have no work queued up.");
    }
    if (tests == 1) {
        std::snprintf(line, sizeof line,
                      "The chance that the exponent you are testing will yield a Mersenne prime "
                      "is about 1 in %d. ",
                      one_in(chance));
        append(buffer, size, line);
    } else if (tests > 1) {
        std::snprintf(line, sizeof line,
                      "The chance that one of the %d exponents you are testing will yield a "
                      "Mersenne prime is about 1 in %d. ",
                      tests, one_in(chance));
        append(buffer, size, line);
    }
    if (work) {
        // Flushed before the old write-through setting returns, in the reverse order of the start.
        ini_flush(worktodo_name);
        ini_set_write_through(worktodo_name, old_write_through);
    }
}
