// The four entry operations of every SSE2 one-pass length: the transform
// core for that length's plan, then (operations 2 to 4) the normalisation
// variant that norm_routine names.
#include "fft/fft_setup.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "kernels/onepass/sse2/sse2_onepass_fft.h"

namespace {

template <int N, bool AC, sse2op::Op O>
void entry() {
    static const sse2op::Plan& plan = sse2op::plan_for(N, AC);
    sse2op::transform(plan, O);
    if (O != sse2op::Op::fft) norm_routine();
}

}  // namespace

#define SSE2_ONEPASS_DEFINE(n, suffix, ac)                                                      \
    void sse2_onepass_##n##suffix##_fft() { entry<n, ac, sse2op::Op::fft>(); }                  \
    void sse2_onepass_##n##suffix##_square() { entry<n, ac, sse2op::Op::square>(); }            \
    void sse2_onepass_##n##suffix##_mul() { entry<n, ac, sse2op::Op::mul>(); }                  \
    void sse2_onepass_##n##suffix##_mul_both_transformed() {                                    \
        entry<n, ac, sse2op::Op::mul_both>();                                                   \
    }
#define SSE2_ONEPASS_DEFINE_REAL(n) SSE2_ONEPASS_DEFINE(n, , false)
#define SSE2_ONEPASS_DEFINE_AC(n) SSE2_ONEPASS_DEFINE(n, _ac, true)
SSE2_ONEPASS_REAL_LENGTHS(SSE2_ONEPASS_DEFINE_REAL)
SSE2_ONEPASS_AC_LENGTHS(SSE2_ONEPASS_DEFINE_AC)
