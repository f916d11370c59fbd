// The x87 one-pass kernel family (FFT lengths 32 to 4096): the entry
// operations of every length, the family operations and normalisation
// variants, x87_onepass_family_table and the 29 + 15 dispatch records.
// Everything takes its operands from the FFT parameter block.
#pragma once

#include "fft/fft_dispatch.h"

// Lengths of the 2^N-c table and of the all-complex table.
#define X87_ONEPASS_REAL_LENGTHS(X)                                                         \
    X(32) X(40) X(48) X(56) X(64) X(80) X(96) X(112) X(128) X(160) X(192) X(224) X(256)   \
    X(320) X(384) X(448) X(512) X(640) X(768) X(896) X(1024) X(1280) X(1536) X(1792)      \
    X(2048) X(2560) X(3072) X(3584) X(4096)
#define X87_ONEPASS_AC_LENGTHS(X)                                                           \
    X(32) X(48) X(64) X(96) X(128) X(192) X(256) X(384) X(512) X(768) X(1024) X(1536)      \
    X(2048) X(3072) X(4096)

#define X87_ONEPASS_DECLARE(n, sfx)                                         \
    void x87_onepass_##n##sfx##_fft();                                      \
    void x87_onepass_##n##sfx##_square();                                   \
    void x87_onepass_##n##sfx##_mul();                                      \
    void x87_onepass_##n##sfx##_mul_both_transformed();
#define X87_ONEPASS_DECLARE_REAL(n) X87_ONEPASS_DECLARE(n, )
#define X87_ONEPASS_DECLARE_AC(n) X87_ONEPASS_DECLARE(n, _ac)
X87_ONEPASS_REAL_LENGTHS(X87_ONEPASS_DECLARE_REAL)
X87_ONEPASS_AC_LENGTHS(X87_ONEPASS_DECLARE_AC)

// Family operations (slots 0 to 9).
void x87_onepass_add_norm();
void x87_onepass_add();
void x87_onepass_sub_norm();
void x87_onepass_sub();
void x87_onepass_addsub_norm();
void x87_onepass_addsub();
void x87_onepass_copy_zero();

// Normalisation variants (slots 10 to 15, 18 to 27, 30 to 33).
void x87_onepass_norm_rat_addin();
void x87_onepass_norm_rat_addin_chk();
void x87_onepass_norm_rat_mulc();
void x87_onepass_norm_rat_mulc_chk();
void x87_onepass_norm_rat_lowhalf();
void x87_onepass_norm_rat_lowhalf_chk();
void x87_onepass_norm_rat_zp_plain();
void x87_onepass_norm_rat_zp_plain_chk();
void x87_onepass_norm_rat_zp_mulc();
void x87_onepass_norm_rat_zp_mulc_chk();
void x87_onepass_norm_irr_addin();
void x87_onepass_norm_irr_addin_chk();
void x87_onepass_norm_irr_mulc();
void x87_onepass_norm_irr_mulc_chk();
void x87_onepass_norm_irr_lowhalf();
void x87_onepass_norm_irr_lowhalf_chk();
void x87_onepass_norm_irr_zp_plain();
void x87_onepass_norm_irr_zp_plain_chk();
void x87_onepass_norm_irr_zp_mulc();
void x87_onepass_norm_irr_zp_mulc_chk();

extern const FamilyTable x87_onepass_family_table;

// The records of the 2^N-c table (29) and of the all-complex table (15).
extern const DispatchRecord x87_onepass_records[29];
extern const DispatchRecord x87_onepass_records_ac[15];

// Registers both record sets at the head of the x87 dispatch tables, places
// 0 to 28 and 0 to 14 (repeat calls are harmless). Also done by a static initialiser whenever this library's
// records are linked in.
void x87_onepass_register_tables();
