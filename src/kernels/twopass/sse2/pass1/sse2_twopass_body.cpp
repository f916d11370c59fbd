// The SSE2 instance of the shared two-pass frame: its layout and passes as
// the frame's kernel policy, and the set-up hook that builds its plan.
#include "kernels/twopass/sse2/pass1/sse2_twopass_body.h"

#include <cstring>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/common/twopass_frame.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/plan/sse2_twopass_plan.h"

namespace sse2tp {

namespace {

// The rows of one row group from the scratch area back into the data.
void copy_back_rows(const char* scratch, char* d, uint32_t c0) {
    const Plan& P = plan;
    const size_t bytes = 64 * P.clm;
    for (uint32_t f = 0; f < P.n; ++f)
        std::memcpy(d + static_cast<size_t>(f) * P.stride + col_off(c0), scratch + f * bytes + (f / 8) * 128, bytes);
}

// The tight records run the write-prefetching pass 2.
constexpr Prefetch pass2_policy(Prefetch pf) {
    return pf == Prefetch::tight ? Prefetch::write : pf == Prefetch::tight_plain ? Prefetch::write_plain : pf;
}

// The SSE2 layout and passes for the shared frame: columns of 64 bytes,
// 128 of them per unit, 512 deferred bytes.
template <Prefetch PF>
struct Kernel {
    static void enter() {}
    static uint32_t cols() { return plan.cols; }
    static uint32_t step() { return plan.clm; }
    static uint32_t deferred() { return 8; }
    static uint32_t counter(uint32_t c0) {
        const KernelState& ks = kernel_state;
        return (ks.pages_per_block - c0 / 128) * 65536 + (ks.rows_per_page - (c0 % 128) / ks.kernel_clm) * 256;
    }
    static uint32_t column_of(uint32_t j) { return j % plan.cols; }
    static char* scratch() { return record_scratch_bytes ? reinterpret_cast<char*>(kernel_state.scratch_area) : nullptr; }
    static void forward(const char* src, char* dst, uint32_t c0) { pass1_forward<PF>(src, dst, c0); }
    static void inverse(char* d, uint32_t c0, char* scratch) { pass1_inverse<PF>(d, c0, scratch); }
    static void pass2(Op op, char* d, ptrdiff_t in_off, ptrdiff_t src2_off) { sse2tp::pass2<pass2_policy(PF)>(op, d, in_off, src2_off); }
    static void normalise(char* d, uint32_t c0, char* scratch, uint32_t counter) {
        sse2_twopass_row = scratch ? reinterpret_cast<double*>(scratch) : reinterpret_cast<double*>(d + col_off(c0));
        sse2_twopass_counter = counter;
        norm_routine();
        if (scratch) copy_back_rows(scratch, d, c0);
    }
    static void final_carry() { sse2_twopass_final_carry(); }
    static void exit_after_fft() { sse2_twopass_exit_after_fft(); }
    static void exit() { sse2_twopass_exit(); }
};

}  // namespace

template <Prefetch PF>
void body(Op op) {
    twopass::body<Kernel<PF>>(op);
}

template void body<Prefetch::t1>(Op);
template void body<Prefetch::write>(Op);
template void body<Prefetch::write_plain>(Op);
template void body<Prefetch::tight>(Op);
template void body<Prefetch::tight_plain>(Op);
template void body<Prefetch::none>(Op);

}  // namespace sse2tp

namespace sse2tp {
namespace {
size_t hook_bytes() { return plan_bytes(); }
void hook_build(char* mem) { plan_build(mem); }
}  // namespace

void register_setup_hook() {
    fft_register_table_hook(&sse2_twopass_family_table, hook_bytes, hook_build);
    fft_register_table_hook(&sse2_twopass_wp_family_table, hook_bytes, hook_build);
}
}  // namespace sse2tp
