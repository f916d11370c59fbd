// The radix-2, 3, 5 and 7 butterflies of pass 1's column stages (radix4
// beside them), written like it: points kept exactly as doubles (Dd), never
// more than eight values on the x87 stack. An odd radix pairs outputs k and
// R-k as X = A +- i B, A from x0 and the sums x_r + x_(R-r), B from the
// differences; so each real part needs the sums' real parts and the
// differences' imaginary parts only, and the two halves are computed apart.
// Twiddled inputs go into sums and differences kept as Dd first.
//
// Every butterfly reads x[r*q] and writes y[r*ns], r < R; y is apart from x.
#pragma once

#include <cstddef>

#include "kernels/twopass/x87/plan/x87_twopass_radix4.h"

namespace x87tp {

// The inputs r and R-r of a butterfly, twiddled or as they are.
template <bool Inv, bool Tw>
inline void load_pair(const Dd* x, size_t q, int r, int R, const Dd* t, x87::LD& ar, x87::LD& ai, x87::LD& br,
                      x87::LD& bi) {
    if constexpr (Tw) {
        twiddled<Inv>(x + r * q, t[r - 1], ar, ai);
        twiddled<Inv>(x + (R - r) * q, t[R - r - 1], br, bi);
    } else {
        ar = re(x + r * q), ai = im(x + r * q), br = re(x + (R - r) * q), bi = im(x + (R - r) * q);
    }
}

// The sums and the differences of the input pairs r, R-r (0 < r < R/2) of
// an odd radix: kept in memory as Dd when the inputs are twiddled, else made
// from the inputs where they are used.
template <int R, bool Inv, bool Tw>
struct Pairs {
    const Dd* x;
    size_t q;
    Dd S[R / 2], D[R / 2];
    Pairs(const Dd* x_, size_t q_, const Dd* t) : x(x_), q(q_) {
        if constexpr (Tw) {
            for (int r = 1; r <= R / 2; ++r) {
                x87::LD ar, ai, br, bi;
                load_pair<Inv, true>(x, q, r, R, t, ar, ai, br, bi);
                set_re(&S[r - 1], ar + br);
                set_re(&D[r - 1], ar - br);
                set_im(&S[r - 1], ai + bi);
                set_im(&D[r - 1], ai - bi);
            }
            in_memory(S), in_memory(D);
        }
    }
    // Part P of the sum or the difference of pair r.
    template <int P>
    x87::LD sum(int r) const {
        if constexpr (Tw) return part<P>(&S[r - 1]);
        else return part<P>(x + r * q) + part<P>(x + (R - r) * q);
    }
    template <int P>
    x87::LD diff(int r) const {
        if constexpr (Tw) return part<P>(&D[r - 1]);
        else return part<P>(x + r * q) - part<P>(x + (R - r) * q);
    }
};

template <bool Inv, bool Tw>
inline void radix2(const Dd* x, size_t q, Dd* y, size_t ns, const Dd* t, const OddRoots&) {
    x87::LD r1, i1;
    if constexpr (Tw) twiddled<Inv>(x + q, t[0], r1, i1);
    else r1 = re(x + q), i1 = im(x + q);
    const x87::LD r0 = re(x);
    set_re(y, r0 + r1);
    set_re(y + ns, r0 - r1);
    const x87::LD i0 = im(x);
    set_im(y, i0 + i1);
    set_im(y + ns, i0 - i1);
}

// Outputs k and R-k of part P from A_k and B_k's other part b: the real
// part of A + i B is A - b, the imaginary one A + b; the inverse swaps k
// and R-k.
template <bool Inv, int P>
inline void put_pair(Dd* y, size_t ns, int k, int R, x87::LD a, x87::LD b) {
    constexpr bool minus_first = (P == 0) != Inv;
    set_part<P>(y + k * ns, minus_first ? a - b : a + b);
    set_part<P>(y + (R - k) * ns, minus_first ? a + b : a - b);
}

// w = e^(2 pi i/3): A = x0 - s/2, B = sin(2 pi/3) d.
template <bool Inv, bool Tw>
inline void radix3(const Dd* x, size_t q, Dd* y, size_t ns, const Dd* t, const OddRoots& c) {
    using x87::LD;
    LD sr, si, dr, di;
    {
        LD ar, ai, br, bi;
        load_pair<Inv, Tw>(x, q, 1, 3, t, ar, ai, br, bi);
        sr = ar + br, dr = ar - br;
        si = ai + bi, di = ai - bi;
    }
    const auto half = [&]<int P>(LD s, LD d) __attribute__((always_inline)) {
        const LD x0 = part<P>(x);
        set_part<P>(y, x0 + s);
        const LD a = x0 - LD(0.5) * s;
        put_pair<Inv, P>(y, ns, 1, 3, a, LD(c.r3) * d);
    };
    half.template operator()<0>(sr, di);
    half.template operator()<1>(si, dr);
}

// Winograd's form: t1 = s1 + s2, t2 = s1 - s2, X0 = x0 + t1,
// A_1,2 = x0 - t1/4 +- (sqrt 5/4) t2, B_1 = sin(2 pi/5) d1 + sin(4 pi/5) d2,
// B_2 = sin(4 pi/5) d1 - sin(2 pi/5) d2.
template <bool Inv, bool Tw>
inline void radix5(const Dd* x, size_t q, Dd* y, size_t ns, const Dd* t, const OddRoots& c) {
    using x87::LD;
    const Pairs<5, Inv, Tw> pairs(x, q, t);
    const auto half = [&]<int P>() __attribute__((always_inline)) {
        constexpr int O = 1 - P;
        LD t1, t2;
        {
            const LD s1 = pairs.template sum<P>(1), s2 = pairs.template sum<P>(2);
            t1 = s1 + s2, t2 = s1 - s2;
        }
        const LD x0 = part<P>(x);
        set_part<P>(y, x0 + t1);
        const LD a = x0 - LD(0.25) * t1, m = LD(c.r5_m) * t2;
        const LD a1 = a + m, a2 = a - m;
        const LD d1 = pairs.template diff<O>(1), d2 = pairs.template diff<O>(2);
        const OddRoots* k = x87::fresh(&c);
        put_pair<Inv, P>(y, ns, 1, 5, a1, LD(k->r5_s1) * d1 + LD(k->r5_s2) * d2);
        k = x87::fresh(&c);
        put_pair<Inv, P>(y, ns, 2, 5, a2, LD(k->r5_s2) * d1 - LD(k->r5_s1) * d2);
    };
    half.template operator()<0>();
    half.template operator()<1>();
}

// A_k = x0 + sum_r cos(2 pi rk/7) s_r, B_k = sum_r sin(2 pi rk/7) d_r.
template <bool Inv, bool Tw>
inline void radix7(const Dd* x, size_t q, Dd* y, size_t ns, const Dd* t, const OddRoots& c) {
    using x87::LD;
    const Pairs<7, Inv, Tw> pairs(x, q, t);
    const auto half = [&]<int P>() __attribute__((always_inline)) {
        constexpr int O = 1 - P;
        LD a1, a2, a3;
        {
            const LD s1 = pairs.template sum<P>(1), s2 = pairs.template sum<P>(2);
            const LD s3 = pairs.template sum<P>(3), x0 = part<P>(x);
            set_part<P>(y, x0 + s1 + s2 + s3);
            const x87::Ld2* k = x87::fresh(c.r7_c);
            a1 = x0 + LD(k[0]) * s1 + LD(k[1]) * s2 + LD(k[2]) * s3;
            k = x87::fresh(c.r7_c);
            a2 = x0 + LD(k[1]) * s1 + LD(k[2]) * s2 + LD(k[0]) * s3;
            k = x87::fresh(c.r7_c);
            a3 = x0 + LD(k[2]) * s1 + LD(k[0]) * s2 + LD(k[1]) * s3;
        }
        const LD d1 = pairs.template diff<O>(1), d2 = pairs.template diff<O>(2);
        const LD d3 = pairs.template diff<O>(3);
        const x87::Ld2* k = x87::fresh(c.r7_s);
        put_pair<Inv, P>(y, ns, 1, 7, a1, LD(k[0]) * d1 + LD(k[1]) * d2 + LD(k[2]) * d3);
        k = x87::fresh(c.r7_s);
        put_pair<Inv, P>(y, ns, 2, 7, a2, LD(k[1]) * d1 - LD(k[2]) * d2 - LD(k[0]) * d3);
        k = x87::fresh(c.r7_s);
        put_pair<Inv, P>(y, ns, 3, 7, a3, LD(k[2]) * d1 - LD(k[0]) * d2 + LD(k[1]) * d3);
    };
    half.template operator()<0>();
    half.template operator()<1>();
}

}  // namespace x87tp
