// The pass-1 frame of every SSE2 two-pass module: the order of the forward
// pass 1, pass 2, the normalised inverse pass 1, the final carry pass and
// the exits, and the zero-padded header words on the way.
#include "kernels/twopass/sse2/pass1/sse2_twopass_body.h"

#include <cstring>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_plan.h"

namespace sse2tp {

namespace {

// Row-group counter of the row group that starts at column c0.
uint32_t counter_of(uint32_t c0) {
    const KernelState& ks = kernel_state;
    return (ks.pages_per_block - c0 / 128) * 65536 + (ks.rows_per_page - (c0 % 128) / ks.kernel_clm) * 256;
}

// The rows of one row group from the scratch area back into the data.
void copy_back_rows(const char* scratch, char* d, uint32_t c0) {
    const Plan& P = plan;
    const size_t bytes = 64 * P.clm;
    for (uint32_t f = 0; f < P.n; ++f)
        std::memcpy(d + static_cast<size_t>(f) * P.stride + col_off(c0), scratch + f * bytes + (f / 8) * 128, bytes);
}

void copy_zp_low_words(const char* src, FftNumber dst) {
    const uint32_t h = static_cast<uint32_t>(fft_length) / 2;
    for (int i = 0; i < 4; ++i)
        fft_zp_saved_word(dst, i) = *reinterpret_cast<const double*>(src + fft_word_offset(fft_length, h + i));
}
void copy_zp_top_words(const char* src, FftNumber dst) {
    for (int i = 0; i < 3; ++i)
        fft_zp_saved_word(dst, 4 + i) = *reinterpret_cast<const double*>(src + top_word_offsets[i]);
}

// The tight records run the write-prefetching pass 2.
constexpr Prefetch pass2_policy(Prefetch pf) {
    return pf == Prefetch::tight ? Prefetch::write : pf == Prefetch::tight_plain ? Prefetch::write_plain : pf;
}

}  // namespace

template <Prefetch PF>
void body(Op op) {
    const Plan& P = plan;
    KernelState& ks = kernel_state;
    ks.fft_operation = static_cast<uint32_t>(op);
    char* const d = reinterpret_cast<char*>(dest_arg);
    ptrdiff_t in_off = 0;
    if (op == Op::fft) in_off = reinterpret_cast<char*>(src_arg) - d;
    if (op == Op::mul_both) in_off = reinterpret_cast<char*>(src2_arg) - d;
    const ptrdiff_t src2_off = reinterpret_cast<char*>(src_arg) - d;
    FftNumber dn = dest_arg;
    FftNumber in = reinterpret_cast<FftNumber>(d + in_off);

    // 1-3: the forward pass 1 unless the number has it already. A number
    // that has it keeps its saved high words in its own header.
    if (zero_padded && in != dn && fft_header(in)->fft_state != 0)
        for (int i = 0; i < 7; ++i) fft_zp_saved_word(dn, i) = fft_zp_saved_word(in, i);
    if (fft_header(in)->fft_state == 0) {
        ks.norm_flags_ptr = nullptr;
        if (zero_padded) {
            copy_zp_low_words(d + in_off, dn);
            copy_zp_top_words(d + in_off, dn);
        }
        for (uint32_t c0 = 0; c0 < P.cols; c0 += P.clm) pass1_forward<PF>(d + in_off, d, c0);
        in_off = 0;
    }
    // 4-5.
    pass2<pass2_policy(PF)>(op, d, in_off, src2_off);
    if (op == Op::fft) {
        sse2_twopass_exit_after_fft();
        return;
    }
    // 6-7: the inverse pass 1, normalised row group by row group.
    sum_accum[0] = sum_accum[1] = 0.0;
    roundoff_accum[0] = roundoff_accum[1] = maxerr;
    ks.norm_flags_ptr = ks.word_flags;
    ks.norm_weights_ptr = ks.weights;
    const uint32_t deferred = 8;  // columns the final carry pass still writes
    char* const scratch = record_scratch_bytes ? reinterpret_cast<char*>(ks.scratch_area) : nullptr;
    for (uint32_t c0 = 0; c0 < P.cols; c0 += P.clm) {
        pass1_inverse<PF>(d, c0, scratch);
        sse2_twopass_row = scratch ? reinterpret_cast<double*>(scratch) : reinterpret_cast<double*>(d + col_off(c0));
        sse2_twopass_counter = counter_of(c0);
        norm_routine();
        if (scratch) copy_back_rows(scratch, d, c0);
        if (postfft_flag) {
            if (zero_padded) {
                const uint32_t h = static_cast<uint32_t>(fft_length) / 2;
                for (int i = 0; i < 3; ++i) {
                    const uint32_t c = (h - 1 - i) % P.cols;
                    if (c >= c0 && c < c0 + P.clm)
                        fft_zp_saved_word(dn, 4 + i) = *reinterpret_cast<const double*>(d + top_word_offsets[i]);
                }
            }
            if (c0 >= deferred) pass1_forward<PF>(d, d, c0);
        }
    }
    // 8-9.
    sse2_twopass_final_carry();
    if (postfft_flag) {
        if (zero_padded) copy_zp_low_words(d, dn);
        for (uint32_t c0 = 0; c0 < deferred; c0 += P.clm) pass1_forward<PF>(d, d, c0);
    }
    // 10.
    sse2_twopass_exit();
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
