// The radix-4 butterfly of the x87 two-pass transforms (pass 1's column
// stages, pass 2's block levels) on points kept exactly as doubles (Dd).
// It never holds more than eight values on the x87 stack, so nothing
// spills to 80-bit memory: the inputs are consumed before their slots are
// stored into, and a twiddle is applied where little else is live.
#pragma once

#include "kernels/twopass/x87/plan/x87_twopass_plan.h"

namespace x87tp {

// Part 0 (real) or 1 (imaginary) of a point.
template <int P>
inline x87::LD part(const Dd* x) {
    return P == 0 ? re(x) : im(x);
}
template <int P>
inline void set_part(Dd* x, x87::LD v) {
    if constexpr (P == 0) set_re(x, v);
    else set_im(x, v);
}

// A twiddle's parts, from a long double table or an exact two-double one.
inline x87::LD tw_re(const C& t) { return t.re; }
inline x87::LD tw_im(const C& t) { return t.im; }
inline x87::LD tw_re(const Dd& t) { return re(&t); }
inline x87::LD tw_im(const Dd& t) { return im(&t); }

// x times t, or its conjugate, into r, i.
template <bool Conj, typename Tw>
inline void twiddled(const Dd* x, const Tw& t, x87::LD& r, x87::LD& i) {
    const x87::LD c = tw_re(t), s = tw_im(t);
    const x87::LD xr = re(x), xi = im(x);
    r = Conj ? xr * c + xi * s : xr * c - xi * s;
    i = Conj ? xi * c - xr * s : xi * c + xr * s;
}
template <bool Conj, typename Tw>
inline void twiddle_in_place(Dd* x, const Tw& t) {
    x87::LD r, i;
    twiddled<Conj>(x, t, r, i);
    set_re(x, r);
    set_im(x, i);
}

// Where the twiddles t[0..2] go: none, on inputs a1..a3 (conjugated in the
// inverse) or on outputs y1..y3.
enum class Twiddles { none, in, out };

// y_r = sum_m a_m w^(mr), w = i (forward) or -i (Inv), for r = 0..3, from
// a0..a3 into y0..y3; the outputs may be the inputs themselves.
// The twiddles are long double (C) or exact two-double (Dd) values.
template <bool Inv, Twiddles T, typename Tw = C>
inline void radix4(const Dd* a0, const Dd* a1, const Dd* a2, const Dd* a3, Dd* y0, Dd* y1, Dd* y2, Dd* y3,
                   const Tw* t = nullptr) {
    using x87::LD;
    Dd b2;
    if constexpr (T == Twiddles::in) {
        LD r, i;
        twiddled<Inv>(a2, t[1], r, i);
        set_re(&b2, r);
        set_im(&b2, i);
        in_memory(b2);
        a2 = &b2;
    }
    LD s1r, d1r, s1i, d1i;
    {
        LD x1r, x1i, x3r, x3i;
        if constexpr (T == Twiddles::in) {
            twiddled<Inv>(a1, t[0], x1r, x1i);
            twiddled<Inv>(a3, t[2], x3r, x3i);
        } else {
            x1r = re(a1), x1i = im(a1), x3r = re(a3), x3i = im(a3);
        }
        s1r = x1r + x3r, d1r = x1r - x3r;
        s1i = x1i + x3i, d1i = x1i - x3i;
    }
    // One part of y0 and y2 (each part of a0 and a2 read before it is
    // stored over); d0 of that part.
    const auto half = [&]<int P>(LD s1) {
        const LD x0 = part<P>(a0), x2 = part<P>(a2);
        const LD s0 = x0 + x2, d0 = x0 - x2;
        set_part<P>(y0, s0 + s1);
        set_part<P>(y2, s0 - s1);
        return d0;
    };
    const LD d0r = half.template operator()<0>(s1r);
    const LD d0i = half.template operator()<1>(s1i);
    // Forward y1 = d0 + i d1, y3 = d0 - i d1; the inverse the other way.
    const LD y1r = Inv ? d0r + d1i : d0r - d1i, y3r = Inv ? d0r - d1i : d0r + d1i;
    const LD y1i = Inv ? d0i - d1r : d0i + d1r, y3i = Inv ? d0i + d1r : d0i - d1r;
    set_re(y3, y3r);
    set_im(y3, y3i);
    if constexpr (T == Twiddles::out) {
        const LD c = tw_re(t[0]), s = tw_im(t[0]);
        set_re(y1, y1r * c - y1i * s);
        set_im(y1, y1r * s + y1i * c);
        twiddle_in_place<false>(y2, t[1]);
        twiddle_in_place<false>(y3, t[2]);
    } else {
        set_re(y1, y1r);
        set_im(y1, y1i);
    }
}

}  // namespace x87tp
