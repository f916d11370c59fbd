// The SSE2 two-pass modules with 12 pass-2 levels (blocks of 16384 doubles)
// for FFT lengths 655360 to 3670016, each normalising its row group in a
// scratch area: 19 generic records of the 2^N-c table and 10 of the
// all-complex table. A module shares its arithmetic with the Levels2-11
// module of its row count; only the block geometry differs.
#pragma once

#include "fft/fft_dispatch.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_module.h"

// X(length, table suffix, clm)
#define SSE2_TWOPASS_L12_MODULES(X)                                                   \
    X(655360, , 2) X(786432, , 2) X(917504, , 2) X(1048576, , 1) X(1310720, , 4)       \
    X(1572864, , 4) X(1572864, , 1) X(1835008, , 4) X(1835008, , 1)                    \
    X(2097152, , 4) X(2097152, , 1) X(2097152, , 2) X(2621440, , 4) X(2621440, , 1)    \
    X(3145728, , 4) X(3145728, , 1) X(3670016, , 4) X(3670016, , 2) X(3670016, , 1)    \
    X(786432, _ac, 2) X(1048576, _ac, 4) X(1048576, _ac, 1) X(1572864, _ac, 4)         \
    X(1572864, _ac, 1) X(2097152, _ac, 4) X(2097152, _ac, 1) X(3145728, _ac, 4)        \
    X(3145728, _ac, 2) X(3145728, _ac, 1)

#define SSE2_TWOPASS_L12_DECLARE(n, ac, clm) SSE2_TWOPASS_DECLARE_MODULE(sse2_twopass_##n##ac##_l12_clm##clm)
SSE2_TWOPASS_L12_MODULES(SSE2_TWOPASS_L12_DECLARE)

extern const DispatchRecord sse2_twopass_l12_records[19];
extern const DispatchRecord sse2_twopass_l12_records_ac[10];

// Appends both record sets to the SSE2 dispatch tables at their places
// (repeat calls are harmless); a static initialiser does it too wherever
// the records are linked in.
void sse2_twopass_l12_register_tables();
