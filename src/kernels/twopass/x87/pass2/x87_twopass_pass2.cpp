// Pass 2: each block's positions rotated into their frequencies, the
// block's DFT, the pointwise step, the inverse DFT and the conjugate
// rotation.
//
// A complex block (every block of an all-complex number, blocks 1 .. n-1
// of a 2^N-c one) is rotated into the work area (in the cache) and
// transformed there as radix-4 levels: a decimation in frequency from span
// Q down to 4 (its spectrum in base-4 digit-reversed order), the pointwise
// step fused into the span-4 level with the first level of the decimation
// in time back, then rotated back into the block. Twiddles and rotations
// are exact two-double tables read in order.
//
// Block 0 of a 2^N-c number holds its real spectrum packed, (X_0, X_Q),
// X_1 .. X_(Q-1) in natural order, split from the same Q-point transform
// of its words taken as pairs.
#include "kernels/twopass/x87/pass2/x87_twopass_pass2.h"

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/common/twopass_zp.h"
#include "kernels/twopass/x87/plan/x87_twopass_plan.h"
#include "kernels/twopass/x87/plan/x87_twopass_radix4.h"

namespace x87tp {

namespace {

using x87::LD;

template <Prefetch PF>
inline void prefetch(const char* p) {
    if constexpr (PF == Prefetch::t1) __builtin_prefetch(p, 0, 2);
}

// ---------------------------------------------------------------------------
// Complex blocks.

inline double* pt(char* blk, uint32_t p) { return reinterpret_cast<double*>(blk + pos_off(p)); }
inline const double* pt(const char* blk, uint32_t p) { return reinterpret_cast<const double*>(blk + pos_off(p)); }

// A point of the work area (plan.h's exact two-double form): the block's
// transform rounds to double only where it is stored back, its round-off
// is that of one kept in long double throughout.
using Pt = Dd;

// The level of span S = 4q over points lo .. hi-1 of the work area
// (multiples of S), in place.
template <bool Inv>
void level(Pt* w, uint32_t lo, uint32_t hi, uint32_t q, const Dd* tw) {
    for (uint32_t g = lo; g < hi; g += 4 * q) {
        const Dd* t = tw;
        for (uint32_t j = 0; j < q; ++j, t += 3) {
            // Forward: the decimation in frequency, twiddles on the outputs;
            // inverse: in time, their conjugates on the inputs.
            Pt* x = w + g + j;
            constexpr Twiddles T = Inv ? Twiddles::in : Twiddles::out;
            if (j == 0) radix4<Inv, Twiddles::none>(x, x + q, x + 2 * q, x + 3 * q, x, x + q, x + 2 * q, x + 3 * q, t);
            else radix4<Inv, T>(x, x + q, x + 2 * q, x + 3 * q, x, x + q, x + 2 * q, x + 3 * q, t);
        }
    }
}

// The rotation exponent step of block b: its rotations are w_2N^(s p), s =
// 2b (2^N-c) or 4b+1 (all-complex).
inline uint32_t rotation_step(uint32_t b) { return plan.real ? 2 * b : 4 * b + 1; }

// The block's rotations into plan.block_rot (a spectrum read in: no
// forward level computes them).
void block_rotations(uint32_t b) {
    const Plan& P = plan;
    const uint32_t s = rotation_step(b);
    for (uint32_t p = 0; p < P.Q; ++p) P.block_rot[p].set(rotation(s * p));
}

// The forward level of span Q on the block at src times its rotations into
// the work area, the rotations computed into plan.block_rot as it goes
// (the inverse reads them), prefetching the block at next (null: none).
template <Prefetch PF>
void rotated_first_level(const char* src, Pt* w, uint32_t b, const char* next) {
    const Plan& P = plan;
    const uint32_t q = P.Q / 4, s = rotation_step(b);
    Dd* const rot = P.block_rot;
    const Dd* t = P.level_tw + P.level_off[0];
    for (uint32_t j = 0; j < q; ++j, t += 3) {
        const double* x[4];
        const Dd* r[4];
        for (uint32_t m = 0; m < 4; ++m) {
            const uint32_t p = j + m * q;
            const uint32_t off = pos_off(p);
            if (next && j % 4 == 0) prefetch<PF>(next + off);
            x[m] = reinterpret_cast<const double*>(src + off);
            rot[p].set(rotation(s * p));
            r[m] = rot + p;
        }
        Pt* y = w + j;
        if (j == 0) radix4_rotated_in<Twiddles::none, Dd>(x, r, y, y + q, y + 2 * q, y + 3 * q);
        else radix4_rotated_in<Twiddles::out>(x, r, y, y + q, y + 2 * q, y + 3 * q, t);
    }
}
// The inverse level of span Q from the work area, its outputs times the
// conjugate rotations into the block.
void rotated_last_level(const Pt* w, char* blk, const Dd* rot) {
    const Plan& P = plan;
    const uint32_t q = P.Q / 4;
    const Dd* t = P.level_tw + P.level_off[0];
    for (uint32_t j = 0; j < q; ++j, t += 3) {
        double* z[4];
        const Dd* r[4];
        for (uint32_t m = 0; m < 4; ++m) {
            z[m] = pt(blk, j + m * q);
            r[m] = rot + j + m * q;
        }
        const Pt* x = w + j;
        if (j == 0) radix4_rotated_out<Twiddles::none, Dd>(x, x + q, x + 2 * q, x + 3 * q, z, r);
        else radix4_rotated_out<Twiddles::in>(x, x + q, x + 2 * q, x + 3 * q, z, r, t);
    }
}

// Levels l .. level_count-1 (spans down to 16) on the points lo ..
// lo+len-1, a quarter at a time while a quarter is larger than the L1 cache
// holds, then level by level.
constexpr uint32_t L1_POINTS = 512;
void forward_below(Pt* w, uint32_t lo, uint32_t len, uint32_t l) {
    const Plan& P = plan;
    if (l >= P.level_count) return;
    const uint32_t span = P.Q >> (2 * l);
    if (len > L1_POINTS) {
        level<false>(w, lo, lo + len, span / 4, P.level_tw + P.level_off[l]);
        for (uint32_t c = 0; c < 4; ++c) forward_below(w, lo + c * len / 4, len / 4, l + 1);
        return;
    }
    for (uint32_t k = l, s = span; k < P.level_count; ++k, s /= 4)
        level<false>(w, lo, lo + len, s / 4, P.level_tw + P.level_off[k]);
}
void inverse_below(Pt* w, uint32_t lo, uint32_t len, uint32_t l) {
    const Plan& P = plan;
    if (l >= P.level_count) return;
    const uint32_t span = P.Q >> (2 * l);
    if (len > L1_POINTS) {
        for (uint32_t c = 0; c < 4; ++c) inverse_below(w, lo + c * len / 4, len / 4, l + 1);
        level<true>(w, lo, lo + len, span / 4, P.level_tw + P.level_off[l]);
        return;
    }
    for (uint32_t k = P.level_count; k-- > l;)
        level<true>(w, lo, lo + len, (P.Q >> (2 * k)) / 4, P.level_tw + P.level_off[k]);
}

// The span-4 level and the pointwise step: forward (unless the work area
// holds a spectrum), then (but for Op::fft) times the other spectrum in
// the block at o (squares: itself) and the inverse span-4 level.
enum class Middle { fft, square, mul, spectrum_mul };
template <Middle M>
void middle(Pt* w, const char* o) {
    const uint32_t Q = plan.Q;
    for (uint32_t p = 0; p < Q; p += 4) {
        Pt* x = w + p;
        if constexpr (M != Middle::spectrum_mul)
            radix4<false, Twiddles::none>(x, x + 1, x + 2, x + 3, x, x + 1, x + 2, x + 3);
        if constexpr (M == Middle::fft) continue;
        const double* y = M == Middle::square ? nullptr : pt(o, p);
        // Each step reads its points back from the work area: carried
        // across in registers they would spill as 80-bit values.
        asm volatile("" ::: "memory");
        for (int m = 0; m < 4; ++m) {
            const LD a = re(x + m), b = im(x + m);
            if constexpr (M == Middle::square) {
                set_re(x + m, a * a - b * b);
                set_im(x + m, (a + a) * b);
            } else {
                const LD c = y[2 * m], d = y[2 * m + 1];
                set_re(x + m, a * c - b * d);
                set_im(x + m, a * d + b * c);
            }
        }
        asm volatile("" ::: "memory");
        radix4<true, Twiddles::none>(x, x + 1, x + 2, x + 3, x, x + 1, x + 2, x + 3);
    }
}

template <Prefetch PF>
void complex_block(Op op, char* blk, const char* src, const char* other, uint32_t b, const char* next) {
    const Plan& P = plan;
    Pt* const w = P.work;
    const uint32_t q = P.Q / 4;
    if (op != Op::mul_both) {
        rotated_first_level<PF>(src, w, b, next);
        for (uint32_t c = 0; c < 4; ++c) forward_below(w, c * q, q, 1);
    } else {
        block_rotations(b);
        for (uint32_t p = 0; p < P.Q; ++p) {
            const double* y = pt(src, p);
            w[p] = C{y[0], y[1]};
        }
    }
    switch (op) {
    case Op::fft:
        middle<Middle::fft>(w, nullptr);
        // The spectrum as it stands, base-4 digit-reversed.
        for (uint32_t p = 0; p < P.Q; ++p) {
            double* y = pt(blk, p);
            y[0] = static_cast<double>(re(w + p));
            y[1] = static_cast<double>(im(w + p));
        }
        return;
    case Op::square: middle<Middle::square>(w, nullptr); break;
    case Op::mul: middle<Middle::mul>(w, other); break;
    default: middle<Middle::spectrum_mul>(w, other); break;
    }
    for (uint32_t c = 0; c < 4; ++c) inverse_below(w, c * q, q, 1);
    rotated_last_level(w, blk, P.block_rot);
}

// ---------------------------------------------------------------------------
// Block 0 of a 2^N-c number: its 2Q real words x (word p is pair p's first
// double, word Q+p its second) as z_j = x_2j + i x_2j+1, through the
// complex blocks' Q-point transform; X_k = E_k + w_2Q^k O_k from Z_k and
// Z_(Q-k) (E, O the spectra of the even and the odd words), a pair at a
// time, and back.

inline C load(const char* blk, uint32_t p) {
    const double* v = pt(blk, p);
    return {v[0], v[1]};
}
inline void store(char* blk, uint32_t p, C z) {
    double* v = pt(blk, p);
    v[0] = static_cast<double>(z.re);
    v[1] = static_cast<double>(z.im);
}

// Where Z_k lies in the work area: k's base-4 digits reversed.
inline uint32_t digit_rev(uint32_t k) {
    uint32_t r = 0;
    for (uint32_t q = plan.Q; q > 1; q /= 4, k /= 4) r = 4 * r + k % 4;
    return r;
}

void load_words(const char* blk, Pt* w) {
    const uint32_t Q = plan.Q;
    for (uint32_t j = 0; j < Q / 2; ++j) {
        const double* a = pt(blk, 2 * j);
        const double* b = pt(blk, 2 * j + 1);
        w[j] = Dd{};
        w[j].hre = a[0], w[j].him = b[0];
        w[j + Q / 2] = Dd{};
        w[j + Q / 2].hre = a[1], w[j + Q / 2].him = b[1];
    }
}
// The inverse's z_j back into the words.
void store_words(const Pt* w, char* blk) {
    const uint32_t Q = plan.Q;
    for (uint32_t j = 0; j < Q / 2; ++j) {
        double* a = pt(blk, 2 * j);
        double* b = pt(blk, 2 * j + 1);
        a[0] = static_cast<double>(re(w + j)), b[0] = static_cast<double>(im(w + j));
        a[1] = static_cast<double>(re(w + j + Q / 2)), b[1] = static_cast<double>(im(w + j + Q / 2));
    }
}

constexpr LD HALF = 0.5L;

// X_k and X_(Q-k) from a = Z_k, b = Z_(Q-k) and t = w_2Q^k (k = 0: X_0 and
// X_Q, as real values).
inline void unpack(C a, C b, C t, C& xk, C& xq) {
    const C e{HALF * (a.re + b.re), HALF * (a.im - b.im)};
    const C o{HALF * (a.im + b.im), HALF * (b.re - a.re)};
    const C u = t * o;
    xk = e + u;
    xq = conj(e - u);
}
// Its inverse: Z_k and Z_(Q-k) from Y_k, Y_(Q-k), as the complex inverse
// gives half the real one.
inline void repack(C yk, C yq, C t, C& zk, C& zq) {
    const C e{HALF * (yk.re + yq.re), HALF * (yk.im - yq.im)};
    const C o = conj(t) * C{HALF * (yk.re - yq.re), HALF * (yk.im + yq.im)};
    zk = {e.re - o.im, e.im + o.re};
    zq = {e.re + o.im, o.re - e.im};
}

// X_k and X_(Q-k) from a packed spectrum, (X_0, X_Q) at position 0.
inline void spectrum_pair(const char* s, uint32_t k, C& xk, C& xq) {
    if (k == 0) {
        const C z = load(s, 0);
        xk = {z.re, 0}, xq = {z.im, 0};
    } else {
        xk = load(s, k), xq = load(s, plan.Q - k);
    }
}

void real_block0(Op op, char* d, ptrdiff_t in_off, ptrdiff_t src2_off) {
    const Plan& P = plan;
    const uint32_t Q = P.Q;
    Pt* const w = P.work;
    const char* const in = d + in_off;
    const char* const o = d + src2_off;
    const bool square = op == Op::square;
    const bool spectrum_in = op == Op::mul_both;
    if (!spectrum_in) {
        load_words(in, w);
        forward_below(w, 0, Q, 0);
        middle<Middle::fft>(w, nullptr);
    }
    // Pairs k, Q-k for k = 0 .. Q/2 (k = 0 and k = Q/2 each their own).
    for (uint32_t k = 0; k <= Q / 2; ++k) {
        const uint32_t rk = digit_rev(k), rq = k == 0 ? 0 : digit_rev(Q - k);
        const C t = P.blk0_tw[k];
        C xk, xq;
        if (spectrum_in) spectrum_pair(in, k, xk, xq);
        else unpack(w[rk], w[rq], t, xk, xq);
        if (op == Op::fft) {
            if (k == 0) {
                store(d, 0, {xk.re, xq.re});
            } else {
                store(d, k, xk);
                store(d, Q - k, xq);
            }
            continue;
        }
        C ok = xk, oq = xq;
        if (!square) spectrum_pair(o, k, ok, oq);
        if (k == 0) {
            FftNumber dn = reinterpret_cast<FftNumber>(d);
            fft_header(dn)->sumin = static_cast<double>(xk.re * ok.re);
            if (zero_padded) {
                FftNumber a = reinterpret_cast<FftNumber>(d + in_off);
                twopass::zp_products_of(a, square ? a : reinterpret_cast<FftNumber>(d + src2_off));
            }
        }
        C zk, zq;
        repack(xk * ok, xq * oq, t, zk, zq);
        w[rk] = zk;
        w[rq] = zq;
    }
    if (op == Op::fft) return;
    for (uint32_t p = 0; p < Q; p += 4) {
        Pt* x = w + p;
        radix4<true, Twiddles::none>(x, x + 1, x + 2, x + 3, x, x + 1, x + 2, x + 3);
    }
    inverse_below(w, 0, Q, 0);
    store_words(w, d);
}

}  // namespace

template <Prefetch PF>
void pass2(Op op, char* d, ptrdiff_t in_off, ptrdiff_t src2_off) {
    const Plan& P = plan;
    for (uint32_t b = 0; b < P.n; ++b) {
        char* const blk = d + static_cast<size_t>(b) * P.stride;
        if (P.real && b == 0) {
            real_block0(op, d, in_off, src2_off);
            continue;
        }
        const char* const next = PF != Prefetch::none && b + 1 < P.n ? blk + P.stride + in_off : nullptr;
        complex_block<PF>(op, blk, blk + in_off, blk + src2_off, b, next);
    }
}

template void pass2<Prefetch::t1>(Op, char*, ptrdiff_t, ptrdiff_t);
template void pass2<Prefetch::none>(Op, char*, ptrdiff_t, ptrdiff_t);

}  // namespace x87tp
