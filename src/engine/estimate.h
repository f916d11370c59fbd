// Run-time estimates of queued work: seconds of computing per work-to-do
// entry, how much of an exponent is done, the rolling average that scales
// the estimates to what the computer really delivers, and the default kind
// of work to ask the server for.
#pragma once

#include <cstdint>

struct WorkEntry;

// The rolling average: start, blend one measurement, forget the stretch.
// The engine reaches them through engine_hooks.rolling_*.
void estimate_rolling_start();
void estimate_rolling_update(double seconds);
void estimate_rolling_reset();

// Seconds of computing for the whole entry at full speed.
double engine_estimate_seconds(const WorkEntry* entry);
// A Factor entry of p already factored to bits (trial factoring's view).
double engine_estimate_factor_seconds(uint32_t p, uint32_t bits);
// Fraction done (0..1, or the marks 0.999, 0.001 and 999.0) and a count;
// kind 0 asks about trial factoring, any other about the main work.
double engine_fraction_done(int32_t kind, uint32_t p, int32_t* count);
// 1 factoring, 2 first-time tests, 4 double-checks.
int32_t engine_default_work_preference();

// Fraction value of a trial-factoring run whose progress is unknown.
constexpr double ESTIMATE_FRACTION_UNKNOWN = 999.0;

// P-1 bounds for PFactor estimates; empty: such an entry counts one day.
using EstimatePm1Bounds = void (*)(double k, uint32_t b, uint32_t n, int32_t c, double bits_done,
                                   double tests_saved, uint32_t* b1, uint32_t* b2,
                                   uint32_t* squarings, double* probability);
extern EstimatePm1Bounds estimate_pm1_bounds;
