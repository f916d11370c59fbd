// P-1 stage-2 planning: how many FFT numbers fit, the step D and extension
// exponent E of least estimated cost, the fit of a pass to the memory of
// now, the pairing bitmap of the primes to cover, and the table of E+1
// values that steps x^(t^E) along an arithmetic progression by finite
// differences.
#pragma once

#include <cstdint>

#include "bigint/bigint.h"
#include "factor/ecm_pm1/pm1_state.h"
#include "fft/fft_number.h"

constexpr uint32_t PM1_MAX_E = 12;

// pm1_etable[i] = x^(delta^i f(t)) for the current t (forward-transformed);
// pm1_etable_size entries are in use (E + 1 after an init).
extern FftNumber pm1_etable[PM1_MAX_E + 1];
extern uint32_t pm1_etable_size;

// Tests answer pm1_temps_that_fit here (null: from the memory settings).
extern uint32_t (*pm1_temps_seam)(bool use_max);

uint32_t pm1_temps_that_fit(double k, uint32_t b, uint32_t n, int32_t c, bool use_max);
uint32_t pm1_residue_count(uint32_t d);
// True for a D and E a plan can make (D = 0: none): D one of the steps the
// choice tries, whose residue count is exact, and E = 1 or even (a^E - j^E
// has both a - j and a + j as factors only for even E). E alone may be
// anything up to PM1_MAX_E without a plan.
bool pm1_plan_fits(uint32_t d, uint32_t e);
// Bytes of the pairing bitmap of a segment ending at b2_end with step d.
uint64_t pm1_bitmap_length(uint32_t b2_end, uint32_t d);
double pm1_stage2_cost(uint32_t b1, uint32_t b2, uint32_t d, uint32_t e, uint32_t numvals,
                       uint32_t separate);
// Sets stage2_d and stage2_e for [b2_start, b2_end] (0, 0: nothing fits).
void pm1_choose_plan(double k, uint32_t b, uint32_t n, int32_t c, Pm1State* s);
// Sets residue_count and residues_per_pass (and may lower stage2_e to 2);
// defer = true when stage 2 cannot run now.
void pm1_fit_plan(double k, uint32_t b, uint32_t n, int32_t c, Pm1State* s, uint32_t bits_done,
                  bool* defer, uint32_t* separate);
// 1 ready; 0 out of memory ("Out of memory\n") or stopped (no bitmap left).
int pm1_pairing_bitmap(Pm1State* s);

// y = x^v for transformed x (v >= 2), y left in normal form.
void pm1_power_transformed(FftNumber x, const BigInt* v, FftNumber y);
// 1 done, 0 out of memory (no entry left allocated).
int pm1_etable_init(uint32_t t0, uint32_t step, FftNumber x);
void pm1_etable_step();
void pm1_etable_free();
