// Connects the estimates, the torture test and the FFT length choice to the
// hook tables through which the engine, the server conversation and trial
// factoring reach them.
#include "console/wiring.h"

#include "engine/crossover.h"
#include "engine/engine_hooks.h"
#include "engine/estimate.h"
#include "engine/torture.h"
#include "factor/tf/tf_services.h"
#include "store/comm_message.h"

void engine_estimates_install()
{
    engine_hooks.rolling_start = estimate_rolling_start;
    engine_hooks.rolling_update = estimate_rolling_update;
    engine_hooks.rolling_reset = estimate_rolling_reset;
    engine_hooks.torture_run = torture_run;
    engine_hooks.ll_soft_crossover = ll_soft_crossover;
    engine_hooks.ll_fft_length = ll_fft_length;
    comm_hooks.estimate_seconds = engine_estimate_seconds;
    comm_hooks.fraction_done = engine_fraction_done;
    comm_hooks.default_work_preference = engine_default_work_preference;
    tf_services.estimate_seconds = engine_estimate_factor_seconds;
}
