// x87 one-pass transforms. The forward transform evaluates the number, read
// as a polynomial in its words, at roots of unity: every level reduces each
// group's polynomial modulo x^d - y for the radix roots y of the group's
// root. Groups of a level lie in memory in the order of the builder's
// sine/cosine tables, so each level consumes its table entry by entry.
//
// 2^N-c table: the words are real, so only one root of each conjugate pair
// is kept; the real region at the front of the array holds the polynomials
// of the real roots (+1 and -1), in one of two forms:
//   form E: low words mod x^R - 1, high words mod x^R + 1;
//   form O: pair c holds coefficients c and c + R of one polynomial mod
//           x^2R - 1 (after an odd first radix).
// After the last level pair 0 holds the two real values, every other pair
// one complex value.
//
// The inverse runs the transpose of every forward level in reverse order.
// With the real values halved in the pointwise step, transpose times
// forward is N/2 times the identity, so the raw output is N/2 times the
// cyclic (all-complex: negacyclic) convolution of the stored words.
#include "kernels/onepass/x87/x87_onepass_fft.h"

#include <algorithm>

#include <atomic>
#include <mutex>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"

namespace x87op {

const int real_lengths[29] = {32,  40,  48,  56,  64,   80,   96,   112,  128,  160,
                              192, 224, 256, 320, 384,  448,  512,  640,  768,  896,
                              1024, 1280, 1536, 1792, 2048, 2560, 3072, 3584, 4096};
const int ac_lengths[15] = {32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096};

namespace {

// The butterfly constants in full 64-bit precision: rounded to doubles they
// cost the longest lengths about a tenth of their round-off margin.
constexpr LD SQRTH_LD = 0.707106781186547524400844362104849039L;
constexpr LD SQRT3_2_LD = 0.866025403784438646763723170752936183L;
// The butterfly constants in memory as Ld2 values (see opaque).
struct Consts {
    Ld2 sqrth, sqrt3_2;
};
constexpr Consts consts = {SQRTH_LD, SQRT3_2_LD};
inline LD sqrth() { return x87::opaque(&consts)->sqrth; }
inline LD sqrt3_2() { return x87::opaque(&consts)->sqrt3_2; }

struct C {
    LD re, im;
};
inline C operator+(C a, C b) { return {a.re + b.re, a.im + b.im}; }
inline C operator-(C a, C b) { return {a.re - b.re, a.im - b.im}; }
inline C cmul(C a, C b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline C csqr(C a) { return {(a.re + a.im) * (a.re - a.im), 2 * a.re * a.im}; }
inline C ld(const double* p) { return {p[0], p[1]}; }
inline void st(double* p, C z) {
    p[0] = static_cast<double>(z.re);
    p[1] = static_cast<double>(z.im);
}
// t*z with t = s*(r + i), and conj(t)*z.
// The table entries stay doubles in memory, so the x87 code multiplies by
// them there instead of holding them in (too few) registers.
inline C tw(C z, const double* t) { return {t[0] * (t[1] * z.re - z.im), t[0] * (z.re + t[1] * z.im)}; }
inline C twc(C z, const double* t) { return {t[0] * (t[1] * z.re + z.im), t[0] * (t[1] * z.im - z.re)}; }

Plan make_plan(int n, bool ac) {
    Plan p;
    p.n = n;
    p.ac = ac;
    int odd = n;
    while (odd % 2 == 0) odd /= 2;
    if (ac) {
        p.r = odd == 1 ? 4 : 3;
        p.s = n / (2 * p.r);
    } else {
        p.r = odd == 1 ? 8 : odd == 3 ? 6 : odd;
        p.s = n / p.r;
    }
    // Later levels: the power-of-two block of s pairs.
    int q = 0;
    while ((1 << q) < p.s) ++q;
    int strides[6], radices[6], k = 0;
    int d = p.s;
    if (q % 2) {
        radices[k] = 2;
        d /= 2;
        strides[k++] = d;
    }
    while (d > 1) {
        radices[k] = 4;
        d /= 4;
        strides[k++] = d;
    }
    p.nlev = k;
    int real = ac ? 0 : (p.r % 2 ? p.s / 2 : p.s);
    bool odd_form = !ac && p.r % 2;
    for (int i = 0; i < k; ++i) {
        p.lv[i] = {radices[i], strides[i], k - i, real, odd_form};
        real = strides[i];
        odd_form = false;
    }
    return p;
}

// ---------------------------------------------------------------------------
// First level, 2^N-c table.

inline double& word(double* d, int n, int j) { return d[word_index(n, j)]; }

// Real DFTs of the first level on inputs a (doubles in memory order of m):
// y0, the alternating sum yh (even radices) and the blocks' complex values,
// each block the value at its frequency, Y_F = sum a_m w^(F m). The
// transposes run the same steps backwards.

// Radix 8: blocks Y2, Y1, Y5 (= conj Y3). The inputs are copies, so the
// outputs go straight to their places (pairs i, i + S, i + 2S, i + 3S) as
// soon as they are formed, which keeps few values on the x87 stack.
inline void dft8(const double* a, double* p0, double* p1, double* p2, double* p3) {
    const LD s04 = static_cast<LD>(a[0]) + a[4], s26 = static_cast<LD>(a[2]) + a[6];
    const LD s15 = static_cast<LD>(a[1]) + a[5], s37 = static_cast<LD>(a[3]) + a[7];
    p1[0] = static_cast<double>(s04 - s26);
    p1[1] = static_cast<double>(s15 - s37);
    const LD t0 = s04 + s26, t1 = s15 + s37;
    p0[0] = static_cast<double>(t0 + t1);
    p0[1] = static_cast<double>(t0 - t1);
    const LD d15 = static_cast<LD>(a[1]) - a[5], d37 = static_cast<LD>(a[3]) - a[7];
    const LD u = sqrth() * (d15 - d37);
    const LD d04 = static_cast<LD>(a[0]) - a[4];
    p2[0] = static_cast<double>(d04 + u);
    p3[0] = static_cast<double>(d04 - u);
    const LD v = sqrth() * (d15 + d37);
    const LD d26 = static_cast<LD>(a[2]) - a[6];
    p2[1] = static_cast<double>(d26 + v);
    p3[1] = static_cast<double>(d26 - v);
}
// Its transpose: y = y0, yh, Y2 (re, im), Y1, Y5 as copies; a[m] is the
// place of input m.
inline void dft8_t(const double* y, double* const* a) {
    const LD t0 = static_cast<LD>(y[0]) + y[1], t1 = static_cast<LD>(y[0]) - y[1];
    const LD s04 = t0 + y[2], s26 = t0 - y[2];
    const LD d04 = static_cast<LD>(y[4]) + y[6], d26 = static_cast<LD>(y[5]) + y[7];
    *a[0] = static_cast<double>(s04 + d04);
    *a[4] = static_cast<double>(s04 - d04);
    *a[2] = static_cast<double>(s26 + d26);
    *a[6] = static_cast<double>(s26 - d26);
    const LD s15 = t1 + y[3], s37 = t1 - y[3];
    const LD u = static_cast<LD>(y[4]) - y[6], v = static_cast<LD>(y[5]) - y[7];
    const LD d15 = sqrth() * (u + v), d37 = sqrth() * (v - u);
    *a[1] = static_cast<double>(s15 + d15);
    *a[5] = static_cast<double>(s15 - d15);
    *a[3] = static_cast<double>(s37 + d37);
    *a[7] = static_cast<double>(s37 - d37);
}

// Radix 6: blocks Y1, Y4 (= conj Y2), to pairs p1 and p2; y0 and yh to p0.
inline void dft6(const double* a, double* p0, double* p1, double* p2) {
    const LD s03 = static_cast<LD>(a[0]) + a[3], s14 = static_cast<LD>(a[1]) + a[4];
    const LD s25 = static_cast<LD>(a[2]) + a[5];
    p0[0] = static_cast<double>(s03 + (s14 + s25));
    p2[0] = static_cast<double>(s03 - 0.5L * (s14 + s25));
    p2[1] = static_cast<double>(sqrt3_2() * (s25 - s14));
    const LD d03 = static_cast<LD>(a[0]) - a[3], d14 = static_cast<LD>(a[1]) - a[4];
    const LD d25 = static_cast<LD>(a[2]) - a[5];
    p0[1] = static_cast<double>(d03 - (d14 - d25));
    p1[0] = static_cast<double>(d03 + 0.5L * (d14 - d25));
    p1[1] = static_cast<double>(sqrt3_2() * (d14 + d25));
}
// Its transpose: v = y0, yh, Y1, Y4 as copies; a[m] is the place of input m.
inline void dft6_t(const double* v, double* const* a) {
    const LD y0 = v[0], yh = v[1];
    const LD s03 = y0 + v[4], m4 = y0 - 0.5L * v[4], i4 = sqrt3_2() * v[5];
    const LD s14 = m4 - i4, s25 = m4 + i4;
    const LD d03 = yh + v[2];
    *a[0] = static_cast<double>(s03 + d03);
    *a[3] = static_cast<double>(s03 - d03);
    const LD m1 = 0.5L * v[2] - yh, i1 = sqrt3_2() * v[3];
    const LD d14 = m1 + i1, d25 = i1 - m1;
    *a[1] = static_cast<double>(s14 + d14);
    *a[4] = static_cast<double>(s14 - d14);
    *a[2] = static_cast<double>(s25 + d25);
    *a[5] = static_cast<double>(s25 - d25);
}

// Odd radices R = 5, 7: blocks Y1 .. YM (M = (R-1)/2) from the sums p and
// differences q of the inputs m and R - m; the frequency f uses the cosine
// and sine of f*m, folded into 1 .. M.
template <int R>
struct OddRoots;
template <>
struct OddRoots<5> {
    static constexpr LD c[3] = {1, 0.309016994374947424102293417182819059L, -0.809016994374947424102293417182819059L};
    static constexpr LD s[3] = {0, 0.951056516295153572116439333379382143L, 0.587785252292473129168705954639072769L};
};
template <>
struct OddRoots<7> {
    static constexpr LD c[4] = {1, 0.623489801858733530525004884004239810L, -0.222520933956314404288902564496794759L,
                                -0.900968867902419126236102319507445051L};
    static constexpr LD s[4] = {0, 0.781831482468029808708444526674057750L, 0.974927912181823607018131682993931217L,
                                0.433883739117558120475768332848358754L};
};
// cos and sin of 2 pi j / R as Ld2 values, read through opaque.
template <int R>
struct OddTable {
    Ld2 cs[R][2];
    constexpr OddTable() : cs{} {
        for (int j = 0; j < R; ++j) {
            cs[j][0] = Ld2(OddRoots<R>::c[j <= R / 2 ? j : R - j]);
            cs[j][1] = Ld2(j <= R / 2 ? OddRoots<R>::s[j] : -OddRoots<R>::s[R - j]);
        }
    }
};
template <int R>
constexpr OddTable<R> odd_table{};
template <int R>
inline LD odd_cos(int j) {
    return x87::opaque(&odd_table<R>)->cs[j % R][0];
}
template <int R>
inline LD odd_sin(int j) {
    return x87::opaque(&odd_table<R>)->cs[j % R][1];
}

// y0 to *y0, block f to pair y[f - 1].
template <int R>
inline void dft_odd(const double* a, double* y0, double* const* y) {
    constexpr int M = R / 2;
    LD p[M];
#pragma GCC unroll 4
    for (int m = 1; m <= M; ++m) p[m - 1] = static_cast<LD>(a[m]) + a[R - m];
    LD sum = p[0];
#pragma GCC unroll 4
    for (int m = 2; m <= M; ++m) sum += p[m - 1];
    *y0 = static_cast<double>(a[0] + sum);
#pragma GCC unroll 4
    for (int f = 1; f <= M; ++f) {
        LD acc = odd_cos<R>(f) * p[0];
#pragma GCC unroll 4
        for (int m = 2; m <= M; ++m) acc += odd_cos<R>(f * m) * p[m - 1];
        y[f - 1][0] = static_cast<double>(a[0] + acc);
    }
    LD q[M];
#pragma GCC unroll 4
    for (int m = 1; m <= M; ++m) q[m - 1] = static_cast<LD>(a[m]) - a[R - m];
#pragma GCC unroll 4
    for (int f = 1; f <= M; ++f) {
        LD acc = odd_sin<R>(f) * q[0];
#pragma GCC unroll 4
        for (int m = 2; m <= M; ++m) acc += odd_sin<R>(f * m) * q[m - 1];
        y[f - 1][1] = static_cast<double>(acc);
    }
}
// Its transpose: v = y0 then the blocks' pairs, as copies; a[m] is the
// place of input m.
template <int R>
inline void dft_odd_t(const double* v, double* const* a) {
    constexpr int M = R / 2;
    const LD y0 = v[0];
    LD sum = v[1];
#pragma GCC unroll 4
    for (int f = 2; f <= M; ++f) sum += v[2 * f - 1];
    *a[0] = static_cast<double>(y0 + sum);
#pragma GCC unroll 4
    for (int m = 1; m <= M; ++m) {
        LD pc = odd_cos<R>(m) * static_cast<LD>(v[1]);
#pragma GCC unroll 4
        for (int f = 2; f <= M; ++f) pc += odd_cos<R>(f * m) * static_cast<LD>(v[2 * f - 1]);
        const LD pm = y0 + pc;
        LD qm = odd_sin<R>(m) * static_cast<LD>(v[2]);
#pragma GCC unroll 4
        for (int f = 2; f <= M; ++f) qm += odd_sin<R>(f * m) * static_cast<LD>(v[2 * f]);
        *a[m] = static_cast<double>(pm + qm);
        *a[R - m] = static_cast<double>(pm - qm);
    }
}

// The first level runs in place (src may be d): each step copies its
// inputs before it writes the pairs they came from.
template <int R>
void first_forward_real(const Plan& p, const double* src, double* d) {
    const int n = p.n, S = p.s;
    double a[8];
    if constexpr (R % 2 == 0) {
        for (int i = 0; i < S; ++i) {
            for (int m = 0; m < R; ++m) a[m] = src[word_index(n, i + m * S)];
            if constexpr (R == 8) dft8(a, d + 2 * i, d + 2 * (i + S), d + 2 * (i + 2 * S), d + 2 * (i + 3 * S));
            else dft6(a, d + 2 * i, d + 2 * (i + S), d + 2 * (i + 2 * S));
        }
    } else {
        // The starts i and i + h share their pairs.
        constexpr int M = R / 2;
        const int h = S / 2;
        double b[8];
        for (int i = 0; i < h; ++i) {
            for (int m = 0; m < R; ++m) {
                a[m] = src[word_index(n, i + m * S)];
                b[m] = src[word_index(n, i + h + m * S)];
            }
            double* ya[M];
            double* yb[M];
            for (int f = 0; f < M; ++f) {
                ya[f] = d + 2 * (h + f * S + i);
                yb[f] = ya[f] + 2 * h;
            }
            dft_odd<R>(a, d + 2 * i, ya);
            dft_odd<R>(b, d + 2 * i + 1, yb);
        }
    }
}

template <int R>
void first_inverse_real(const Plan& p, double* d) {
    const int n = p.n, S = p.s;
    double v[8];
    double* at[8];
    if constexpr (R % 2 == 0) {
        for (int i = 0; i < S; ++i) {
            for (int b = 0; b < R / 2; ++b) {
                v[2 * b] = d[2 * (i + b * S)];
                v[2 * b + 1] = d[2 * (i + b * S) + 1];
            }
            for (int m = 0; m < R; ++m) at[m] = &word(d, n, i + m * S);
            if constexpr (R == 8) dft8_t(v, at);
            else dft6_t(v, at);
        }
    } else {
        constexpr int M = R / 2;
        const int h = S / 2;
        double u[8];
        double* bt[8];
        for (int i = 0; i < h; ++i) {
            v[0] = d[2 * i];
            u[0] = d[2 * i + 1];
            for (int f = 0; f < M; ++f) {
                const double* y = d + 2 * (h + f * S + i);
                v[2 * f + 1] = y[0];
                v[2 * f + 2] = y[1];
                u[2 * f + 1] = y[2 * h];
                u[2 * f + 2] = y[2 * h + 1];
            }
            for (int m = 0; m < R; ++m) {
                at[m] = &word(d, n, i + m * S);
                bt[m] = &word(d, n, i + h + m * S);
            }
            dft_odd_t<R>(v, at);
            dft_odd_t<R>(u, bt);
        }
    }
}

void first_forward_real(const Plan& p, const double* src, double* d) {
    switch (p.r) {
    case 8: first_forward_real<8>(p, src, d); break;
    case 6: first_forward_real<6>(p, src, d); break;
    case 5: first_forward_real<5>(p, src, d); break;
    default: first_forward_real<7>(p, src, d); break;
    }
}
void first_inverse_real(const Plan& p, double* d) {
    switch (p.r) {
    case 8: first_inverse_real<8>(p, d); break;
    case 6: first_inverse_real<6>(p, d); break;
    case 5: first_inverse_real<5>(p, d); break;
    default: first_inverse_real<7>(p, d); break;
    }
}

// ---------------------------------------------------------------------------
// Later levels.

// A compiler barrier: what was read from memory before it is read again
// after it. A double read again costs the x87 unit nothing (the load folds
// into the arithmetic); one the compiler holds costs one of its registers.
inline void reload() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// One twiddled radix-4 butterfly on the pairs q, q + step, ... The x87
// stack has eight registers and a butterfly needs one beyond its live
// values, so the values are formed in an order that never keeps more than
// six: the real parts of the outputs first, then the imaginary ones, each
// output stored as soon as it is known. In place (o == q) every input is
// read before its pair is overwritten. t0: the all-complex first level's
// premultiplier of pair 0. Out: double, or long double for the spectrum
// the fused square reads.
template <typename Out = double>
inline void fwd4(const double* q, Out* o, int step, const double* t, const double* t0 = nullptr) {
    const double* q1 = q + step;
    const double* q2 = q + 2 * step;
    const double* q3 = q + 3 * step;
    Out* o1 = o + step;
    Out* o2 = o + 2 * step;
    Out* o3 = o + 3 * step;
    // Every product in 64-bit precision: the loads become long doubles first.
    const LD x1r = t[0] * (t[1] * static_cast<LD>(q1[0]) - q1[1]);
    const LD x1i = t[0] * (t[1] * static_cast<LD>(q1[1]) + q1[0]);
    const LD x3r = t[4] * (t[5] * static_cast<LD>(q3[0]) - q3[1]);
    const LD x3i = t[4] * (t[5] * static_cast<LD>(q3[1]) + q3[0]);
    const LD cr = x1r + x3r, ei = x1r - x3r;
    const LD ci = x1i + x3i, er = x3i - x1i;
    const LD x2r = t[2] * (t[3] * static_cast<LD>(q2[0]) - q2[1]);
    const LD x0r = t0 ? t0[0] * (t0[1] * static_cast<LD>(q[0]) - q[1]) : static_cast<LD>(q[0]);
    const LD ar = x0r + x2r, br = x0r - x2r;
    // With t0, q[0] is read again below: its output waits as a double.
    const Out o0r = static_cast<Out>(ar + cr);
    if (!t0) o[0] = o0r;
    o1[0] = static_cast<Out>(ar - cr);
    const LD x2i = t[2] * (t[3] * static_cast<LD>(q2[1]) + q2[0]);
    const LD x0i = t0 ? t0[0] * (t0[1] * static_cast<LD>(q[1]) + q[0]) : static_cast<LD>(q[1]);
    const LD ai = x0i + x2i, bi = x0i - x2i;
    if (t0) o[0] = o0r;
    o2[0] = static_cast<Out>(br + er);
    o3[0] = static_cast<Out>(br - er);
    o[1] = static_cast<Out>(ai + ci);
    o1[1] = static_cast<Out>(ai - ci);
    o2[1] = static_cast<Out>(bi + ei);
    o3[1] = static_cast<Out>(bi - ei);
}
inline void fwd4(double* q, int step, const double* t) { fwd4(q, q, step, t); }

inline void sum_diff(LD x, LD y, LD& s, LD& d) {
    s = x + y;
    d = x - y;
}

// The transposed butterfly over the values x(k) (k = 0..3, re(k) and
// im(k) evaluated one at a time, from memory), the outputs rotated by the
// conjugate twiddles into o, o + step, ... In the same order as fwd4: the
// real parts of all four first (the pair sums and differences of re),
// then the imaginary parts, so that at most seven values are live.
template <typename Re, typename Im>
inline void inv4_of(Re re, Im im, double* o, int step, const double* t, const double* t0 = nullptr) {
    LD ar, br, cr, ei;
    sum_diff(re(0), re(1), ar, br);
    sum_diff(re(2), re(3), cr, ei);
    const LD wr = ar - cr;
    const LD sr = ar + cr;
    if (!t0) o[0] = static_cast<double>(sr);
    LD ai, bi, ci, er;
    if (t0) {
        // Pair 0's outputs need si and sr: the sums first, the differences
        // after, so that sr never shares the stack with all four of them
        // (o[1] waits as a double until im(0) is read again).
        ai = im(0) + im(1);
        ci = im(3) + im(2);
        const LD si = ai + ci;
        o[0] = static_cast<double>(t0[0] * (t0[1] * sr + si));
        const double o0i = static_cast<double>(t0[0] * (t0[1] * si - sr));
        bi = im(0) - im(1);
        er = im(3) - im(2);
        o[1] = o0i;
    } else {
        sum_diff(im(0), im(1), ai, bi);
        sum_diff(im(3), im(2), ci, er);
        o[1] = static_cast<double>(ai + ci);
    }
    const LD wi = ai - ci;
    o[2 * step] = static_cast<double>(t[2] * (t[3] * wr + wi));
    o[2 * step + 1] = static_cast<double>(t[2] * (t[3] * wi - wr));
    const LD ur = br - er, ui = bi - ei;
    o[step] = static_cast<double>(t[0] * (t[1] * ur + ui));
    o[step + 1] = static_cast<double>(t[0] * (t[1] * ui - ur));
    const LD vr = br + er, vi = bi + ei;
    o[3 * step] = static_cast<double>(t[4] * (t[5] * vr + vi));
    o[3 * step + 1] = static_cast<double>(t[4] * (t[5] * vi - vr));
}

// The transposed butterfly on pairs of memory, in place or not: each output
// is stored after every read of its pair.
inline void inv4(const double* q, double* o, int step, const double* t, const double* t0 = nullptr) {
    inv4_of([=](int k) { return static_cast<LD>(q[k * step]); },
            [=](int k) { return static_cast<LD>(q[k * step + 1]); }, o, step, t, t0);
}
inline void inv4(double* q, int step, const double* t) { inv4(q, q, step, t); }

// Radix 3 (roots 1, w, w^2) on the pairs q, q + step, q + 2 step, each
// premultiplied by its entry of t, into o (may be q): the sums and
// differences of the rotated pairs 1 and 2 first, pair 0 last, at most
// seven values live.
inline void fwd3(const double* q, double* o, int step, const double* t) {
    const double* q1 = q + step;
    const double* q2 = q + 2 * step;
    LD sr, tr, si, ti;
    {
        const LD z1r = t[2] * (t[3] * static_cast<LD>(q1[0]) - q1[1]);
        reload();
        const LD z2r = t[4] * (t[5] * static_cast<LD>(q2[0]) - q2[1]);
        sum_diff(z1r, z2r, sr, tr);
    }
    reload();
    {
        const LD z1i = t[2] * (t[3] * static_cast<LD>(q1[1]) + q1[0]);
        reload();
        const LD z2i = t[4] * (t[5] * static_cast<LD>(q2[1]) + q2[0]);
        sum_diff(z1i, z2i, si, ti);
    }
    reload();
    const LD z0r = t[0] * (t[1] * static_cast<LD>(q[0]) - q[1]);
    // q[0] is read again for z0i: its output waits as a double.
    const double o0r = static_cast<double>(z0r + sr);
    const LD mr = z0r - 0.5L * sr;
    o[step] = static_cast<double>(mr - sqrt3_2() * ti);
    o[2 * step] = static_cast<double>(mr + sqrt3_2() * ti);
    const LD z0i = t[0] * (t[1] * static_cast<LD>(q[1]) + q[0]);
    o[0] = o0r;
    o[1] = static_cast<double>(z0i + si);
    const LD mi = z0i - 0.5L * si;
    o[step + 1] = static_cast<double>(mi + sqrt3_2() * tr);
    o[2 * step + 1] = static_cast<double>(mi - sqrt3_2() * tr);
}
// Its transpose, in place, the outputs rotated by the conjugates of t.
inline void inv3(double* q, int step, const double* t) {
    double* q1 = q + step;
    double* q2 = q + 2 * step;
    LD sr, tr, si, ti;
    sum_diff(q1[0], q2[0], sr, tr);
    sum_diff(q1[1], q2[1], si, ti);
    const LD mr = q[0] - 0.5L * sr, w0r = q[0] + sr;
    const LD mi = q[1] - 0.5L * si, w0i = q[1] + si;
    q[0] = static_cast<double>(t[0] * (t[1] * w0r + w0i));
    q[1] = static_cast<double>(t[0] * (t[1] * w0i - w0r));
    const LD w1r = mr + sqrt3_2() * ti, w1i = mi - sqrt3_2() * tr;
    q1[0] = static_cast<double>(t[2] * (t[3] * w1r + w1i));
    q1[1] = static_cast<double>(t[2] * (t[3] * w1i - w1r));
    const LD w2r = mr - sqrt3_2() * ti, w2i = mi + sqrt3_2() * tr;
    q2[0] = static_cast<double>(t[4] * (t[5] * w2r + w2i));
    q2[1] = static_cast<double>(t[4] * (t[5] * w2i - w2r));
}

// ---------------------------------------------------------------------------
// First level, all-complex table: premultiply, then radix 4 (roots 1, -1,
// i, -i) or radix 3 (1, w, w^2) over pairs at stride s.

void first_forward_ac(const Plan& p, const double* src, double* d) {
    const int S = p.s;
    const double* pm = kernel_state.allcomplex_table;
    for (int i = 0; i < S; ++i, pm += 2 * p.r) {
        if (p.r == 4) {
            fwd4(src + 2 * i, d + 2 * i, 2 * S, pm + 2, pm);
            continue;
        }
        fwd3(src + 2 * i, d + 2 * i, 2 * S, pm);
    }
}

void first_inverse_ac(const Plan& p, double* d) {
    const int S = p.s;
    const double* pm = kernel_state.allcomplex_table;
    for (int i = 0; i < S; ++i, pm += 2 * p.r) {
        if (p.r == 4) {
            inv4(d + 2 * i, d + 2 * i, 2 * S, pm + 2, pm);
            continue;
        }
        inv3(d + 2 * i, 2 * S, pm);
    }
}

// Twiddled groups from pair cs on (one table entry of six doubles each).
void fwd_groups(double* d, int cs, int half, int radix, int dd, const double* tab) {
    const int g = radix * dd;
    for (int base = cs; base < half; base += g, tab += 6) {
        double* q = d + 2 * base;
        if (radix == 2) {
            for (int pp = 0; pp < dd; ++pp) {
                const C z0 = ld(q + 2 * pp), z1 = tw(ld(q + 2 * (pp + dd)), tab + 2);
                st(q + 2 * pp, z0 + z1);
                st(q + 2 * (pp + dd), z0 - z1);
            }
            continue;
        }
        for (int pp = 0; pp < dd; ++pp) {
            fwd4(q + 2 * pp, 2 * dd, tab);
        }
    }
}

void inv_groups(double* d, int cs, int half, int radix, int dd, const double* tab) {
    const int g = radix * dd;
    for (int base = cs; base < half; base += g, tab += 6) {
        double* q = d + 2 * base;
        if (radix == 2) {
            for (int pp = 0; pp < dd; ++pp) {
                const C o0 = ld(q + 2 * pp), o1 = ld(q + 2 * (pp + dd));
                st(q + 2 * pp, o0 + o1);
                st(q + 2 * (pp + dd), twc(o0 - o1, tab + 2));
            }
            continue;
        }
        for (int pp = 0; pp < dd; ++pp) {
            inv4(q + 2 * pp, 2 * dd, tab);
        }
    }
}

// Real region butterflies at stride dd (input size real_in, output form E
// of dd pairs).
inline void real_fwd(double* d, const Level& L, LD h) {
    const int dd = L.stride;
    for (int p = 0; p < dd; ++p) {
        double* x0 = d + 2 * p;
        double* x1 = d + 2 * (p + dd);
        if (L.real_odd) {
            if (L.radix == 2) {
                const LD a = x0[0], b = x0[1];
                x0[0] = static_cast<double>(a + b);
                x0[1] = static_cast<double>(a - b);
            } else {
                const LD b0 = x0[0], b1 = x1[0], b2 = x0[1], b3 = x1[1];
                x0[0] = static_cast<double>((b0 + b2) + (b1 + b3));
                x0[1] = static_cast<double>((b0 + b2) - (b1 + b3));
                x1[0] = static_cast<double>(b0 - b2);
                x1[1] = static_cast<double>(b1 - b3);
            }
            continue;
        }
        if (L.radix == 2) {
            const LD lp = x0[0], lq = x1[0], hp = x0[1], hq = x1[1];
            x0[0] = static_cast<double>(lp + lq);
            x0[1] = static_cast<double>(lp - lq);
            x1[0] = static_cast<double>(hp);
            x1[1] = static_cast<double>(hq);
            continue;
        }
        double* x2 = d + 2 * (p + 2 * dd);
        double* x3 = d + 2 * (p + 3 * dd);
        const LD b0 = x0[0], b1 = x1[0], b2 = x2[0], b3 = x3[0];
        const LD e0 = x0[1], e1 = x1[1], e2 = x2[1], e3 = x3[1];
        const LD u = h * (e1 - e3), v = h * (e1 + e3);
        x0[0] = static_cast<double>((b0 + b2) + (b1 + b3));
        x0[1] = static_cast<double>((b0 + b2) - (b1 + b3));
        x1[0] = static_cast<double>(b0 - b2);
        x1[1] = static_cast<double>(b1 - b3);
        x2[0] = static_cast<double>(e0 + u);
        x2[1] = static_cast<double>(e2 + v);
        x3[0] = static_cast<double>(e0 - u);
        x3[1] = static_cast<double>(e2 - v);
    }
}

inline void real_inv(double* d, const Level& L, LD h) {
    const int dd = L.stride;
    for (int p = 0; p < dd; ++p) {
        double* x0 = d + 2 * p;
        double* x1 = d + 2 * (p + dd);
        if (L.real_odd) {
            if (L.radix == 2) {
                const LD a = x0[0], b = x0[1];
                x0[0] = static_cast<double>(a + b);
                x0[1] = static_cast<double>(a - b);
            } else {
                const LD A = x0[0], B = x0[1], Cc = x1[0], D = x1[1];
                x0[0] = static_cast<double>((A + B) + Cc);
                x1[0] = static_cast<double>((A - B) + D);
                x0[1] = static_cast<double>((A + B) - Cc);
                x1[1] = static_cast<double>((A - B) - D);
            }
            continue;
        }
        if (L.radix == 2) {
            const LD A = x0[0], B = x0[1];
            // x1 holds the complex coefficients as they were: nothing to do.
            x0[0] = static_cast<double>(A + B);
            x0[1] = x1[0];
            x1[0] = static_cast<double>(A - B);
            continue;
        }
        double* x2 = d + 2 * (p + 2 * dd);
        double* x3 = d + 2 * (p + 3 * dd);
        const LD A = x0[0], B = x0[1], Cc = x1[0], D = x1[1];
        const LD E = x2[0], F = x2[1], G = x3[0], H = x3[1];
        x0[0] = static_cast<double>((A + B) + Cc);
        x1[0] = static_cast<double>((A - B) + D);
        x2[0] = static_cast<double>((A + B) - Cc);
        x3[0] = static_cast<double>((A - B) - D);
        x0[1] = static_cast<double>(E + G);
        x1[1] = static_cast<double>(h * ((E - G) + (F - H)));
        x2[1] = static_cast<double>(F + H);
        x3[1] = static_cast<double>(h * ((F - H) - (E - G)));
    }
}

const double* table_of(int k) {
    switch (k) {
    case 1: return kernel_state.sincos_table1;
    case 2: return kernel_state.sincos_table2;
    case 3: return kernel_state.sincos_table3;
    case 4: return kernel_state.sincos_table4;
    default: return kernel_state.sincos_table5;
    }
}

// Every level but the last, forward.
void forward_levels(const Plan& p, double* d) {
    const int half = p.n / 2;
    const LD h = sqrth();
    for (int i = 0; i + 1 < p.nlev; ++i) {
        const Level& L = p.lv[i];
        if (!p.ac) real_fwd(d, L, h);
        fwd_groups(d, p.ac ? 0 : L.real_in, half, L.radix, L.stride, table_of(L.table));
    }
}

void inverse_levels(const Plan& p, double* d) {
    const int half = p.n / 2;
    const LD h = sqrth();
    for (int i = p.nlev - 2; i >= 0; --i) {
        const Level& L = p.lv[i];
        inv_groups(d, p.ac ? 0 : L.real_in, half, L.radix, L.stride, table_of(L.table));
        if (!p.ac) real_inv(d, L, h);
    }
}

// ---------------------------------------------------------------------------
// Last level, alone (operation 1) or fused with the pointwise step and the
// first inverse level.

// The real group (pairs 0 to 3) of the last level, as values.
inline void last_fwd_real(const double* q, LD h, C* v) {
    const LD b0 = q[0], b1 = q[2], b2 = q[4], b3 = q[6];
    const LD e0 = q[1], e1 = q[3], e2 = q[5], e3 = q[7];
    const LD u = h * (e1 - e3), w = h * (e1 + e3);
    v[0] = {(b0 + b2) + (b1 + b3), (b0 + b2) - (b1 + b3)};
    v[1] = {b0 - b2, b1 - b3};
    v[2] = {e0 + u, e2 + w};
    v[3] = {e0 - u, e2 - w};
}
inline void last_inv_real(const C* v, LD h, double* q) {
    const LD A = v[0].re, B = v[0].im, Cc = v[1].re, D = v[1].im;
    const LD E = v[2].re, F = v[2].im, G = v[3].re, H = v[3].im;
    q[0] = static_cast<double>((A + B) + Cc);
    q[2] = static_cast<double>((A - B) + D);
    q[4] = static_cast<double>((A + B) - Cc);
    q[6] = static_cast<double>((A - B) - D);
    q[1] = static_cast<double>(E + G);
    q[3] = static_cast<double>(h * ((E - G) + (F - H)));
    q[5] = static_cast<double>(F + H);
    q[7] = static_cast<double>(h * ((F - H) - (E - G)));
}

void finish_fft(const Plan& p, double* d) {
    const int half = p.n / 2;
    const double* t = kernel_state.sincos_table1;
    int g0 = 0;
    if (!p.ac) {
        C v[4];
        last_fwd_real(d, sqrth(), v);
        for (int k = 0; k < 4; ++k) st(d + 2 * k, v[k]);
        g0 = 4;
    }
    for (int base = g0; base < half; base += 4, t += 6) fwd4(d + 2 * base, 2, t);
}

// The inverse of the last level over the products of x (the group's
// spectrum, long doubles or the doubles of a transformed number) and y (the
// multiplier's, null for a square), into q.
template <Op O, typename X>
inline void group_products(const X* x, const double* y, double* q, const double* t) {
    if (O == Op::square) {
        inv4_of([=](int k) { return (static_cast<LD>(x[2 * k]) + x[2 * k + 1]) * (static_cast<LD>(x[2 * k]) - x[2 * k + 1]); },
                [=](int k) {
                    const LD h = static_cast<LD>(x[2 * k]) * x[2 * k + 1];
                    return h + h;
                },
                q, 2, t);
    } else {
        inv4_of([=](int k) { return static_cast<LD>(x[2 * k]) * y[2 * k] - static_cast<LD>(x[2 * k + 1]) * y[2 * k + 1]; },
                [=](int k) { return static_cast<LD>(x[2 * k]) * y[2 * k + 1] + static_cast<LD>(x[2 * k + 1]) * y[2 * k]; },
                q, 2, t);
    }
}

// DEST := (A or DEST's own values) times B, group by group.
template <Op O>
void pointwise(const Plan& p, double* d, const double* a, const double* b) {
    const int half = p.n / 2;
    const double* t = kernel_state.sincos_table1;
    int g0 = 0;
    if (!p.ac) {
        const LD h = sqrth();
        C v[4];
        if (O == Op::mul_both) {
            for (int k = 0; k < 4; ++k) v[k] = ld(a + 2 * k);
        } else {
            last_fwd_real(d, h, v);
        }
        LD p0, p1;
        if (O == Op::square) {
            p0 = v[0].re * v[0].re;
            p1 = v[0].im * v[0].im;
            for (int k = 1; k < 4; ++k) v[k] = csqr(v[k]);
        } else {
            p0 = v[0].re * static_cast<LD>(b[0]);
            p1 = v[0].im * static_cast<LD>(b[1]);
            for (int k = 1; k < 4; ++k) v[k] = cmul(v[k], ld(b + 2 * k));
        }
        fft_header(d)->sumin = static_cast<double>(p0);
        v[0] = {0.5L * p0, 0.5L * p1};
        last_inv_real(v, h, d);
        g0 = 4;
    }
    // The products are stored as they are formed, so an operand that is
    // the destination itself is read from a copy of its group.
    const bool aliased = O == Op::mul_both && (a == d || b == d);
    for (int base = g0; base < half; base += 4, t += 6) {
        double* q = d + 2 * base;
        const double* y = O == Op::square ? nullptr : b + 2 * base;
        if (O == Op::mul_both) {
            const double* x = a + 2 * base;
            double xs[8], ys[8];
            if (aliased) {
                std::copy(x, x + 8, xs);
                std::copy(y, y + 8, ys);
                x = xs;
                y = ys;
            }
            group_products<O>(x, y, q, t);
        } else {
            // The group's spectrum stays in 64-bit precision between the
            // steps (rounded to doubles it costs about a tenth of the
            // round-off margin); what the x87 stack cannot hold waits in f.
            LD f[8];
            fwd4<LD>(q, f, 2, t);
            group_products<O>(f, y, q, t);
        }
    }
}

// ---------------------------------------------------------------------------
// Zero-padded mode: the seven high words kept aside, their wrapped products.

void zp_save(const double* src, double* dst) {
    const int n = fft_length, h = n / 2;
    double w[7];
    for (int i = 0; i < 4; ++i) w[i] = src[word_index(n, h + i)];
    for (int i = 0; i < 3; ++i) w[4 + i] = src[top_word_offsets[i] / 8];
    for (int i = 0; i < 7; ++i) fft_zp_saved_word(dst, i) = w[i];
}

void zp_form_products(double* a, double* b) {
    // Word indexes relative to N/2 of the seven saved words.
    static const int rel[7] = {0, 1, 2, 3, -1, -2, -3};
    // One product word at a time, its sum on the x87 stack instead of in an
    // array of long doubles.
    for (int m = 0; m < 7; ++m) {
        LD acc = 0;
        for (int i = 0; i < 7; ++i)
            for (int j = 0; j < 7; ++j)
                if (rel[i] + rel[j] == m) acc += static_cast<LD>(fft_zp_saved_word(a, i)) * fft_zp_saved_word(b, j);
        zp_products[m] = static_cast<double>(acc);
    }
    kernel_state.zp_products_next = zp_products;
}

}  // namespace

const Plan& plan_for(int n, bool ac) {
    static Plan real_plans[29], ac_plans[15];
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < 29; ++i) real_plans[i] = make_plan(real_lengths[i], false);
        for (int i = 0; i < 15; ++i) ac_plans[i] = make_plan(ac_lengths[i], true);
    });
    const int* lens = ac ? ac_lengths : real_lengths;
    const int count = ac ? 15 : 29;
    for (int i = 0; i < count; ++i)
        if (lens[i] == n) return ac ? ac_plans[i] : real_plans[i];
    return ac ? ac_plans[0] : real_plans[0];
}

void transform(const Plan& p, Op op) {
    double* d = dest_arg;
    const bool zp = !p.ac && zero_padded;
    if (op != Op::mul_both) {
        const double* src = op == Op::fft ? src_arg : d;
        if (zp) zp_save(src, d);
        if (p.ac) first_forward_ac(p, src, d);
        else first_forward_real(p, src, d);
        forward_levels(p, d);
        if (op == Op::fft) {
            finish_fft(p, d);
            return;
        }
    }
    switch (op) {
    case Op::square:
        if (zp) zp_form_products(d, d);
        pointwise<Op::square>(p, d, nullptr, nullptr);
        break;
    case Op::mul:
        if (zp) zp_form_products(d, src_arg);
        pointwise<Op::mul>(p, d, nullptr, src_arg);
        break;
    default:
        if (zp) zp_form_products(src2_arg, src_arg);
        pointwise<Op::mul_both>(p, d, src2_arg, src_arg);
        break;
    }
    inverse_levels(p, d);
    if (p.ac) first_inverse_ac(p, d);
    else first_inverse_real(p, d);
}

}  // namespace x87op
