// The SSE2 one-pass kernel family (FFT lengths 32 to 8192): the entry
// operations of every length, the family operations and normalisation
// variants, sse2_onepass_family_table and the 31 + 17 dispatch records.
// Everything takes its operands from the FFT parameter block.
#pragma once

#include "fft/fft_dispatch.h"

// Lengths of the 2^N-c table and of the all-complex table.
#define SSE2_ONEPASS_REAL_LENGTHS(X)                                                        \
    X(32) X(48) X(64) X(80) X(96) X(112) X(128) X(160) X(192) X(224) X(256) X(320) X(384) \
    X(448) X(512) X(640) X(768) X(896) X(1024) X(1280) X(1536) X(1792) X(2048) X(2560)   \
    X(3072) X(3584) X(4096) X(5120) X(6144) X(7168) X(8192)
#define SSE2_ONEPASS_AC_LENGTHS(X)                                                          \
    X(32) X(48) X(64) X(96) X(128) X(192) X(256) X(384) X(512) X(768) X(1024) X(1536)      \
    X(2048) X(3072) X(4096) X(6144) X(8192)

#define SSE2_ONEPASS_DECLARE_REAL(n)                                        \
    void sse2_onepass_##n##_fft();                                          \
    void sse2_onepass_##n##_square();                                       \
    void sse2_onepass_##n##_mul();                                          \
    void sse2_onepass_##n##_mul_both_transformed();
#define SSE2_ONEPASS_DECLARE_AC(n)                                          \
    void sse2_onepass_##n##_ac_fft();                                       \
    void sse2_onepass_##n##_ac_square();                                    \
    void sse2_onepass_##n##_ac_mul();                                       \
    void sse2_onepass_##n##_ac_mul_both_transformed();
SSE2_ONEPASS_REAL_LENGTHS(SSE2_ONEPASS_DECLARE_REAL)
SSE2_ONEPASS_AC_LENGTHS(SSE2_ONEPASS_DECLARE_AC)

// Family operations (slots 0 to 9).
void sse2_onepass_add_norm();
void sse2_onepass_add();
void sse2_onepass_sub_norm();
void sse2_onepass_sub();
void sse2_onepass_addsub_norm();
void sse2_onepass_addsub();
void sse2_onepass_copy_zero();

// Normalisation variants (slots 10 to 15, 18 to 27, 30 to 33).
void sse2_onepass_norm_rat_addin();
void sse2_onepass_norm_rat_addin_chk();
void sse2_onepass_norm_rat_mulc();
void sse2_onepass_norm_rat_mulc_chk();
void sse2_onepass_norm_rat_lowhalf();
void sse2_onepass_norm_rat_lowhalf_chk();
void sse2_onepass_norm_rat_zp_plain();
void sse2_onepass_norm_rat_zp_plain_chk();
void sse2_onepass_norm_rat_zp_mulc();
void sse2_onepass_norm_rat_zp_mulc_chk();
void sse2_onepass_norm_irr_addin();
void sse2_onepass_norm_irr_addin_chk();
void sse2_onepass_norm_irr_mulc();
void sse2_onepass_norm_irr_mulc_chk();
void sse2_onepass_norm_irr_lowhalf();
void sse2_onepass_norm_irr_lowhalf_chk();
void sse2_onepass_norm_irr_zp_plain();
void sse2_onepass_norm_irr_zp_plain_chk();
void sse2_onepass_norm_irr_zp_mulc();
void sse2_onepass_norm_irr_zp_mulc_chk();

extern const FamilyTable sse2_onepass_family_table;

// The records of the 2^N-c table (31) and of the all-complex table (17).
extern const DispatchRecord sse2_onepass_records[31];
extern const DispatchRecord sse2_onepass_records_ac[17];

// Registers both record sets at the head of the SSE2 dispatch tables, places
// 0 to 30 and 0 to 16 (repeat calls are harmless). Also done by a static initialiser whenever this library's
// records are linked in.
void sse2_onepass_register_tables();
