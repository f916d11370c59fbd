// The SSE2 two-pass modules with 11 pass-2 levels (blocks of 8192 doubles)
// for FFT lengths 655360 to 2097152, each normalising its row group in a
// scratch area: 17 records of the 2^N-c table and 9 of the all-complex
// table, generic and no-prefetch (block pad -128).
#pragma once

#include "fft/fft_dispatch.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_module.h"

// X(length, table suffix, variant, prefetch kind)
#define SSE2_TWOPASS_L11_WIDE_MODULES(X)                                                     \
    X(655360, , clm4, t1) X(655360, , clm1, t1) X(786432, , clm4, t1) X(786432, , clm2, t1) \
    X(917504, , clm4, t1) X(917504, , clm2, t1) X(917504, , np_clm1, none)                   \
    X(1048576, , clm4, t1) X(1048576, , clm2, t1) X(1048576, , np_clm1, none)                \
    X(1310720, , clm2, t1) X(1310720, , np_clm1, none)                                       \
    X(1572864, , clm1, t1) X(1572864, , np_clm1, none)                                       \
    X(1835008, , clm1, t1) X(1835008, , np_clm1, none) X(2097152, , np_clm1, none)           \
    X(786432, _ac, clm4, t1) X(786432, _ac, clm2, t1) X(786432, _ac, np_clm1, none)          \
    X(1048576, _ac, clm4, t1) X(1048576, _ac, clm2, t1) X(1048576, _ac, np_clm1, none)       \
    X(1572864, _ac, clm1, t1) X(1572864, _ac, np_clm1, none) X(2097152, _ac, np_clm1, none)

#define SSE2_TWOPASS_L11_WIDE_DECLARE(n, ac, v, pf) \
    SSE2_TWOPASS_DECLARE_MODULE(sse2_twopass_##n##ac##_l11_##v)
SSE2_TWOPASS_L11_WIDE_MODULES(SSE2_TWOPASS_L11_WIDE_DECLARE)

extern const DispatchRecord sse2_twopass_l11_wide_records[17];
extern const DispatchRecord sse2_twopass_l11_wide_records_ac[9];

// Appends both record sets to the SSE2 dispatch tables at their places
// (repeat calls are harmless); a static initialiser does it too wherever
// the records are linked in.
void sse2_twopass_l11_wide_register_tables();
