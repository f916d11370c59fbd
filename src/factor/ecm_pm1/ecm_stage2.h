// ECM stage 2: the plan (the step D, whether and how many step points are
// normalised in batches, and the pool type of the inversions), its tables,
// and the stepping of the points a*P, (a + 2D)*P, ... along the rows.
#pragma once

#include <cstdint>

#include "fft/fft_number.h"

extern bool ecm_stage2_normalised;
extern FftNumber* ecm_batch;          // stage2_e normalised step points
extern uint8_t* ecm_row_bitmap;       // one bit per odd offset below D
extern uint32_t ecm_row_bitmap_bytes;

// Stepping state: two consecutive step points and x(2DP) in pair form.
extern FftNumber ecm_prev_x, ecm_prev_z, ecm_cur_x, ecm_cur_z;
extern FftNumber ecm_step_sum, ecm_step_diff;
extern uint32_t ecm_batch_left;

// Odd residues prime to D below D (the table entries of a plan).
uint32_t ecm_residue_count(uint32_t d);
// The cost of one inversion in multiplications.
double ecm_inversion_cost(uint32_t n);
// Sets stage2_d, stage2_e, ecm_stage2_normalised and ecm_pool_type for
// B1 < B2 with memory_mb megabytes (B2 <= B1: D = E = 0).
void ecm_stage2_plan(double k, uint32_t b, uint32_t n, int32_t c, uint32_t b1, uint32_t b2,
                     uint32_t memory_mb);
// The tables of the plan; false when memory runs out.
bool ecm_stage2_alloc();
// Frees ecm_n, every table and the FFT set-up.
void ecm_stage2_free();

// x1 = x(P) and x2d = x(2DP), both with Z = 1 in normal form; a is the
// first row centre (a multiple of D, a > 4D). The first ecm_stage2_next
// gives a*P. rows: the step points the rows will take (0: not known), so
// that no batch normalises points past the last. Frees ecm_curve_const (the
// rows need no doubling).
void ecm_stage2_start(FftNumber x1, uint32_t a, FftNumber x2d, uint64_t rows);
// The next step point, transformed: X and Z, or with batching X normalised
// to Z = 1 and Z null. 1 done (ecm_factor may have been set by a batch
// normalisation), 0 stopped (a batch in progress is dropped).
int ecm_stage2_next(FftNumber* X, FftNumber* Z);
void ecm_stage2_end();
