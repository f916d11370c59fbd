// The in-place SSE2 two-pass modules with 11 pass-2 levels (blocks of 8192
// doubles, clm 4, no scratch area): FFT lengths 40960 to 131072 of the
// 2^N-c table and 49152 to 131072 of the all-complex table, each generic
// and write-prefetching, and their 24 dispatch records.
#pragma once

#include "fft/fft_dispatch.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_module.h"

#define SSE2_TWOPASS_L11_MODULES(X)                                                        \
    X(40960, ) X(49152, ) X(57344, ) X(65536, ) X(81920, ) X(98304, ) X(114688, ) X(131072, ) \
    X(49152, _ac) X(65536, _ac) X(98304, _ac) X(131072, _ac)

#define SSE2_TWOPASS_L11_DECLARE(n, ac)                          \
    SSE2_TWOPASS_DECLARE_MODULE(sse2_twopass_##n##ac##_l11_clm4) \
    SSE2_TWOPASS_DECLARE_MODULE(sse2_twopass_##n##ac##_l11_wp_clm4)
SSE2_TWOPASS_L11_MODULES(SSE2_TWOPASS_L11_DECLARE)

extern const DispatchRecord sse2_twopass_l11_records[16];
extern const DispatchRecord sse2_twopass_l11_records_ac[8];

// Appends both record sets to the SSE2 dispatch tables at their places
// (repeat calls are harmless); a static initialiser does it too wherever
// the records are linked in.
void sse2_twopass_l11_register_tables();
