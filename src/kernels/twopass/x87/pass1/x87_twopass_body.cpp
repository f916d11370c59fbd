// The x87 kernel policy of the shared frame, the family entries and the
// set-up hook that builds the plan.
#include "kernels/twopass/x87/pass1/x87_twopass_body.h"

#include "fft/fft_setup.h"
#include "kernels/twopass/common/twopass_frame.h"
#include "kernels/twopass/x87/common/x87_twopass.h"
#include "kernels/twopass/x87/plan/x87_twopass_plan.h"

namespace x87tp {

namespace {

// Positions of 16 bytes, 256 to a page, strips of 2*kernel_clm positions;
// the final carry pass writes the first 64 bytes of each block, so the
// fused forward pass of the first 128 waits for it. With scratch bytes the
// inverse pass 1 leaves a strip in the scratch copy (64 bytes a row, 64 more
// after every 32 rows from 128 blocks), the normalisation works there and
// the copy goes back into the number before anything else reads it.
template <Prefetch PF>
struct Kernel {
    static void enter() { x87::fpu_extended(); }
    static uint32_t cols() { return plan.Q; }
    static uint32_t step() { return plan.step; }
    static uint32_t deferred() { return 8; }
    static uint32_t counter(uint32_t p0) {
        const KernelState& ks = kernel_state;
        return (ks.pages_per_block - p0 / 256) << 16 | (ks.rows_per_page - (p0 % 256) / plan.step) << 8;
    }
    static uint32_t column_of(uint32_t j) { return j % plan.Q; }
    static char* scratch() {
        return record_scratch_bytes ? reinterpret_cast<char*>(kernel_state.scratch_area) : nullptr;
    }
    static void forward(const char* src, char* dst, uint32_t p0) { pass1_forward<PF>(src, dst, p0); }
    static void inverse(char* d, uint32_t p0, char* scratch) { pass1_inverse<PF>(d, p0, scratch); }
    static void pass2(Op op, char* d, ptrdiff_t in_off, ptrdiff_t src2_off) { x87tp::pass2<PF>(op, d, in_off, src2_off); }
    static void normalise(char* d, uint32_t p0, char* scratch, uint32_t counter) {
        x87_twopass_strip = reinterpret_cast<double*>(scratch ? scratch : d + pos_off(p0));
        x87_twopass_counter = counter;
        norm_routine();
        if (scratch) x87tp::scatter(scratch, d, p0);
    }
    static void final_carry() { x87_twopass_final_carry(); }
    static void exit_after_fft() { x87_twopass_exit_after_fft(); }
    static void exit() { x87_twopass_exit(); }
};

template <Prefetch PF, Op OP>
void entry() {
    body<PF>(OP);
}

template <Prefetch PF>
TwoPassEntries of() {
    return {entry<PF, Op::fft>, entry<PF, Op::square>, entry<PF, Op::mul>, entry<PF, Op::mul_both>,
            &x87_twopass_family_table};
}

size_t hook_bytes() { return plan_bytes(); }
void hook_build(char* mem) { plan_build(mem); }

}  // namespace

template <Prefetch PF>
void body(Op op) {
    twopass::body<Kernel<PF>>(op);
}

template void body<Prefetch::t1>(Op);
template void body<Prefetch::none>(Op);

TwoPassEntries entries(TwoPassFamily family) {
    return family == TwoPassFamily::prefetch ? of<Prefetch::t1>() : of<Prefetch::none>();
}

void register_setup_hook() { fft_register_table_hook(&x87_twopass_family_table, hook_bytes, hook_build); }

}  // namespace x87tp
