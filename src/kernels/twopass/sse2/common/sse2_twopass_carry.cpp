// The end of every SSE2 two-pass operation: the final carry pass, which adds
// the carries the normalisation left per block into the first words of the
// chains that follow, and the two exits.
//
// Where a block's incoming carries come from (pair k = 2h + q, lane 1 always
// from lane 0 of the same block and pair):
//
//   lane 0 of         block inside a section   first block of section s > 1    block 0
//   pair 0 (pos 0)    prev block, pair 0       last of s-1, pair 1             last block, pair 3, times -c
//   pair 1 (pos 2)    prev block, pair 1       last of s,   pair 0             last of section 1, pair 0
//   pair 2 (pos 4)    prev block, pair 2       last of s-1, pair 3             last block, pair 1
//   pair 3 (pos 6)    prev block, pair 3       last of s,   pair 2             last of section 1, pair 2
//
// (always the lane-1 carry of the named block and pair). The blocks run in
// order, each refilling its carries with B when done, so a block's own
// carries are kept for the next block and only later blocks are read from
// memory.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/common/sse2_twopass_core.h"

namespace sse2tp {
namespace {

// The biased carry pairs that enter the column-0 pairs of each block, in
// block order; f(block, in) is called once per block with its four pairs
// before that block's carries are refilled with B.
template <class F>
void walk_incoming(bool zp, F&& f) {
    const KernelState& ks = kernel_state;
    double* const car = ks.carries;
    const uint32_t nb = ks.block_count;
    const Sections s = sections();
    const __m128d B = bias();
    const double* const last = car + 8 * static_cast<size_t>(nb - 1);
    const double* const last1 = car + 8 * static_cast<size_t>(s.first[0] + s.size[0] - 1);
    __m128d prev[4] = {B, B, B, B};
    for (int si = 0; si < s.count; ++si) {
        const double* const slast = car + 8 * static_cast<size_t>(s.first[si] + s.size[si] - 1);
        for (uint32_t b = s.first[si]; b < s.first[si] + s.size[si]; ++b) {
            double* const mine = car + 8 * static_cast<size_t>(b);
            __m128d cur[4];
            for (int k = 0; k < 4; ++k) cur[k] = ld(mine + 2 * k);
            double l0[4];
            if (b == 0) {
                // Zero-padded: the top carries went into the top words already.
                const double g = kernel_consts.top_carry_factor_pair[0];
                l0[0] = zp ? BIAS : (last[7] - BIAS) * g + BIAS;
                l0[1] = last1[1];
                l0[2] = zp ? BIAS : last[3];
                l0[3] = last1[5];
            } else if (b == s.first[si]) {
                l0[0] = lane1(prev[1]);
                l0[1] = slast[1];
                l0[2] = lane1(prev[3]);
                l0[3] = slast[5];
            } else {
                for (int k = 0; k < 4; ++k) l0[k] = lane1(prev[k]);
            }
            __m128d in[4];
            for (int k = 0; k < 4; ++k) in[k] = _mm_unpacklo_pd(_mm_set_sd(l0[k]), cur[k]);
            f(b, in);
            for (int k = 0; k < 4; ++k) {
                _mm_store_pd(mine + 2 * k, B);
                prev[k] = cur[k];
            }
        }
    }
}

// The low part of biased v for the word of flag f; v becomes the biased rest.
inline __m128d split_low(__m128d& v, uint32_t f) {
    __m128d t;
    const __m128d low = split_word(v, f, t);
    v = _mm_mul_pd(t, recip(f));
    return low;
}

void final_carry_generic() {
    KernelState& ks = kernel_state;
    const KernelConstants& kc = kernel_consts;
    char* const dest = reinterpret_cast<char*>(dest_arg);
    const bool rational = rational_fft != 0;
    const bool spread = top_carry_fixup != 0;
    const int pairs = ks.lowhalf_pending ? 2 : 4;
    const uint32_t clm = ks.kernel_clm, stride = ks.pass2_block_stride;
    const __m128d B = bias();
    const double* const cw = ks.weights;
    walk_incoming(false, [&](uint32_t b, const __m128d* in) {
        double* const d = reinterpret_cast<double*>(dest + static_cast<size_t>(b) * stride);
        const uint8_t* const fl = ks.word_flags + (rational ? 0 : 4 * static_cast<size_t>(clm) * b);
        const double* const rw = ks.row_weights + (rational ? 0 : 16 * static_cast<size_t>(b));
        if (!spread) {
            for (int k = 0; k < pairs; ++k) {
                const __m128d rf = ld(rw + 4 * k + 2);
                __m128d v = in[k];
                const __m128d low = split_low(v, fl[k]);
                const __m128d rest = _mm_sub_pd(v, B);
                double* const d0 = d + 2 * k;
                double* const d1 = d + 8 + 2 * k;
                _mm_store_pd(d0, _mm_add_pd(ld(d0), _mm_mul_pd(low, rf)));
                const __m128d w1 = _mm_mul_pd(ld(cw + 6), by_flag(kc.weight_fix_inverse, fl[4 + k]));
                _mm_store_pd(d1, _mm_add_pd(ld(d1), _mm_mul_pd(_mm_mul_pd(rest, rf), w1)));
            }
            return;
        }
        // Over four columns: the wrapped top carry can outgrow two words.
        for (int k = 0; k < 4; ++k) {
            const __m128d rf = ld(rw + 4 * k + 2);
            const uint32_t f[4] = {fl[k], fl[4 + k], fl[flags_index_word2 + k], fl[flags_index_word2 + 4 + k]};
            __m128d v = in[k];
            for (int j = 0; j < 3; ++j) {
                const __m128d low = split_low(v, f[j]);
                double* const dj = d + 8 * j + 2 * k;
                __m128d add = _mm_mul_pd(low, rf);
                if (j > 0) add = _mm_mul_pd(add, _mm_mul_pd(ld(cw + 4 * j + 2), by_flag(kc.weight_fix_inverse, f[j])));
                _mm_store_pd(dj, _mm_add_pd(ld(dj), add));
            }
            double* const d3 = d + 24 + 2 * k;
            const __m128d w3 = _mm_mul_pd(ld(cw + 14), by_flag(kc.weight_fix_inverse, f[3]));
            _mm_store_pd(d3, _mm_add_pd(ld(d3), _mm_mul_pd(_mm_mul_pd(_mm_sub_pd(v, B), rf), w3)));
        }
    });
    ks.lowhalf_pending = 0;
}

// Zero-padded, part 1 (lane 0 only): the seven top product words times the
// top multiplier with carries, divided by k from the top; the remainder
// becomes words N/2..N/2+3, the quotient times -c folds into words 0..6.
void zp_top_words() {
    const KernelState& ks = kernel_state;
    const KernelConstants& kc = kernel_consts;
    double* const d = dest_arg;
    const bool mulc = ks.zp_mulc_pending != 0;
    const double M = mulc ? kc.zp_mulc_consts[0][0] : kc.top_carry_factor_pair[0];
    const double G = kc.top_carry_factor_pair[0];
    const double B2 = kc.round_const2_pair[0];
    const double S = kc.norm_scale_pair[0];
    const double* const cw = ks.weights;
    const uint8_t* const wf = ks.word_flags;
    const uint32_t F[6] = {wf[0], wf[4], wf[flags_index_word2], wf[flags_index_word2 + 4], wf[flags_index_word4],
                           wf[flags_index_word4 + 4]};
    const auto rc = [&](int j) { return lane0_by_flag(kc.carry_recip_table, F[j]); };
    const auto hi2 = [B2](double x) { return (x + B2) - B2; };
    // Word j (0..6) at column j, position 0; word N/2 + j at position 4.
    const auto word = [d](int j) -> double& { return d[8 * j]; };
    const auto upper = [d](int j) -> double& { return d[8 * j + 4]; };
    const auto inv = [cw](int j) { return cw[4 * j]; };
    const auto fwd = [cw](int j) { return cw[4 * j + 2]; };
    // The biased split of v with word j's constants: returns the word, v
    // becomes the biased rest.
    const auto split = [&](double& v, int j) {
        const double t = v + lane0_by_flag(kc.round_table, F[j]);
        const double low = v - (t + lane0_by_flag(kc.round_table2, F[j]));
        v = t * rc(j);
        return low;
    };

    const double* const last = ks.carries + 8 * static_cast<size_t>(ks.block_count - 1);
    const double c_mid = last[3] - BIAS;  // out of word N/2-1
    double c_top = last[7] - BIAS;        // the lower-value chain out of it
    if (mulc) c_top *= kc.small_mul_const[0];

    double* const P = zp_products;
    double x[7];
    x[0] = round_int(P[0] + addin_value);
    for (int j = 1; j < 7; ++j) x[j] = round_int(P[j] * inv(j) * S);
    double carry_p = 0.0, carry_m = 0.0;
    for (int j = 0; j < 6; ++j) {
        const double hi = hi2(x[j]), lo = x[j] - hi;
        const double y = j == 0 ? lo * M + c_mid : (lo + carry_p) * M + carry_m;
        carry_p = hi * rc(j);
        const double hy = hi2(y);
        P[j] = y - hy;
        carry_m = hy * rc(j);
    }
    P[6] = (x[6] + carry_p) * M + carry_m;

    const double* kq = zp_k_consts;
    const double* kp = zp_k_pieces;
    const double* pw = zp_word_pow2;
    double q[6] = {};
    if (zp_k_words == 3) {
        double a = P[6], b = P[5], c = P[4];
        for (int s = 0; s < 5; ++s) {
            const double e = s == 0 ? a : a * pw[s] + b;
            const double qq = round_int(kq[s] * e);
            q[4 - s] = qq;
            a -= qq * kp[s];
            b -= qq * kp[6 + s];
            c -= qq * kp[11 + s];
            b += a * pw[s];
            if (s < 4) {
                a = b;
                b = c;
                c = P[3 - s];
            }
        }
        P[0] = c + b * pw[5];
    } else if (zp_k_words == 2) {
        double a = P[6], b = P[5];
        for (int s = 0; s < 6; ++s) {
            const double qq = round_int(kq[s] * a);
            q[5 - s] = qq;
            a -= qq * kp[s];
            b -= qq * kp[11 + s];
            a = a * pw[s] + b;
            if (s < 5) b = P[4 - s];
        }
        P[0] = a;
    } else {
        double a = P[4];
        for (int s = 0; s < 5; ++s) {
            const double qq = round_int(kq[5] * a);
            q[4 - s] = qq;
            a -= qq * kp[16];
            if (s < 4) a = a * pw[2 + s] + P[3 - s];
        }
        P[0] = a;
    }

    double v = P[0] + BIAS;
    upper(0) = split(v, 0);
    upper(1) = split(v, 1) * fwd(1);
    upper(2) = split(v, 2) * fwd(2);
    upper(3) = (v - BIAS) * fwd(3);

    v = (q[0] + c_top) * G + BIAS + word(0);
    word(0) = split(v, 0);
    for (int j = 1; j < 6; ++j) {
        v = q[j] * G + word(j) * inv(j) * S + v;
        word(j) = split(v, j) * fwd(j);
    }
    word(6) += (v - BIAS) * fwd(6);
}

// Zero-padded, part 2: per block the output carries (pairs 0, 1) and the
// lower-value carries times k (slots of pairs 2, 3; k in three pieces over
// three words) go into the lower half's first words, columns 0 to 4.
void zp_rows() {
    KernelState& ks = kernel_state;
    const KernelConstants& kc = kernel_consts;
    char* const dest = reinterpret_cast<char*>(dest_arg);
    const bool rational = rational_fft != 0;
    const bool mulc = ks.zp_mulc_pending != 0;
    const uint32_t clm = ks.kernel_clm, stride = ks.pass2_block_stride;
    const __m128d B = bias();
    const __m128d S = ld(kc.norm_scale_pair);
    const __m128d Z1 = ld(mulc ? kc.zp_mulc_consts[1] : kc.zp_carry_pair1);
    const __m128d Z3 = ld(mulc ? kc.zp_mulc_consts[3] : kc.zp_carry_pair3);
    const __m128d Z4 = ld(mulc ? kc.zp_mulc_consts[4] : kc.zp_carry_pair4);
    const double* const cw = ks.weights;
    walk_incoming(true, [&](uint32_t b, const __m128d* in) {
        double* const d = reinterpret_cast<double*>(dest + static_cast<size_t>(b) * stride);
        const uint8_t* const fl = ks.word_flags + (rational ? 0 : 4 * static_cast<size_t>(clm) * b);
        const double* const rw = ks.row_weights + (rational ? 0 : 16 * static_cast<size_t>(b));
        for (int k = 0; k < 2; ++k) {
            const __m128d rinv = ld(rw + 4 * k), rf = ld(rw + 4 * k + 2);
            const uint32_t f[5] = {fl[k], fl[4 + k], fl[flags_index_word2 + k], fl[flags_index_word2 + 4 + k],
                                   fl[flags_index_word4 + k]};
            double* const d0 = d + 2 * k;
            __m128d u = _mm_sub_pd(in[k + 2], B);
            __m128d v = _mm_add_pd(_mm_add_pd(in[k], _mm_mul_pd(ld(d0), rinv)), _mm_mul_pd(u, Z1));
            __m128d t;
            _mm_store_pd(d0, _mm_mul_pd(split_word(v, f[0], t), rf));
            __m128d carry = _mm_mul_pd(t, recip(f[0]));
            u = _mm_mul_pd(u, recip(f[0]));
            carry = _mm_add_pd(carry, _mm_mul_pd(u, Z3));
            u = _mm_mul_pd(u, Z4);
            for (int j = 1; j < 4; ++j) {
                double* const dj = d + 8 * j + 2 * k;
                const __m128d ci = _mm_mul_pd(ld(cw + 4 * j), by_flag(kc.weight_fix_forward, f[j]));
                const __m128d cf = _mm_mul_pd(ld(cw + 4 * j + 2), by_flag(kc.weight_fix_inverse, f[j]));
                v = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(_mm_mul_pd(ld(dj), rinv), ci), S), carry);
                _mm_store_pd(dj, _mm_mul_pd(_mm_mul_pd(split_word(v, f[j], t), rf), cf));
                if (j == 1) t = _mm_add_pd(t, u);
                carry = _mm_mul_pd(t, recip(f[j]));
            }
            double* const d4 = d + 32 + 2 * k;
            const __m128d cf4 = _mm_mul_pd(ld(cw + 18), by_flag(kc.weight_fix_inverse, f[4]));
            _mm_store_pd(d4, _mm_add_pd(ld(d4), _mm_mul_pd(_mm_mul_pd(_mm_sub_pd(carry, B), rf), cf4)));
        }
    });
    ks.zp_mulc_pending = 0;
}

}  // namespace
}  // namespace sse2tp

using namespace sse2tp;

void sse2_twopass_final_carry() {
    if (zero_padded) {
        sse2_twopass_final_carry_zp();
        return;
    }
    final_carry_generic();
}

void sse2_twopass_final_carry_zp() {
    zp_top_words();
    zp_rows();
}

void sse2_twopass_exit_after_fft() { fft_header(dest_arg)->fft_state = 3; }

void sse2_twopass_exit() {
    FftNumberHeader* h = fft_header(dest_arg);
    h->fft_state = postfft_flag;
    h->sumout = (sum_accum[0] + sum_accum[1]) * kernel_consts.sumout_scale;
    // A lane that is not a number stays visible.
    const double a = roundoff_accum[0], b = roundoff_accum[1];
    maxerr = std::isnan(a) || std::isnan(b) ? std::numeric_limits<double>::quiet_NaN() : std::max(a, b);
}
