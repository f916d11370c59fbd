// Building blocks shared by the x87 two-pass normalisation, the final carry
// pass and the family operations: the tables a word-flag byte indexes, the
// addresses of blocks and rows, and the split of the top carry by k.
// Everything runs in long double (64-bit significand, round to nearest),
// rounded to double only where it is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "fft/fft_setup.h"
#include "kernels/twopass/x87/common/x87_twopass.h"
#include "kernels/common/x87_arith.h"

namespace x87tp {

using x87::BIAS;
using x87::LD;
using x87::rnd;
using x87::split;

constexpr uint32_t LAST_STRIP = 0x10100;  // counter of an inverse walk's last strip
constexpr uint32_t PAGE_BYTES = 4160;     // 256 pairs and their pad

// Pointer arithmetic in bytes, as the layout is given.
template <typename T>
inline T* at(T* base, ptrdiff_t bytes) {
    using C = std::conditional_t<std::is_const_v<T>, const char, char>;
    return reinterpret_cast<T*>(reinterpret_cast<C*>(base) + bytes);
}

// The double of a 32-double table at byte offset f: a word-flag byte for the
// first word of its pair, the byte + 8 for the second.
inline LD by_flag(const double* table, uint32_t f) { return *at(table, f); }
inline LD round_of(uint32_t f) { return by_flag(kernel_consts.round_table, f); }
inline LD recip_of(uint32_t f) { return by_flag(kernel_consts.carry_recip_table, f); }
inline LD fix_forward(uint32_t f) { return by_flag(kernel_consts.weight_fix_forward, f); }
inline LD fix_inverse(uint32_t f) { return by_flag(kernel_consts.weight_fix_inverse, f); }

// The running maximum takes e unless e is smaller or not a number.
inline void raise_max(LD& max, LD e) {
    if (!(e < max) && e == e) max = e;
}
inline LD abs_ld(LD x) { return x < 0 ? -x : x; }

// Block j of a number.
inline double* block_of(double* data, uint32_t j) {
    return at(data, static_cast<ptrdiff_t>(j) * kernel_state.pass2_block_stride);
}
// Row r of the strip at s, as a normalisation call walks it.
inline double* row_of(double* s, uint32_t r) {
    const KernelState& ks = kernel_state;
    return at(s, static_cast<ptrdiff_t>(r) * ks.norm_row_stride + static_cast<ptrdiff_t>(r / 32) * ks.norm_page_step);
}
// Block j's flag bytes of the first strip and its row weights (a rational
// set-up uses block 0's for every block).
inline const uint8_t* block_flags(uint32_t j) {
    return kernel_state.word_flags + (rational_fft ? 0 : static_cast<size_t>(j) * 2 * kernel_state.kernel_clm);
}
inline const double* block_row_weights(uint32_t j) {
    return kernel_state.row_weights + (rational_fft ? 0 : 4 * static_cast<size_t>(j));
}

// The end of every normalisation call: the running sum and maximum (check
// variants) stored, the walk pointers past the strip's flag bytes and
// column entries (irrational variants), the input offset 0.
template <bool Rational, bool Check>
inline void end_call(LD sum, LD max, uint8_t* flags) {
    sum_accum[0] = static_cast<double>(sum);
    if (Check) maxerr = static_cast<double>(max);
    if (!Rational) {
        kernel_state.norm_flags_ptr = flags;
        kernel_state.norm_weights_ptr += 4 * kernel_state.kernel_clm;
    }
    x87_twopass_input_offset = 0;
}

// The top carry c (unbiased, out of word N-1) when k > 1: 2^e * c = q*k + r;
// r*2^n goes into words N-1 (top) and N-2 (next), q is returned to wrap
// round as -c*q.
inline LD k_divide_top(LD c, double& top, double& next) {
    const double* K = k_carry_consts;
    const LD a = c * K[3];
    const LD q = rnd(a * K[0]);
    const LD r = ((a - K[1] * q) - K[2] * q) * K[4];
    const LD r0 = rnd(r);
    top = static_cast<double>(top + r0 * K[5]);
    next = static_cast<double>(next + (r - r0) * K[6]);
    return q;
}

}  // namespace x87tp
