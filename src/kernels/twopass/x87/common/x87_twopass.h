// The x87 two-pass kernel family (FFT lengths from 5120 up on processors
// without SSE2): what every two-pass module shares. A module's entry runs
// its pass-1 body, which calls the pass-2 routine of its Levels2, then
// (squares and multiplies) the normalisation variant in norm_routine once
// per strip of its inverse pass 1, then the final carry pass and an exit.
//
// Layout: word i lies in pair b = i mod N/2 (first half for i < N/2); pairs
// of 16 bytes, pages of 256 pairs plus 64 pad bytes, blocks of 2^levels2
// pairs plus 64 more. A strip is 64*clm bytes at one offset in every block;
// its part in one block is a row. Each block carries two chains of words
// (first halves, second halves) whose carries live in kernel_state.carries
// from strip to strip until the final carry pass joins them.
//
// Routines take their arguments by role through the globals below and keep
// everything else in the kernel state block, the constants and the FFT
// parameter block (fft/fft_setup.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fft/fft_dispatch.h"

// Arguments by role.
// Normalisation: the strip address (its row in block 0 in place, or the
// start of scratch_area where a module gathers the strip) and the strip
// counter (pages left << 16 | strips left in the page << 8; the last strip
// of a walk has 0x10100). A variant leaves both as they were.
extern double* x87_twopass_strip;
extern uint32_t x87_twopass_counter;
// Bytes from the destination data to the data pass 1 reads; every
// normalisation call leaves it 0.
extern ptrdiff_t x87_twopass_input_offset;

// Exits and the final carry pass (destination: dest_arg).
void x87_twopass_exit_after_fft();
void x87_twopass_exit();
void x87_twopass_final_carry();     // takes the zero-padded path itself
void x87_twopass_final_carry_zp();

// Family operations (op_family slots 0 to 9; 7 to 9 reuse add, sub, addsub).
void x87_twopass_add_norm();
void x87_twopass_add();
void x87_twopass_sub_norm();
void x87_twopass_sub();
void x87_twopass_addsub_norm();
void x87_twopass_addsub();
void x87_twopass_copy_zero();

// Normalisation variants, in slot order: rational 10..15 and 18..21,
// irrational 22..27 and 30..33.
#define X87_TWOPASS_NORM_VARIANTS(X)                                                      \
    X(rat_addin) X(rat_addin_chk) X(rat_mulc) X(rat_mulc_chk) X(rat_lowhalf)              \
    X(rat_lowhalf_chk) X(rat_zp_plain) X(rat_zp_plain_chk) X(rat_zp_mulc)                 \
    X(rat_zp_mulc_chk) X(irr_addin) X(irr_addin_chk) X(irr_mulc) X(irr_mulc_chk)          \
    X(irr_lowhalf) X(irr_lowhalf_chk) X(irr_zp_plain) X(irr_zp_plain_chk) X(irr_zp_mulc)  \
    X(irr_zp_mulc_chk)
#define X87_TWOPASS_DECLARE_NORM(name) void x87_twopass_norm_##name();
X87_TWOPASS_NORM_VARIANTS(X87_TWOPASS_DECLARE_NORM)
#undef X87_TWOPASS_DECLARE_NORM

// The tail every variant runs after the last strip (counter 0x10100) when
// k_mul_mode is 1: splits the top carry by k.
// Works at x87_twopass_strip, as the last call left it.
void x87_twopass_norm_finish();

extern const FamilyTable x87_twopass_family_table;
