// The frame every two-pass module runs, for either instruction set: the
// forward pass 1 row group by row group (strip by strip), the pass-2
// routine, then for squares and multiplies the inverse pass 1 with one
// normalisation call per row group (fused with the next forward pass 1 when
// postfft_flag asks), the final carry pass and the exit, with the
// zero-padded header words saved on the way.
//
// The kernel policy K supplies the layout and the passes, all static:
//   enter()                     the unit's set-up on entry (x87: its control word)
//   cols(), step()              columns per block, columns per row group
//   deferred()                  leading columns the final carry pass writes;
//                               their fused forward pass waits for it
//   counter(c0)                 the row-group counter of the group at c0
//   column_of(j)                the column of pair/word j < N/2
//   scratch()                   the gathering area, or null (in place)
//   forward(src, dst, c0), inverse(d, c0, scratch)      pass 1
//   pass2(op, d, in_off, src2_off)
//   normalise(d, c0, scratch, counter)   one call of norm_routine
//   final_carry(), exit_after_fft(), exit()
#pragma once

#include <cstddef>
#include <cstdint>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/common/kernel_ops.h"

namespace twopass {

using kernels::Op;

namespace frame_detail {

inline void copy_zp_low_words(const char* src, FftNumber dst) {
    const uint32_t h = static_cast<uint32_t>(fft_length) / 2;
    for (int i = 0; i < 4; ++i)
        fft_zp_saved_word(dst, i) = *reinterpret_cast<const double*>(src + fft_word_offset(fft_length, h + i));
}
inline void copy_zp_top_words(const char* src, FftNumber dst) {
    for (int i = 0; i < 3; ++i)
        fft_zp_saved_word(dst, 4 + i) = *reinterpret_cast<const double*>(src + top_word_offsets[i]);
}

}  // namespace frame_detail

template <class K>
void body(Op op) {
    using namespace frame_detail;
    K::enter();
    KernelState& ks = kernel_state;
    ks.fft_operation = static_cast<uint32_t>(op);
    char* const d = reinterpret_cast<char*>(dest_arg);
    ptrdiff_t in_off = 0;
    if (op == Op::fft) in_off = reinterpret_cast<char*>(src_arg) - d;
    if (op == Op::mul_both) in_off = reinterpret_cast<char*>(src2_arg) - d;
    const ptrdiff_t src2_off = reinterpret_cast<char*>(src_arg) - d;
    FftNumber dn = dest_arg;
    FftNumber in = reinterpret_cast<FftNumber>(d + in_off);
    const uint32_t cols = K::cols(), step = K::step();

    // The forward pass 1 unless the number has it already. A number that
    // has it keeps its saved high words in its own header; a forward FFT
    // into another number carries them over. A product reads them from its
    // operands' headers, and its destination may be one of them.
    if (op == Op::fft && zero_padded && in != dn && fft_header(in)->fft_state != 0)
        for (int i = 0; i < 7; ++i) fft_zp_saved_word(dn, i) = fft_zp_saved_word(in, i);
    if (fft_header(in)->fft_state == 0) {
        ks.norm_flags_ptr = nullptr;
        if (zero_padded) {
            copy_zp_low_words(d + in_off, dn);
            copy_zp_top_words(d + in_off, dn);
        }
        for (uint32_t c0 = 0; c0 < cols; c0 += step) K::forward(d + in_off, d, c0);
        in_off = 0;
    }
    K::pass2(op, d, in_off, src2_off);
    if (op == Op::fft) {
        K::exit_after_fft();
        return;
    }
    // The inverse pass 1, normalised row group by row group.
    sum_accum[0] = sum_accum[1] = 0.0;
    roundoff_accum[0] = roundoff_accum[1] = maxerr;
    ks.norm_flags_ptr = ks.word_flags;
    ks.norm_weights_ptr = ks.weights;
    const uint32_t deferred = K::deferred();
    char* const scratch = K::scratch();
    for (uint32_t c0 = 0; c0 < cols; c0 += step) {
        K::inverse(d, c0, scratch);
        K::normalise(d, c0, scratch, K::counter(c0));
        if (postfft_flag) {
            if (zero_padded) {
                const uint32_t h = static_cast<uint32_t>(fft_length) / 2;
                for (uint32_t i = 0; i < 3; ++i) {
                    const uint32_t c = K::column_of(h - 1 - i);
                    if (c >= c0 && c < c0 + step)
                        fft_zp_saved_word(dn, 4 + i) = *reinterpret_cast<const double*>(d + top_word_offsets[i]);
                }
            }
            if (c0 >= deferred) K::forward(d, d, c0);
        }
    }
    K::final_carry();
    if (postfft_flag) {
        if (zero_padded) copy_zp_low_words(d, dn);
        for (uint32_t c0 = 0; c0 < deferred; c0 += step) K::forward(d, d, c0);
    }
    K::exit();
}

}  // namespace twopass
