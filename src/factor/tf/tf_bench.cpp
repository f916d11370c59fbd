// The trial-factoring part of Options/Benchmark: ten timed slices of
// M35000011 per bit level.
#include "factor/tf/tf_bench.h"

#include <cstdio>

#include "cpu/timer.h"
#include "engine/bench.h"
#include "factor/tf/tf_common.h"
#include "factor/tf/tf_engine.h"
#include "platform/console_output.h"

// Times the trial-factoring engine on one fixed exponent, level by level, and prints the fastest
// slice of each. A level sets the pass and the start words, then runs tf_setup, one untimed slice
// and ten timed ones. The work area is freed after each level, so the next tf_setup allocates it
// again. A stop request is looked for before each timed slice and ends the whole run.
const int32_t bench_tf_bits[BENCH_TF_COUNT] = {58, 59, 60, 61, 62, 63, 64, 65, 66, 67};

int bench_trial_factoring()
{
    char text[160];
    for (int32_t b : bench_tf_bits) {
        tf_pass = 0;
        // The start is 2^b split into words: b = 58 sets bit 26 of the middle word, b = 64 bit 0
        // of the high one.
        if (b >= 64) {
            tf_factor_high = 1u << (b - 64);
            tf_factor_mid = 0;
        } else {
            tf_factor_high = 0;
            tf_factor_mid = 1u << (b - 32);
        }
        tf_setup(BENCH_TF_EXPONENT);
        std::snprintf(text, sizeof text,
                      "Timing trial factoring of M%u with %d bit length factors.  ",
                      BENCH_TF_EXPONENT, b);
        os_print(text);
        tf_engine_slice();
        double best = 0.0;
        for (int i = 0; i < 10; ++i) {
            if (os_stop_requested()) {
                os_print("\nExecution halted.\n");
                tf_free_work_area();
                return 0;
            }
            timer_clear_all();
            timer_start(0);
            tf_engine_slice();
            timer_stop(0);
            if (i == 0 || timers[0] < best) best = timers[0];
        }
        tf_free_work_area();
        std::snprintf(text, sizeof text, "Best time for %d bit trial factors: ", b);
        bench_print_best(text, best);
    }
    return 1;
}
