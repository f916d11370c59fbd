// The SSE2 two-pass modules with 8 pass-2 levels (blocks of 1024 doubles,
// clm 4, in place): FFT lengths 10240 to 32768 of the 2^N-c table and
// 12288 to 32768 of the all-complex table, each generic and
// write-prefetching, and their 24 dispatch records.
#pragma once

#include "fft/fft_dispatch.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_module.h"

#define SSE2_TWOPASS_L8_MODULES(X)                                                          \
    X(10240, ) X(12288, ) X(14336, ) X(16384, ) X(20480, ) X(24576, ) X(28672, ) X(32768, ) \
    X(12288, _ac) X(16384, _ac) X(24576, _ac) X(32768, _ac)

#define SSE2_TWOPASS_L8_DECLARE(n, ac)                         \
    SSE2_TWOPASS_DECLARE_MODULE(sse2_twopass_##n##ac##_l8_clm4) \
    SSE2_TWOPASS_DECLARE_MODULE(sse2_twopass_##n##ac##_l8_wp_clm4)
SSE2_TWOPASS_L8_MODULES(SSE2_TWOPASS_L8_DECLARE)

extern const DispatchRecord sse2_twopass_l8_records[16];
extern const DispatchRecord sse2_twopass_l8_records_ac[8];

// Appends both record sets to the SSE2 dispatch tables (repeat calls are
// harmless); a static initialiser does it too wherever the records are
// linked in.
void sse2_twopass_l8_register_tables();
