// The transforms of the two-pass kernels as templates over an arithmetic
// policy: a complex value type C with +, -, * and conj(), and the plan of a
// mixed-radix DFT (radices 2, 3, 4, 5, 7) of any length they factor, run as
// Stockham stages in natural order in and out. A plan's twiddles are C
// values the caller's table set-up computes in its own precision; the x87
// kernels instantiate it for long double, one value per complex point.
//
// Every forward DFT has the positive exponent, X_k = sum x_j w^(jk) with
// w = e^(2 pi i / m); the inverse is its conjugate, without scaling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "kernels/twopass/common/twopass_tables.h"

namespace twopass {

// A complex value of scalar T.
template <typename T>
struct Cx {
    T re, im;
};
template <typename T>
inline Cx<T> operator+(Cx<T> a, Cx<T> b) { return {a.re + b.re, a.im + b.im}; }
template <typename T>
inline Cx<T> operator-(Cx<T> a, Cx<T> b) { return {a.re - b.re, a.im - b.im}; }
template <typename T>
inline Cx<T> operator*(Cx<T> a, Cx<T> b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
template <typename T>
inline Cx<T> operator*(T s, Cx<T> a) { return {s * a.re, s * a.im}; }
template <typename T>
inline Cx<T> conj(Cx<T> a) { return {a.re, -a.im}; }
// i*a and -i*a.
template <typename T>
inline Cx<T> times_i(Cx<T> a) { return {-a.im, a.re}; }
template <typename T>
inline Cx<T> times_minus_i(Cx<T> a) { return {a.im, -a.re}; }

// w_m^k for the plan builders, correctly rounded to the value type.
template <typename T>
inline Cx<T> root(uint64_t k, uint64_t m) {
    Cx<T> w;
    cis(k, m, &w.re, &w.im);
    return w;
}

constexpr int MAX_STAGES = 16;

// One Stockham stage: radix r over spans of ns points done before it.
template <typename C>
struct DftStage {
    uint32_t radix, ns;
    const C* tw;  // (radix-1) twiddles w_(ns*radix)^(k*r) per k < ns
};

template <typename C>
struct DftPlan {
    uint32_t length = 0;
    uint32_t stage_count = 0;
    DftStage<C> stages[MAX_STAGES];
    C roots[8][8];  // w_r^(a*b) for the odd radices 3, 5, 7
};

// The radices of a length, fours first; 0 when it does not factor.
inline uint32_t dft_factor(uint32_t m, uint32_t* radices) {
    uint32_t count = 0;
    for (uint32_t r : {4u, 2u, 3u, 5u, 7u})
        while (m % r == 0 && m > 1) {
            if (count == MAX_STAGES) return 0;
            radices[count++] = r;
            m /= r;
        }
    return m == 1 ? count : 0;
}

// Twiddle entries a plan of length m needs.
inline size_t dft_table_entries(uint32_t m) {
    uint32_t radices[MAX_STAGES];
    const uint32_t count = dft_factor(m, radices);
    size_t entries = 0;
    uint32_t ns = 1;
    for (uint32_t s = 0; s < count; ++s) {
        entries += static_cast<size_t>(radices[s] - 1) * ns;
        ns *= radices[s];
    }
    return entries;
}

// Fills a plan of length m with its twiddles at tw (dft_table_entries(m)
// values); false when m does not factor.
template <typename T>
bool dft_plan_build(DftPlan<Cx<T>>& p, uint32_t m, Cx<T>* tw) {
    uint32_t radices[MAX_STAGES];
    const uint32_t count = dft_factor(m, radices);
    if (count == 0 && m != 1) return false;
    p.length = m;
    p.stage_count = count;
    uint32_t ns = 1;
    for (uint32_t s = 0; s < count; ++s) {
        const uint32_t r = radices[s];
        p.stages[s] = {r, ns, tw};
        for (uint32_t k = 0; k < ns; ++k)
            for (uint32_t j = 1; j < r; ++j) *tw++ = root<T>(static_cast<uint64_t>(k) * j, ns * r);
        ns *= r;
    }
    for (uint32_t r : {3u, 5u, 7u})
        for (uint32_t a = 0; a < r; ++a) p.roots[r][a] = root<T>(a, r);
    return true;
}

namespace dft_detail {

// The butterfly of radix R, in place on v (Inv: the conjugate one).
template <typename C, int R, bool Inv>
inline void butterfly(C* v, const C (&roots)[8]) {
    if constexpr (R == 2) {
        const C a = v[0], b = v[1];
        v[0] = a + b;
        v[1] = a - b;
    } else if constexpr (R == 4) {
        const C s0 = v[0] + v[2], d0 = v[0] - v[2];
        const C s1 = v[1] + v[3], d1 = v[1] - v[3];
        const C j1 = Inv ? times_minus_i(d1) : times_i(d1);
        v[0] = s0 + s1;
        v[1] = d0 + j1;
        v[2] = s0 - s1;
        v[3] = d0 - j1;
    } else {
        // Odd radix: the pairs r, R-r share their sums and differences.
        C out[R];
        C s[R / 2 + 1], d[R / 2 + 1];
        for (int r = 1; r <= R / 2; ++r) {
            s[r] = v[r] + v[R - r];
            d[r] = v[r] - v[R - r];
        }
        C x0 = v[0];
        for (int r = 1; r <= R / 2; ++r) x0 = x0 + s[r];
        out[0] = x0;
        for (int k = 1; k <= R / 2; ++k) {
            C re = v[0], im{};
            for (int r = 1; r <= R / 2; ++r) {
                const C w = roots[(r * k) % R];
                re = re + w.re * s[r];
                im = im + w.im * d[r];
            }
            // X_k = re + i*im, X_(R-k) = re - i*im; the inverse swaps them.
            const C ii = times_i(im);
            out[k] = Inv ? re - ii : re + ii;
            out[R - k] = Inv ? re + ii : re - ii;
        }
        for (int r = 0; r < R; ++r) v[r] = out[r];
    }
}

template <typename C, int R, bool Inv, typename S>
void stage(const S* x, S* y, uint32_t m, const DftStage<C>& st, const C (&roots)[8]) {
    const uint32_t ns = st.ns, q = m / R;
    // Butterfly j = b*ns + k reads x[j + r*q] and writes y[b*ns*R + k + r*ns];
    // the twiddles of k serve every b.
    for (uint32_t k = 0; k < ns; ++k) {
        const C* t = st.tw + static_cast<size_t>(k) * (R - 1);
        for (uint32_t j = k, o = k; j < q; j += ns, o += ns * R) {
            C v[R];
            for (int r = 0; r < R; ++r) v[r] = static_cast<C>(x[j + r * q]);
            if (k != 0)
                for (int r = 1; r < R; ++r) v[r] = v[r] * (Inv ? conj(t[r - 1]) : t[r - 1]);
            butterfly<C, R, Inv>(v, roots);
            for (int r = 0; r < R; ++r) y[o + r * ns] = S(v[r]);
        }
    }
}

}  // namespace dft_detail

// Stage s of plan p from a into b.
template <bool Inv, typename C, typename S>
void dft_one_stage(const DftPlan<C>& p, uint32_t s, const S* a, S* b) {
    const DftStage<C>& st = p.stages[s];
    switch (st.radix) {
    case 2: dft_detail::stage<C, 2, Inv, S>(a, b, p.length, st, p.roots[0]); break;
    case 3: dft_detail::stage<C, 3, Inv, S>(a, b, p.length, st, p.roots[3]); break;
    case 4: dft_detail::stage<C, 4, Inv, S>(a, b, p.length, st, p.roots[0]); break;
    case 5: dft_detail::stage<C, 5, Inv, S>(a, b, p.length, st, p.roots[5]); break;
    default: dft_detail::stage<C, 7, Inv, S>(a, b, p.length, st, p.roots[7]); break;
    }
}

// The DFT of x (length p.length) in natural order; work holds as many
// values. The result is in x. Values are stored as S (C itself, or a type
// that holds a C exactly and converts both ways).
template <bool Inv, typename C, typename S>
void dft(const DftPlan<C>& p, S* x, S* work) {
    S* a = x;
    S* b = work;
    for (uint32_t s = 0; s < p.stage_count; ++s) {
        dft_one_stage<Inv>(p, s, a, b);
        S* t = a;
        a = b;
        b = t;
    }
    if (a != x)
        for (uint32_t i = 0; i < p.length; ++i) x[i] = a[i];
}

}  // namespace twopass
