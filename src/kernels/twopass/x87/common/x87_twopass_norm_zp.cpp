// Zero-padded normalisation variants of the x87 two-pass family (plain and
// mulc; rational and irrational; with and without the round-off check).
//
// The inverse transform leaves a product L + H*2^n: L in the first words of
// the pairs (words 0..N/2-1), H in the second words. Since k*2^n = -c the
// result is k*L - c*H (times the constant m for mulc), formed word by word
// into the first words; every second word becomes zero. Two chains per
// block, kept in kernel_state.carries:
//
//   carries[2r]      the result chain (units of the next result word)
//   carries[2r + 1]  L's own chain, before k (units of the next L word)
//
// Each value is split at a multiple of 2^(b+1) with one constant, so its
// products with the parts of k and c stay exact whatever the word's size.
#include "fft/fft_setup.h"
#include "kernels/twopass/x87/common/x87_twopass.h"
#include "kernels/twopass/x87/common/x87_twopass_core.h"

namespace x87tp {
namespace {

template <bool Mulc, bool Rational, bool Check>
void norm_zp() {
    KernelState& ks = kernel_state;
    const KernelConstants& kc = kernel_consts;
    double* const s = x87_twopass_strip;
    const uint32_t rows = ks.block_count, pairs = 2 * ks.kernel_clm;
    if (Mulc) ks.zp_mulc_pending = 1;
    LD max = maxerr;
    LD sum = sum_accum[0];
    // The products of the saved words the first block wrapped onto words
    // 0..7 leave those words; the sum still counts them. One or two calls
    // take the eight entries (entry 7 is always 0).
    double*& next = ks.zp_products_next;
    if (next && next <= zp_products + 6) {
        const LD scale = kc.norm_scale_pair[0];
        for (uint32_t j = 0; j < pairs; ++j) {
            const LD p = next[j] * scale;
            s[2 * j] = static_cast<double>(s[2 * j] - p);
            sum += p;
        }
        next += pairs;
    }
    // The constants are read where they are used, operands from memory: the
    // loop's running values take the whole x87 stack.
    const double& B2 = kc.round_const2;
    const double& neg_c = Mulc ? kc.zp_mulc_consts[0][0] : kc.top_carry_factor_pair[0];
    const double& k_lo = Mulc ? kc.zp_mulc_consts[1][0] : kc.zp_carry_pair1[0];
    const double& k_hi = Mulc ? kc.zp_mulc_consts[2][0] : kc.zp_carry_pair2[0];
    const double* const cols = ks.norm_weights_ptr;
    uint8_t* flags = ks.norm_flags_ptr;
    double* const car = ks.carries;
    for (uint32_t r = 0; r < rows; ++r) {
        double* const d = row_of(s, r);
        const double* const rw = ks.row_weights + 4 * static_cast<size_t>(r);
        LD c = car[2 * r] + BIAS;
        LD p = car[2 * r + 1];
        for (uint32_t q = 0; q < pairs; ++q) {
            // Both words take the first word's size and correction.
            const uint32_t f = Rational ? 0 : flags[q];
            const LD u = Rational ? cols[q % 2 ? 2 : 0] : cols[2 * q];
            // L's chain first, then H: each value is used up as soon as it
            // is made, so that the running values stay on the x87 stack.
            const LD x1 = d[2 * q];
            sum += x1;
            const LD y1 = Rational ? x1 * u : (x1 * u) * (fix_forward(f) * rw[0]);
            // L's chain: a = a_lo + 2^s * (next p).
            const LD a = y1 + p;
            const LD a_hi = (a + B2) - B2;
            const LD a_int = rnd(a);
            const LD a_lo = a_int - a_hi;
            if (Check) raise_max(max, abs_ld(a - a_int));
            p = a_hi * recip_of(f);
            // The result chain: k*a_lo - c*h with k and h in two parts.
            const LD lo_k = a_lo * k_lo + c;
            const LD hi_k = a_lo * k_hi;
            const LD x2 = d[2 * q + 1];
            sum += x2;
            const LD y2 = Rational ? x2 * u : (x2 * u) * (fix_forward(f) * rw[2]);
            const LD h_hi = (y2 + B2) - B2;
            const LD h_int = rnd(y2);
            const LD h_lo = h_int - h_hi;
            if (Check) raise_max(max, abs_ld(y2 - h_int));
            const LD z_lo = h_lo * neg_c + lo_k;
            const LD z_hi = hi_k + h_hi * neg_c;
            const LD t = round_of(f);
            const LD v = t + z_lo;
            c = (z_hi + v) * recip_of(f);
            const LD digit = z_lo - (v - t);
            d[2 * q] = static_cast<double>(Rational ? digit : (digit * cols[2 * q + 1]) * (fix_inverse(f) * rw[1]));
            d[2 * q + 1] = 0.0;
        }
        if (!Rational) flags += pairs;
        car[2 * r + 1] = static_cast<double>(p);
        car[2 * r] = static_cast<double>(c - BIAS);
    }
    end_call<Rational, Check>(sum, max, flags);
}

}  // namespace
}  // namespace x87tp

using namespace x87tp;

void x87_twopass_norm_rat_zp_plain() { norm_zp<false, true, false>(); }
void x87_twopass_norm_rat_zp_plain_chk() { norm_zp<false, true, true>(); }
void x87_twopass_norm_rat_zp_mulc() { norm_zp<true, true, false>(); }
void x87_twopass_norm_rat_zp_mulc_chk() { norm_zp<true, true, true>(); }
void x87_twopass_norm_irr_zp_plain() { norm_zp<false, false, false>(); }
void x87_twopass_norm_irr_zp_plain_chk() { norm_zp<false, false, true>(); }
void x87_twopass_norm_irr_zp_mulc() { norm_zp<true, false, false>(); }
void x87_twopass_norm_irr_zp_mulc_chk() { norm_zp<true, false, true>(); }
