// Zero-padded normalisation variants of the SSE2 one-pass family.
//
// The product fills all N words. Each lower word a and the upper word e of
// the same lane fold into the lower word as k*a - c*e (the number is held
// as x/k, and k*2^n = -c); the upper half is stored as zero. The part at and
// above 2^n (the result carry and the wrapped products kept aside by the
// pointwise step) is divided by k: the remainder becomes words N/2..N/2+3,
// the quotient times -c folds back into words 0..6.
#include <emmintrin.h>

#include <algorithm>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/onepass/onepass_zp_divide.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "kernels/onepass/sse2/sse2_onepass_fft.h"

namespace {

constexpr double BIAS = 6755399441055744.0;  // 3*2^51

inline __m128d bias() { return _mm_set1_pd(BIAS); }
inline __m128d round2(__m128d x) { return _mm_sub_pd(_mm_add_pd(x, bias()), bias()); }
inline double round1(double x) { return (x + BIAS) - BIAS; }
inline __m128d absv(__m128d x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }
inline __m128d pair(const double* p) { return _mm_load_pd(p); }
inline double lane0(__m128d v) { return _mm_cvtsd_f64(v); }

// Word m (0..6) of the lower half, in the stored layout: lane 0 of the
// first pairs of groups 0 to 3 (words 0..3 in groups 0, 1; 4..6 beyond).
struct Word {
    int dbl;       // double index in the number
    int wt;        // double index of its inverse weight (weight at +2)
    uint8_t flag;  // word-flag byte of its pair
    int lane;
};

Word word_at(int i) {
    const uint32_t off = sse2op::stored_offset(fft_length, i) / 8;
    const int g = off / 8, in = off % 8, p = in / 2, lane = in % 2;
    return {static_cast<int>(off), 16 * g + 4 * p + lane, kernel_state.word_flags[4 * g + p], lane};
}
double sv_of(const Word& w) { return kernel_state.weights[w.wt]; }
double w_of(const Word& w) { return kernel_state.weights[w.wt + 2]; }
double rt_of(const Word& w) { return kernel_consts.round_table[w.flag / 8 + w.lane]; }
double cr_of(const Word& w) { return kernel_consts.carry_recip_table[w.flag / 8 + w.lane]; }

int part_count(int i) {
    return static_cast<int>((kernel_state.packed_group_counts >> (11 * i)) & 0x7FF);
}

// Divides the top value by k; see onepass_zp_divide.h.
double divide_by_k(double* e, double* quot) {
    return onepass_divide_by_k<double>(e, quot, BIAS);
}

template <bool Mulc, bool Rational, bool Check>
void norm_zp() {
    double* d = dest_arg;
    const __m128d B = bias();
    __m128d sum = _mm_loadu_pd(sse2op::handoff_sum);
    __m128d maxv = _mm_set1_pd(maxerr);
    __m128d ct = B, l = _mm_setzero_pd();
    const double* wts = kernel_state.weights;
    const uint8_t* flags = kernel_state.word_flags;
    const __m128d rc2 = pair(kernel_consts.round_const2_pair);
    const __m128d negc = Mulc ? pair(kernel_consts.zp_mulc_consts[0]) : pair(kernel_consts.top_carry_factor_pair);
    const __m128d klow = Mulc ? pair(kernel_consts.zp_mulc_consts[1]) : pair(kernel_consts.zp_carry_pair1);
    const __m128d khigh = Mulc ? pair(kernel_consts.zp_mulc_consts[2]) : pair(kernel_consts.zp_carry_pair2);
    const double kmid = Mulc ? kernel_consts.zp_mulc_consts[3][0] : kernel_consts.zp_carry_pair3[0];
    const double ktop = Mulc ? kernel_consts.zp_mulc_consts[4][0] : kernel_consts.zp_carry_pair4[0];
    const double ns = kernel_consts.norm_scale_pair[0];
    const __m128d sv_lo_rat = pair(wts), sv_hi_rat = pair(wts + 8);

    // One lane pair of words: lower raw x, upper raw y.
    auto one = [&](__m128d rx, __m128d ry, const double* wt_lo, const double* wt_hi,
                   uint8_t f, double* out_lo, double* out_hi) {
        const __m128d x = _mm_mul_pd(rx, Rational ? sv_lo_rat : pair(wt_lo));
        const __m128d y = _mm_mul_pd(ry, Rational ? sv_hi_rat : pair(wt_hi));
        if (Check) {
            maxv = _mm_max_pd(maxv, absv(_mm_sub_pd(round2(x), x)));
            maxv = _mm_max_pd(maxv, absv(_mm_sub_pd(round2(y), y)));
        }
        const uint8_t fl = Rational ? 0 : f;
        const __m128d T = pair(kernel_consts.round_table + fl / 8);
        const __m128d CR = pair(kernel_consts.carry_recip_table + fl / 8);
        const __m128d u = _mm_add_pd(x, l);
        const __m128d h1 = _mm_sub_pd(_mm_add_pd(u, rc2), rc2);
        const __m128d a = _mm_sub_pd(round2(u), h1);
        l = _mm_mul_pd(h1, CR);
        const __m128d h2 = _mm_sub_pd(_mm_add_pd(y, rc2), rc2);
        const __m128d e = _mm_sub_pd(round2(y), h2);
        const __m128d v = _mm_add_pd(_mm_add_pd(_mm_mul_pd(e, negc), _mm_mul_pd(a, klow)), ct);
        const __m128d A = _mm_add_pd(_mm_mul_pd(a, khigh), _mm_mul_pd(h2, negc));
        const __m128d vt = _mm_add_pd(v, T);
        const __m128d word = _mm_sub_pd(v, _mm_sub_pd(vt, T));
        ct = _mm_mul_pd(_mm_add_pd(A, vt), CR);
        _mm_store_pd(out_lo, Rational ? word : _mm_mul_pd(word, pair(wt_lo + 2)));
        _mm_store_pd(out_hi, _mm_setzero_pd());
    };

    int g = 0;
    for (int part = 0; part < 3; ++part) {
        const int cnt = part_count(part);
        if (!cnt) break;
        const int g0 = g;
        for (; g < g0 + cnt; ++g) {
            double* p = d + 8 * g;
            const double* wt = wts + 16 * g;
            const uint8_t* f = flags + 4 * g;
            const __m128d w0 = pair(p), w1 = pair(p + 2), w2 = pair(p + 4), w3 = pair(p + 6);
            const __m128d ev = _mm_unpacklo_pd(w0, w1), od = _mm_unpackhi_pd(w0, w1);
            const __m128d eu = _mm_unpacklo_pd(w2, w3), ou = _mm_unpackhi_pd(w2, w3);
            sum = _mm_add_pd(sum, _mm_add_pd(_mm_add_pd(ev, od), _mm_add_pd(eu, ou)));
            one(ev, eu, wt, wt + 8, f[0], p, p + 4);
            one(od, ou, wt + 4, wt + 12, f[1], p + 2, p + 6);
        }
        // At the end of a part the low lane's carries enter the high stretch's first
        // four words (lane 1 of pairs 0, 1 of the part's first two groups).
        const int slot[4][2] = {{g0, 0}, {g0, 1}, {g0 + 1, 0}, {g0 + 1, 1}};
        auto at = [&](int i) { return 8 * slot[i][0] + 2 * slot[i][1] + 1; };
        auto svw = [&](int i) { return wts[16 * slot[i][0] + 4 * slot[i][1] + 1]; };
        auto ww = [&](int i) { return wts[16 * slot[i][0] + 4 * slot[i][1] + 3]; };
        auto fl = [&](int i) { return flags[4 * slot[i][0] + slot[i][1]] / 8 + 1; };
        double c = lane0(ct), lo = lane0(l);
        double v = d[at(0)] * svw(0) * ns + c + lo * lane0(klow);
        double T = kernel_consts.round_table[fl(0)], CR = kernel_consts.carry_recip_table[fl(0)];
        double X = v + T;
        c = X * CR;
        d[at(0)] = (v - (X - T)) * ww(0);
        const double ls = lo * CR;
        v = d[at(1)] * svw(1) * ns + c + ls * kmid;
        T = kernel_consts.round_table[fl(1)], CR = kernel_consts.carry_recip_table[fl(1)];
        X = v + T;
        c = (X + ls * ktop) * CR;
        d[at(1)] = (v - (X - T)) * ww(1);
        v = d[at(2)] * svw(2) * ns + c;
        T = kernel_consts.round_table[fl(2)], CR = kernel_consts.carry_recip_table[fl(2)];
        X = v + T;
        c = X * CR;
        d[at(2)] = (v - (X - T)) * ww(2);
        d[at(3)] += (c - BIAS) * ww(3);
        ct = _mm_unpackhi_pd(ct, B);
        l = _mm_unpackhi_pd(l, _mm_setzero_pd());
    }

    // Tail: fold the part above 2^n, divide it by k.
    const double m = kernel_consts.small_mul_const[0];
    const double nc = lane0(negc);
    const double c = lane0(ct) - BIAS;
    double lo = lane0(l);
    if (Mulc) lo *= m;
    Word w[7];
    for (int i = 0; i < 7; ++i) w[i] = word_at(i);
    double t[7];
    t[0] = round1(zp_products[0] + addin_value);
    for (int i = 1; i < 7; ++i) t[i] = round1(zp_products[i] * sv_of(w[i]) * ns);
    const double r2c = kernel_consts.round_const2_pair[0];
    double P = 0.0, Q = c;
    for (int i = 0; i < 6; ++i) {
        const double H = (t[i] + r2c) - r2c, L = t[i] - H;
        const double v = Q + (P + L) * nc;
        const double hi = (v + r2c) - r2c;
        zp_products[i] = v - hi;
        P = H * cr_of(w[i]);
        Q = hi * cr_of(w[i]);
    }
    zp_products[6] = Q + (P + t[6]) * nc;
    double quot[6];
    const double rem = divide_by_k(zp_products, quot);
    zp_products[0] = rem;

    // The remainder goes to words N/2..N/2+3.
    const int h = fft_length / 2;
    double v = rem + BIAS;
    for (int i = 0; i < 3; ++i) {
        const Word up = word_at(h + i);
        const double T = rt_of(w[i]);
        const double X = v + T;
        d[up.dbl] = (v - (X - T)) * w_of(w[i]);
        v = X * cr_of(w[i]);
    }
    d[word_at(h + 3).dbl] = (v - BIAS) * w_of(w[3]);

    // The quotient times -c folds into words 0..5, the last carry into 6
    // (the top value already carries the constant; l was scaled above).
    const double nc_plain = kernel_consts.top_carry_factor;
    double cc = BIAS;
    for (int i = 0; i < 6; ++i) {
        const double qi = i == 0 ? lo + quot[0] : quot[i];
        const double val = qi * nc_plain + d[w[i].dbl] * sv_of(w[i]) * ns + cc;
        const double T = rt_of(w[i]);
        const double X = val + T;
        cc = X * cr_of(w[i]);
        const double word = val - (X - T);
        d[w[i].dbl] = word * w_of(w[i]);
    }
    d[w[6].dbl] += (cc - BIAS) * w_of(w[6]);

    double s2[2], m2[2];
    _mm_storeu_pd(s2, sum);
    _mm_storeu_pd(m2, maxv);
    fft_header(d)->sumout = (s2[0] + s2[1]) * kernel_consts.sumout_scale;
    maxerr = std::max(m2[0], m2[1]);
}

}  // namespace

void sse2_onepass_norm_rat_zp_plain() { norm_zp<false, true, false>(); }
void sse2_onepass_norm_rat_zp_plain_chk() { norm_zp<false, true, true>(); }
void sse2_onepass_norm_rat_zp_mulc() { norm_zp<true, true, false>(); }
void sse2_onepass_norm_rat_zp_mulc_chk() { norm_zp<true, true, true>(); }
void sse2_onepass_norm_irr_zp_plain() { norm_zp<false, false, false>(); }
void sse2_onepass_norm_irr_zp_plain_chk() { norm_zp<false, false, true>(); }
void sse2_onepass_norm_irr_zp_mulc() { norm_zp<true, false, false>(); }
void sse2_onepass_norm_irr_zp_mulc_chk() { norm_zp<true, false, true>(); }
