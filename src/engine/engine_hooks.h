// The work engine's calls into work kinds that live elsewhere or are still
// to come (trial factoring, P-1, ECM, the self-test, the FFT length choice,
// the rolling average). Start-up fills the entries whose routines exist; an
// empty entry gives the answer noted, and where the work itself is missing
// the engine says so once and goes on with what it can do.
#pragma once

#include <cstdint>
#include <cstdio>

// What a work routine returns for an entry that cannot run now (its save
// file, or the factor list of the engine check, cannot be read): the loop
// goes on with the other lines and tries the entry again in a later round.
constexpr int32_t ENGINE_WORK_SKIPPED = 2;

struct EngineHooks {
    // tf_factor_exponent(p, bits, &found, kind, save handle): 0 stop, else
    // done; found 999 = unreadable save file. Empty: not available.
    int32_t (*tf_factor_exponent)(uint32_t p, uint32_t bits, int32_t* found, int32_t kind,
                                  FILE* save_file);
    // tf_depth_for_exponent(p, kind). Empty: 0 (no factoring wanted).
    int32_t (*tf_depth_for_exponent)(uint32_t p, int32_t kind);
    // tf_advanced_factor(bits, b1, b2 start, b2, save handle, the entry's
    // line): 0 stop, ENGINE_WORK_SKIPPED, else done. Empty: not available.
    int32_t (*tf_advanced_factor)(uint32_t bits, uint32_t b1, uint32_t b2_start, uint32_t b2,
                                  FILE* save_file, const char* line);
    // The trial-factoring part of Options/Benchmark: 1 done, 0 halted by a
    // stop request. Empty: the benchmark times the FFT lengths only.
    int (*tf_benchmark)();
    // torture_run(n): 1 passed or nothing to do, 0 failed or stopped. Empty: 1.
    int32_t (*torture_run)(uint32_t n);
    // ll_soft_crossover(k, b, n, c): 1 go on, 0 stop. Empty: 1.
    int32_t (*ll_soft_crossover)(double k, uint32_t b, uint32_t n, int32_t c);
    // ll_fft_length(p). Empty: fft_length_for(1.0, 2, p, -1).
    uint32_t (*ll_fft_length)(uint32_t p);
    // pm1_choose_bounds(k, b, n, c, how far factored, tests saved, &B1, &B2, &chance).
    void (*pm1_choose_bounds)(double k, uint32_t b, uint32_t n, int32_t c, double how_far,
                              double tests_saved, uint32_t* b1, uint32_t* b2, double* chance);
    // pm1_run(k, b, n, c, B1, B2 start, B2, bits, kind of the entry it runs
    // for, the entry's line): 0 stop, ENGINE_WORK_SKIPPED, else done.
    int32_t (*pm1_run)(double k, uint32_t b, uint32_t n, int32_t c, uint32_t b1,
                       uint32_t b2_start, uint32_t b2, uint32_t bits, int32_t work_type,
                       const char* line);
    // ecm_run(k, b, n, c, B1, B2 start, B2, curves, seed, the entry's
    // line): 0 stop, ENGINE_WORK_SKIPPED, else done.
    int32_t (*ecm_run)(double k, uint32_t b, uint32_t n, int32_t c, uint32_t b1, uint32_t b2_start,
                       uint32_t b2, uint32_t curves, double seed, const char* line);
    // The rolling average of the estimates. Empty: nothing is recorded.
    void (*rolling_start)();
    void (*rolling_update)(double seconds);
    void (*rolling_reset)();
};
extern EngineHooks engine_hooks;

// The hooks with their empty-entry answers.
uint32_t engine_ll_fft_length(uint32_t p);
int32_t engine_tf_depth(uint32_t p, int32_t kind);
// The depth that a Factor line of exponent p must be short of to run, -1
// without a depth rule (the factor_depth of work_refusal).
int32_t engine_factor_line_depth(uint32_t p);
void engine_rolling_start();
void engine_rolling_update(double seconds);
void engine_rolling_reset();

// Says once per process that a kind of work cannot be done by this build.
void engine_not_available(const char* what);

// Work-in-progress globals read by the status report and the estimates.
extern uint32_t current_work_exponent;
extern int32_t current_work_kind;  // 0 Lucas-Lehmer
extern double current_work_fraction;
