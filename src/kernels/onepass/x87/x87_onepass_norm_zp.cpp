// Zero-padded normalisation variants of the x87 one-pass family.
//
// The product fills all N words. Each lower word a and its upper twin e
// (word j + N/2, the same pair) fold into the lower word as k*a - c*e (the
// number is held as x/k, and k*2^n = -c); the upper half is stored as zero.
// The part at and above 2^n (the result carry and the wrapped products kept
// aside by the pointwise step) is divided by k: the remainder becomes words
// N/2..N/2+3, the quotient times -c folds back into words 0..6.
#include <cmath>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/onepass/onepass_zp_divide.h"
#include "kernels/onepass/x87/x87_onepass.h"
#include "kernels/onepass/x87/x87_onepass_fft.h"
#include "kernels/onepass/x87/x87_onepass_norm.h"

namespace x87op {
namespace {

// Divides the top value by k; see onepass_zp_divide.h.
LD divide_by_k(const LD* e, LD* quot) {
    return onepass_divide_by_k<LD>(e, quot, BIAS);
}

template <bool Mulc, bool Rational, bool Check>
void norm_zp() {
    double* d = dest_arg;
    const int half = fft_length / 2;
    const double* w = kernel_state.weights;
    const uint8_t* fl = kernel_state.word_flags;
    const KernelConstants& kc = kernel_consts;
    const LD ns = kc.norm_scale_pair[0];
    const LD rc2 = kc.round_const2;
    const LD negc = Mulc ? kc.zp_mulc_consts[0][0] : kc.top_carry_factor_pair[0];
    const LD klow = Mulc ? kc.zp_mulc_consts[1][0] : kc.zp_carry_pair1[0];
    const LD khigh = Mulc ? kc.zp_mulc_consts[2][0] : kc.zp_carry_pair2[0];
    LD maxv = maxerr, sum = 0;

    // The wrapped products leave the lowest words; the sum still counts them.
    for (int m = 0; m < 7; ++m) {
        const LD v = zp_products[m] * ns;
        sum += v;
        d[2 * m] = static_cast<double>(d[2 * m] - v);
    }

    LD l = 0, ct = BIAS;
    const LD sv_lo = w[0], sv_up = w[2];
    for (int j = 0; j < half; ++j) {
        const LD rx = d[2 * j], ry = d[2 * j + 1];
        sum += rx;
        sum += ry;
        const LD x = rx * (Rational ? sv_lo : static_cast<LD>(w[4 * j]));
        const LD y = ry * (Rational ? sv_up : static_cast<LD>(w[4 * j + 2]));
        if (Check) {
            raise_roundoff(maxv, x);
            raise_roundoff(maxv, y);
        }
        const uint8_t f = Rational ? 0 : fl[j];
        const LD T = round_entry(f)[0], R = recip_entry(f)[0];
        const LD u = x + l;
        const LD h1 = (u + rc2) - rc2;
        const LD a = rnd(u) - h1;
        l = h1 * R;
        const LD h2 = (y + rc2) - rc2;
        const LD e = rnd(y) - h2;
        const LD v = e * negc + a * klow + ct;
        const LD A = a * khigh + h2 * negc;
        const LD vt = v + T;
        const LD word = v - (vt - T);
        ct = (A + vt) * R;
        d[2 * j] = static_cast<double>(Rational ? word : word * w[4 * j + 1]);
        d[2 * j + 1] = 0.0;
    }

    // Fold the top: the result carry and the wrapped products times -c.
    if (Mulc) l *= kc.small_mul_const[0];
    LD t[7];
    t[0] = rnd(zp_products[0] + static_cast<LD>(addin_value));
    for (int m = 1; m < 7; ++m) t[m] = rnd(zp_products[m] * (w[4 * m] * ns));
    LD top[7];
    LD P = 0, Q = ct - BIAS;
    for (int m = 0; m < 6; ++m) {
        const LD H = (t[m] + rc2) - rc2, L = t[m] - H;
        const LD v = Q + (P + L) * negc;
        const LD hi = (v + rc2) - rc2;
        top[m] = v - hi;
        const LD R = recip_entry(fl[m])[0];
        P = H * R;
        Q = hi * R;
    }
    top[6] = Q + (P + t[6]) * negc;
    LD quot[6];
    const LD rem = divide_by_k(top, quot);
    for (int m = 0; m < 7; ++m) zp_products[m] = static_cast<double>(top[m]);
    zp_products[0] = static_cast<double>(rem);

    // The remainder goes to words N/2..N/2+3, sized like words 0..3.
    LD v = rem + BIAS;
    for (int i = 0; i < 3; ++i) {
        const LD T = round_entry(fl[i])[0], T2 = round2_entry(fl[i])[0];
        const LD R = recip_entry(fl[i])[0];
        const LD X = v + T;
        d[2 * i + 1] = static_cast<double>((v - (X + T2)) * w[4 * i + 1]);
        v = X * R;
    }
    d[7] = static_cast<double>((v - BIAS) * w[13]);

    // The quotient times -c folds into words 0..5, the last carry into 6
    // (the top value already carries the constant; l was scaled above).
    const LD nc = kc.top_carry_factor;
    LD cc = BIAS;
    for (int i = 0; i < 6; ++i) {
        const LD qi = i == 0 ? l + quot[0] : quot[i];
        const LD val = qi * nc + d[2 * i] * (w[4 * i] * ns) + cc;
        const LD word = split(val, cc, round_entry(fl[i])[0], recip_entry(fl[i])[0]);
        d[2 * i] = static_cast<double>(word * w[4 * i + 1]);
    }
    d[12] = static_cast<double>(d[12] + (cc - BIAS) * w[25]);

    fft_header(d)->sumout = static_cast<double>(sum * kc.sumout_scale);
    maxerr = static_cast<double>(maxv);
}

}  // namespace
}  // namespace x87op

using namespace x87op;

void x87_onepass_norm_rat_zp_plain() { norm_zp<false, true, false>(); }
void x87_onepass_norm_rat_zp_plain_chk() { norm_zp<false, true, true>(); }
void x87_onepass_norm_rat_zp_mulc() { norm_zp<true, true, false>(); }
void x87_onepass_norm_rat_zp_mulc_chk() { norm_zp<true, true, true>(); }
void x87_onepass_norm_irr_zp_plain() { norm_zp<false, false, false>(); }
void x87_onepass_norm_irr_zp_plain_chk() { norm_zp<false, false, true>(); }
void x87_onepass_norm_irr_zp_mulc() { norm_zp<true, false, false>(); }
void x87_onepass_norm_irr_zp_mulc_chk() { norm_zp<true, false, true>(); }
