// SSE2 building blocks of the one-pass and two-pass kernels: two complex values per
// vector pair (re lanes, im lanes) and the butterflies every level uses.
// Plain multiplies and adds only, so the rounding is what the code says.
#pragma once

#include <emmintrin.h>

#include <cmath>

namespace sse2op {

struct V2 {
    __m128d re, im;
};

// A 16-byte load kept whole: the compiler would otherwise split a load that
// only feeds an unpack into two 8-byte halves, which stall when the pair was
// just written by one 16-byte store (the data of the previous pass).
inline __m128d load_whole(const double* p) {
    __m128d a = _mm_load_pd(p);
    asm("" : "+x"(a));
    return a;
}

inline V2 ld(const double* p) { return {_mm_load_pd(p), _mm_load_pd(p + 2)}; }
inline void st(double* p, V2 v) {
    _mm_store_pd(p, v.re);
    _mm_store_pd(p + 2, v.im);
}
inline V2 add(V2 a, V2 b) { return {_mm_add_pd(a.re, b.re), _mm_add_pd(a.im, b.im)}; }
inline V2 sub(V2 a, V2 b) { return {_mm_sub_pd(a.re, b.re), _mm_sub_pd(a.im, b.im)}; }
// i*a and -i*a.
inline V2 mul_i(V2 a) { return {_mm_sub_pd(_mm_setzero_pd(), a.im), a.re}; }
inline V2 mul_negi(V2 a) { return {a.im, _mm_sub_pd(_mm_setzero_pd(), a.re)}; }
inline V2 scale(V2 a, __m128d f) { return {_mm_mul_pd(a.re, f), _mm_mul_pd(a.im, f)}; }

// a * (c + i s) and a * (c - i s); tw points at {c0, c1, s0, s1}.
inline V2 twiddle(V2 a, const double* tw) {
    __m128d c = _mm_load_pd(tw), s = _mm_load_pd(tw + 2);
    return {_mm_sub_pd(_mm_mul_pd(a.re, c), _mm_mul_pd(a.im, s)),
            _mm_add_pd(_mm_mul_pd(a.re, s), _mm_mul_pd(a.im, c))};
}
inline V2 twiddle_conj(V2 a, const double* tw) {
    __m128d c = _mm_load_pd(tw), s = _mm_load_pd(tw + 2);
    return {_mm_add_pd(_mm_mul_pd(a.re, c), _mm_mul_pd(a.im, s)),
            _mm_sub_pd(_mm_mul_pd(a.im, c), _mm_mul_pd(a.re, s))};
}
inline V2 cmul(V2 a, V2 b) {
    return {_mm_sub_pd(_mm_mul_pd(a.re, b.re), _mm_mul_pd(a.im, b.im)),
            _mm_add_pd(_mm_mul_pd(a.re, b.im), _mm_mul_pd(a.im, b.re))};
}
// a * conj(b).
inline V2 cmulc(V2 a, V2 b) {
    return {_mm_add_pd(_mm_mul_pd(a.re, b.re), _mm_mul_pd(a.im, b.im)),
            _mm_sub_pd(_mm_mul_pd(a.im, b.re), _mm_mul_pd(a.re, b.im))};
}
inline V2 csquare(V2 a) {
    __m128d ri = _mm_mul_pd(a.re, a.im);
    return {_mm_sub_pd(_mm_mul_pd(a.re, a.re), _mm_mul_pd(a.im, a.im)), _mm_add_pd(ri, ri)};
}
// Exchanges the two lanes.
inline __m128d swap(__m128d a) { return _mm_shuffle_pd(a, a, 1); }
inline V2 swap(V2 a) { return {swap(a.re), swap(a.im)}; }

// a + i*b and a - i*b, without forming i*b (0 - x would cost an operation).
inline V2 add_i(V2 a, V2 b) { return {_mm_sub_pd(a.re, b.im), _mm_add_pd(a.im, b.re)}; }
inline V2 sub_i(V2 a, V2 b) { return {_mm_add_pd(a.re, b.im), _mm_sub_pd(a.im, b.re)}; }

// Radix-4 butterfly with the positive exponent: y_s = sum x_a i^(a s),
// outputs in place of the inputs.
inline void dft4(V2& x0, V2& x1, V2& x2, V2& x3) {
    const V2 t0 = add(x0, x2), t1 = sub(x0, x2), t2 = add(x1, x3), t3 = sub(x1, x3);
    x0 = add(t0, t2);
    x2 = sub(t0, t2);
    x1 = add_i(t1, t3);
    x3 = sub_i(t1, t3);
}
// Its conjugate transpose (negative exponent).
inline void idft4(V2& x0, V2& x1, V2& x2, V2& x3) {
    const V2 u0 = add(x0, x2), u1 = sub(x0, x2), u2 = add(x1, x3), u3 = sub(x1, x3);
    x0 = add(u0, u2);
    x2 = sub(u0, u2);
    x1 = sub_i(u1, u3);
    x3 = add_i(u1, u3);
}

// Radix-8 butterfly, outputs in natural order, from its two radix-4 halves:
// e = dft4 of inputs 0, 2, 4, 6 and o = dft4 of inputs 1, 3, 5, 7 (idft4
// for the inverse, the negative exponent), then the eighth-turn rotations.
// Each output pair goes to out(k, value) as soon as it is formed, so few
// values are live.
template <bool Inverse, typename Out>
inline void dft8_join(const V2* e, const V2* o, Out&& out) {
    const __m128d sqrt_half = _mm_set1_pd(0.70710678118654752440);
    out(0, add(e[0], o[0]));
    out(4, sub(e[0], o[0]));
    const V2 r1 = Inverse ? V2{_mm_mul_pd(_mm_add_pd(o[1].re, o[1].im), sqrt_half),
                               _mm_mul_pd(_mm_sub_pd(o[1].im, o[1].re), sqrt_half)}
                          : V2{_mm_mul_pd(_mm_sub_pd(o[1].re, o[1].im), sqrt_half),
                               _mm_mul_pd(_mm_add_pd(o[1].re, o[1].im), sqrt_half)};
    out(1, add(e[1], r1));
    out(5, sub(e[1], r1));
    out(2, Inverse ? sub_i(e[2], o[2]) : add_i(e[2], o[2]));
    out(6, Inverse ? add_i(e[2], o[2]) : sub_i(e[2], o[2]));
    // -w^3 o (inverse: -w^-3 o).
    const V2 r3 = Inverse ? V2{_mm_mul_pd(_mm_sub_pd(o[3].re, o[3].im), sqrt_half),
                               _mm_mul_pd(_mm_add_pd(o[3].re, o[3].im), sqrt_half)}
                          : V2{_mm_mul_pd(_mm_add_pd(o[3].re, o[3].im), sqrt_half),
                               _mm_mul_pd(_mm_sub_pd(o[3].im, o[3].re), sqrt_half)};
    out(3, sub(e[3], r3));
    out(7, add(e[3], r3));
}
// The radix-8 butterfly on x[0..7] in place.
template <bool Inverse>
inline void dft8(V2* x) {
    V2 e[4] = {x[0], x[2], x[4], x[6]}, o[4] = {x[1], x[3], x[5], x[7]};
    if (Inverse) {
        idft4(e[0], e[1], e[2], e[3]);
        idft4(o[0], o[1], o[2], o[3]);
    } else {
        dft4(e[0], e[1], e[2], e[3]);
        dft4(o[0], o[1], o[2], o[3]);
    }
    dft8_join<Inverse>(e, o, [&](int k, V2 v) { x[k] = v; });
}

// Odd-radix DFT (R = 3, 5, 7) through the symmetric sums: for s = 1..h,
// X_s = u0 + sum c(as) p_a + i sum s(as) q_a, X_{R-s} its mirror, with
// p_a = u_a + u_{R-a}, q_a = u_a - u_{R-a}. The real parts of the outputs
// need only re p and im q, the imaginary parts im p and re q: the two
// halves run one after the other, so that few values are live at once.
// cs holds cos and sin of 2*pi*k/R for k = 0..R-1 as broadcast pairs.
template <int R, bool Inverse, bool Im>
inline void dft_odd_half(const V2* u, V2* out, const __m128d (*cs)[2]) {
    constexpr int h = (R - 1) / 2;
    __m128d p[h], q[h];
    for (int a = 1; a <= h; ++a) {
        if (Im) {
            p[a - 1] = _mm_add_pd(u[a].im, u[R - a].im);
            q[a - 1] = _mm_sub_pd(u[a].re, u[R - a].re);
        } else {
            p[a - 1] = _mm_add_pd(u[a].re, u[R - a].re);
            q[a - 1] = _mm_sub_pd(u[a].im, u[R - a].im);
        }
    }
    const __m128d u0 = Im ? u[0].im : u[0].re;
    __m128d dc = u0;
    for (int a = 0; a < h; ++a) dc = _mm_add_pd(dc, p[a]);
    (Im ? out[0].im : out[0].re) = dc;
    for (int s = 1; s <= h; ++s) {
        __m128d A = _mm_add_pd(u0, _mm_mul_pd(p[0], cs[s % R][0]));
        __m128d B = _mm_mul_pd(q[0], cs[s % R][1]);
        for (int a = 2; a <= h; ++a) {
            const int k = (a * s) % R;
            A = _mm_add_pd(A, _mm_mul_pd(p[a - 1], cs[k][0]));
            B = _mm_add_pd(B, _mm_mul_pd(q[a - 1], cs[k][1]));
        }
        // Forward: X_s = A + iB; inverse: A - iB (mirrors the other way).
        if (Im) {
            out[s].im = Inverse ? _mm_sub_pd(A, B) : _mm_add_pd(A, B);
            out[R - s].im = Inverse ? _mm_add_pd(A, B) : _mm_sub_pd(A, B);
        } else {
            out[s].re = Inverse ? _mm_add_pd(A, B) : _mm_sub_pd(A, B);
            out[R - s].re = Inverse ? _mm_sub_pd(A, B) : _mm_add_pd(A, B);
        }
    }
}
// cos and sin of 2 pi k / R as broadcast pairs.
template <int R>
struct OddRoots {
    __m128d cs[R][2];
    OddRoots() {
        for (int k = 0; k < R; ++k) {
            const long double a = 2.0L * 3.14159265358979323846264338327950288L * k / R;
            cs[k][0] = _mm_set1_pd(static_cast<double>(cosl(a)));
            cs[k][1] = _mm_set1_pd(static_cast<double>(sinl(a)));
        }
    }
};
template <int R>
inline const OddRoots<R> odd_roots{};

template <int R, bool Inverse>
inline void dft_odd(V2* u, const __m128d (*cs)[2]) {
    V2 out[R];
    dft_odd_half<R, Inverse, false>(u, out, cs);
    dft_odd_half<R, Inverse, true>(u, out, cs);
    for (int k = 0; k < R; ++k) u[k] = out[k];
}

// The DFT of v[0..R-1] in place for R = 2, 3, 4, 5, 7 or 8 (negative
// exponent when Inverse).
template <int R, bool Inverse>
inline void dft_radix(V2* v) {
    if constexpr (R == 2) {
        const V2 a = v[0], b = v[1];
        v[0] = add(a, b), v[1] = sub(a, b);
    } else if constexpr (R == 4) {
        if (Inverse) idft4(v[0], v[1], v[2], v[3]);
        else dft4(v[0], v[1], v[2], v[3]);
    } else if constexpr (R == 8) {
        dft8<Inverse>(v);
    } else {
        dft_odd<R, Inverse>(v, odd_roots<R>.cs);
    }
}

}  // namespace sse2op
