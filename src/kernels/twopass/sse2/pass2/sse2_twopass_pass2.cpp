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

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/common/twopass_zp.h"
#include "kernels/twopass/sse2/plan/sse2_twopass_plan.h"

namespace sse2tp {

namespace {

using sse2op::add;
using sse2op::cmul;
using sse2op::sub;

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
template <int R, bool Inv, uint32_t SF>
void level(V2* x, uint32_t Q, uint32_t span, const double* tw) {
    const uint32_t S = SF ? SF : span, q = S / R;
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

// Level l above the last two (all radix 4), its span a constant.
template <bool Inv>
void run_level(V2* x, uint32_t len, uint32_t l) {
    const uint32_t S = plan.level_span[l];
    const double* tw = plan.level_tw[l];
    switch (S) {
    case 32: level<4, Inv, 32>(x, len, S, tw); break;
    case 64: level<4, Inv, 64>(x, len, S, tw); break;
    case 128: level<4, Inv, 128>(x, len, S, tw); break;
    case 256: level<4, Inv, 256>(x, len, S, tw); break;
    case 512: level<4, Inv, 512>(x, len, S, tw); break;
    default: level<4, Inv, 0>(x, len, S, tw); break;
    }
}

// a * w_N^E (N = 8 or 16), Inv: a * w_N^-E. The quarter turns and the odd
// eighths cost no general product.
template <int N, int E, bool Inv>
inline V2 rot(V2 a) {
    constexpr int e = ((Inv ? -E : E) % N + N) % N;
    constexpr double h = 0.70710678118654752440, c1 = 0.92387953251128675613, s1 = 0.38268343236508977173;
    if constexpr (e == 0) {
        return a;
    } else if constexpr (4 * e == N) {
        return sse2op::mul_i(a);
    } else if constexpr (2 * e == N) {
        return sub(V2{_mm_setzero_pd(), _mm_setzero_pd()}, a);
    } else if constexpr (4 * e == 3 * N) {
        return sse2op::mul_negi(a);
    } else if constexpr ((8 * e) % N == 0) {
        // (+-1 +- i) / sqrt 2.
        constexpr int k = 8 * e / N;
        const __m128d f = _mm_set1_pd(k == 1 || k == 7 ? h : -h);
        const __m128d d = _mm_sub_pd(a.re, a.im), s = _mm_add_pd(a.re, a.im);
        if constexpr (k == 1 || k == 5) return {_mm_mul_pd(d, f), _mm_mul_pd(s, f)};
        else return {_mm_mul_pd(s, f), _mm_mul_pd(_mm_sub_pd(a.im, a.re), f)};
    } else {
        static_assert(N == 16);
        constexpr int o = e % 4;  // 1 or 3
        constexpr double c = o == 1 ? c1 : s1, s = o == 1 ? s1 : c1;
        constexpr int quad = e / 4;
        constexpr double cr = quad == 0 ? c : quad == 1 ? -s : quad == 2 ? -c : s;
        constexpr double sr = quad == 0 ? s : quad == 1 ? c : quad == 2 ? -s : -c;
        const __m128d C = _mm_set1_pd(cr), S = _mm_set1_pd(sr);
        return {_mm_sub_pd(_mm_mul_pd(a.re, C), _mm_mul_pd(a.im, S)),
                _mm_add_pd(_mm_mul_pd(a.re, S), _mm_mul_pd(a.im, C))};
    }
}

// Column j of a radix-4 level of span 4*Q4 inside a chunk, twiddles w_(4 Q4)^(j m)
// after the butterfly (forward) or their conjugates before it (inverse).
template <int Q4, int J, bool Inv>
inline void chunk_col(V2* x) {
    constexpr int N = 4 * Q4;
    V2 v[4] = {x[J], x[J + Q4], x[J + 2 * Q4], x[J + 3 * Q4]};
    if constexpr (Inv) {
        v[1] = rot<N, J, true>(v[1]), v[2] = rot<N, 2 * J, true>(v[2]), v[3] = rot<N, 3 * J, true>(v[3]);
        sse2op::idft4(v[0], v[1], v[2], v[3]);
    } else {
        sse2op::dft4(v[0], v[1], v[2], v[3]);
        v[1] = rot<N, J, false>(v[1]), v[2] = rot<N, 2 * J, false>(v[2]), v[3] = rot<N, 3 * J, false>(v[3]);
    }
    x[J] = v[0], x[J + Q4] = v[1], x[J + 2 * Q4] = v[2], x[J + 3 * Q4] = v[3];
}

// The last two levels on a chunk of 16 points (spans 16 and 4) or 8 points
// (spans 8 and 2), held in locals from one load to one store.
template <int Size, bool Inv>
inline void chunk(V2* p) {
    V2 x[Size];
#pragma GCC unroll 16
    for (int i = 0; i < Size; ++i) x[i] = ldv(p + i);
    constexpr int q = Size / 4;
    const auto top = [&] {
        chunk_col<q, 0, Inv>(x);
        chunk_col<q, 1, Inv>(x);
        if constexpr (q == 4) {
            chunk_col<q, 2, Inv>(x);
            chunk_col<q, 3, Inv>(x);
        }
    };
    const auto last = [&] {
#pragma GCC unroll 4
        for (int g = 0; g < Size; g += q)
            if constexpr (q == 4) {
                if (Inv) sse2op::idft4(x[g], x[g + 1], x[g + 2], x[g + 3]);
                else sse2op::dft4(x[g], x[g + 1], x[g + 2], x[g + 3]);
            } else {
                const V2 a = x[g], b = x[g + 1];
                x[g] = add(a, b), x[g + 1] = sub(a, b);
            }
    };
    if constexpr (Inv) last(), top();
    else top(), last();
#pragma GCC unroll 16
    for (int i = 0; i < Size; ++i) st(p + i, x[i]);
}

template <int Size, bool Inv>
void chunks(V2* x, uint32_t len) {
    for (uint32_t i = 0; i < len; i += Size) chunk<Size, Inv>(x + i);
}

// The levels below the top one of one slot, quarter by quarter: a quarter
// stays in the L1 cache through all of them where the slot would not. The
// last two run as chunks (a radix 2 last: spans 8 and 2, else 16 and 4).
template <bool Inv>
void below_top(V2* x, uint32_t Q) {
    const uint32_t q = Q / 4, count = plan.level_count;
    const bool eight = plan.level_radix[count - 1] == 2;
    for (uint32_t c = 0; c < 4; ++c, x += q)
        if (Inv) {
            if (eight) chunks<8, true>(x, q);
            else chunks<16, true>(x, q);
            for (uint32_t l = count - 2; l-- > 1;) run_level<true>(x, q, l);
        } else {
            for (uint32_t l = 1; l + 2 < count; ++l) run_level<false>(x, q, l);
            if (eight) chunks<8, false>(x, q);
            else chunks<16, false>(x, q);
        }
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

// The geometry of a real block of QR points a slot, fixed at compile time
// (QR = 0: read from the plan): its premultiplier runs.
template <uint32_t QR>
struct Fixed {
    static constexpr uint32_t run = QR < 64 ? QR : 64, count = run ? QR / run : 0,
                              shift = run ? __builtin_ctz(run) : 0;
};

// The forward levels of one block from its slots in the data, slot by
// slot: the top level reads its four points straight from the block, times
// their premultipliers (kept in f for the way out when they are products),
// so the block is walked once and the work area once less. Prefetches the
// block at next (null: none) during the first slot's walk.
template <Prefetch PF, uint32_t QR>
void load_dif(const char* blk, V2* w, const double* pre, uint32_t pre_per_slot, V2* f, const char* next,
              const Runs g) {
    const Plan& P = plan;
    const uint32_t Q = QR ? QR : g.Q, q = Q / 4, uc = QR ? 2 : g.unit_cols, im_off = QR ? 64 : g.im_off;
    const uint32_t count = QR ? Fixed<QR>::count : g.count, mask = (QR ? Fixed<QR>::run : g.run) - 1;
    const uint32_t rs = QR ? Fixed<QR>::shift : g.run_shift;
    const double* const tw = P.level_tw[0];
    const bool keep = count != 1;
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
                const V2 lo = ldtw(t + 4 * (count + (p & mask)));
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
template <uint32_t QR>
void dit_store(char* blk, V2* w, const double* pre, uint32_t pre_per_slot, const V2* f, const Runs g) {
    const Plan& P = plan;
    const uint32_t Q = QR ? QR : g.Q, q = Q / 4, uc = QR ? 2 : g.unit_cols, im_off = QR ? 64 : g.im_off;
    const uint32_t count = QR ? Fixed<QR>::count : g.count, mask = (QR ? Fixed<QR>::run : g.run) - 1;
    const double* const tw = P.level_tw[0];
    const bool keep = count != 1;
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
                const V2 fi = keep ? ldv(fs + p) : ldtw(t + 4 * (count + (p & mask)));
                store_point(row + col_off(uc * p), cmulc(v[m], fi), im_off);
            }
        }
    }
}

// a * a, the doubled cross term as (2 re) im: exact like re im + re im,
// with a multiply in place of an add (the adds bound this pass).
inline V2 sq(V2 a) {
    return {_mm_sub_pd(_mm_mul_pd(a.re, a.re), _mm_mul_pd(a.im, a.im)),
            _mm_mul_pd(_mm_add_pd(a.re, a.re), a.im)};
}
// a - conj(b) written out: no negation.
inline V2 sub_conj(V2 a, V2 b) { return {_mm_sub_pd(a.re, b.re), _mm_add_pd(a.im, b.im)}; }

// The folded product of one pair (vector form, two pairs at once).
template <bool square>
inline void fold_pair(V2& u, V2& v, V2 ub, V2 vb, V2 F) {
    const V2 Da = sub_conj(u, v);
    if constexpr (square) {
        const V2 G = cmul(F, sq(Da));
        u = sub(sq(u), G);
        v = sub_conj(sq(v), G);
    } else {
        const V2 G = cmul(F, cmul(Da, sub_conj(ub, vb)));
        u = sub(cmul(u, ub), G);
        v = sub_conj(cmul(v, vb), G);
    }
}

inline V2 quarter_plus(V2 w) {
    const __m128d q = _mm_set1_pd(0.25);
    return {_mm_add_pd(q, _mm_mul_pd(w.re, q)), _mm_mul_pd(w.im, q)};
}
inline V2 fold_factor(V2 slot_w, const double* pos_tw, uint32_t pos) {
    return quarter_plus(cmul(slot_w, ldtw(pos_tw + 4 * pos)));
}

// One value of a pair folded lane by lane in block 0's slot 0: the real
// part of the lane's point and the second operand's (null: squaring), and
// w_M^k of its frequency.
struct LaneRef {
    double* p;
    const double* p2;
    double wre, wim;
};
inline LaneRef lane_ref(V2* A, const V2* A2, uint32_t pos, int l, double wre, double wim) {
    return {reinterpret_cast<double*>(A + pos) + l, A2 ? reinterpret_cast<const double*>(A2 + pos) + l : nullptr,
            wre, wim};
}
inline V2 gather(const double* x, const double* y) {
    return {_mm_loadh_pd(_mm_load_sd(x), y), _mm_loadh_pd(_mm_load_sd(x + 2), y + 2)};
}
inline void scatter(double* x, double* y, V2 v) {
    _mm_storel_pd(x, v.re), _mm_storeh_pd(y, v.re);
    _mm_storel_pd(x + 2, v.im), _mm_storeh_pd(y + 2, v.im);
}

// Block 0's slot 0 pairs frequencies inside a lane, so its pairs are
// folded two at a time from gathered lanes: lane 1 (k1 = 4n) pairs
// positions pos, Q-1-pos; lane 0 (k1 = 0) frequencies k2, -k2, with the
// two self-paired k2 = 0, Q/2 (there u and v are one value and u is kept).
template <bool square>
class LaneFolds {
public:
    void add(LaneRef u, LaneRef v) {
        if (!held_) {
            hu_ = u, hv_ = v, held_ = true;
            return;
        }
        fold(hu_, hv_, u, v);
        held_ = false;
    }
    void finish() {
        if (held_) fold(hu_, hv_, hu_, hv_);
        held_ = false;
    }

private:
    static void fold(const LaneRef& u0, const LaneRef& v0, const LaneRef& u1, const LaneRef& v1) {
        V2 u = gather(u0.p, u1.p), v = gather(v0.p, v1.p);
        const V2 ub = square ? u : gather(u0.p2, u1.p2), vb = square ? v : gather(v0.p2, v1.p2);
        const V2 w = {_mm_set_pd(u1.wre, u0.wre), _mm_set_pd(u1.wim, u0.wim)};
        fold_pair<square>(u, v, ub, vb, quarter_plus(w));
        scatter(v0.p, v1.p, v);
        scatter(u0.p, u1.p, u);
    }
    LaneRef hu_{}, hv_{};
    bool held_ = false;
};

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
        const V2* A2 = square ? nullptr : w2 + sp * Q;
        const V2* B2 = square ? nullptr : w2 + sq * Q;
        const uint32_t end = sq == sp ? Q / 2 : Q;
        const V2 slot_w = ldtw(stw + 4 * sp);
        for (uint32_t pos = 0; pos < end; ++pos) {
            const uint32_t mir = Q - 1 - pos;
            V2 u = A[pos], v = sse2op::swap(B[mir]);
            const V2 ub = square ? u : A2[pos], vb = square ? v : sse2op::swap(B2[mir]);
            fold_pair<square>(u, v, ub, vb, fold_factor(slot_w, pos_tw, pos));
            A[pos] = u;
            B[mir] = sse2op::swap(v);
        }
        if (b == 0 && sp == 1) sp = 0;  // then slots 2 and 3
    }
    if (b != 0) return;
    const V2* A2 = square ? nullptr : w2;
    double sw[4];
    _mm_storeu_pd(sw, _mm_load_pd(stw));
    _mm_storeu_pd(sw + 2, _mm_load_pd(stw + 2));
    const double s1re = sw[1], s1im = sw[3];
    LaneFolds<square> folds;
    for (uint32_t pos = 0; pos < Q / 2; ++pos) {
        const double* pt = pos_tw + 4 * pos;
        const double wre = s1re * pt[0] - s1im * pt[2], wim = s1re * pt[2] + s1im * pt[0];
        folds.add(lane_ref(w, A2, pos, 1, wre, wim), lane_ref(w, A2, Q - 1 - pos, 1, 0, 0));
    }
    for (uint32_t pos = 0; pos < Q; ++pos) {
        const uint32_t k2 = P.digrev[pos];
        const uint32_t k2m = (Q - k2) % Q;
        if (k2m < k2) continue;
        const double* pt = pos_tw + 4 * pos;
        folds.add(lane_ref(w, A2, pos, 0, pt[0], pt[2]), lane_ref(w, A2, P.pos_of[k2m], 0, 0, 0));
    }
    folds.finish();
}

void pointwise_ac(V2* w, const V2* w2, bool square) {
    const uint32_t n = plan.slots * plan.Q;
    if (square)
        for (uint32_t i = 0; i < n; ++i) w[i] = sq(w[i]);
    else
        for (uint32_t i = 0; i < n; ++i) w[i] = cmul(w[i], w2[i]);
}

// The real spectrum's value at frequency 0 (the sum of the words) from
// slot 0, position 0, lane 0 of block 0.
double dc_of(const V2* w) {
    const double* z = reinterpret_cast<const double*>(w);
    return z[0] + z[2];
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
    // The real blocks' geometry fixed for each Q: the top level's offsets
    // and premultiplier indices then cost no arithmetic.
    auto load = load_dif<PF, 0>;
    auto store = dit_store<0>;
    if (real) switch (g.Q) {
        case 64: load = load_dif<PF, 64>, store = dit_store<64>; break;
        case 256: load = load_dif<PF, 256>, store = dit_store<256>; break;
        case 512: load = load_dif<PF, 512>, store = dit_store<512>; break;
        case 1024: load = load_dif<PF, 1024>, store = dit_store<1024>; break;
        case 2048: load = load_dif<PF, 2048>, store = dit_store<2048>; break;
        default: break;
        }
    const uint32_t n = P.n, stride = P.stride, slots = P.slots, pre_per_slot = P.pre_per_slot;
    for (uint32_t b = 0; b < n; ++b) {
        char* blk = d + static_cast<size_t>(b) * stride;
        const char* next = PF == Prefetch::none || b + 1 == n ? nullptr : blk + stride;
        const double* pre = P.pre + 4ull * b * slots * pre_per_slot;
        if (op == Op::mul_both) {
            load_block<PF>(blk + in_off, w, next ? next + in_off : nullptr, g);
            if (g.count != 1) premultipliers(pre, pre_per_slot, f, g);
        } else {
            load(blk + in_off, w, pre, pre_per_slot, f, next ? next + in_off : nullptr, g);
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
        store(blk, w, pre, pre_per_slot, f, g);
    }
}

template void pass2<Prefetch::t1>(Op, char*, ptrdiff_t, ptrdiff_t);
template void pass2<Prefetch::write>(Op, char*, ptrdiff_t, ptrdiff_t);
template void pass2<Prefetch::write_plain>(Op, char*, ptrdiff_t, ptrdiff_t);
template void pass2<Prefetch::none>(Op, char*, ptrdiff_t, ptrdiff_t);

}  // namespace sse2tp
