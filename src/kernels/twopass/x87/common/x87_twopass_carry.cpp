// The end of every x87 two-pass square and multiply: the final carry pass,
// which adds each block's outgoing carries (left by the normalisation in
// kernel_state.carries) into the first words of the chains that follow, and
// the two exits.
//
//   into block j > 0:  first halves  <- first-half chain of block j-1
//                      second halves <- second-half chain of block j-1
//   into block 0:      first halves  <- second-half chain of the last block
//                                       (out of word N-1) times -c
//                      second halves <- first-half chain of the last block
//                                       (out of word N/2-1)
//
// Zero-padded numbers take their own path: the part of the result from
// word N/2 up (the last block's result carry and the wrapped products of
// the saved words) is divided by k; the remainder becomes words
// N/2..N/2+3 and the quotient times -c goes to the bottom.
#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/x87/common/x87_twopass.h"
#include "kernels/twopass/x87/common/x87_twopass_core.h"

namespace x87tp {
namespace {

void final_carry_main() {
    KernelState& ks = kernel_state;
    const double* const cw = ks.weights;
    double* const car = ks.carries;
    const uint32_t blocks = ks.block_count;
    const double* const last = car + 2 * (static_cast<size_t>(blocks) - 1);
    LD c1 = last[1] * static_cast<LD>(kernel_consts.top_carry_factor) + BIAS;
    LD c2 = last[0] + BIAS;
    // Split over words 0 to 2 where the wrapped carry may outgrow two words.
    const int split_words = top_carry_fixup == 1 ? 3 : 1;
    const bool lowhalf = ks.lowhalf_pending != 0;
    for (uint32_t j = 0; j < blocks; ++j) {
        double* const d = block_of(dest_arg, j);
        const uint8_t* const fl = block_flags(j);
        const double* const rw = block_row_weights(j);
        for (int p = 0; p <= split_words; ++p) {
            const uint32_t f = fl[p];
            const LD w1 = (rw[1] * static_cast<LD>(cw[2 * p + 1])) * fix_inverse(f);
            const LD w2 = (rw[3] * static_cast<LD>(cw[2 * p + 1])) * fix_inverse(f + 8);
            // The last word takes what is left whole.
            const LD a1 = p < split_words ? split(c1, c1, round_of(f), recip_of(f)) : c1 - BIAS;
            const LD a2 = p < split_words ? split(c2, c2, round_of(f + 8), recip_of(f + 8)) : c2 - BIAS;
            d[2 * p] = static_cast<double>(d[2 * p] + a1 * w1);
            // Lowhalf: the second halves stay zero and the carry out of word
            // N/2-1 is dropped.
            if (!lowhalf) d[2 * p + 1] = static_cast<double>(d[2 * p + 1] + a2 * w2);
            else if (split_words > 1) d[2 * p + 1] = 0.0;
        }
        c1 = car[2 * j] + BIAS;
        c2 = car[2 * j + 1] + BIAS;
        car[2 * j] = 0.0;
        car[2 * j + 1] = 0.0;
    }
    ks.lowhalf_pending = 0;
}

// Rounding to a multiple of 2^(b+1), and what is left below it.
struct Split2 {
    LD b2;
    LD hi(LD v) const { return (v + b2) - b2; }
    LD lo(LD v) const { return v - hi(v); }
};

// The top value e[0..6] (digits at words N/2 + j) divided by k from the top
// digit down, quotient digits rounded to nearest: leaves q[0..5] (q[d]
// belongs to word d) and returns the remainder in units of word N/2.
LD divide_by_k(const LD* e, LD* q) {
    const double* K = zp_k_consts;
    const double* P = zp_k_pieces;
    const double* W = zp_word_pow2;  // W[i] = 2^(bits of word 5 - i)
    for (int i = 0; i < 6; ++i) q[i] = 0;
    if (zp_k_words < 2) {
        LD v = e[4];
        for (int d = 4; d >= 0; --d) {
            q[d] = rnd(v * K[5]);
            v -= q[d] * P[16];
            if (d > 0) v = v * W[6 - d] + e[d - 1];
        }
        return v;
    }
    if (zp_k_words == 2) {
        LD v = e[6];
        for (int i = 0; i < 6; ++i) {
            const int d = 5 - i;
            q[d] = rnd(v * K[i]);
            v = (v - q[d] * P[i]) * W[i] + (e[d] - q[d] * P[11 + i]);
        }
        return v;
    }
    // k over three words: the remainder's digits at words d+2, d+1, d.
    LD a = e[6], m = e[5], l = e[4];
    for (int i = 0; i < 5; ++i) {
        const int d = 4 - i;
        q[d] = rnd(i == 0 ? a * K[0] : (a * W[i] + m) * K[i]);
        a -= q[d] * P[i];
        m -= q[d] * P[6 + i];
        l -= q[d] * P[11 + i];
        if (d > 0) {
            a = m + a * W[i];
            m = l;
            l = e[d - 1];
        }
    }
    return (a * W[4] + m) * W[5] + l;
}

// Block 0's top part: the last block's carries and the wrapped products
// folded, divided by k, remainder and quotient written back.
void zp_top() {
    KernelState& ks = kernel_state;
    const KernelConstants& kc = kernel_consts;
    double* const d = dest_arg;
    const double* const cw = ks.weights;
    const bool mulc = ks.zp_mulc_pending != 0;
    const Split2 s2{kc.round_const2};
    const LD S = kc.norm_scale_pair[0];
    const LD G = kc.top_carry_factor;
    const LD F = mulc ? kc.zp_mulc_consts[0][0] : kc.top_carry_factor;
    const double* const last = ks.carries + 2 * (static_cast<size_t>(ks.block_count) - 1);
    const LD c0 = last[0];
    const LD c1 = mulc ? last[1] * static_cast<LD>(kc.small_mul_const[0]) : static_cast<LD>(last[1]);
    const uint8_t* const wf = ks.word_flags;
    const uint32_t f[6] = {wf[0], wf[1], wf[flags_index_word2], wf[flags_index_word2 + 1], wf[flags_index_word4],
                           wf[flags_index_word4 + 1]};
    const auto Q = [&](int j) { return recip_of(f[j]); };
    const auto inv = [&](int j) -> LD { return cw[2 * j]; };
    const auto fwd = [&](int j) -> LD { return cw[2 * j + 1]; };

    // The wrapped products as integers, then as digits of the words.
    LD r[7], y[7], e[7];
    r[0] = rnd(zp_products[0] + static_cast<LD>(addin_value));
    for (int j = 1; j < 7; ++j) r[j] = rnd((zp_products[j] * inv(j)) * S);
    y[0] = s2.lo(r[0]);
    for (int j = 1; j < 6; ++j) y[j] = s2.lo(r[j]) + s2.hi(r[j - 1]) * Q(j - 1);
    y[6] = r[6] + s2.hi(r[5]) * Q(5);
    // E = c0 + F*y, digit by digit.
    LD x = c0 + F * y[0];
    for (int j = 0; j < 6; ++j) {
        e[j] = s2.lo(x);
        x = s2.hi(x) * Q(j) + F * y[j + 1];
    }
    e[6] = x;
    for (int j = 0; j < 7; ++j) zp_products[j] = static_cast<double>(e[j]);

    LD q[6];
    const LD rem = divide_by_k(e, q);
    zp_products[0] = static_cast<double>(rem);
    for (int i = 0; i < 6; ++i) kernel_scratch[2 * i] = static_cast<double>(q[i]);

    // The remainder becomes words N/2..N/2+3, sized like words 0..3.
    LD v = rem + BIAS;
    d[1] = static_cast<double>(split(v, v, round_of(f[0]), Q(0)));
    d[3] = static_cast<double>(split(v, v, round_of(f[1]), Q(1)) * fwd(1));
    d[5] = static_cast<double>(split(v, v, round_of(f[2]), Q(2)) * fwd(2));
    d[7] = static_cast<double>((v - BIAS) * fwd(3));
    // The quotient (and L's carry out of word N/2-1) times -c into words
    // 0..6; with mulc that carry already holds m, the quotient never does.
    v = ((c1 + q[0]) * G + BIAS) + d[0];
    d[0] = static_cast<double>(split(v, v, round_of(f[0]), Q(0)));
    for (int p = 1; p < 6; ++p) {
        v = (v + q[p] * G) + (d[2 * p] * inv(p)) * S;
        d[2 * p] = static_cast<double>(split(v, v, round_of(f[p]), Q(p)) * fwd(p));
    }
    d[12] = static_cast<double>(d[12] + (v - BIAS) * fwd(6));
}

// Every block: the result chain's carry plus k (m*k) times L's carry of the
// block before, k in three parts over words 0 to 2 so that every partial
// product is exact; block 0 only re-normalises its words 0 to 3.
void zp_blocks() {
    KernelState& ks = kernel_state;
    const KernelConstants& kc = kernel_consts;
    const double* const cw = ks.weights;
    double* const car = ks.carries;
    const bool mulc = ks.zp_mulc_pending != 0;
    const LD S = kc.norm_scale_pair[0];
    const LD k_lo = mulc ? kc.zp_mulc_consts[1][0] : kc.zp_carry_pair1[0];
    const LD k_mid = mulc ? kc.zp_mulc_consts[3][0] : kc.zp_carry_pair3[0];
    const LD k_top = mulc ? kc.zp_mulc_consts[4][0] : kc.zp_carry_pair4[0];
    LD in = BIAS, low = 0;
    for (uint32_t j = 0; j < ks.block_count; ++j) {
        double* const d = block_of(dest_arg, j);
        const uint8_t* const fl = block_flags(j);
        const double* const rw = block_row_weights(j);
        const uint32_t f[5] = {fl[0], fl[1], fl[flags_index_word2], fl[flags_index_word2 + 1], fl[flags_index_word4]};
        const LD r_inv = rw[0], r_fwd = rw[1];
        const auto unweighted = [&](int p) -> LD {
            return (((d[2 * p] * r_inv) * cw[2 * p]) * fix_forward(f[p])) * S;
        };
        const auto weight = [&](int p) -> LD { return (r_fwd * cw[2 * p + 1]) * fix_inverse(f[p]); };
        LD c;
        LD x = (in + d[0] * r_inv) + k_lo * low;
        d[0] = static_cast<double>(split(x, c, round_of(f[0]), recip_of(f[0])) * r_fwd);
        const LD low1 = low * recip_of(f[0]);
        x = (c + k_mid * low1) + unweighted(1);
        const LD t1 = round_of(f[1]), q1 = recip_of(f[1]);
        const LD digit1 = x - ((x + t1) - t1);
        c = q1 * (t1 + x) + (k_top * low1) * q1;
        d[2] = static_cast<double>(digit1 * weight(1));
        for (int p = 2; p < 4; ++p) {
            x = c + unweighted(p);
            d[2 * p] = static_cast<double>(split(x, c, round_of(f[p]), recip_of(f[p])) * weight(p));
        }
        d[8] = static_cast<double>(d[8] + (c - BIAS) * weight(4));
        in = car[2 * j] + BIAS;
        low = car[2 * j + 1];
        car[2 * j] = 0.0;
        car[2 * j + 1] = 0.0;
    }
    ks.zp_mulc_pending = 0;
}

}  // namespace
}  // namespace x87tp

using namespace x87tp;

void x87_twopass_final_carry() {
    if (zero_padded) {
        x87_twopass_final_carry_zp();
        return;
    }
    final_carry_main();
}

void x87_twopass_final_carry_zp() {
    zp_top();
    zp_blocks();
}

void x87_twopass_exit_after_fft() { fft_header(dest_arg)->fft_state = 3; }

void x87_twopass_exit() {
    FftNumberHeader* const h = fft_header(dest_arg);
    h->fft_state = postfft_flag;
    h->sumout = sum_accum[0] * kernel_consts.sumout_scale;
}
