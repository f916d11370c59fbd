// The four entry operations of every x87 one-pass length: set the x87 unit
// to 64-bit precision (the rounding bias needs the full significand), run
// the transform of the length's plan, then (operations 2 to 4) the
// normalisation variant that norm_routine names.
#include "fft/fft_setup.h"
#include "kernels/onepass/x87/x87_onepass.h"
#include "kernels/onepass/x87/x87_onepass_fft.h"

namespace {

template <int N, bool AC, x87op::Op O>
void entry() {
    x87op::fpu_extended();
    static const x87op::Plan& plan = x87op::plan_for(N, AC);
    x87op::transform(plan, O);
    if (O != x87op::Op::fft) norm_routine();
}

}  // namespace

#define X87_ONEPASS_DEFINE(n, suffix, ac)                                                       \
    void x87_onepass_##n##suffix##_fft() { entry<n, ac, x87op::Op::fft>(); }                    \
    void x87_onepass_##n##suffix##_square() { entry<n, ac, x87op::Op::square>(); }              \
    void x87_onepass_##n##suffix##_mul() { entry<n, ac, x87op::Op::mul>(); }                    \
    void x87_onepass_##n##suffix##_mul_both_transformed() {                                     \
        entry<n, ac, x87op::Op::mul_both>();                                                    \
    }
#define X87_ONEPASS_DEFINE_REAL(n) X87_ONEPASS_DEFINE(n, , false)
#define X87_ONEPASS_DEFINE_AC(n) X87_ONEPASS_DEFINE(n, _ac, true)
X87_ONEPASS_REAL_LENGTHS(X87_ONEPASS_DEFINE_REAL)
X87_ONEPASS_AC_LENGTHS(X87_ONEPASS_DEFINE_AC)
