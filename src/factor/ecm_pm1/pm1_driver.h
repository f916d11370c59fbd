// The P-1 driver: stage 1 (x = 3^E mod N with E built from the prime
// sieve; another start for a power-of-3 base), the stage-1 GCD, stage 2
// over the pairing bitmap with the Brent-Suyama extension, the split of a
// GCD of all of N a prime at a time, save points, back-off on arithmetic
// errors, progress and result lines, result records and worktodo.ini
// updates.
#pragma once

#include <cstdint>

#include "bigint/bigint.h"
#include "fft/fft_number.h"
#include "store/worktodo.h"

// Results of pm1_run.
constexpr int32_t PM1_STOP = 0;      // work must stop (also stage 2 left for later)
constexpr int32_t PM1_DONE = 1;      // the entry is finished
constexpr int32_t PM1_QA_AGAIN = 33; // a QA control bit asked for a resume
// ENGINE_WORK_SKIPPED: the save file cannot be read now; it is kept.

// B2 = 0 asks for a default; bits_done != 0 marks P-1 ahead of a
// primality test of a number factored to that many bits. work_type is the
// kind of worktodo.ini entry the run is for: only entries of that kind are
// told that P-1 finished. line: that entry's line as the file had it when
// the run began (null: none); its finish takes that line alone, so a line
// whose bounds were raised meanwhile stays to run.
int32_t pm1_run(double k, uint32_t b, uint32_t n, int32_t c, uint32_t b1, uint32_t b2_start,
                uint32_t b2, uint32_t bits_done, int32_t work_type = WORK_PMINUS1,
                const char* line = nullptr);

int32_t pm1_fft_setup(double k, uint32_t b, uint32_t n, int32_t c);
void pm1_cleanup();
// x = x^e (e >= 2); 1 done, 0 when no temporary number could be had.
int pm1_power(FftNumber x, uint32_t e);
// What every prime of N has in its p-1, which stage 1's exponent starts
// from: 2n for 2^n-1, n for 2^n+1, else 1.
uint32_t pm1_stage1_special(double k, uint32_t b, uint32_t n, int32_t c);
// Fills E with prime powers up to bound over the word range [lo, hi); prime
// is the sieve's current prime, shared across the leaves.
void pm1_stage1_exponent(double k, uint32_t b, uint32_t n, int32_t c, BigInt* e, uint32_t bound,
                         uint32_t* prime, uint32_t lo, uint32_t hi);
// The check value after "Wc7: " in a completed-P-1 line.
uint32_t pm1_check_value(uint32_t n, uint32_t b1, uint32_t b2);
// The P-1 save-file name of k*b^n+c (first letter m, or l for c = +1; the
// forms of factor_save_name; buffer of FACTOR_SAVE_NAME_BYTES).
void pm1_save_name(double k, uint32_t b, uint32_t n, int32_t c, char* buffer);

// Puts pm1_run and the bounds choice into the work engine's hooks.
void pm1_register_engine_hooks();
