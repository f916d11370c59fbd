// Normalisation variants and family operations of the SSE2 one-pass family.
//
// Four carry chains: the two lanes of the lower pairs and the two lanes of
// the upper pairs. Within a part the low lane runs through one stretch of
// words and the high lane through the next; at a part end the low lane's
// carry ripples into the high stretch's first words and the high lane's
// carry starts the next part's low lane. The last carries wrap round to
// words N/2 and 0 (times -c, after the k split when k > 1). A long part
// runs as blocks, two at a time on chains of their own; a block's carries
// then settle into the next block's words.
//
// Carries are kept biased by B = 3*2^51: adding one to a value rounds it.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "kernels/onepass/sse2/sse2_onepass_fft.h"
#include "kernels/onepass/sse2/sse2_onepass_plan.h"
#include "kernels/common/sse2_arith.h"

namespace sse2op {
namespace {

enum class Kind { addin, mulc, lowhalf };

constexpr double BIAS = 6755399441055744.0;  // 3*2^51

inline __m128d bias() { return _mm_set1_pd(BIAS); }
inline __m128d round2(__m128d x) { return _mm_sub_pd(_mm_add_pd(x, bias()), bias()); }
inline double round1(double x) { return (x + BIAS) - BIAS; }
inline __m128d absv(__m128d x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }

// The 16-byte rounding entries selected by a word-flag byte.
inline __m128d rt_of(uint8_t f) { return _mm_load_pd(kernel_consts.round_table + f / 8); }
inline __m128d cr_of(uint8_t f) { return _mm_load_pd(kernel_consts.carry_recip_table + f / 8); }

// v already holds value + biased carry: returns the word, leaves the carry.
inline __m128d split(__m128d v, __m128d& c, __m128d rt, __m128d cr) {
    const __m128d X = _mm_add_pd(v, rt);
    c = _mm_mul_pd(X, cr);
    return _mm_sub_pd(v, _mm_sub_pd(X, rt));
}

// One word position of the stored layout: group g, pair p, lane l.
struct Slot {
    int g, p, l;
    int dbl() const { return 8 * g + 2 * p + l; }
    double wt() const { return kernel_state.weights[16 * g + 4 * p + 2 + l]; }
};

// Adds the biased carries c (lane l: stretch l) into the four words of a
// stretch from group g (pairs p0, p0 + 1 of groups g, g + 1; p0 = 0 lower
// half, 2 upper): splits the first three (each read as stored, times its
// inverse weight and NS, plus the carry), stores them weighted and adds the
// last carry, unbiased and weighted, into the fourth unrounded. A lane whose
// carry is B leaves its words as they are.
inline void ripple(double* d, int g, int p0, __m128d c) {
    const __m128d ns = _mm_load_pd(kernel_consts.norm_scale_pair);
    const double* const wts = kernel_state.weights;
    const uint8_t* const flags = kernel_state.word_flags;
    const double* const rtab = kernel_consts.round_table;
    const double* const ctab = kernel_consts.carry_recip_table;
    for (int i = 0; i < 3; ++i) {
        const int gg = g + i / 2, p = p0 + i % 2;
        double* const q = d + 8 * gg + 2 * p;
        const double* const wt = wts + 16 * gg + 4 * p;
        const int fi = flags[4 * gg + p] / 8;
        const __m128d v = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(_mm_load_pd(q), _mm_load_pd(wt)), ns), c);
        const __m128d w = split(v, c, _mm_load_pd(rtab + fi), _mm_load_pd(ctab + fi));
        _mm_store_pd(q, _mm_mul_pd(w, _mm_load_pd(wt + 2)));
    }
    double* const q = d + 8 * (g + 1) + 2 * (p0 + 1);
    const double* const wt = wts + 16 * (g + 1) + 4 * (p0 + 1);
    _mm_store_pd(q, _mm_add_pd(_mm_load_pd(q), _mm_mul_pd(_mm_sub_pd(c, bias()), _mm_load_pd(wt + 2))));
}

// Adds the biased carries c into the stretches of the block of groups
// [g, end) (pairs p0, p0 + 1; p0 = 0 lower half, 2 upper), whose words are
// already split: each word is split again, from the block's first on, until
// no carry is left. A carry still left at the block's end joins the one
// out of its last word, out.
inline void settle(double* d, int g, int end, int p0, __m128d c, __m128d& out) {
    const __m128d B = bias();
    const __m128d ns = _mm_load_pd(kernel_consts.norm_scale_pair);
    const double* const wts = kernel_state.weights;
    const uint8_t* const flags = kernel_state.word_flags;
    const double* const rtab = kernel_consts.round_table;
    const double* const ctab = kernel_consts.carry_recip_table;
    for (; g < end; ++g)
        for (int p = p0; p < p0 + 2; ++p) {
            if (_mm_movemask_pd(_mm_cmpneq_pd(c, B)) == 0) return;
            double* const q = d + 8 * g + 2 * p;
            const double* const wt = wts + 16 * g + 4 * p;
            const int fi = flags[4 * g + p] / 8;
            const __m128d v =
                _mm_add_pd(_mm_mul_pd(_mm_mul_pd(_mm_load_pd(q), _mm_load_pd(wt)), ns), c);
            const __m128d w = split(v, c, _mm_load_pd(rtab + fi), _mm_load_pd(ctab + fi));
            _mm_store_pd(q, _mm_mul_pd(w, _mm_load_pd(wt + 2)));
        }
    out = _mm_add_pd(out, _mm_sub_pd(c, B));
}

// The k split of the top carry (unbiased); returns the carry that wraps.
double k_split(double* d, double c) {
    const double* K = k_carry_consts;
    const double t = c * K[3];
    const double q = round1(t * K[0]);
    const double r = t - q * K[1] - q * K[2];
    const double r1 = r * K[4];
    const double d1 = round1(r1);
    d[top_word_offsets[0] / 8] += d1 * K[5];
    const double f = (r1 - d1) * K[6];
    const double d2 = round1(f);
    d[top_word_offsets[1] / 8] += d2 * K[7];
    d[top_word_offsets[2] / 8] += (f - d2) * K[8];
    return q;
}

// The four words from word 0 (lane 0 of pairs 0, 1 of groups 0 and 1) and
// their twins from N/2 (pairs 2, 3).
void start_slots(Slot* lo, Slot* up) {
    const Slot a[4] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        lo[i] = a[i];
        up[i] = {a[i].g, a[i].p + 2, 0};
    }
}

// The high stretch's first four words of a part starting at group g0.
void part_slots(int g0, int half, Slot* s) {
    const Slot a[4] = {{g0, 0, 1}, {g0, 1, 1}, {g0 + 1, 0, 1}, {g0 + 1, 1, 1}};
    for (int i = 0; i < 4; ++i) s[i] = {a[i].g, a[i].p + 2 * half, 1};
}

inline int part_count(int i) {
    return static_cast<int>((kernel_state.packed_group_counts >> (11 * i)) & 0x7FF);
}

template <Kind K, bool Rational, bool Check>
void norm() {
    double* d = dest_arg;
    const __m128d B = bias();
    __m128d sum = _mm_loadu_pd(handoff_sum), sum2 = _mm_setzero_pd();
    // The add-in joins its raw word in a register, in the group that holds
    // it (-0 to the other word of its pair): a one-word store here would
    // stall the loop's whole-pair load of it, early on the carry chain.
    int add_group = -1, add_pair = 0;
    __m128d add_v = _mm_setzero_pd();
    if (K != Kind::lowhalf) {
        const int a = addin_offset / 8;
        add_group = a / 8;
        add_pair = a % 8 / 2;
        add_v = a & 1 ? _mm_set_pd(addin_value, -0.0) : _mm_set_pd(-0.0, addin_value);
        sum = _mm_sub_pd(sum, _mm_set_pd(0.0, addin_value));
    }
    __m128d maxv = _mm_set1_pd(maxerr), maxv2 = _mm_setzero_pd();
    const double* wts = kernel_state.weights;
    const uint8_t* flags = kernel_state.word_flags;
    const __m128d m = _mm_load_pd(kernel_consts.small_mul_const);
    const __m128d rc2 = _mm_load_pd(kernel_consts.round_const2_pair);
    const __m128d sv_rat = _mm_load_pd(wts);
    const __m128d rt_rat = rt_of(0), cr_rat = cr_of(0);

    // fb: the pair's flag byte, a multiple of 16 and so the byte offset of
    // its 16-byte rounding entries (fb / 8 their index); e collects the
    // round-off errors.
    const char* const rt_bytes = reinterpret_cast<const char*>(kernel_consts.round_table);
    const char* const cr_bytes = reinterpret_cast<const char*>(kernel_consts.carry_recip_table);
    auto one = [&](__m128d raw, __m128d sv, __m128d w, uint32_t fb, __m128d& c, double* out,
                   bool zero, __m128d& e) {
        const __m128d x = _mm_mul_pd(raw, Rational ? sv_rat : sv);
        const __m128d rt = Rational ? rt_rat : _mm_load_pd(reinterpret_cast<const double*>(rt_bytes + fb));
        const __m128d cr = Rational ? cr_rat : _mm_load_pd(reinterpret_cast<const double*>(cr_bytes + fb));
        __m128d word;
        if (K == Kind::mulc) {
            if (Check) e = _mm_max_pd(e, absv(_mm_sub_pd(round2(x), x)));
            const __m128d H = _mm_sub_pd(_mm_add_pd(x, rc2), rc2);
            const __m128d L = _mm_sub_pd(round2(x), H);
            const __m128d v = _mm_add_pd(c, _mm_mul_pd(L, m));
            const __m128d X = _mm_add_pd(v, rt);
            c = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(H, m), X), cr);
            word = _mm_sub_pd(v, _mm_sub_pd(X, rt));
        } else {
            const __m128d v = _mm_add_pd(x, c);
            // c is an integer biased into [2^52, 2^53), so v is x rounded
            // plus c and v - c is x rounded, exactly.
            if (Check) e = _mm_max_pd(e, absv(_mm_sub_pd(_mm_sub_pd(v, c), x)));
            word = split(v, c, rt, cr);
        }
        if (zero) _mm_store_pd(out, _mm_setzero_pd());
        else _mm_store_pd(out, Rational ? word : _mm_mul_pd(word, w));
    };
    // One group on the chains cl (lower pairs) and cu (upper pairs); returns
    // the sum of its inputs.
    auto group = [&](int g, __m128d& cl, __m128d& cu, __m128d& e) {
        double* p = d + 8 * g;
        const double* wt = wts + 16 * g;
        // The group's four flag bytes, each loaded as it is: used as byte
        // offsets they need no shift or mask.
        const uint8_t* const fg = flags + 4 * g;
        const uint32_t f[4] = {fg[0], fg[1], fg[2], fg[3]};
        __m128d w0 = load_whole(p), w1 = load_whole(p + 2);
        __m128d w2 = load_whole(p + 4), w3 = load_whole(p + 6);
        if (g == add_group) [[unlikely]] {
            if (add_pair == 0) w0 = _mm_add_pd(w0, add_v);
            else if (add_pair == 1) w1 = _mm_add_pd(w1, add_v);
            else if (add_pair == 2) w2 = _mm_add_pd(w2, add_v);
            else w3 = _mm_add_pd(w3, add_v);
        }
        const __m128d ev = _mm_unpacklo_pd(w0, w1), od = _mm_unpackhi_pd(w0, w1);
        const __m128d eu = _mm_unpacklo_pd(w2, w3), ou = _mm_unpackhi_pd(w2, w3);
        const __m128d s = _mm_add_pd(_mm_add_pd(ev, od), _mm_add_pd(eu, ou));
        const bool zu = K == Kind::lowhalf;
        one(ev, _mm_load_pd(wt), _mm_load_pd(wt + 2), f[0], cl, p, false, e);
        one(eu, _mm_load_pd(wt + 8), _mm_load_pd(wt + 10), f[2], cu, p + 4, zu, e);
        one(od, _mm_load_pd(wt + 4), _mm_load_pd(wt + 6), f[1], cl, p + 2, false, e);
        one(ou, _mm_load_pd(wt + 12), _mm_load_pd(wt + 14), f[3], cu, p + 6, zu, e);
        return s;
    };

    // Each part runs as pairs of blocks, two carry chains at once (one
    // chain's latency, not the arithmetic, would bound the loop): the first
    // block's carries then settle into the second block's words, and the
    // second block's carries go on into the next pair. A part of under 16
    // groups runs as one chain (there the settling costs more than the
    // second chain saves). The low half keeps one chain: its upper carries
    // are dropped except the top one, which must see every upper word.
    constexpr int max_block = 32;
    __m128d cl = B, cu = B;
    __m128d first_l = B, first_u = B;  // the carries out of the first part
    int g = 0;
    for (int part = 0; part < 3; ++part) {
        const int cnt = part_count(part);
        if (!cnt) break;
        const int g0 = g;
        if (K == Kind::lowhalf || cnt < 16) {
            for (; g < g0 + cnt; ++g) sum = _mm_add_pd(sum, group(g, cl, cu, maxv));
        } else {
            const int nb = 2 * ((cnt + 2 * max_block - 1) / (2 * max_block));
            for (int j = 0; j < nb; j += 2) {
                const int a0 = g0 + j * cnt / nb, b0 = g0 + (j + 1) * cnt / nb;
                const int b1 = g0 + (j + 2) * cnt / nb;
                const int both = std::min(b0 - a0, b1 - b0);
                __m128d cl2 = B, cu2 = B;
                for (int i = 0; i < both; ++i) {
                    sum = _mm_add_pd(sum, group(a0 + i, cl, cu, maxv));
                    sum2 = _mm_add_pd(sum2, group(b0 + i, cl2, cu2, maxv2));
                }
                if (b0 - a0 > both) sum = _mm_add_pd(sum, group(a0 + both, cl, cu, maxv));
                if (b1 - b0 > both) sum2 = _mm_add_pd(sum2, group(b0 + both, cl2, cu2, maxv2));
                settle(d, b0, b1, 0, cl, cl2);
                settle(d, b0, b1, 2, cu, cu2);
                cl = cl2;
                cu = cu2;
            }
            g = g0 + cnt;
        }
        // A later part's ripples run now, beside the next part's loop (left
        // to the end they lengthen the tail); the first part's join the wrap.
        if (part == 0) {
            first_l = cl;
            first_u = cu;
        } else {
            ripple(d, g0, 0, _mm_unpacklo_pd(B, cl));
            if (K != Kind::lowhalf) ripple(d, g0, 2, _mm_unpacklo_pd(B, cu));
        }
        cl = _mm_unpackhi_pd(cl, B);
        cu = _mm_unpackhi_pd(cu, B);
    }

    // Tail: the upper half's carry wraps to word 0, the lower half's to N/2.
    // Both start the same pairs as the first part's high stretches.
    double top = _mm_cvtsd_f64(cu) - BIAS;
    if (K != Kind::lowhalf && k_mul_mode == 1) top = k_split(d, top);
    ripple(d, 0, 0, _mm_unpacklo_pd(_mm_set_sd(top * kernel_consts.top_carry_factor + BIAS), first_l));
    if (K != Kind::lowhalf) ripple(d, 0, 2, _mm_unpacklo_pd(cl, first_u));

    double s2[2], m2[2];
    _mm_storeu_pd(s2, _mm_add_pd(sum, sum2));
    _mm_storeu_pd(m2, _mm_max_pd(maxv, maxv2));
    fft_header(d)->sumout = (s2[0] + s2[1]) * kernel_consts.sumout_scale;
    maxerr = std::max(m2[0], m2[1]);
}

// ---------------------------------------------------------------------------
// Family operations on stored numbers.

using kernels::Fam;

template <Fam F>
void plain() {
    const int n = fft_length;
    const double *a = src_arg, *b = src2_arg;
    double *d = dest_arg, *d2 = dest2_arg;
    for (int i = 0; i < n; i += 2) {
        const __m128d x = _mm_load_pd(a + i), y = _mm_load_pd(b + i);
        if (F == Fam::add) _mm_store_pd(d + i, _mm_add_pd(x, y));
        else if (F == Fam::sub) _mm_store_pd(d + i, _mm_sub_pd(y, x));
        else {
            _mm_store_pd(d + i, _mm_add_pd(x, y));
            _mm_store_pd(d2 + i, _mm_sub_pd(x, y));
        }
    }
}

// Normalises one result of a sum or difference, given per group.
struct Chains {
    __m128d cl, cu;
};

inline __m128d fam_word(__m128d val, __m128d sv, __m128d w, uint8_t f, __m128d& c,
                        bool rational) {
    const __m128d ns = _mm_load_pd(kernel_consts.norm_scale_pair);
    const __m128d x = rational ? val : _mm_mul_pd(_mm_mul_pd(val, sv), ns);
    const __m128d word = split(_mm_add_pd(x, c), c, rt_of(f), cr_of(f));
    return rational ? word : _mm_mul_pd(word, w);
}

void fam_part_end(double* d, int g0, Chains& ch) {
    const __m128d B = bias();
    Slot s[4];
    part_slots(g0, 0, s);
    d[s[0].dbl()] += (_mm_cvtsd_f64(ch.cl) - BIAS) * s[0].wt();
    part_slots(g0, 1, s);
    d[s[0].dbl()] += (_mm_cvtsd_f64(ch.cu) - BIAS) * s[0].wt();
    ch.cl = _mm_unpackhi_pd(ch.cl, B);
    ch.cu = _mm_unpackhi_pd(ch.cu, B);
}

void fam_finish(double* d, Chains& ch) {
    Slot lo[4], up[4];
    start_slots(lo, up);
    double top = _mm_cvtsd_f64(ch.cu) - BIAS;
    if (k_mul_mode == 1) top = k_split(d, top);
    d[lo[0].dbl()] += top * kernel_consts.top_carry_factor * lo[0].wt();
    d[up[0].dbl()] += (_mm_cvtsd_f64(ch.cl) - BIAS) * up[0].wt();
}

template <Fam F>
void normalised() {
    const double *a = src_arg, *b = src2_arg;
    double *d = dest_arg, *d2 = dest2_arg;
    const bool rat = rational_fft != 0;
    Chains c1{bias(), bias()}, c2{bias(), bias()};
    int g = 0;
    for (int part = 0; part < 3; ++part) {
        const int cnt = part_count(part);
        if (!cnt) break;
        const int g0 = g;
        for (; g < g0 + cnt; ++g) {
            const double* wt = kernel_state.weights + 16 * g;
            const uint8_t* f = kernel_state.word_flags + 4 * g;
            __m128d r1[4], r2[4];
            for (int p = 0; p < 4; ++p) {
                const __m128d x = _mm_load_pd(a + 8 * g + 2 * p);
                const __m128d y = _mm_load_pd(b + 8 * g + 2 * p);
                r1[p] = F == Fam::sub ? _mm_sub_pd(y, x) : _mm_add_pd(x, y);
                r2[p] = _mm_sub_pd(x, y);
            }
            for (int p = 0; p < 4; ++p) {
                const __m128d sv = _mm_load_pd(wt + 4 * p), w = _mm_load_pd(wt + 4 * p + 2);
                __m128d& c = p < 2 ? c1.cl : c1.cu;
                _mm_store_pd(d + 8 * g + 2 * p, fam_word(r1[p], sv, w, f[p], c, rat));
            }
            if (F == Fam::addsub)
                for (int p = 0; p < 4; ++p) {
                    const __m128d sv = _mm_load_pd(wt + 4 * p), w = _mm_load_pd(wt + 4 * p + 2);
                    __m128d& c = p < 2 ? c2.cl : c2.cu;
                    _mm_store_pd(d2 + 8 * g + 2 * p, fam_word(r2[p], sv, w, f[p], c, rat));
                }
        }
        fam_part_end(d, g0, c1);
        if (F == Fam::addsub) fam_part_end(d2, g0, c2);
    }
    if (F == Fam::addsub) fam_finish(d2, c2);
    fam_finish(d, c1);
}

}  // namespace
}  // namespace sse2op

using namespace sse2op;

void sse2_onepass_add() { plain<Fam::add>(); }
void sse2_onepass_sub() { plain<Fam::sub>(); }
void sse2_onepass_addsub() { plain<Fam::addsub>(); }
void sse2_onepass_add_norm() { normalised<Fam::add>(); }
void sse2_onepass_sub_norm() { normalised<Fam::sub>(); }
void sse2_onepass_addsub_norm() { normalised<Fam::addsub>(); }

void sse2_onepass_copy_zero() {
    const double* s = src_arg;
    double* d = dest_arg;
    const int n = fft_length;
    const int32_t* lim = zeroing_line_limits;
    for (int g = 0; g < n / 8; ++g) {
        const int o = 64 * g;
        for (int p = 0; p < 2; ++p) {
            const double* sp = s + 8 * g + 2 * p;
            double* dp = d + 8 * g + 2 * p;
            if (o < lim[2 * p + 1]) dp[0] = dp[1] = 0.0;
            else if (o < lim[2 * p]) dp[0] = 0.0, dp[1] = sp[1];
            else dp[0] = sp[0], dp[1] = sp[1];
        }
        for (int i = 4; i < 8; ++i) d[8 * g + i] = s[8 * g + i];
    }
}

void sse2_onepass_norm_rat_addin() { norm<Kind::addin, true, false>(); }
void sse2_onepass_norm_rat_addin_chk() { norm<Kind::addin, true, true>(); }
void sse2_onepass_norm_rat_mulc() { norm<Kind::mulc, true, false>(); }
void sse2_onepass_norm_rat_mulc_chk() { norm<Kind::mulc, true, true>(); }
void sse2_onepass_norm_rat_lowhalf() { norm<Kind::lowhalf, true, false>(); }
void sse2_onepass_norm_rat_lowhalf_chk() { norm<Kind::lowhalf, true, true>(); }
void sse2_onepass_norm_irr_addin() { norm<Kind::addin, false, false>(); }
void sse2_onepass_norm_irr_addin_chk() { norm<Kind::addin, false, true>(); }
void sse2_onepass_norm_irr_mulc() { norm<Kind::mulc, false, false>(); }
void sse2_onepass_norm_irr_mulc_chk() { norm<Kind::mulc, false, true>(); }
void sse2_onepass_norm_irr_lowhalf() { norm<Kind::lowhalf, false, false>(); }
void sse2_onepass_norm_irr_lowhalf_chk() { norm<Kind::lowhalf, false, true>(); }
