// The four entries of one SSE2 two-pass module: every module runs the
// shared frame; its geometry comes from its record, its prefetch kind from
// here (t1: generic, write: the 3DNow! write-prefetching family, none: the
// generic family's records that prefetch nothing).
#pragma once

#include "kernels/twopass/sse2/pass1/sse2_twopass_body.h"

#define SSE2_TWOPASS_MODULE(name, pf)                                                            \
    void name##_fft() { sse2tp::body<sse2tp::Prefetch::pf>(sse2tp::Op::fft); }                   \
    void name##_square() { sse2tp::body<sse2tp::Prefetch::pf>(sse2tp::Op::square); }             \
    void name##_mul() { sse2tp::body<sse2tp::Prefetch::pf>(sse2tp::Op::mul); }                   \
    void name##_mul_both_transformed() { sse2tp::body<sse2tp::Prefetch::pf>(sse2tp::Op::mul_both); }
#define SSE2_TWOPASS_DECLARE_MODULE(name) \
    void name##_fft();                    \
    void name##_square();                 \
    void name##_mul();                    \
    void name##_mul_both_transformed();
