// Normalisation variants (addin, mulc, lowhalf) and family operations of
// the x87 one-pass family.
//
// Two carry chains: the lower through words 0..N/2-1 (the low double of
// each pair), the upper through words N/2..N-1 (the high double). The upper
// chain's last carry wraps to word 0 times -c (after the k split when k > 1),
// the lower chain's to word N/2; both then ripple through three more words
// and end unrounded in words 3 and N/2+3.
//
// Carries are kept biased by B = 3*2^62: adding one to a value rounds it,
// since the x87 unit runs with the 64-bit significand.
#include <cmath>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/onepass/x87/x87_onepass.h"
#include "kernels/onepass/x87/x87_onepass_fft.h"
#include "kernels/onepass/x87/x87_onepass_norm.h"

namespace x87op {

LD k_split(double* d, LD c) {
    const double* K = k_carry_consts;
    const LD t = c * K[3];
    const LD q = rnd(t * K[0]);
    const LD r = t - q * K[1] - q * K[2];
    const LD r1 = r * K[4];
    const LD d1 = rnd(r1);
    double& w0 = d[top_word_offsets[0] / 8];
    w0 = static_cast<double>(w0 + d1 * K[5]);
    const LD f = (r1 - d1) * K[6];
    const LD d2 = rnd(f);
    double& w1 = d[top_word_offsets[1] / 8];
    w1 = static_cast<double>(w1 + d2 * K[7]);
    double& w2 = d[top_word_offsets[2] / 8];
    w2 = static_cast<double>(w2 + (f - d2) * K[8]);
    return q;
}

namespace {

enum class Kind { addin, mulc, lowhalf };

// Words 0..2 and N/2..N/2+2 again, from the wrapped carries; the last
// carries go unrounded into words 3 and N/2+3 (upper ones zero in lowhalf).
void ripple_tail(double* d, LD cl, LD cu, bool zero_upper) {
    const double* w = kernel_state.weights;
    const uint8_t* fl = kernel_state.word_flags;
    const LD ns = kernel_consts.norm_scale_pair[0];
    for (int j = 0; j < 3; ++j) {
        const double* T = round_entry(fl[j]);
        const double* R = recip_entry(fl[j]);
        const LD lo = split(d[2 * j] * (w[4 * j] * ns) + cl, cl, T[0], R[0]);
        d[2 * j] = static_cast<double>(lo * w[4 * j + 1]);
        const LD up = split(d[2 * j + 1] * (w[4 * j + 2] * ns) + cu, cu, T[1], R[1]);
        d[2 * j + 1] = zero_upper ? 0.0 : static_cast<double>(up * w[4 * j + 3]);
    }
    d[6] = static_cast<double>(d[6] + (cl - BIAS) * w[13]);
    d[7] = zero_upper ? 0.0 : static_cast<double>(d[7] + (cu - BIAS) * w[15]);
}

template <Kind K, bool Rational, bool Check>
void norm() {
    double* d = dest_arg;
    const int half = fft_length / 2;
    const double* w = kernel_state.weights;
    const uint8_t* fl = kernel_state.word_flags;
    LD maxv = maxerr;
    LD sum = 0;
    if (K != Kind::lowhalf) {
        d[addin_offset / 8] += addin_value;
        sum = -static_cast<LD>(addin_value);
    }
    LD cl = BIAS, cu = BIAS;
    const LD m = kernel_consts.small_mul_const[0];
    const LD sv_lo = w[0], sv_up = w[2];
    const double* T0 = round_entry(0);
    const double* R0 = recip_entry(0);
    // One word after the other, so that the sum, the carries and one word's
    // temporaries fit on the x87 stack.
    for (int j = 0; j < half; ++j) {
        const double* T = Rational ? T0 : round_entry(fl[j]);
        const double* R = Rational ? R0 : recip_entry(fl[j]);
        const LD x = d[2 * j];
        sum += x;
        LD X = x * (Rational ? sv_lo : static_cast<LD>(w[4 * j]));
        if (Check) raise_roundoff(maxv, X);
        if (K == Kind::mulc) X = rnd(X) * m;
        const LD lo = split(X + cl, cl, T[0], R[0]);
        d[2 * j] = static_cast<double>(Rational ? lo : lo * w[4 * j + 1]);
        const LD y = d[2 * j + 1];
        sum += y;
        LD Y = y * (Rational ? sv_up : static_cast<LD>(w[4 * j + 2]));
        if (Check) raise_roundoff(maxv, Y);
        if (K == Kind::mulc) Y = rnd(Y) * m;
        const LD up = split(Y + cu, cu, T[1], R[1]);
        if (K == Kind::lowhalf) d[2 * j + 1] = 0.0;
        else d[2 * j + 1] = static_cast<double>(Rational ? up : up * w[4 * j + 3]);
    }
    LD top = cu - BIAS;
    if (K != Kind::lowhalf && k_mul_mode == 1) top = k_split(d, top);
    ripple_tail(d, top * kernel_consts.top_carry_factor + BIAS, cl, K == Kind::lowhalf);
    fft_header(d)->sumout = static_cast<double>(sum * kernel_consts.sumout_scale);
    maxerr = static_cast<double>(maxv);
}

// ---------------------------------------------------------------------------
// Family operations.

using kernels::Fam;

template <Fam F>
void plain() {
    const int n = fft_length;
    const double *a = src_arg, *b = src2_arg;
    double *d = dest_arg, *d2 = dest2_arg;
    for (int i = n - 4; i >= 0; i -= 4) {
        for (int k = 0; k < 4; ++k) {
            const double x = a[i + k], y = b[i + k];
            if (F == Fam::add) {
                d[i + k] = x + y;
            } else if (F == Fam::sub) {
                d[i + k] = y - x;
            } else {
                d[i + k] = x + y;
                d2[i + k] = x - y;
            }
        }
    }
}

// The end of a normalised sum: the carries go unrounded into words 0, N/2.
void fam_finish(double* d, LD cl, LD cu) {
    const double* w = kernel_state.weights;
    LD top = cu - BIAS;
    if (k_mul_mode == 1) top = k_split(d, top);
    d[0] = static_cast<double>(d[0] + top * kernel_consts.top_carry_factor * w[1]);
    d[1] = static_cast<double>(d[1] + (cl - BIAS) * w[3]);
}

template <Fam F>
void normalised() {
    fpu_extended();
    const double *a = src_arg, *b = src2_arg;
    double *d = dest_arg, *d2 = dest2_arg;
    const int half = fft_length / 2;
    const double* w = kernel_state.weights;
    const uint8_t* fl = kernel_state.word_flags;
    const LD ns = kernel_consts.norm_scale_pair[0];
    LD c1[2] = {BIAS, BIAS}, c2[2] = {BIAS, BIAS};
    for (int j = 0; j < half; ++j) {
        const double* T = round_entry(fl[j]);
        const double* R = recip_entry(fl[j]);
        for (int u = 0; u < 2; ++u) {
            const int i = 2 * j + u;
            const LD x = a[i], y = b[i];
            const LD sv = w[4 * j + 2 * u] * ns, wt = w[4 * j + 2 * u + 1];
            const LD r1 = F == Fam::sub ? y - x : x + y;
            const LD r2 = x - y;
            d[i] = static_cast<double>(split(r1 * sv + c1[u], c1[u], T[u], R[u]) * wt);
            if (F == Fam::addsub)
                d2[i] = static_cast<double>(split(r2 * sv + c2[u], c2[u], T[u], R[u]) * wt);
        }
    }
    if (F == Fam::addsub) fam_finish(d2, c2[0], c2[1]);
    fam_finish(d, c1[0], c1[1]);
}

}  // namespace
}  // namespace x87op

using namespace x87op;

void x87_onepass_add() { plain<Fam::add>(); }
void x87_onepass_sub() { plain<Fam::sub>(); }
void x87_onepass_addsub() { plain<Fam::addsub>(); }
void x87_onepass_add_norm() { normalised<Fam::add>(); }
void x87_onepass_sub_norm() { normalised<Fam::sub>(); }
void x87_onepass_addsub_norm() { normalised<Fam::addsub>(); }

void x87_onepass_copy_zero() {
    const double* s = src_arg;
    double* d = dest_arg;
    const int half = fft_length / 2;
    for (int j = 0; j < half; ++j) {
        d[2 * j] = j < int_arg1 ? 0.0 : s[2 * j];
        d[2 * j + 1] = s[2 * j + 1];
    }
}

void x87_onepass_norm_rat_addin() { norm<Kind::addin, true, false>(); }
void x87_onepass_norm_rat_addin_chk() { norm<Kind::addin, true, true>(); }
void x87_onepass_norm_rat_mulc() { norm<Kind::mulc, true, false>(); }
void x87_onepass_norm_rat_mulc_chk() { norm<Kind::mulc, true, true>(); }
void x87_onepass_norm_rat_lowhalf() { norm<Kind::lowhalf, true, false>(); }
void x87_onepass_norm_rat_lowhalf_chk() { norm<Kind::lowhalf, true, true>(); }
void x87_onepass_norm_irr_addin() { norm<Kind::addin, false, false>(); }
void x87_onepass_norm_irr_addin_chk() { norm<Kind::addin, false, true>(); }
void x87_onepass_norm_irr_mulc() { norm<Kind::mulc, false, false>(); }
void x87_onepass_norm_irr_mulc_chk() { norm<Kind::mulc, false, true>(); }
void x87_onepass_norm_irr_lowhalf() { norm<Kind::lowhalf, false, false>(); }
void x87_onepass_norm_irr_lowhalf_chk() { norm<Kind::lowhalf, false, true>(); }
