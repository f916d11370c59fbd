// The constant block: exact powers and k splits in double precision, the
// butterfly constants in double-double, each rounded once when stored.
#include "fft/fft_constants.h"

#include <cmath>
#include <cstdint>

#include <qd/dd_real.h>

namespace {

// Exact for every exponent, as the integer shift it stands for.
double pow2_int(int32_t e) { return std::ldexp(1.0, e); }
double rounded(const dd_real& x) { return to_double(x); }

}  // namespace

// On x86-64 QD runs on SSE2 doubles, so no x87 precision switch is needed.
void fft_build_constants(double k, int32_t c, int32_t sse2, int32_t zero_padded,
                         uint32_t n_len, int32_t b, FftConstantBlock* block) {
    FftConstantBlock& o = *block;
    const double two62 = std::pow(2.0, 62.0);
    const double two51 = std::pow(2.0, 51.0);
    const double pb = pow2_int(b);
    const double pb1 = pow2_int(b + 1);

    o.neg_c = -static_cast<double>(c);
    o.round_x87 = static_cast<float>(3.0 * two62);
    o.round2_x87 = static_cast<float>(3.0 * two62 * pb1);
    o.round_sse2 = 3.0 * two51;
    o.round2_sse2 = 3.0 * two51 * pb1;
    o.sqrt_half = std::sqrt(0.5);
    o.two_over_n = 2.0 / n_len;
    o.half_n_over_k = zero_padded ? n_len / 2.0 : n_len / 2.0 / k;

    const double t = k / pb1;
    o.k_high = std::floor(t) * pb1;
    o.k_low = k - o.k_high;
    o.k_top = std::floor(t / pb1) * pb1 * pb1;
    o.k_mid = o.k_high - o.k_top;

    // Pair p of the size tables: p & 1 first word big, p & 2 second word big.
    static constexpr int big[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    const double B = sse2 ? 3.0 * two51 : 3.0 * two62;
    const double r_b = B * pb - B;
    const double r_b1 = B * pb1 - B;
    for (int i = 0; i < 8; ++i) {
        o.carry_recip[i] = big[i] ? 1.0 / pb1 : 1.0 / pb;
        o.round_by_size[i] = big[i] ? r_b1 : r_b;
        o.neg_round_by_size[i] = -o.round_by_size[i];
    }

    // Radix 5.
    {
        const dd_real t5 = dd_real::_2pi / 5.0;
        dd_real s1, c1, s2, c2;
        sincos(t5, s1, c1);
        sincos(t5 * 2.0, s2, c2);
        double* r = o.radix5;
        r[0] = rounded(s1);
        r[1] = rounded(s2 / r[0]);
        r[2] = rounded(c1);
        r[3] = rounded(c2 / r[2]);
        r[4] = rounded(s2);
        r[5] = rounded(-s1 / r[4]);
        r[6] = rounded(c2);
        r[7] = rounded(c1 / r[6]);
    }
    // Radix 3.
    {
        const dd_real s = sin(dd_real::_2pi / 3.0);
        o.radix3[0] = rounded(s);
        o.radix3[1] = rounded(s * 0.5);
        o.radix3[2] = rounded(dd_real::accurate_div(dd_real(0.5), s));
    }
    // Radix 7.
    {
        const dd_real v = dd_real::_2pi / 7.0;
        dd_real s1, c1, s2, c2, s3, c3;
        sincos(v, s1, c1);
        sincos(v * 2.0, s2, c2);
        sincos((v * 2.0) * 1.5, s3, c3);
        double* r = o.radix7;
        r[0] = rounded(s2);
        r[1] = rounded(s3 / r[0]);
        r[2] = rounded((s1 / r[0]) / r[1]);
        r[3] = rounded(c1);
        r[4] = rounded(c2 / r[3]);
        r[5] = rounded((c3 / r[3]) / r[4]);
        r[6] = rounded(c2);
        r[7] = rounded(c3);
        r[8] = rounded(c1 / r[7]);
    }
}
