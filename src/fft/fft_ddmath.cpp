// Double-double sine/cosine entries and the weight model of one set-up.
// On x86-64 QD works on SSE2 doubles, so the x87 precision control that a
// 32-bit build had to switch to 53 bits plays no part here.
#include "fft/fft_ddmath.h"

#include <cmath>
#include <cstdlib>

// Computes sine/cosine table entries, and the first bit and weight of a word, using double-double
// arithmetic where a plain double could round the wrong way. fft_weights_init fills the single
// shared weight_state and must run before the word functions; the sine/cosine entries do not
// depend on it. A word index passes through frac_dd and exponent_dd to an exponent, and then
// through exp or pow to a weight. Some functions try plain doubles first and fall back to
// double-double when the product lies close to an integer.
WeightState weight_state;

namespace {

double rounded(const dd_real& x) { return to_double(x); }

dd_real dd_div(const dd_real& a, const dd_real& b) { return dd_real::accurate_div(a, b); }

// ceil of a double-double: of the high part, plus that of the low part when
// the high part is already an integer.
double dd_ceil(const dd_real& x) {
    const double h = std::ceil(x.x[0]);
    // For 5 + 1e-20 the high part is 5 and the low part's ceiling 1, giving 6; for 5 - 1e-20 the
    // low part adds nothing and the result stays 5.
    return h == x.x[0] ? h + std::ceil(x.x[1]) : h;
}

void sincos_pair(const dd_real& theta, double* out) {
    dd_real s, c;
    sincos(theta, s, c);
    // The tiny addend keeps sv non-zero at angle 0, where the division below then gives 1e200
    // instead of dividing by zero.
    const double sv = rounded(s + 1e-200);
    out[0] = sv;
    out[1] = rounded(c / sv);
}

dd_real angle(uint32_t i, uint32_t n) {
    return (dd_real::_2pi * static_cast<double>(i)) / static_cast<double>(n);
}

// ceil(j*A) - j*A from the double-double product.
dd_real frac_dd(uint32_t j) {
    const dd_real x = weight_state.bpw_dd * static_cast<double>(j);
    return dd_real(dd_ceil(x)) - x;
}

// The full weight exponent in double-double, c-dependent term included.
dd_real exponent_dd(uint32_t j) {
    dd_real f = frac_dd(j);
    if (weight_state.c_weights_off == 0) f += weight_state.log2c_per_word * static_cast<double>(j);
    return f;
}

}  // namespace

void fft_dd_sincos(uint32_t i, uint32_t n, double out[2]) { sincos_pair(angle(i, n), out); }

void fft_dd_sincos_group(uint32_t i, uint32_t n, double out[6]) {
    const dd_real t1 = angle(i, n);
    const dd_real t2 = t1 * 2.0;
    const dd_real t3 = t1 + t2;
    sincos_pair(t1, out);
    sincos_pair(t2, out + 2);
    sincos_pair(t3, out + 4);
}

void fft_weights_init(int32_t zero_padded, double k, uint32_t n, int32_t c, uint32_t n_len) {
    WeightState& w = weight_state;
    w.inv_length = dd_div(dd_real(1.0), dd_real(static_cast<double>(n_len)));
    w.log2c_per_word = dd_real(0.0);
    if (zero_padded) {
        w.bpw_dd = dd_real(2.0 * n) * w.inv_length;
        w.c_weights_off = 1;
        w.inverse_scale = w.inv_length * 2.0;
    } else {
        const dd_real log2k = dd_div(log(dd_real(k)), dd_real::_log2);
        w.bpw_dd = (log2k + static_cast<double>(n)) * w.inv_length;
        // Widened to 64 bits first, since the absolute value of the smallest int32 does not fit an
        // int32.
        const int64_t abs_c = std::llabs(static_cast<int64_t>(c));
        w.c_weights_off = abs_c <= 1 ? 1 : 0;  // c = 0 is rejected before this
        if (abs_c > 1)
            w.log2c_per_word =
                dd_div(log(dd_real(static_cast<double>(abs_c))), dd_real::_log2) * w.inv_length;
        w.inverse_scale = dd_real(2.0 * k) * w.inv_length;
    }
    w.bpw_double = rounded(w.bpw_dd);
    w.log2c_double = rounded(w.log2c_per_word);
}

int32_t fft_word_base(uint32_t j) {
    if (j == 0) return 0;
    const double x = j * weight_state.bpw_double;
    const double cx = std::ceil(x);
    const double f = cx - x;
    // The double's ceiling is used only well away from an integer. With A = 19.5, word 3 starts at
    // ceil(58.5) = 59 by this path, while word 2 gives exactly 39 and goes to double-double.
    if (f > 0.001 && f < 0.999) return static_cast<int32_t>(cx);
    return static_cast<int32_t>(dd_ceil(weight_state.bpw_dd * static_cast<double>(j)));
}

double fft_weight_frac(uint32_t j) {
    if (j == 0) return 0.0;
    const double x = j * weight_state.bpw_double;
    const double f = std::ceil(x) - x;
    if (f > 0.001 && f < 0.999) return f;
    return rounded(frac_dd(j));
}

double fft_weight_for_read(uint32_t j) {
    const double x = j * weight_state.bpw_double;
    double f = std::ceil(x) - x;
    // Written as a negated range test, so a NaN also takes the double-double path.
    if (!(f >= 0.001 && f <= 0.999)) f = rounded(frac_dd(j));
    if (weight_state.c_weights_off == 0) f = f + j * weight_state.log2c_double;
    // The negated exponent yields the inverse weight directly, without a division.
    return std::pow(2.0, -f);
}

double fft_weight_for_write(uint32_t j) { return std::pow(2.0, rounded(exponent_dd(j))); }

double fft_weight(uint32_t j) { return rounded(exp(exponent_dd(j) * dd_real::_log2)); }

void fft_weight_inverse_dd(uint32_t j, dd_real* inverse, dd_real* scaled_inverse) {
    const dd_real v = dd_div(dd_real(1.0), exp(exponent_dd(j) * dd_real::_log2));
    *inverse = v;
    *scaled_inverse = v * weight_state.inverse_scale;
}

void fft_weight_pair(uint32_t j, double* weight, double* inverse, double* scaled_inverse) {
    const dd_real w = exp(exponent_dd(j) * dd_real::_log2);
    *weight = rounded(w);
    // weight is written unconditionally and must not be null; only the two inverses are optional,
    // and the division is skipped when neither is wanted.
    if (!inverse && !scaled_inverse) return;
    const dd_real v = dd_div(dd_real(1.0), w);
    if (inverse) *inverse = rounded(v);
    if (scaled_inverse) *scaled_inverse = rounded(v * weight_state.inverse_scale);
}
