// Timing of an exponent and the benchmark.
#include "engine/bench.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/timer.h"
#include "engine/crossover.h"
#include "engine/engine_hooks.h"
#include "engine/ll_test.h"
#include "engine/qa.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "platform/console_output.h"
#include "platform/platform.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/ini.h"

// Measures squaring speed by timing single fft_square calls on random data. Apart from the QA
// exponents, both entry points follow one path: ll_setup, random words, one untimed squaring, the
// timed loop, then end_setup before another set-up is made. They share the global timers, where
// slot 0 holds one squaring and slot 1 the running total for an exponent. Kept times go back
// through slot 0 to be printed, because timer_print formats a slot and not a value. Stop requests
// are checked between squarings.
const uint32_t bench_sizes_k[BENCH_SIZE_COUNT] = {
    4,    5,    6,    7,    8,    10,   12,   14,    16,    20,    24,    28,    32,    40,
    48,   56,   64,   80,   96,   112,  128,  160,   192,   224,   256,   320,   384,   448,
    512,  640,  768,  896,  1024, 1280, 1536, 1792,  2048,  2560,  3072,  3584,  4096,  5120,
    6144, 7168, 8192, 10240, 12288, 14336, 16384, 20480, 24576, 28672, 32768};

void (*bench_ecm_qa)() = nullptr;
void (*bench_pm1_qa)() = nullptr;

// The web page where benchmark figures are compared.
static const char* const BENCH_WEB_PAGE =
    "Please compare your results at http://www.orbax.org/bench.htm\n";

namespace {

void say(const char* text)
{
    os_print(text);
    results_write(text);
}

// Ends what a successful ll_setup began; ll_number is cleared so that nothing later uses a number
// of the finished set-up.
void end_setup()
{
    fft_done();
    ll_number = nullptr;
}

// Prints timer 0 holding value with the flags.
void print_value(double value, uint32_t flags)
{
    // Overwrites slot 0, so a reading still needed must have been copied out before.
    timers[0] = value;
    timer_print(0, flags);
}

// Times one set-up implementation; 0 when halted.
int time_implementation(uint32_t size_k, const char* suffix, int all_bench)
{
    char text[160];
    const int32_t iterations = bench_iterations(size_k);
    std::snprintf(text, sizeof text, "Timing %d iterations at %dK%s FFT length.  ", iterations,
                  int32_t(size_k), suffix);
    os_print(text);
    selftest_random_data();
    norm_variant_index = 0;
    if (!generic_reduction) postfft_flag = 1;
    // Squares once outside the timer, so the first timed squaring works on the output of a
    // squaring and not on raw random words.
    fft_square(ll_number);
    double best = 0.0;
    for (int32_t i = 0; i < iterations; ++i) {
        if (os_stop_requested()) {
            os_print("\nExecution halted.\n");
            end_setup();
            return 0;
        }
        // Slots accumulate: without this the second reading would be the sum of two squarings.
        timer_clear_all();
        timer_start(0);
        fft_square(ll_number);
        timer_stop(0);
        // The first reading seeds best, and bench_iterations returns at least 10, so best is set
        // whenever the loop ends normally. The minimum leaves out squarings slowed by other
        // activity.
        if (i == 0 || timers[0] < best) best = timers[0];
    }
    // Copied while the set-up is still in place, since the label is built after end_setup.
    const int32_t l2 = levels2, clm = record_clm / 2;
    end_setup();
    // Error flags raised by squaring random data must not carry over into later work.
    fft_error_flags = 0;
    if (all_bench)
        std::snprintf(text, sizeof text, "Time FFTlen=%dK%s, Levels2=%d, clm=%d: ", int32_t(size_k),
                      suffix, l2, clm);
    else
        std::snprintf(text, sizeof text, "Best time for %dK%s FFT length: ", int32_t(size_k), suffix);
    bench_print_best(text, best);
    return 1;
}

}  // namespace

// Screen and results file get different labels, so each is written on its own; the figure then
// goes to both through TIMER_TO_RESULTS. Slot 0 still holds best afterwards.
void bench_print_best(const char* results_label, double best)
{
    os_print("Best time: ");
    results_write(results_label);
    print_value(best, TIMER_NL | TIMER_MS | TIMER_TO_RESULTS);
}

int32_t bench_iterations(uint32_t size_k)
{
    // At 1400 MHz, 1024K gives 17.5 and so 17 squarings, 4K gives 4480 and is cut to 100, and
    // 4096K gives 4.375 and is raised to 10. The negated comparison also sends a NaN (speed and
    // size both 0) to 10.
    const double v = std::trunc(cpu_speed_mhz * 17920.0 / 1400.0 / size_k);
    if (!(v >= 10.0)) return 10;
    return v > 100.0 ? 100 : int32_t(v);
}

void bench_estimate_text(double s, char* buffer, int size)
{
    // Negative and NaN durations count as 0. Each unit is cut, not rounded: 100000 s gives 1 day,
    // 3 hours, 46 minutes, and the last 40 s are dropped.
    if (!(s >= 0.0)) s = 0.0;
    const int32_t days = int32_t(std::trunc(s / 86400.0));
    const int32_t hours = int32_t(std::trunc((s - days * 86400.0) / 3600.0));
    const int32_t minutes = int32_t(std::trunc((s - days * 86400.0 - hours * 3600.0) / 60.0));
    std::snprintf(buffer, size_t(size), "%d %s, %d %s, %d %s.\n", days, days == 1 ? "day" : "days",
                  hours, hours == 1 ? "hour" : "hours", minutes,
                  minutes == 1 ? "minute" : "minutes");
}

void bench_time_exponent(uint32_t p, uint32_t iterations)
{
    os_set_priority(Priority);
    timer_clear_all();
    // These values select a QA run numbered 9999 - p, from 0 for 9999 to 5 for 9994, and are never
    // timed as exponents.
    if (p >= 9994 && p <= 9999) {
        selftest_qa_run(int32_t(9999 - p));
        return;
    }
    if (p == 9991 || p == 9992) {
        void (*qa)() = p == 9991 ? bench_ecm_qa : bench_pm1_qa;
        if (qa)
            qa();
        else
            engine_not_available(p == 9991 ? "The ECM QA mode" : "The P-1 QA mode");
        return;
    }
    char text[200];
    const int32_t r = ll_setup(p, 0);
    if (r != 0) {
        std::snprintf(text, sizeof text, "Cannot initialize FFT code, errcode=%d\n", r);
        say(text);
        return;
    }
    char desc[160];
    fft_describe(desc);
    std::snprintf(text, sizeof text, "Using %s\n", desc);
    os_print(text);
    selftest_random_data();
    // With ErrorCheck on, the figures include the cost of round-off checking; the benchmark itself
    // always times variant 0.
    norm_variant_index = ErrorCheck ? NORM_CHECK : 0;
    if (!generic_reduction) postfft_flag = 1;
    fft_square(ll_number);

    // Fast squarings on these CPU types are printed in batches of ten, so console output does not
    // fall between every two timed squarings.
    const uint32_t group = (cpu_type >= 12 && p <= 4000000) ? 10 : 1;
    std::vector<double> kept;
    for (uint32_t i = 0; i < iterations; ++i) {
        timer_start(0);
        fft_square(ll_number);
        timer_stop(0);
        // The total must be taken before slot 0 is zeroed for the next squaring and before
        // printing reuses that slot.
        timers[1] += timers[0];
        kept.push_back(timers[0]);
        timers[0] = 0.0;
        // The second condition prints a partial last batch: 25 iterations in groups of 10 print
        // after the 10th, 20th and 25th.
        if (kept.size() == group || i + 1 == iterations) {
            for (double t : kept) {
                std::snprintf(text, sizeof text, "p: %u.  Time: ", p);
                os_print(text);
                print_value(t, TIMER_NL | TIMER_CLR | TIMER_MS);
            }
            kept.clear();
        }
        if (os_stop_requested()) {
            end_setup();
            return;
        }
    }
    end_setup();
    fft_error_flags = 0;
    // Read before timer_print, whose TIMER_CLR resets slot 1.
    const double total = timer_seconds(1);
    std::snprintf(text, sizeof text, "Iterations: %u.  Total time: ", iterations);
    os_print(text);
    timer_print(1, TIMER_NL | TIMER_CLR);
    // A test takes about p squarings at the mean time: p = 10000000 with 100 iterations in 5 s
    // gives 500000 s, or 5 days, 18 hours, 53 minutes. Zero iterations give 0 and avoid the
    // division.
    const double s = iterations ? double(p) * total / iterations : 0.0;
    char estimate[80];
    bench_estimate_text(s, estimate, sizeof estimate);
    std::snprintf(text, sizeof text, "Estimated time to complete this exponent: %s", estimate);
    os_print(text);
}

void bench_run()
{
    os_set_priority(Priority);
    os_print("\nYour timings will be written to the results.txt file.\n");
    say(BENCH_WEB_PAGE);
    say("That web page also contains instructions on how your results can be included.\n\n");
    char text[2048];
    cpu_describe(text, sizeof text, 1);
    results_write(text);
    std::snprintf(text, sizeof text, "Quarrion 32-bit version %s, RdtscTiming=%d\n",
                  QUARRION_VERSION, int(RdtscTiming));
    results_write(text);

    const int all_bench = ini_get_int(quarr_ini_name, "AllBench", 0) != 0;
    const int full_bench = ini_get_int(quarr_ini_name, "FullBench", 0) != 0;
    // The short range, entries 28 to 40, covers 512K to 4096K; the full one covers 4K to 32768K.
    const int first = full_bench ? 0 : BENCH_SHORT_FIRST;
    const int last = full_bench ? BENCH_SIZE_COUNT - 1 : BENCH_SHORT_LAST;
    for (int idx = first; idx <= last; ++idx) {
        const uint32_t s = bench_sizes_k[idx];
        // 17408 is 17 * 1024, so each length is loaded with about 17 bits per word; 1024K uses
        // 17825793. The largest size, 32768K, gives 570425345, which still fits in 32 bits.
        const uint32_t q = s * 17408 + 1;
        if (!all_bench) {
            const int32_t r = ll_setup(q, s * 1024);
            if (r != 0) {
                std::snprintf(text, sizeof text, "Cannot initialize FFT code, errcode=%d\n", r);
                say(text);
                continue;
            }
            // A halted timing ends the whole benchmark: no further lengths, no trial-factoring
            // part and no completion message.
            if (!time_implementation(s, "", 0)) return;
            continue;
        }
        for (int form = 0; form < 2; ++form) {
            for (int32_t n = 1;; ++n) {
                // The forced index applies to this one set-up and is put back to 0 at once, on
                // failure too, so that later set-ups are not bound to it.
                forced_impl_index = n;
                const int32_t r = ll_setup(q, s * 1024 + uint32_t(form));
                forced_impl_index = 0;
                // No n-th record of the length: the end of its list. Any
                // other code is a set-up that failed, and says so.
                if (r != 0) {
                    if (r != FFT_ERR_TOO_LARGE) {
                        std::snprintf(text, sizeof text, "Cannot initialize FFT code, errcode=%d\n", r);
                        say(text);
                    }
                    break;
                }
                if (!time_implementation(s, form ? " all-complex" : "", 1)) return;
            }
        }
    }
    if (engine_hooks.tf_benchmark && !engine_hooks.tf_benchmark()) return;
    os_print("Benchmark complete.\n");
}
