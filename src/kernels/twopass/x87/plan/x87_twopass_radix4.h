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

// a2 times its twiddle into b when the twiddles go on the inputs (kept in
// memory: on the x87 stack it would crowd out the live values); the
// butterfly's a2 either way.
template <bool Inv, Twiddles T, typename Tw>
inline const Dd* twiddled_a2(const Dd* a2, const Tw* t, Dd& b) {
    if constexpr (T == Twiddles::in) {
        x87::LD r, i;
        twiddled<Inv>(a2, t[1], r, i);
        set_re(&b, r);
        set_im(&b, i);
        in_memory(b);
        return &b;
    }
    return a2;
}
// s1 = a1 + a3 and d1 = a1 - a3 (the twiddles on a1 and a3 when on the
// inputs).
template <bool Inv, Twiddles T, typename Tw>
inline void odd_sums(const Dd* a1, const Dd* a3, const Tw* t, x87::LD& s1r, x87::LD& d1r, x87::LD& s1i,
                     x87::LD& d1i) {
    x87::LD x1r, x1i, x3r, x3i;
    if constexpr (T == Twiddles::in) {
        twiddled<Inv>(a1, t[0], x1r, x1i);
        twiddled<Inv>(a3, t[2], x3r, x3i);
    } else {
        x1r = re(a1), x1i = im(a1), x3r = re(a3), x3i = im(a3);
    }
    s1r = x1r + x3r, d1r = x1r - x3r;
    s1i = x1i + x3i, d1i = x1i - x3i;
}
// Part P of y0 = s0 + s1 and y2 = s0 - s1 from that of a0 and a2; d0's.
template <int P>
inline x87::LD even_part(x87::LD x0, x87::LD x2, x87::LD s1, Dd* y0, Dd* y2) {
    const x87::LD s0 = x0 + x2, d0 = x0 - x2;
    set_part<P>(y0, s0 + s1);
    set_part<P>(y2, s0 - s1);
    return d0;
}

// The butterfly's end: y1 and y3 from d0 = a0 - a2 and d1 = a1 - a3 (the
// twiddles on y1..y3 when they go on the outputs).
template <bool Inv, Twiddles T, typename Tw>
inline void odd_outputs(x87::LD d0r, x87::LD d0i, x87::LD d1r, x87::LD d1i, Dd* y1, Dd* y2, Dd* y3, const Tw* t) {
    using x87::LD;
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

// y_r = sum_m a_m w^(mr), w = i (forward) or -i (Inv), for r = 0..3, from
// a0..a3 into y0..y3; the outputs may be the inputs themselves.
// The twiddles are long double (C) or exact two-double (Dd) values.
template <bool Inv, Twiddles T, typename Tw = C>
inline void radix4(const Dd* a0, const Dd* a1, const Dd* a2, const Dd* a3, Dd* y0, Dd* y1, Dd* y2, Dd* y3,
                   const Tw* t = nullptr) {
    using x87::LD;
    Dd b2;
    a2 = twiddled_a2<Inv, T>(a2, t, b2);
    LD s1r, d1r, s1i, d1i;
    odd_sums<Inv, T>(a1, a3, t, s1r, d1r, s1i, d1i);
    // One part of y0 and y2 (each part of a0 and a2 read before it is
    // stored over); d0 of that part.
    const LD d0r = even_part<0>(part<0>(a0), part<0>(a2), s1r, y0, y2);
    const LD d0i = even_part<1>(part<1>(a0), part<1>(a2), s1i, y0, y2);
    odd_outputs<Inv, T>(d0r, d0i, d1r, d1i, y1, y2, y3, t);
}

// Pass 2's outer level (span Q) with the block's rotations fused in: the
// forward one reads the block's doubles x_m times the rotations r_m; the
// inverse one writes its outputs times their conjugates into the block.
// The products are those of a separate rotation pass, bit for bit.

// A part of x r, or of x times r's conjugate.
template <int P>
inline x87::LD rotated_part(const double* x, const Dd* r) {
    const x87::LD wr = re(r), wi = im(r);
    return P == 0 ? wr * x[0] - wi * x[1] : wi * x[0] + wr * x[1];
}
inline void store_unrotated(double* z, x87::LD xr, x87::LD xi, const Dd* r) {
    const x87::LD wr = re(r), wi = im(r);
    z[0] = static_cast<double>(xr * wr + xi * wi);
    z[1] = static_cast<double>(xi * wr - xr * wi);
}

// The forward radix4 (twiddles none or out) on the inputs x_m r_m.
template <Twiddles T, typename Tw>
inline void radix4_rotated_in(const double* const x[4], const Dd* const r[4], Dd* y0, Dd* y1, Dd* y2, Dd* y3,
                              const Tw* t = nullptr) {
    static_assert(T != Twiddles::in);
    using x87::LD;
    LD s1r, d1r, s1i, d1i;
    {
        const LD x1r = rotated_part<0>(x[1], r[1]), x1i = rotated_part<1>(x[1], r[1]);
        const LD x3r = rotated_part<0>(x[3], r[3]), x3i = rotated_part<1>(x[3], r[3]);
        s1r = x1r + x3r, d1r = x1r - x3r;
        s1i = x1i + x3i, d1i = x1i - x3i;
    }
    // x0 r0 and x2 r2 a part at a time, their rotations read again for
    // each: both parts live beside s1 and d1 would spill.
    const LD d0r = even_part<0>(rotated_part<0>(x[0], r[0]), rotated_part<0>(x[2], r[2]), s1r, y0, y2);
    const LD d0i = even_part<1>(rotated_part<1>(x[0], r[0]), rotated_part<1>(x[2], r[2]), s1i, y0, y2);
    odd_outputs<false, T>(d0r, d0i, d1r, d1i, y1, y2, y3, t);
}

// The inverse radix4 (twiddles none or in) from a0..a3, its outputs times
// the conjugates of r_m into z_m. y0 and y2 are complete only after both
// parts' passes: they wait in memory, exact, for their rotations.
template <Twiddles T, typename Tw>
inline void radix4_rotated_out(const Dd* a0, const Dd* a1, const Dd* a2, const Dd* a3, double* const z[4],
                               const Dd* const r[4], const Tw* t = nullptr) {
    static_assert(T != Twiddles::out);
    using x87::LD;
    Dd b2;
    a2 = twiddled_a2<true, T>(a2, t, b2);
    LD s1r, d1r, s1i, d1i;
    odd_sums<true, T>(a1, a3, t, s1r, d1r, s1i, d1i);
    Dd u0, u2;
    const LD d0r = even_part<0>(part<0>(a0), part<0>(a2), s1r, &u0, &u2);
    const LD d0i = even_part<1>(part<1>(a0), part<1>(a2), s1i, &u0, &u2);
    in_memory(u0);
    in_memory(u2);
    {
        const LD y1r = d0r + d1i, y3r = d0r - d1i;
        const LD y1i = d0i - d1r, y3i = d0i + d1r;
        store_unrotated(z[3], y3r, y3i, r[3]);
        store_unrotated(z[1], y1r, y1i, r[1]);
    }
    store_unrotated(z[0], re(&u0), im(&u0), r[0]);
    store_unrotated(z[2], re(&u2), im(&u2), r[2]);
}

}  // namespace x87tp
