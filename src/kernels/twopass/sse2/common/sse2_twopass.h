// The SSE2 two-pass kernel family (FFT lengths from 10240 up): what every
// two-pass module shares. A module's entry runs its pass-1 body, which calls
// the pass-2 routine of its Levels2, then (squares and multiplies) the
// normalisation variant in norm_routine once per row group of its inverse
// pass 1, then the final carry pass and an exit.
//
// Routines take their arguments by role through the globals below and keep
// everything else in the kernel state block, the constant pairs and the FFT
// parameter block (fft/fft_setup.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fft/fft_dispatch.h"

// Arguments by role.
// Normalisation: the row pointer (the row group's row in block 0 in place,
// or scratch_area) and the row-group counter (units left << 16 | row groups
// left in the unit << 8; the last call has 0x10100).
extern double* sse2_twopass_row;
extern uint32_t sse2_twopass_counter;
// Bytes from the destination data to the data pass 1 reads; the
// normalisation leaves it 0.
extern ptrdiff_t sse2_twopass_input_offset;

// The inverse weights split for an exact product of a column's and a row's
// (fft_sse2_weight_split_table, columns then row groups), built with the
// set-up's transform tables; irrational set-ups need them.
extern const double* sse2_twopass_split_cols;
extern const double* sse2_twopass_split_rows;
size_t sse2_twopass_split_bytes();
void sse2_twopass_split_build(char* mem);

// Exits and the final carry pass.
void sse2_twopass_exit_after_fft();  // destination: dest_arg
void sse2_twopass_exit();
void sse2_twopass_final_carry();     // takes the zero-padded path itself
void sse2_twopass_final_carry_zp();

// Family operations (op_family slots 0 to 9; 7 to 9 reuse add, sub, addsub).
void sse2_twopass_add_norm();
void sse2_twopass_add();
void sse2_twopass_sub_norm();
void sse2_twopass_sub();
void sse2_twopass_addsub_norm();
void sse2_twopass_addsub();
void sse2_twopass_copy_zero();

// Normalisation variants: generic set, then the write-prefetching twins.
#define SSE2_TWOPASS_NORM_VARIANTS(X, sfx)                                                  \
    X(rat_addin##sfx) X(rat_addin_chk##sfx) X(rat_mulc##sfx) X(rat_mulc_chk##sfx)          \
    X(rat_lowhalf##sfx) X(rat_lowhalf_chk##sfx) X(rat_zp_plain##sfx)                      \
    X(rat_zp_plain_chk##sfx) X(rat_zp_mulc##sfx) X(rat_zp_mulc_chk##sfx)                  \
    X(irr_addin##sfx) X(irr_addin_chk##sfx) X(irr_mulc##sfx) X(irr_mulc_chk##sfx)          \
    X(irr_lowhalf##sfx) X(irr_lowhalf_chk##sfx) X(irr_zp_plain##sfx)                      \
    X(irr_zp_plain_chk##sfx) X(irr_zp_mulc##sfx) X(irr_zp_mulc_chk##sfx)
#define SSE2_TWOPASS_DECLARE_NORM(name) void sse2_twopass_norm_##name();
SSE2_TWOPASS_NORM_VARIANTS(SSE2_TWOPASS_DECLARE_NORM, )
SSE2_TWOPASS_NORM_VARIANTS(SSE2_TWOPASS_DECLARE_NORM, _wp)

// The tail the add-in, multiply and lowhalf variants run after the last row
// group (counter 0x10100) when k_mul_mode is 1: splits the top carry by k.
// Works at sse2_twopass_row, as the last call left it; both sets share it.
void sse2_twopass_norm_finish();
void sse2_twopass_norm_finish_wp();

extern const FamilyTable sse2_twopass_family_table;
extern const FamilyTable sse2_twopass_wp_family_table;
