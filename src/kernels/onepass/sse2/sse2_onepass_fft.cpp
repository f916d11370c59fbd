// The SSE2 one-pass transforms.
//
// Forward: decimation in frequency over the M = N/2 complex values, first a
// closed-set pass read straight from the stored layout (radix 4 on distance
// M/4, then radix 4 on distance t; or one 8-point DFT, or for an odd radix R
// one prime-factor 4 x R DFT, with a twiddle per output), then radix-8/4/2
// levels over the P interleaved blocks, the last one across the lanes. The 2^N-c spectrum is
// then unfolded into the spectrum X of the N real words (pairs k, M-k).
// Inverse: the exact transposes in reverse order, ending in the working
// layout. No level divides by its radix: the round trip gives N/2 times the
// convolution, which the normalisation's scaled inverse weights remove.
#include "kernels/onepass/sse2/sse2_onepass_fft.h"

#include <emmintrin.h>

#include <cmath>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/common/sse2_arith.h"

namespace sse2op {

double handoff_sum[2];

namespace {


// The first pass's second radix: odd, or 2.
template <int R, bool Inverse>
inline void dft_r(V2* u) {
    if constexpr (R == 2) {
        const V2 a = u[0], b = u[1];
        u[0] = add(a, b);
        u[1] = sub(a, b);
    } else if constexpr (R == 4) {
        if (Inverse) idft4(u[0], u[1], u[2], u[3]);
        else dft4(u[0], u[1], u[2], u[3]);
    } else {
        dft_odd<R, Inverse>(u, odd_roots<R>.cs);
    }
}

// ---------------------------------------------------------------------------
// Closed-set pass.

// Plan fields of the closed-set pass, copied to locals: stores through
// double* could alias the plan otherwise (the build does not assume strict
// aliasing), and every load would be repeated per step.
template <int PP>
struct FirstGeom {
    int32_t in_off[PP], out_off[PP], blk_off[PP];
    int in_lane, in_im, in_tau, out_lane, out_im, out_tau, unit_tau, steps;
    explicit FirstGeom(const Plan& P) {
        for (int c = 0; c < PP; ++c) {
            in_off[c] = P.in_off[c];
            out_off[c] = P.out_off[c];
            blk_off[c] = P.blk_off[c];
        }
        in_lane = P.in_lane, in_im = P.in_im, in_tau = P.in_tau;
        out_lane = P.out_lane, out_im = P.out_im, out_tau = P.out_tau;
        unit_tau = 4 * P.w;
        steps = P.t / 2;
    }
};

// Index maps of the prime-factor 4 x R DFT (R odd): input n1, n2 is value
// (R n1 + 4 n2) mod 4R; output k1, k2 is frequency (R e1 k1 + 4 e2 k2) mod 4R
// with e1 = 1/R mod 4 and e2 = 1/4 mod R.
template <int R>
struct Pfa {
    static constexpr int inv_mod(int a, int m) {
        for (int x = 1; x < m; ++x)
            if (a * x % m == 1) return x;
        return 1;
    }
    struct Maps {
        int in[4][R], out[4][R];
    };
    static constexpr Maps make() {
        Maps mp{};
        const int e1 = inv_mod(R % 4, 4), e2 = inv_mod(4 % R, R);
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < R; ++b) {
                mp.in[a][b] = (R * a + 4 * b) % (4 * R);
                mp.out[a][b] = (R * e1 * a + 4 * e2 * b) % (4 * R);
            }
        return mp;
    }
    static constexpr Maps maps = make();
    static constexpr const int (&in)[4][R] = maps.in;
    static constexpr const int (&out)[4][R] = maps.out;
};

// Stores value c of the closed set back in the working layout (all-complex:
// times its conjugate premultiplier).
template <int PP, bool AC>
inline void first_store_one(const FirstGeom<PP>& G, double* out, V2 z, int c, const double* pre) {
    double* p = out + G.out_off[c];
    if (AC) {
        const V2 e = twiddle_conj(z, pre + 4 * c);
        _mm_store_pd(p, e.re);
        _mm_store_pd(p + G.out_im, e.im);
    } else {
        _mm_store_pd(p, _mm_unpacklo_pd(z.re, z.im));
        _mm_store_pd(p + G.out_lane, _mm_unpackhi_pd(z.re, z.im));
    }
}

// Makes the compiler keep an array in memory up to here: the values a step
// leaves for a later one are stored once, instead of spilled all over.
template <typename T>
inline void spill(T& a) {
    asm("" : "+m"(a));
}

// The pair of the stored layout that holds value c, and its half.
template <int PP>
struct PairOf {
    struct At {
        int i = 0;
        bool hi = false;
    } v[PP];
    constexpr explicit PairOf(const InPairs& pairs) {
        for (int i = 0; i < PP / 2; ++i) {
            v[pairs.v[i][0]] = {i, false};
            v[pairs.v[i][1]] = {i, true};
        }
    }
    constexpr const At& operator[](int c) const { return v[c]; }
};

// Rolled: the second radix's DFTs (4, 5 or 7 of them) as a loop, for the
// short lengths, which run this code only a few times per call: there the
// unrolled form costs more in instruction fetch and spills than it saves.
template <int R, bool AC, bool Rolled>
void first_forward(const Plan& P, const double* src, double* dst) {
    constexpr int PP = 4 * R;
    const FirstGeom<PP> G(P);
    const double* tw = P.first_tw.data();
    static constexpr InPairs pairs = in_pairs(R, AC);
    static constexpr PairOf<PP> pair_of(pairs);
    for (int tau = 0; tau < G.steps; ++tau) {
        const double* s = src + tau * G.in_tau;
        double* o = dst + tau * G.unit_tau;
        V2 z[PP];
        // Values c and c2 of pair i, transposed (all-complex: premultiplied).
        auto load_pair = [&](int i) {
            const int c = pairs.v[i][0], c2 = pairs.v[i][1];
            const double* p = s + G.in_off[c];
            const __m128d a = load_whole(p), b = load_whole(p + G.in_lane);
            const __m128d ai = load_whole(p + G.in_im), bi = load_whole(p + G.in_im + G.in_lane);
            z[c] = {_mm_unpacklo_pd(a, b), _mm_unpacklo_pd(ai, bi)};
            z[c2] = {_mm_unpackhi_pd(a, b), _mm_unpackhi_pd(ai, bi)};
            if (AC) {
                z[c] = twiddle(z[c], tw + 4 * c);
                z[c2] = twiddle(z[c2], tw + 4 * c2);
            }
        };
        if constexpr (R == 1 || R == 4) {
            // Pairs cr and cr + R hold the four values of radix-4 group cr:
            // load each group just before its butterfly, so that only four
            // values are live.
            const double* tw4 = tw + (AC ? 4 * PP : 0);
            V2 v[4][R];
#pragma GCC unroll 4
            for (int cr = 0; cr < R; ++cr) {
                load_pair(cr);
                load_pair(cr + R);
                V2 x0 = z[cr], x1 = z[cr + R], x2 = z[cr + 2 * R], x3 = z[cr + 3 * R];
                dft4(x0, x1, x2, x3);
                v[0][cr] = x0;
                v[1][cr] = twiddle(x1, tw4 + 4 * (3 * cr + 0));
                v[2][cr] = twiddle(x2, tw4 + 4 * (3 * cr + 1));
                v[3][cr] = twiddle(x3, tw4 + 4 * (3 * cr + 2));
                if (R > 1) spill(v);
            }
            tw = tw4 + 4 * 3 * R;
            if (R > 1) {
                // Through memory, as the odd radices below.
                auto radix_r = [&, tw](int s4) {
                    spill(v);
                    dft_r<R, false>(v[s4]);
                    st(o + G.blk_off[s4], v[s4][0]);
#pragma GCC unroll 8
                    for (int sr = 1; sr < R; ++sr)
                        st(o + G.blk_off[s4 + 4 * sr], twiddle(v[s4][sr], tw + 4 * (sr - 1)));
                };
                if constexpr (Rolled) {
#pragma GCC unroll 1
                    for (int s4 = 0; s4 < 4; ++s4) radix_r(s4);
                } else {
#pragma GCC unroll 4
                    for (int s4 = 0; s4 < 4; ++s4) radix_r(s4);
                }
                tw += 4 * (R - 1);
            } else {
#pragma GCC unroll 4
                for (int s4 = 0; s4 < 4; ++s4) st(o + G.blk_off[s4], v[s4][0]);
            }
        } else if constexpr (R == 2) {
            // The 8-point DFT in natural order, then w^(g k) on output k.
            // Pairs 0 and 2 hold the even values, 1 and 3 the odd ones.
            load_pair(0);
            load_pair(2);
            V2 e[4] = {z[0], z[2], z[4], z[6]};
            dft4(e[0], e[1], e[2], e[3]);
            load_pair(1);
            load_pair(3);
            V2 h[4] = {z[1], z[3], z[5], z[7]};
            dft4(h[0], h[1], h[2], h[3]);
            if (AC) tw += 4 * PP;
            dft8_join<false>(e, h, [&](int k, V2 v) {
                st(o + G.blk_off[k], k ? twiddle(v, tw + 4 * (k - 1)) : v);
            });
            tw += 4 * 7;
        } else {
            static_assert(R % 2 == 1, "odd radix expected");
            // Prime-factor 4 x R: no twiddles inside, then w^(g k) on output k.
            // Group by group, each value loaded on its own (its pair twice),
            // so that few values are live: the 4-point DFTs' outputs go to
            // memory, the R-point DFTs take them from there.
            if (AC) tw += 4 * PP;
            V2 y[4][R];
#pragma GCC unroll 8
            for (int n2 = 0; n2 < R; ++n2) {
                V2 a[4];
#pragma GCC unroll 4
                for (int k1 = 0; k1 < 4; ++k1) {
                    const int c = Pfa<R>::in[k1][n2];
                    const int i = pair_of[c].i;
                    const double* p = s + G.in_off[pairs.v[i][0]];
                    const __m128d x = load_whole(p), xl = load_whole(p + G.in_lane);
                    const __m128d xi = load_whole(p + G.in_im);
                    const __m128d xil = load_whole(p + G.in_im + G.in_lane);
                    a[k1] = pair_of[c].hi
                                ? V2{_mm_unpackhi_pd(x, xl), _mm_unpackhi_pd(xi, xil)}
                                : V2{_mm_unpacklo_pd(x, xl), _mm_unpacklo_pd(xi, xil)};
                    if (AC) a[k1] = twiddle(a[k1], tw - 4 * PP + 4 * c);
                }
                dft4(a[0], a[1], a[2], a[3]);
                y[0][n2] = a[0], y[1][n2] = a[1], y[2][n2] = a[2], y[3][n2] = a[3];
                spill(y);
            }
            auto radix_r = [&, tw](int k1) {
                spill(y);
                dft_r<R, false>(y[k1]);
#pragma GCC unroll 8
                for (int k2 = 0; k2 < R; ++k2) {
                    const int k = Pfa<R>::out[k1][k2];
                    st(o + G.blk_off[k], k ? twiddle(y[k1][k2], tw + 4 * (k - 1)) : y[k1][k2]);
                }
            };
            if constexpr (Rolled) {
#pragma GCC unroll 1
                for (int k1 = 0; k1 < 4; ++k1) radix_r(k1);
            } else {
#pragma GCC unroll 4
                for (int k1 = 0; k1 < 4; ++k1) radix_r(k1);
            }
            tw += 4 * (PP - 1);
        }
    }
}

template <int R, bool AC, bool Rolled>
void first_inverse(const Plan& P, double* dst) {
    constexpr int PP = 4 * R;
    const FirstGeom<PP> G(P);
    const double* tw = P.first_tw.data();
    for (int tau = 0; tau < G.steps; ++tau) {
        const double* in = dst + tau * G.unit_tau;
        double* out = dst + tau * G.out_tau;
        // Block k's unit, loaded where it is used.
        auto blk = [&G, in](int k) { return ld(in + G.blk_off[k]); };
        const double* pre = tw;
        if (AC) tw += 4 * PP;
        if constexpr (R == 2) {
            auto twiddled = [&](int k) { return twiddle_conj(blk(k), tw + 4 * (k - 1)); };
            V2 e[4] = {blk(0), twiddled(2), twiddled(4), twiddled(6)};
            idft4(e[0], e[1], e[2], e[3]);
            V2 h[4] = {twiddled(1), twiddled(3), twiddled(5), twiddled(7)};
            idft4(h[0], h[1], h[2], h[3]);
            tw += 4 * 7;
            dft8_join<true>(e, h, [&](int c, V2 v) { first_store_one<PP, AC>(G, out, v, c, pre); });
            continue;
        }
        if constexpr (R % 2 == 1 && R > 1) {
            // Through memory, as in the forward pass.
            V2 y[4][R];
            auto radix_r = [&, tw](int k1) {
#pragma GCC unroll 8
                for (int k2 = 0; k2 < R; ++k2) {
                    const int k = Pfa<R>::out[k1][k2];
                    y[k1][k2] = k ? twiddle_conj(blk(k), tw + 4 * (k - 1)) : blk(0);
                }
                dft_r<R, true>(y[k1]);
                spill(y);
            };
            if constexpr (Rolled) {
#pragma GCC unroll 1
                for (int k1 = 0; k1 < 4; ++k1) radix_r(k1);
            } else {
#pragma GCC unroll 4
                for (int k1 = 0; k1 < 4; ++k1) radix_r(k1);
            }
            tw += 4 * (PP - 1);
#pragma GCC unroll 8
            for (int n2 = 0; n2 < R; ++n2) {
                spill(y);
                V2 a[4] = {y[0][n2], y[1][n2], y[2][n2], y[3][n2]};
                idft4(a[0], a[1], a[2], a[3]);
#pragma GCC unroll 4
                for (int k1 = 0; k1 < 4; ++k1)
                    first_store_one<PP, AC>(G, out, a[k1], Pfa<R>::in[k1][n2], pre);
            }
            continue;
        }
        const double* tw4 = tw;
        tw += 4 * 3 * R;
        V2 v[4][R];
        auto radix_r = [&, tw](int s4) {
            v[s4][0] = blk(s4);
#pragma GCC unroll 8
            for (int sr = 1; sr < R; ++sr)
                v[s4][sr] = twiddle_conj(blk(s4 + 4 * sr), tw + 4 * (sr - 1));
            if (R > 1) {
                dft_r<R, true>(v[s4]);
                spill(v);
            }
        };
        if constexpr (Rolled) {
#pragma GCC unroll 1
            for (int s4 = 0; s4 < 4; ++s4) radix_r(s4);
        } else {
            radix_r(0);
            radix_r(1);
            radix_r(2);
            radix_r(3);
        }
        if (R > 1) tw += 4 * (R - 1);
#pragma GCC unroll 8
        for (int cr = 0; cr < R; ++cr) {
            if (R > 1) spill(v);
            V2 x0 = v[0][cr];
            V2 x1 = twiddle_conj(v[1][cr], tw4 + 4 * (3 * cr + 0));
            V2 x2 = twiddle_conj(v[2][cr], tw4 + 4 * (3 * cr + 1));
            V2 x3 = twiddle_conj(v[3][cr], tw4 + 4 * (3 * cr + 2));
            idft4(x0, x1, x2, x3);
            first_store_one<PP, AC>(G, out, x0, cr, pre);
            first_store_one<PP, AC>(G, out, x1, cr + R, pre);
            first_store_one<PP, AC>(G, out, x2, cr + 2 * R, pre);
            first_store_one<PP, AC>(G, out, x3, cr + 3 * R, pre);
        }
    }
}

// ---------------------------------------------------------------------------
// Power-of-two levels over all P blocks at once.

// Twiddles held in registers for a run of butterflies (c and s pairs).
struct Tw {
    __m128d c, s;
};
inline Tw tw_at(const double* p) { return {_mm_load_pd(p), _mm_load_pd(p + 2)}; }
inline V2 tw_mul(V2 a, Tw w) {
    return {_mm_sub_pd(_mm_mul_pd(a.re, w.c), _mm_mul_pd(a.im, w.s)),
            _mm_add_pd(_mm_mul_pd(a.re, w.s), _mm_mul_pd(a.im, w.c))};
}
inline V2 tw_mul_conj(V2 a, Tw w) {
    return {_mm_add_pd(_mm_mul_pd(a.re, w.c), _mm_mul_pd(a.im, w.s)),
            _mm_sub_pd(_mm_mul_pd(a.im, w.c), _mm_mul_pd(a.re, w.s))};
}

// One radix-4 butterfly on the units at p, p+q, p+2q, p+3q.
template <bool Inverse>
inline void bfly4(double* p, int q, Tw w1, Tw w2, Tw w3) {
    V2 x0 = ld(p), x1 = ld(p + q), x2 = ld(p + 2 * q), x3 = ld(p + 3 * q);
    if (!Inverse) {
        dft4(x0, x1, x2, x3);
        x1 = tw_mul(x1, w1);
        x2 = tw_mul(x2, w2);
        x3 = tw_mul(x3, w3);
    } else {
        x1 = tw_mul_conj(x1, w1);
        x2 = tw_mul_conj(x2, w2);
        x3 = tw_mul_conj(x3, w3);
        idft4(x0, x1, x2, x3);
    }
    st(p, x0);
    st(p + q, x1);
    st(p + 2 * q, x2);
    st(p + 3 * q, x3);
}

template <bool Inverse>
inline void bfly2(double* p, int q, Tw w) {
    V2 x0 = ld(p), x1 = ld(p + q);
    if (!Inverse) {
        const V2 y1 = sub(x0, x1);
        st(p, add(x0, x1));
        st(p + q, tw_mul(y1, w));
    } else {
        x1 = tw_mul_conj(x1, w);
        st(p, add(x0, x1));
        st(p + q, sub(x0, x1));
    }
}

// Always inlined: as a call its arguments and the live twiddle pointer
// cost more than the body saves in code size.
template <bool Inverse>
[[gnu::always_inline]] inline void bfly8(double* p, int q, const double* tw) {
    // Even and odd halves one after the other, each output stored as soon as
    // it is formed, so fewer values are live.
    V2 e[4], o[4];
    if (!Inverse) {
        e[0] = ld(p), e[1] = ld(p + 2 * q), e[2] = ld(p + 4 * q), e[3] = ld(p + 6 * q);
        dft4(e[0], e[1], e[2], e[3]);
        o[0] = ld(p + q), o[1] = ld(p + 3 * q), o[2] = ld(p + 5 * q), o[3] = ld(p + 7 * q);
        dft4(o[0], o[1], o[2], o[3]);
        dft8_join<false>(e, o, [&](int k, V2 v) {
            st(p + k * q, k ? tw_mul(v, tw_at(tw + 4 * (k - 1))) : v);
        });
    } else {
        auto in = [&](int a) { return tw_mul_conj(ld(p + a * q), tw_at(tw + 4 * (a - 1))); };
        e[0] = ld(p), e[1] = in(2), e[2] = in(4), e[3] = in(6);
        idft4(e[0], e[1], e[2], e[3]);
        o[0] = in(1), o[1] = in(3), o[2] = in(5), o[3] = in(7);
        idft4(o[0], o[1], o[2], o[3]);
        dft8_join<true>(e, o, [&](int k, V2 v) { st(p + k * q, v); });
    }
}

// A radix-8, 4 or 2 level over all P blocks; W units per run. Plan
// fields are copied to locals first: stores through double* could alias
// them otherwise (the build does not assume strict aliasing).
template <int W, bool Inverse>
void stage(const Plan& P, const Stage& S, double* d) {
    const int D = S.dist, L = S.radix * D, t = P.t, radix = S.radix;
    constexpr int uw = 4 * W;  // doubles per tau step
    const int runs = P.runs;
    int32_t run_off[28];
    for (int k = 0; k < runs; ++k) run_off[k] = P.run_off[k];
    const double* const tw0 = S.tw.data();
    const int q = uw * (D / 2);
    for (int c0 = 0; c0 < t; c0 += L) {
        const double* tw = tw0;
        for (int j = 0; j < D; j += 2) {
            double* base = d + uw * ((c0 + j) / 2);
            if (radix == 8) {
                for (int k = 0; k < runs; ++k) {
                    double* p = base + run_off[k];
                    for (int i = 0; i < W; ++i) bfly8<Inverse>(p + 4 * i, q, tw);
                }
                tw += 28;
            } else if (radix == 4) {
                const Tw w1 = tw_at(tw), w2 = tw_at(tw + 4), w3 = tw_at(tw + 8);
                for (int k = 0; k < runs; ++k) {
                    double* p = base + run_off[k];
                    for (int i = 0; i < W; ++i) bfly4<Inverse>(p + 4 * i, q, w1, w2, w3);
                }
                tw += 12;
            } else {
                const Tw w = tw_at(tw);
                for (int k = 0; k < runs; ++k) {
                    double* p = base + run_off[k];
                    for (int i = 0; i < W; ++i) bfly2<Inverse>(p + 4 * i, q, w);
                }
                tw += 4;
            }
        }
    }
}

inline __m128d flip_hi(__m128d a) { return _mm_xor_pd(a, _mm_set_pd(-0.0, 0.0)); }

// The outputs of the last radix-4 step from its unpacked terms.
inline void sum_diff(V2& A, V2& B, __m128d t1, __m128d t2, __m128d t3, __m128d t4) {
    A = {_mm_add_pd(t1, t2), _mm_add_pd(t3, t4)};
    B = {_mm_sub_pd(t1, t2), _mm_sub_pd(t3, t4)};
}
// Radix 4 on the four values of two neighbouring units (distance 1).
inline void last4_fwd(V2& A, V2& B) {
    const V2 p = add(A, B), q = sub(A, B);
    const __m128d t1 = _mm_unpacklo_pd(p.re, q.re), t2 = flip_hi(_mm_unpackhi_pd(p.re, q.im));
    const __m128d t3 = _mm_unpacklo_pd(p.im, q.im), t4 = _mm_unpackhi_pd(p.im, q.re);
    sum_diff(A, B, t1, t2, t3, t4);
}
inline void last4_inv(V2& A, V2& B) {
    const V2 p = add(A, B), q = sub(A, B);
    const __m128d t1 = _mm_unpacklo_pd(p.re, q.re), t2 = _mm_unpackhi_pd(p.re, q.im);
    const __m128d t3 = _mm_unpacklo_pd(p.im, q.im), t4 = flip_hi(_mm_unpackhi_pd(p.im, q.re));
    sum_diff(A, B, t1, t2, t3, t4);
}
// last4_fwd with the lanes of both outputs exchanged, and last4_inv of
// inputs whose lanes are exchanged: the exchange folds into the unpacks.
inline __m128d flip_lo(__m128d a) { return _mm_xor_pd(a, _mm_set_pd(0.0, -0.0)); }
inline void last4_fwd_swapped(V2& A, V2& B) {
    const V2 p = add(A, B), q = sub(A, B);
    const __m128d t1 = _mm_unpacklo_pd(q.re, p.re), t2 = flip_lo(_mm_unpackhi_pd(q.im, p.re));
    const __m128d t3 = _mm_unpacklo_pd(q.im, p.im), t4 = _mm_unpackhi_pd(q.re, p.im);
    sum_diff(A, B, t1, t2, t3, t4);
}
inline void last4_inv_swapped(V2& A, V2& B) {
    const V2 p = add(A, B), q = sub(A, B);
    const __m128d t1 = _mm_unpackhi_pd(p.re, q.re), t2 = _mm_unpacklo_pd(p.re, q.im);
    const __m128d t3 = _mm_unpackhi_pd(p.im, q.im), t4 = flip_hi(_mm_unpacklo_pd(p.im, q.re));
    sum_diff(A, B, t1, t2, t3, t4);
}

// Radix 2 across the two lanes of one unit (its own transpose).
inline V2 last2(V2 a) {
    const __m128d lr = _mm_unpacklo_pd(a.re, a.re), hr = flip_hi(_mm_unpackhi_pd(a.re, a.re));
    const __m128d li = _mm_unpacklo_pd(a.im, a.im), hi = flip_hi(_mm_unpackhi_pd(a.im, a.im));
    return {_mm_add_pd(lr, hr), _mm_add_pd(li, hi)};
}
// swap(last2(a)) and last2(swap(a)): the exchange folds into the unpacks.
inline V2 last2_swapped(V2 a) {
    const __m128d lr = _mm_unpacklo_pd(a.re, a.re), hr = flip_lo(_mm_unpackhi_pd(a.re, a.re));
    const __m128d li = _mm_unpacklo_pd(a.im, a.im), hi = flip_lo(_mm_unpackhi_pd(a.im, a.im));
    return {_mm_add_pd(lr, hr), _mm_add_pd(li, hi)};
}
inline V2 last2_of_swapped(V2 a) {
    const __m128d lr = _mm_unpackhi_pd(a.re, a.re), hr = flip_hi(_mm_unpacklo_pd(a.re, a.re));
    const __m128d li = _mm_unpackhi_pd(a.im, a.im), hi = flip_hi(_mm_unpacklo_pd(a.im, a.im));
    return {_mm_add_pd(lr, hr), _mm_add_pd(li, hi)};
}

template <int W, bool Inverse>
void last_level(const Plan& P, double* d) {
    constexpr int uw = 4 * W;
    const int runs = P.runs;
    if (P.last_radix == 2) {
        for (int tau = 0; tau < P.t / 2; ++tau)
            for (int k = 0; k < runs; ++k)
                for (int i = 0; i < W; ++i) {
                    double* p = d + uw * tau + P.run_off[k] + 4 * i;
                    st(p, last2(ld(p)));
                }
        return;
    }
    for (int tau = 0; tau < P.t / 2; tau += 2)
        for (int k = 0; k < runs; ++k)
            for (int i = 0; i < W; ++i) {
                double* pa = d + uw * tau + P.run_off[k] + 4 * i;
                double* pb = pa + uw;
                V2 A = ld(pa), B = ld(pb);
                if (Inverse) last4_inv(A, B);
                else last4_fwd(A, B);
                st(pa, A);
                st(pb, B);
            }
}

// ---------------------------------------------------------------------------
// The real spectrum: Z (transform of z_j = x_2j + i x_2j+1) <-> X.

const __m128d half = _mm_set1_pd(0.5);

inline void unfold(V2 u, V2 v, const double* tw, V2& xa, V2& xb) {
    const __m128d er = _mm_mul_pd(_mm_add_pd(u.re, v.re), half);
    const __m128d ei = _mm_mul_pd(_mm_sub_pd(u.im, v.im), half);
    const __m128d orr = _mm_mul_pd(_mm_add_pd(u.im, v.im), half);
    const __m128d oi = _mm_mul_pd(_mm_sub_pd(v.re, u.re), half);
    const __m128d c = _mm_load_pd(tw), s = _mm_load_pd(tw + 2);
    const __m128d wr = _mm_sub_pd(_mm_mul_pd(c, orr), _mm_mul_pd(s, oi));
    const __m128d wi = _mm_add_pd(_mm_mul_pd(c, oi), _mm_mul_pd(s, orr));
    xa = {_mm_add_pd(er, wr), _mm_add_pd(ei, wi)};
    xb = {_mm_sub_pd(er, wr), _mm_sub_pd(wi, ei)};
}
inline void fold(V2 ya, V2 yb, const double* tw, V2& za, V2& zb) {
    const __m128d ar = _mm_mul_pd(_mm_add_pd(ya.re, yb.re), half);
    const __m128d ai = _mm_mul_pd(_mm_sub_pd(ya.im, yb.im), half);
    const __m128d dr = _mm_mul_pd(_mm_sub_pd(ya.re, yb.re), half);
    const __m128d di = _mm_mul_pd(_mm_add_pd(ya.im, yb.im), half);
    const __m128d c = _mm_load_pd(tw), s = _mm_load_pd(tw + 2);
    const __m128d br = _mm_add_pd(_mm_mul_pd(c, dr), _mm_mul_pd(s, di));
    const __m128d bi = _mm_sub_pd(_mm_mul_pd(c, di), _mm_mul_pd(s, dr));
    za = {_mm_sub_pd(ar, bi), _mm_add_pd(ai, br)};
    zb = {_mm_add_pd(ar, bi), _mm_sub_pd(br, ai)};
}

// The square's shortcut: with D = u - conj(v), the folded square of the
// pair is u^2 - f D^2 and v^2 - conj(f D^2), f = (1 + w^2k) / 4, which
// needs no unfold and no fold (half the additions). f points at
// {re0, re1, im0, im1}.
inline void square_pair(V2 u, V2 v, const double* f, V2& za, V2& zb) {
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d dr = _mm_sub_pd(u.re, v.re), di = _mm_add_pd(u.im, v.im);
    const __m128d pr = _mm_sub_pd(_mm_mul_pd(dr, dr), _mm_mul_pd(di, di));
    const __m128d pi = _mm_mul_pd(_mm_mul_pd(dr, di), two);
    const __m128d fr = _mm_load_pd(f), fi = _mm_load_pd(f + 2);
    const __m128d tr = _mm_sub_pd(_mm_mul_pd(fr, pr), _mm_mul_pd(fi, pi));
    const __m128d ti = _mm_add_pd(_mm_mul_pd(fr, pi), _mm_mul_pd(fi, pr));
    const __m128d ur = _mm_sub_pd(_mm_mul_pd(u.re, u.re), _mm_mul_pd(u.im, u.im));
    const __m128d ui = _mm_mul_pd(_mm_mul_pd(u.re, u.im), two);
    const __m128d vr = _mm_sub_pd(_mm_mul_pd(v.re, v.re), _mm_mul_pd(v.im, v.im));
    const __m128d vi = _mm_mul_pd(_mm_mul_pd(v.re, v.im), two);
    za = {_mm_sub_pd(ur, tr), _mm_sub_pd(ui, ti)};
    zb = {_mm_sub_pd(vr, tr), _mm_add_pd(vi, ti)};
}

struct C1 {
    double re, im;
};
inline C1 cmul1(C1 a, C1 b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

inline void unfold1(C1 u, C1 v, double c, double s, C1& xa, C1& xb) {
    const double er = (u.re + v.re) * 0.5, ei = (u.im - v.im) * 0.5;
    const double orr = (u.im + v.im) * 0.5, oi = (v.re - u.re) * 0.5;
    const double wr = c * orr - s * oi, wi = c * oi + s * orr;
    xa = {er + wr, ei + wi};
    xb = {er - wr, wi - ei};
}
inline void fold1(C1 ya, C1 yb, double c, double s, C1& za, C1& zb) {
    const double ar = (ya.re + yb.re) * 0.5, ai = (ya.im - yb.im) * 0.5;
    const double dr = (ya.re - yb.re) * 0.5, di = (ya.im + yb.im) * 0.5;
    const double br = c * dr + s * di, bi = c * di - s * dr;
    za = {ar - bi, ai + br};
    zb = {ar + bi, br - ai};
}
inline C1 ld1(const double* p) { return {p[0], p[2]}; }
inline void st1(double* p, C1 v) {
    p[0] = v.re;
    p[2] = v.im;
}

// Unfolds Z into X in place (the transformed form).
void real_unfold(const Plan& P, double* d) {
    const size_t np = P.pair_off.size() / 2;
    for (size_t i = 0; i < np; ++i) {
        double* pa = d + P.pair_off[2 * i];
        double* pb = d + P.pair_off[2 * i + 1];
        V2 xa, xb;
        unfold(ld(pa), swap(ld(pb)), P.pair_tw.data() + 4 * i, xa, xb);
        st(pa, xa);
        st(pb, swap(xb));
    }
    for (const ScalarPair& sp : P.scalar_pairs) {
        C1 xa, xb;
        unfold1(ld1(d + sp.a), ld1(d + sp.b), sp.c, sp.s, xa, xb);
        st1(d + sp.a, xa);
        st1(d + sp.b, xb);
    }
    double* z = d + P.dc_off;
    const double zr = z[0], zi = z[2];
    z[0] = zr + zi;  // zero frequency
    z[2] = zr - zi;  // Nyquist
}

// The scalar pairs and the zero frequency of the pointwise step.
template <Op O>
void real_scalars(const Plan& P, double* d, const double* a, const double* b) {
    const ScalarPair* const first = P.scalar_pairs.data();
    const ScalarPair* const last = first + P.scalar_pairs.size();
    const int32_t dc_off = P.dc_off;
    for (const ScalarPair* it = first; it != last; ++it) {
        const ScalarPair sp = *it;
        C1 za, zb;
        if constexpr (O == Op::square) {
            // square_pair one position at a time.
            const C1 u = ld1(d + sp.a), v = ld1(d + sp.b);
            const double dr = u.re - v.re, di = u.im + v.im;
            const double pr = dr * dr - di * di, pi = dr * di * 2.0;
            const double tr = sp.fr * pr - sp.fi * pi, ti = sp.fr * pi + sp.fi * pr;
            za = {u.re * u.re - u.im * u.im - tr, u.re * u.im * 2.0 - ti};
            zb = {v.re * v.re - v.im * v.im - tr, v.re * v.im * 2.0 + ti};
        } else {
            C1 xa, xb;
            if (O == Op::mul_both) {
                xa = ld1(a + sp.a);
                xb = ld1(a + sp.b);
            } else {
                unfold1(ld1(d + sp.a), ld1(d + sp.b), sp.c, sp.s, xa, xb);
            }
            fold1(cmul1(xa, ld1(b + sp.a)), cmul1(xb, ld1(b + sp.b)), sp.c, sp.s, za, zb);
        }
        st1(d + sp.a, za);
        st1(d + sp.b, zb);
    }
    // Zero frequency and Nyquist are real; their product is the sum of inputs.
    double* z = d + dc_off;
    double x0, xm;
    if (O == Op::mul_both) {
        x0 = a[dc_off];
        xm = a[dc_off + 2];
    } else {
        x0 = z[0] + z[2];
        xm = z[0] - z[2];
    }
    double p0, pm;
    if (O == Op::square) {
        p0 = x0 * x0;
        pm = xm * xm;
    } else {
        p0 = x0 * b[dc_off];
        pm = xm * b[dc_off + 2];
    }
    fft_header(d)->sumin = p0;
    z[0] = (p0 + pm) * 0.5;
    z[2] = (p0 - pm) * 0.5;
}

// Pointwise step of the real table: X of dest (unfolded here unless
// transformed), times the other factor's X, folded back into Z.
// a = first factor (unfolded from d when a == nullptr), b = second factor.
// Lanes: the last level is radix 2 across the lanes of each unit, and runs
// here too, on the way in and out (the units no pair holds on their own).
template <Op O, bool Lanes>
void real_pointwise(const Plan& P, double* d, const double* a, const double* b) {
    auto in = [](const double* p) { return Lanes ? last2(ld(p)) : ld(p); };
    auto out = [](double* p, V2 x) { st(p, Lanes ? last2(x) : x); };
    // The same for b's units, whose lanes the pair exchanges.
    auto in_b = [](const double* p) { return Lanes ? last2_swapped(ld(p)) : swap(ld(p)); };
    auto out_b = [](double* p, V2 x) { st(p, Lanes ? last2_of_swapped(x) : swap(x)); };
    // Locals: stores through d could alias the plan's vectors otherwise.
    const size_t np = P.pair_off.size() / 2;
    const int32_t* const poff = P.pair_off.data();
    const double* const ptw = P.pair_tw.data();
    const double* const psq = P.pair_sq.data();
    for (size_t i = 0; i < np; ++i) {
        const int oa = poff[2 * i], ob = poff[2 * i + 1];
        V2 za, zb;
        if constexpr (O == Op::square) {
            square_pair(in(d + oa), in_b(d + ob), psq + 4 * i, za, zb);
        } else {
            const double* tw = ptw + 4 * i;
            V2 xa, xb;
            if (O == Op::mul_both) {
                xa = ld(a + oa);
                xb = swap(ld(a + ob));
            } else {
                unfold(in(d + oa), in_b(d + ob), tw, xa, xb);
            }
            fold(cmul(xa, ld(b + oa)), cmul(xb, swap(ld(b + ob))), tw, za, zb);
        }
        out(d + oa, za);
        out_b(d + ob, zb);
    }
    if (Lanes && O != Op::mul_both)
        for (int o : P.rest_units) st(d + o, last2(ld(d + o)));
    real_scalars<O>(P, d, a, b);
    if (Lanes)
        for (int o : P.rest_units) st(d + o, last2(ld(d + o)));
}

// The same with the last level fused in, by quads (see Plan); the products
// here, the square by square_pair.
template <Op O>
inline void quad_pair(V2 u, V2 v, const double* tw, const double* a, const double* b, int oa,
                      int ob, V2& za, V2& zb) {
    V2 xa, xb;
    if (O == Op::mul_both) {
        xa = ld(a + oa);
        xb = swap(ld(a + ob));
    } else {
        unfold(u, v, tw, xa, xb);
    }
    const V2 ya = cmul(xa, ld(b + oa));
    const V2 yb = cmul(xb, swap(ld(b + ob)));
    fold(ya, yb, tw, za, zb);
}

template <int W, Op O>
void real_pointwise_quads(const Plan& P, double* d, const double* a, const double* b) {
    constexpr int uw = 4 * W;
    const size_t nq = P.quad_off.size() / 2;
    const int32_t* const qoff = P.quad_off.data();
    const double* const qtw = P.quad_tw.data();
    const double* const qsq = P.quad_sq.data();
    for (size_t i = 0; i < nq; ++i) {
        const int oa = qoff[2 * i], ob = qoff[2 * i + 1];
        const double* tw = qtw + 8 * i;
        const double* sq = qsq + 8 * i;
        // sB0, sB1: quad b after the last level, lanes exchanged.
        V2 A0{}, A1{}, sB0{}, sB1{};
        if (O != Op::mul_both) {
            A0 = ld(d + oa);
            A1 = ld(d + oa + uw);
            last4_fwd(A0, A1);
            if (ob != oa) {
                sB0 = ld(d + ob);
                sB1 = ld(d + ob + uw);
                last4_fwd_swapped(sB0, sB1);
            } else {
                sB0 = swap(A0);
                sB1 = swap(A1);
            }
        }
        V2 za, zb;
        if constexpr (O == Op::square) square_pair(A0, sB1, sq, za, zb);
        else quad_pair<O>(A0, sB1, tw, a, b, oa, ob + uw, za, zb);
        if (ob == oa) {
            A0 = za;
            A1 = swap(zb);
            last4_inv(A0, A1);
            st(d + oa, A0);
            st(d + oa + uw, A1);
            continue;
        }
        V2 zc, zd;
        if constexpr (O == Op::square) square_pair(A1, sB0, sq + 4, zc, zd);
        else quad_pair<O>(A1, sB0, tw + 4, a, b, oa + uw, ob, zc, zd);
        A0 = za;
        A1 = zc;
        last4_inv(A0, A1);
        last4_inv_swapped(zd, zb);
        st(d + oa, A0);
        st(d + oa + uw, A1);
        st(d + ob, zd);
        st(d + ob + uw, zb);
    }
    // The rest: last level, the scalar pairs and zero frequency, last level.
    if (O != Op::mul_both)
        for (int o : P.rest_quads) {
            V2 A = ld(d + o), B = ld(d + o + uw);
            last4_fwd(A, B);
            st(d + o, A);
            st(d + o + uw, B);
        }
    real_scalars<O>(P, d, a, b);
    for (int o : P.rest_quads) {
        V2 A = ld(d + o), B = ld(d + o + uw);
        last4_inv(A, B);
        st(d + o, A);
        st(d + o + uw, B);
    }
}

// Pointwise step of the all-complex table, fused with the last level.
template <Op O>
void ac_pointwise(const Plan& P, double* d, const double* a, const double* b) {
    const int uw = 4 * P.w;
    if (P.last_radix == 2) {
        for (int tau = 0; tau < P.t / 2; ++tau)
            for (int bl = 0; bl < P.p; ++bl) {
                const int o = uw * tau + P.blk_off[bl];
                V2 x = O == Op::mul_both ? ld(a + o) : last2(ld(d + o));
                x = O == Op::square ? csquare(x) : cmul(x, ld(b + o));
                st(d + o, last2(x));
            }
        return;
    }
    for (int tau = 0; tau < P.t / 2; tau += 2)
        for (int bl = 0; bl < P.p; ++bl) {
            const int o = uw * tau + P.blk_off[bl];
            V2 A, B;
            if (O == Op::mul_both) {
                A = ld(a + o);
                B = ld(a + o + uw);
            } else {
                A = ld(d + o);
                B = ld(d + o + uw);
                last4_fwd(A, B);
            }
            if (O == Op::square) {
                A = csquare(A);
                B = csquare(B);
            } else {
                A = cmul(A, ld(b + o));
                B = cmul(B, ld(b + o + uw));
            }
            last4_inv(A, B);
            st(d + o, A);
            st(d + o + uw, B);
        }
}

// ---------------------------------------------------------------------------
// Zero-padded mode: the seven high words kept aside, their wrapped products.

void zp_save(const double* src, double* dst) {
    const int h = fft_length / 2;
    double w[7];
    for (int i = 0; i < 4; ++i) w[i] = src[stored_offset(fft_length, h + i) / 8];
    for (int i = 0; i < 3; ++i) w[4 + i] = src[top_word_offsets[i] / 8];
    for (int i = 0; i < 7; ++i) fft_zp_saved_word(dst, i) = w[i];
}

void zp_form_products(const double* a, const double* b) {
    // Word indexes relative to N/2 of the seven saved words.
    static const int rel[7] = {0, 1, 2, 3, -1, -2, -3};
    for (int m = 0; m < 7; ++m) zp_products[m] = 0.0;
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) {
            const int m = rel[i] + rel[j];
            if (m >= 0 && m < 7)
                zp_products[m] += fft_zp_saved_word(const_cast<double*>(a), i) *
                                  fft_zp_saved_word(const_cast<double*>(b), j);
        }
    kernel_state.zp_products_next = zp_products;
}

template <int R, bool AC>
void run(const Plan& P, Op op) {
    constexpr int W = AC ? 2 : 4;
    double* d = dest_arg;
    // The first pass of radices 4, 5 and 7 rolled up to t = 16 (one to
    // eight steps per call); the others have one form (radix 3 rolled is
    // no faster on the whole).
    constexpr bool can_roll = R == 4 || R == 5 || R == 7;
    const bool rolled = can_roll && P.t <= 16;
    if (op != Op::mul_both) {
        const double* src = op == Op::fft ? src_arg : d;
        if (!AC && zero_padded) zp_save(src, d);
        if (rolled) first_forward<R, AC, can_roll>(P, src, d);
        else first_forward<R, AC, false>(P, src, d);
        for (const Stage& s : P.stages) stage<W, false>(P, s, d);
        if (op == Op::fft) {
            last_level<W, false>(P, d);
            if (!AC) real_unfold(P, d);
            return;
        }
    }
    if (!AC && zero_padded) {
        if (op == Op::square) zp_form_products(d, d);
        else if (op == Op::mul) zp_form_products(d, src_arg);
        else zp_form_products(src2_arg, src_arg);
    }
    if (AC) {
        switch (op) {
        case Op::square: ac_pointwise<Op::square>(P, d, nullptr, nullptr); break;
        case Op::mul: ac_pointwise<Op::mul>(P, d, nullptr, src_arg); break;
        default: ac_pointwise<Op::mul_both>(P, d, src2_arg, src_arg); break;
        }
    } else {
        if (P.quads) {
            switch (op) {
            case Op::square: real_pointwise_quads<W, Op::square>(P, d, nullptr, nullptr); break;
            case Op::mul: real_pointwise_quads<W, Op::mul>(P, d, nullptr, src_arg); break;
            default: real_pointwise_quads<W, Op::mul_both>(P, d, src2_arg, src_arg); break;
            }
        } else if (P.last_radix == 2) {
            switch (op) {
            case Op::square: real_pointwise<Op::square, true>(P, d, nullptr, nullptr); break;
            case Op::mul: real_pointwise<Op::mul, true>(P, d, nullptr, src_arg); break;
            default: real_pointwise<Op::mul_both, true>(P, d, src2_arg, src_arg); break;
            }
        } else {
            if (op != Op::mul_both) last_level<W, false>(P, d);
            switch (op) {
            case Op::square: real_pointwise<Op::square, false>(P, d, nullptr, nullptr); break;
            case Op::mul: real_pointwise<Op::mul, false>(P, d, nullptr, src_arg); break;
            default: real_pointwise<Op::mul_both, false>(P, d, src2_arg, src_arg); break;
            }
            last_level<W, true>(P, d);
        }
    }
    for (auto it = P.stages.rbegin(); it != P.stages.rend(); ++it) stage<W, true>(P, *it, d);
    if (rolled) first_inverse<R, AC, can_roll>(P, d);
    else first_inverse<R, AC, false>(P, d);

    handoff_sum[0] = handoff_sum[1] = 0.0;
    if (!AC && zero_padded) {
        const double ns = kernel_consts.norm_scale_pair[0];
        double total = 0.0;
        for (int m = 0; m < 7; ++m) {
            const double v = ns * zp_products[m];
            d[P.word_work[m]] -= v;
            total += v;
        }
        handoff_sum[0] = total;
    }
}

}  // namespace

void transform(const Plan& P, Op op) {
    if (P.ac) {
        switch (P.r) {
        case 1: run<1, true>(P, op); break;
        case 2: run<2, true>(P, op); break;
        case 4: run<4, true>(P, op); break;
        default: run<3, true>(P, op); break;
        }
    } else {
        switch (P.r) {
        case 1: run<1, false>(P, op); break;
        case 2: run<2, false>(P, op); break;
        case 4: run<4, false>(P, op); break;
        case 3: run<3, false>(P, op); break;
        case 5: run<5, false>(P, op); break;
        default: run<7, false>(P, op); break;
        }
    }
}

}  // namespace sse2op
