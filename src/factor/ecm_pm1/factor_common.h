// What the P-1 and ECM drivers share: the number being factored (ecm_n) and
// the factor found, the QA globals, the stage-2 value table, the routines
// they reach the rest of the worker through (a seam tests replace), the GCD
// with N, and the checking and reporting of a found factor.
#pragma once

#include <cstdint>
#include <string>

#include "bigint/bigint.h"
#include "fft/fft_number.h"

struct HeldResult;

// N = k*b^n+c less its known factors, and the factor found (none: null).
extern BigInt* ecm_n;
extern BigInt* ecm_factor;
extern uint32_t ecm_inverse_count;

// QA mode: set only by the QA runs, read by both drivers.
extern int32_t ecm_qa_mode;
extern int32_t ecm_qa_plan;
extern int32_t ecm_qa_control;

// The precomputed stage-2 values x^(j^E) (transformed), indexed by
// (j - 1)/2, and the D and E of the stage-2 plan (0, 0: no stage 2).
extern FftNumber* stage2_values;
extern uint32_t stage2_value_count;  // entries stage2_values has room for
extern uint32_t stage2_d;
extern uint32_t stage2_e;
// Frees every held value and the table itself.
void stage2_values_release();

// The worker's services, filled with the engine's routines; tests replace
// entries to drive stops, memory and errors.
struct FactorHooks {
    int (*stop_check)();          // engine_stop_check: non-zero = stop
    int (*pause_check)();         // engine_pause_check: 0 = stop
    int (*talk_to_server)();      // comm_talk_to_server: 0 = stop
    int (*wait_five_minutes)();   // engine_wait_five_minutes: 0 = stopped
    uint32_t (*memory_now)();     // engine_memory_now, MB
    uint32_t (*max_memory)();     // engine_max_memory, MB
    int (*near_fft_limit)();      // ll_near_fft_limit
    // ll_careful_square(x, shift or null, p).
    void (*careful_square)(FftNumber x, uint32_t* shift, uint32_t p);
    uint32_t (*ll_fft_length)(uint32_t p);  // the LL test's FFT length
    FftNumber (*number_alloc)();  // fft_number_alloc: the ECM curve and P-1 stage-1 numbers
};
extern FactorHooks factor_hooks;
extern const FactorHooks factor_hooks_default;

// The stand-ins used until the Lucas-Lehmer module supplies its own:
// near = within NearFFTLimitPct (default 0.5) percent of the FFT limit; the
// careful square multiplies the two halves of x separately.
int factor_near_fft_limit();
void factor_careful_square(FftNumber x, uint32_t* shift, uint32_t p);

// After a failed allocation: DayMemory and NightMemory (in memory only)
// lowered to 80% of the most the worker may use, and "Memory allocation
// error.  Day and night memory settings changed to ..." on the screen and
// in the results file. false when nothing was left to lower, so that a
// retry would fail the same way.
bool factor_lower_memory();

// A save that could not be written (the old file stays): "Error writing
// intermediate file: <name>" on the screen and in the results file, as the
// Lucas-Lehmer and trial-factoring saves report it.
void factor_report_save_error(const char* name);

// Words a residue of the current modulus can need (room of the reading
// and GCD temporaries): n*log2(b) + log2(k) bits, plus 10.
int32_t factor_residue_words();

// What ecm_gcd tells besides a factor.
constexpr int GCD_STOPPED = 0;
constexpr int GCD_DONE = 1;
constexpr int GCD_ALL_OF_N = 2;  // N divides x: every prime of N at once
// ecm_factor = gcd(x, N) when 1 < gcd < N. GCD_DONE or GCD_ALL_OF_N when
// done, GCD_STOPPED when stopped; x keeps its value.
int ecm_gcd(FftNumber x);
// 1 when f divides k*b^n+c (f > 1).
int factor_divides(double k, uint32_t b, uint32_t n, int32_t c, const BigInt* f);
// Checks, prints and stores ecm_factor (after held's lines and with its
// record, when given); 1 when the work on the number is finished, else 0
// (a factor that does not divide N becomes 1); -1 when a stop came before
// the result was stored, or before its entry went (the entry then stays).
// goes_on: the entry's work continues past this factor unless the cofactor
// is a probable prime (ECM's curves); the set-aside 2s and 3s are then
// stated by the entry's end, not with every factor. Otherwise (P-1) the
// entry ends with its factor, which states them.
int ecm_report_factor(double k, uint32_t b, uint32_t n, int32_t c, HeldResult* held = nullptr,
                      bool goes_on = false);
// Divides every prime of f out of N with all its powers, so that no curve
// finds one of them again.
void ecm_divide_out(const BigInt* f);
// "<N> has a factor: 2^i*3^j\n" (the value) for the 2s and 3s the set-up
// divided out that no list names ("" when none): the results of the number
// state them once each.
std::string ecm_set_aside_line();
// That line, when there is one, on the screen and among held's lines: the
// one statement of the set-aside part an entry makes, with its end.
void ecm_state_set_aside(HeldResult* held);
// After ecm_setup_number: when the set-up divided something out of k*b^n+c
// and left N = 1 or a probable prime
// (n < 10000, as after a find), its lines (the 2s and 3s, or that no factor is
// left, then "Cofactor is a probable prime!") are stored and the entry ends
// as factored: 1. 0 when there is work to do; -1 when a stop came before
// the result or the entry's end was stored.
int ecm_settle_at_setup(double k, uint32_t b, uint32_t n, int32_t c);
// 1 when N passes the base-3, 5 and 7 Fermat tests (or N = 1).
int ecm_cofactor_prp();

// Room for a P-1 or ECM save-file name and for the temporaries made from
// it by a change of the first letter.
constexpr int FACTOR_SAVE_NAME_BYTES = 64;

// The save-file name of k*b^n+c with the driver's first letter and this
// instance's suffix (buffer of FACTOR_SAVE_NAME_BYTES).
// - 2^n-1 and 2^n+1: the letter and the exponent's name less its p
//   (engine_save_file_name), as these files have always been named:
//   "m0020000" for P-1 of 2^20000-1.
// - Any other number: the letter, k, b and n joined by '_', then '_', m or p
//   for the sign of c and its size: "m3_2_20000_m1" for P-1 of 3*2^20000-1,
//   "d5_3_100_p1" for ECM of 5*3^100+1. A number of the same n and c never
//   takes another one's file.
// Only letters, digits, '_' and '.' (a k with a fraction, the suffix), and
// the second form always holds an '_', so the two forms never meet.
void factor_save_name(double k, uint32_t b, uint32_t n, int32_t c, char letter, char* buffer);

// Frees ecm_factor (if any) and sets it to none.
void ecm_factor_clear();
// 1 when ecm_factor holds the value 1 (the "no factor" mark).
int ecm_factor_is_one();
