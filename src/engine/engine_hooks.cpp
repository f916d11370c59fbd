// Empty-entry answers of the engine's hooks.
#include "engine/engine_hooks.h"

#include <set>
#include <string>

#include "fft/fft_query.h"
#include "store/results.h"
#include "store/worktodo.h"

// Lets the engine call optional work routines without testing for them at each place. The table
// starts with all entries null, and each wrapper either forwards to its entry or gives a neutral
// answer, so the wrappers work even before anything is filled in.
EngineHooks engine_hooks{};

uint32_t current_work_exponent = 0;
int32_t current_work_kind = 0;
double current_work_fraction = 0.0;

uint32_t engine_ll_fft_length(uint32_t p)
{
    if (engine_hooks.ll_fft_length) return engine_hooks.ll_fft_length(p);
    return fft_length_for(1.0, 2, p, -1);
}

int32_t engine_tf_depth(uint32_t p, int32_t kind)
{
    return engine_hooks.tf_depth_for_exponent ? engine_hooks.tf_depth_for_exponent(p, kind) : 0;
}

int32_t engine_factor_line_depth(uint32_t p)
{
    // Without a depth rule no line can be judged too shallow.
    return engine_hooks.tf_depth_for_exponent ? engine_tf_depth(p, WORK_FACTOR) : -1;
}

void engine_rolling_start()
{
    if (engine_hooks.rolling_start) engine_hooks.rolling_start();
}

void engine_rolling_update(double seconds)
{
    if (engine_hooks.rolling_update) engine_hooks.rolling_update(seconds);
}

void engine_rolling_reset()
{
    if (engine_hooks.rolling_reset) engine_hooks.rolling_reset();
}

void engine_not_available(const char* what)
{
    static std::set<std::string> told;
    // insert reports false for a text already present, so repeats are silent; the key is the exact
    // wording, and the set lasts as long as the process.
    if (!told.insert(what).second) return;
    std::string text = std::string(what) + " is not available yet in this build.\n";
    log_write(text.c_str());
}
