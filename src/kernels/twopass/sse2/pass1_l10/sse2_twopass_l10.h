// The SSE2 two-pass modules with 10 pass-2 levels (blocks of 4096 doubles,
// pass 1 through a scratch area): FFT lengths 163840 to 524288 and 786432
// of the 2^N-c table and 196608 to 524288 of the all-complex table, in
// row widths clm 1, 2 and 4, generic, write-prefetching and (786432)
// without prefetch, and their 35 dispatch records.
#pragma once

#include "fft/fft_dispatch.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_module.h"

// Every module: X(length, table suffix, family suffix, clm, prefetch kind).
#define SSE2_TWOPASS_L10_MODULES(X)                                                        \
    X(163840, , _wp, 2, write) X(163840, , , 2, t1)                                        \
    X(196608, , _wp, 2, write) X(196608, , , 4, t1) X(196608, , , 1, t1)                   \
    X(229376, , _wp, 2, write) X(229376, , , 4, t1) X(229376, , , 2, t1)                   \
    X(262144, , _wp, 2, write) X(262144, , , 4, t1) X(262144, , , 2, t1)                   \
    X(327680, , _wp, 1, write) X(327680, , , 4, t1) X(327680, , , 1, t1)                   \
    X(393216, , _wp, 1, write) X(393216, , , 4, t1) X(393216, , , 2, t1)                   \
    X(458752, , _wp, 1, write) X(458752, , , 4, t1) X(458752, , , 2, t1)                   \
    X(524288, , _wp, 1, write) X(524288, , , 4, t1) X(524288, , , 2, t1)                   \
    X(786432, , _np, 1, none)                                                              \
    X(196608, _ac, _wp, 2, write) X(196608, _ac, , 1, t1)                                  \
    X(262144, _ac, _wp, 1, write) X(262144, _ac, , 4, t1) X(262144, _ac, , 2, t1)          \
    X(393216, _ac, _wp, 1, write) X(393216, _ac, , 4, t1) X(393216, _ac, , 2, t1)          \
    X(524288, _ac, _wp, 1, write) X(524288, _ac, , 4, t1) X(524288, _ac, , 2, t1)

#define SSE2_TWOPASS_L10_DECLARE(n, ac, fam, clm, pf) \
    SSE2_TWOPASS_DECLARE_MODULE(sse2_twopass_##n##ac##_l10##fam##_clm##clm)
SSE2_TWOPASS_L10_MODULES(SSE2_TWOPASS_L10_DECLARE)

extern const DispatchRecord sse2_twopass_l10_records[24];
extern const DispatchRecord sse2_twopass_l10_records_ac[11];

// Appends both record sets to the SSE2 dispatch tables at their places
// (repeat calls are harmless); a static initialiser does it too wherever
// the records are linked in.
void sse2_twopass_l10_register_tables();
