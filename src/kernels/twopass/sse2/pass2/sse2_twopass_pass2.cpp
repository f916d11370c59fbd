// Pass 2: each block's slots read straight into the top radix-4 level of
// a decimation in frequency (digit-reversed order out) with their
// four-step premultipliers, the pointwise step, the decimation in time
// back, its top level storing into the block with the conjugate
// premultipliers.
//
// 2^N-c pointwise step: slot k (lanes k1 = k, k + 4n) meets slot 4n - k
// with its lanes exchanged at the mirrored position, so both frequencies of
// each pair k, M - k of the real spectrum are in the block. With u, v the
// pair's values, D = u - conj(v) and f = (1 + w_M^k) / 4 the folded product
// is u*u' - f D D' and v*v' - conj(f D D'). Block 0 also holds the
// self-paired k1 = 0, 2n, 4n, 6n.
#include "kernels/twopass/sse2/pass2/sse2_twopass_pass2.h"

#include <emmintrin.h>

#include <complex>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/common/twopass_zp.h"
#include "kernels/twopass/sse2/plan/sse2_twopass_plan.h"

namespace sse2tp {

namespace {

using sse2op::add;
using sse2op::cmul;
using sse2op::sub;

inline V2 conj(V2 a) { return {a.re, _mm_sub_pd(_mm_setzero_pd(), a.im)}; }
using sse2op::cmulc;
inline V2 ldtw(const double* t) { return {_mm_load_pd(t), _mm_load_pd(t + 2)}; }

// The next block, a line at a time while this one is read: its own reads
// are then cache hits whatever the stride between blocks.
// The write-prefetching families fetch it for writing (pass 2 stores every
// line it reads); the next block of the last is none.
template <Prefetch PF>
inline void prefetch_next(const char* p) {
    if constexpr (PF == Prefetch::t1) _mm_prefetch(p, _MM_HINT_T1);
    else if constexpr (ahead_of_stores(PF)) prefetch_for_write<PF>(p);
}

// A block's points as runs: run h holds points h*run .. h*run + run-1 of
// each slot at one stride, no unit pad inside (a run spans at most 128
// columns from a multiple of 128), so the walk needs no division.
struct Runs {
    uint32_t slots, Q, run, count, point_bytes, im_off, unit_cols, run_shift;
};
inline Runs runs_of(const Plan& P) {
    return {P.slots, P.Q, P.pre_lo, P.Q / P.pre_lo, P.point_bytes, P.im_off, P.unit_cols,
            static_cast<uint32_t>(__builtin_ctz(P.pre_lo))};
}
inline V2 load_point(const char* p, uint32_t im_off) {
    return {_mm_load_pd(reinterpret_cast<const double*>(p)), _mm_load_pd(reinterpret_cast<const double*>(p + im_off))};
}
inline void store_point(char* p, V2 v, uint32_t im_off) {
    _mm_store_pd(reinterpret_cast<double*>(p), v.re);
    _mm_store_pd(reinterpret_cast<double*>(p + im_off), v.im);
}
inline void st(V2* p, V2 v) { sse2op::st(reinterpret_cast<double*>(p), v); }
inline V2 ldv(const V2* p) { return sse2op::ld(reinterpret_cast<const double*>(p)); }

// One level of span S = R*q over x: forward, the butterflies then the
// twiddles w_S^(j*s) on their outputs; inverse, the conjugate twiddles on
// the inputs then the butterflies.
template <int R, bool Inv>
void level(V2* x, uint32_t Q, uint32_t S, const double* tw) {
    const uint32_t q = S / R;
    for (uint32_t b = 0; b < Q; b += S) {
        V2* y = x + b;
        for (uint32_t j = 0; j < q; ++j) {
            const double* t = tw + 4 * (R - 1) * j;
            V2 v[R];
            for (int m = 0; m < R; ++m) v[m] = y[j + m * q];
            if (Inv && j != 0)
                for (int m = 1; m < R; ++m) v[m] = sse2op::twiddle_conj(v[m], t + 4 * (m - 1));
            sse2op::dft_radix<R, Inv>(v);
            if (!Inv && j != 0)
                for (int m = 1; m < R; ++m) v[m] = sse2op::twiddle(v[m], t + 4 * (m - 1));
            for (int m = 0; m < R; ++m) y[j + m * q] = v[m];
        }
    }
}

template <bool Inv>
void run_level(V2* x, uint32_t len, uint32_t l) {
    const Plan& P = plan;
    switch (P.level_radix[l]) {
    case 2: level<2, Inv>(x, len, P.level_span[l], P.level_tw[l]); break;
    default: level<4, Inv>(x, len, P.level_span[l], P.level_tw[l]); break;
    }
}

// The levels below the top one of one slot, quarter by quarter: a quarter
// stays in the L1 cache through all of them where the slot would not.
template <bool Inv>
void below_top(V2* x, uint32_t Q) {
    const uint32_t q = Q / 4, count = plan.level_count;
    for (uint32_t c = 0; c < 4; ++c, x += q)
        if (Inv)
            for (uint32_t l = count; l-- > 1;) run_level<true>(x, q, l);
        else
            for (uint32_t l = 1; l < count; ++l) run_level<false>(x, q, l);
}

// The premultiplier of point i of run h (table t of a slot: Q/run high
// then run low factors): the run's high factor times the point's low one.
inline V2 premultiplier(const double* t, uint32_t h, uint32_t i, const Runs& g) {
    const V2 lo = ldtw(t + 4 * (g.count + i));
    return g.count == 1 ? lo : cmul(ldtw(t + 4 * h), lo);
}

// A block's premultipliers into f, slot by slot, in point order (where
// they are products).
void premultipliers(const double* pre, uint32_t pre_per_slot, V2* f, const Runs& g) {
    for (uint32_t s = 0; s < g.slots; ++s)
        for (uint32_t h = 0; h < g.count; ++h)
            for (uint32_t i = 0; i < g.run; ++i) *f++ = premultiplier(pre + 4ull * s * pre_per_slot, h, i, g);
}

// Copies the slots of one block (already transformed) into w, prefetching
// the block at next (null: none).
template <Prefetch PF>
void load_block(const char* blk, V2* w, const char* next, const Runs g) {
    for (uint32_t s = 0; s < g.slots; ++s) {
        const char* row = blk + 16 * s;
        for (uint32_t h = 0; h < g.count; ++h, w += g.run) {
            const uint32_t off = col_off(g.unit_cols * g.run * h);
            const char* p = row + off;
            // The first slot's walk touches every line of the block.
            const char* pf = s == 0 && next ? next + off : nullptr;
            for (uint32_t i = 0; i < g.run; ++i, p += g.point_bytes) {
                if (pf) {
                    prefetch_next<PF>(pf);
                    prefetch_next<PF>(pf + g.im_off);
                    pf += g.point_bytes;
                }
                st(w + i, load_point(p, g.im_off));
            }
        }
    }
}

// Stores w into the block as it is (the forward transform's result).
void store_block(char* blk, const V2* w, const Runs g) {
    for (uint32_t s = 0; s < g.slots; ++s) {
        char* row = blk + 16 * s;
        for (uint32_t h = 0; h < g.count; ++h, w += g.run) {
            char* p = row + col_off(g.unit_cols * g.run * h);
            for (uint32_t i = 0; i < g.run; ++i, p += g.point_bytes) store_point(p, ldv(w + i), g.im_off);
        }
    }
}

// The forward levels of one block from its slots in the data, slot by
// slot: the top level reads its four points straight from the block, times
// their premultipliers (kept in f for the way out when they are products),
// so the block is walked once and the work area once less. Prefetches the
// block at next (null: none) during the first slot's walk.
template <Prefetch PF>
void load_dif(const char* blk, V2* w, const double* pre, uint32_t pre_per_slot, V2* f, const char* next,
              const Runs g) {
    const Plan& P = plan;
    const uint32_t Q = g.Q, q = Q / 4, uc = g.unit_cols, im_off = g.im_off, mask = g.run - 1, rs = g.run_shift;
    const double* const tw = P.level_tw[0];
    const bool keep = g.count != 1;
    for (uint32_t s = 0; s < g.slots; ++s) {
        const char* row = blk + 16 * s;
        const double* t = pre + 4ull * s * pre_per_slot;
        const char* pf = s == 0 ? next : nullptr;
        V2* const ws = w + static_cast<size_t>(s) * Q;
        V2* const fs = f + static_cast<size_t>(s) * Q;
        for (uint32_t j = 0; j < q; ++j) {
            V2 v[4];
#pragma GCC unroll 4
            for (int m = 0; m < 4; ++m) {
                const uint32_t p = j + m * q, off = col_off(uc * p);
                if (pf) {
                    prefetch_next<PF>(pf + off);
                    prefetch_next<PF>(pf + off + im_off);
                }
                const V2 x = load_point(row + off, im_off);
                const V2 lo = ldtw(t + 4 * (g.count + (p & mask)));
                V2 fi = lo;
                if (keep) {
                    fi = cmul(ldtw(t + 4 * (p >> rs)), lo);
                    st(fs + p, fi);
                }
                v[m] = cmul(x, fi);
            }
            sse2op::dft4(v[0], v[1], v[2], v[3]);
            if (j != 0)
#pragma GCC unroll 3
                for (int m = 1; m < 4; ++m) v[m] = sse2op::twiddle(v[m], tw + 12 * j + 4 * (m - 1));
#pragma GCC unroll 4
            for (int m = 0; m < 4; ++m) st(ws + j + m * q, v[m]);
        }
        below_top<false>(ws, Q);
    }
}

// The inverse levels of one block, slot by slot, the top level's outputs
// times the conjugate premultipliers (from the table, or f where they are
// products) straight into the block's slots.
void dit_store(char* blk, V2* w, const double* pre, uint32_t pre_per_slot, const V2* f, const Runs g) {
    const Plan& P = plan;
    const uint32_t Q = g.Q, q = Q / 4, uc = g.unit_cols, im_off = g.im_off, mask = g.run - 1;
    const double* const tw = P.level_tw[0];
    const bool keep = g.count != 1;
    for (uint32_t s = 0; s < g.slots; ++s) {
        char* row = blk + 16 * s;
        const double* t = pre + 4ull * s * pre_per_slot;
        V2* const ws = w + static_cast<size_t>(s) * Q;
        const V2* const fs = f + static_cast<size_t>(s) * Q;
        below_top<true>(ws, Q);
        for (uint32_t j = 0; j < q; ++j) {
            V2 v[4];
#pragma GCC unroll 4
            for (int m = 0; m < 4; ++m) v[m] = ldv(ws + j + m * q);
            if (j != 0)
#pragma GCC unroll 3
                for (int m = 1; m < 4; ++m) v[m] = sse2op::twiddle_conj(v[m], tw + 12 * j + 4 * (m - 1));
            sse2op::idft4(v[0], v[1], v[2], v[3]);
#pragma GCC unroll 4
            for (int m = 0; m < 4; ++m) {
                const uint32_t p = j + m * q;
                const V2 fi = keep ? ldv(fs + p) : ldtw(t + 4 * (g.count + (p & mask)));
                store_point(row + col_off(uc * p), cmulc(v[m], fi), im_off);
            }
        }
    }
}

// The folded product of one pair (vector form, two pairs at once).
inline void fold_pair(V2& u, V2& v, V2 ub, V2 vb, V2 F, bool square) {
    const V2 Da = sub(u, conj(v));
    V2 G;
    if (square) {
        G = cmul(F, sse2op::csquare(Da));
        u = sub(sse2op::csquare(u), G);
        v = sub(sse2op::csquare(v), conj(G));
    } else {
        const V2 Db = sub(ub, conj(vb));
        G = cmul(F, cmul(Da, Db));
        u = sub(cmul(u, ub), G);
        v = sub(cmul(v, vb), conj(G));
    }
}

inline V2 fold_factor(V2 slot_w, const double* pos_tw, uint32_t pos) {
    const V2 w = cmul(slot_w, ldtw(pos_tw + 4 * pos));
    const __m128d q = _mm_set1_pd(0.25);
    return {_mm_add_pd(q, _mm_mul_pd(w.re, q)), _mm_mul_pd(w.im, q)};
}

using C = std::complex<double>;
inline C lane(V2 v, int l) {
    double re[2], im[2];
    _mm_storeu_pd(re, v.re);
    _mm_storeu_pd(im, v.im);
    return {re[l], im[l]};
}
inline void set_lane(V2& v, int l, C c) {
    double re[2], im[2];
    _mm_storeu_pd(re, v.re);
    _mm_storeu_pd(im, v.im);
    re[l] = c.real(), im[l] = c.imag();
    v.re = _mm_loadu_pd(re), v.im = _mm_loadu_pd(im);
}
inline C cmul1(C a, C b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// Scalar form of fold_pair for the self-paired slots of block 0.
inline void fold1(C& u, C& v, C ub, C vb, C f, bool square) {
    const C Da = u - std::conj(v);
    const C Db = square ? Da : ub - std::conj(vb);
    const C G = cmul1(f, cmul1(Da, Db));
    const C uu = cmul1(u, square ? u : ub) - G;
    v = cmul1(v, square ? v : vb) - std::conj(G);
    u = uu;
}

// Square a template parameter: the loops carry no test of it.
template <bool square>
void pointwise_real(uint32_t b, V2* w, const V2* w2) {
    const Plan& P = plan;
    const uint32_t Q = P.Q;
    const double* const pos_tw = P.pos_tw;
    const double* stw = P.slot_tw + 4ull * b * P.slots;
    for (uint32_t sp = b == 0 ? 1 : 0; sp < 4; sp += 2) {
        const uint32_t sq = b == 0 && sp == 1 ? 1 : sp + 1;
        V2* A = w + sp * Q;
        V2* B = w + sq * Q;
        const V2* A2 = w2 ? w2 + sp * Q : nullptr;
        const V2* B2 = w2 ? w2 + sq * Q : nullptr;
        const uint32_t end = sq == sp ? Q / 2 : Q;
        const V2 slot_w = ldtw(stw + 4 * sp);
        for (uint32_t pos = 0; pos < end; ++pos) {
            const uint32_t mir = Q - 1 - pos;
            V2 u = A[pos], v = sse2op::swap(B[mir]);
            const V2 ub = A2 ? A2[pos] : u, vb = B2 ? sse2op::swap(B2[mir]) : v;
            fold_pair(u, v, ub, vb, fold_factor(slot_w, pos_tw, pos), square);
            A[pos] = u;
            B[mir] = sse2op::swap(v);
        }
        if (b == 0 && sp == 1) sp = 0;  // then slots 2 and 3
    }
    if (b != 0) return;
    // Slot 0: lane 1 (k1 = 4n) pairs positions pos, Q-1-pos; lane 0 (k1 = 0)
    // pairs frequencies k2, -k2.
    V2* A = w;
    const V2* A2 = w2;
    double sw[4];
    _mm_storeu_pd(sw, _mm_load_pd(stw));
    _mm_storeu_pd(sw + 2, _mm_load_pd(stw + 2));
    const C s1(sw[1], sw[3]);
    for (uint32_t pos = 0; pos < Q / 2; ++pos) {
        const uint32_t mir = Q - 1 - pos;
        const double* pt = P.pos_tw + 4 * pos;
        const C f = 0.25 + 0.25 * cmul1(s1, C(pt[0], pt[2]));
        C u = lane(A[pos], 1), v = lane(A[mir], 1);
        const C ub = A2 ? lane(A2[pos], 1) : u, vb = A2 ? lane(A2[mir], 1) : v;
        fold1(u, v, ub, vb, f, square);
        set_lane(A[pos], 1, u);
        set_lane(A[mir], 1, v);
    }
    for (uint32_t pos = 0; pos < Q; ++pos) {
        const uint32_t k2 = P.digrev[pos];
        const uint32_t k2m = (Q - k2) % Q;
        if (k2m < k2) continue;
        const uint32_t mpos = P.pos_of[k2m];
        const double* pt = P.pos_tw + 4 * pos;
        const C f = 0.25 + 0.25 * C(pt[0], pt[2]);
        C u = lane(A[pos], 0), v = lane(A[mpos], 0);
        const C ub = A2 ? lane(A2[pos], 0) : u, vb = A2 ? lane(A2[mpos], 0) : v;
        fold1(u, v, ub, vb, f, square);
        if (mpos != pos) set_lane(A[mpos], 0, v);
        set_lane(A[pos], 0, u);
    }
}

void pointwise_ac(V2* w, const V2* w2, bool square) {
    const uint32_t n = plan.slots * plan.Q;
    for (uint32_t i = 0; i < n; ++i) w[i] = square ? sse2op::csquare(w[i]) : cmul(w[i], w2[i]);
}

// The real spectrum's value at frequency 0 (the sum of the words) from
// slot 0, position 0, lane 0 of block 0.
double dc_of(const V2* w) {
    const C z = lane(w[0], 0);
    return z.real() + z.imag();
}

}  // namespace

template <Prefetch PF>
void pass2(Op op, char* d, ptrdiff_t in_off, ptrdiff_t src2_off) {
    const Plan& P = plan;
    V2* w = reinterpret_cast<V2*>(P.work);
    V2* w2 = reinterpret_cast<V2*>(P.work2);
    V2* f = reinterpret_cast<V2*>(P.factors);
    const bool square = op == Op::square;
    const bool real = P.real;
    const Runs g = runs_of(P);
    const uint32_t n = P.n, stride = P.stride, slots = P.slots, pre_per_slot = P.pre_per_slot;
    for (uint32_t b = 0; b < n; ++b) {
        char* blk = d + static_cast<size_t>(b) * stride;
        const char* next = PF == Prefetch::none || b + 1 == n ? nullptr : blk + stride;
        const double* pre = P.pre + 4ull * b * slots * pre_per_slot;
        if (op == Op::mul_both) {
            load_block<PF>(blk + in_off, w, next ? next + in_off : nullptr, g);
            if (g.count != 1) premultipliers(pre, pre_per_slot, f, g);
        } else {
            load_dif<PF>(blk + in_off, w, pre, pre_per_slot, f, next ? next + in_off : nullptr, g);
        }
        if (op == Op::fft) {
            store_block(blk, w, g);
            continue;
        }
        if (op != Op::square) load_block<PF>(blk + src2_off, w2, next ? next + src2_off : nullptr, g);
        if (b == 0) {
            FftNumber dn = reinterpret_cast<FftNumber>(d);
            FftNumber a = reinterpret_cast<FftNumber>(d + in_off);
            FftNumber o = reinterpret_cast<FftNumber>(d + src2_off);
            if (real) {
                fft_header(dn)->sumin = square ? dc_of(w) * dc_of(w) : dc_of(w) * dc_of(w2);
                if (zero_padded) twopass::zp_products_of(a, square ? a : o);
            }
        }
        if (real && square) pointwise_real<true>(b, w, nullptr);
        else if (real) pointwise_real<false>(b, w, w2);
        else pointwise_ac(w, w2, square);
        dit_store(blk, w, pre, pre_per_slot, f, g);
    }
}

template void pass2<Prefetch::t1>(Op, char*, ptrdiff_t, ptrdiff_t);
template void pass2<Prefetch::write>(Op, char*, ptrdiff_t, ptrdiff_t);
template void pass2<Prefetch::write_plain>(Op, char*, ptrdiff_t, ptrdiff_t);
template void pass2<Prefetch::none>(Op, char*, ptrdiff_t, ptrdiff_t);

}  // namespace sse2tp
