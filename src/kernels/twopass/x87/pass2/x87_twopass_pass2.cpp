// Pass 2: each block's positions rotated into their frequencies, the
// block's DFT, the pointwise step, the inverse DFT and the conjugate
// rotation. A block's spectrum lies in natural order, one pair per value;
// block 0 of a 2^N-c number holds its real spectrum packed.
#include "kernels/twopass/x87/pass2/x87_twopass_pass2.h"

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/common/twopass_zp.h"
#include "kernels/twopass/x87/plan/x87_twopass_plan.h"

namespace x87tp {

namespace {

using x87::LD;

template <Prefetch PF>
inline void prefetch(const char* p) {
    if constexpr (PF == Prefetch::t1) __builtin_prefetch(p, 0, 2);
}


inline C load(const char* blk, uint32_t p) {
    const double* v = reinterpret_cast<const double*>(blk + pos_off(p));
    return {v[0], v[1]};
}
inline void store(char* blk, uint32_t p, C z) {
    double* v = reinterpret_cast<double*>(blk + pos_off(p));
    v[0] = static_cast<double>(z.re);
    v[1] = static_cast<double>(z.im);
}

// The rotation of position p in block b: w_N^(pb), or for all-complex
// numbers w_2N^(p(4b+1)).
inline C rotation_of(uint32_t b, uint32_t p) {
    return rotation(plan.real ? 2 * p * b : p * (4 * b + 1));
}

// A complex block: its values in w (rotated and transformed unless it is a
// spectrum already).
template <Prefetch PF>
void load_block(const char* blk, uint32_t b, C* w, bool spectrum, const char* next) {
    const Plan& P = plan;
    for (uint32_t p = 0; p < P.Q; ++p) {
        if (next && p % 4 == 0) prefetch<PF>(next + pos_off(p));
        w[p] = spectrum ? load(blk, p) : load(blk, p) * rotation_of(b, p);
    }
    if (!spectrum) twopass::dft<false>(P.blk, w, P.work2);
}

void store_spectrum(char* blk, const C* w) {
    for (uint32_t p = 0; p < plan.Q; ++p) store(blk, p, w[p]);
}

void store_block(char* blk, uint32_t b, C* w) {
    const Plan& P = plan;
    twopass::dft<true>(P.blk, w, P.work2);
    for (uint32_t p = 0; p < P.Q; ++p) store(blk, p, w[p] * conj(rotation_of(b, p)));
}

// Block 0 of a 2^N-c number: the 2Q real words (first halves, then second
// halves) and their packed spectrum (X_0, X_Q), X_1 .. X_(Q-1).
void load_block0(const char* blk, C* w, bool spectrum) {
    const Plan& P = plan;
    if (spectrum) {
        for (uint32_t p = 0; p < P.Q; ++p) w[p] = load(blk, p);
        return;
    }
    for (uint32_t p = 0; p < P.Q; ++p) {
        const C z = load(blk, p);
        w[p] = {z.re, 0};
        w[p + P.Q] = {z.im, 0};
    }
    twopass::dft<false>(P.blk0, w, P.work2);
    w[0].im = w[P.Q].re;
}

void store_block0(char* blk, C* w) {
    const Plan& P = plan;
    const uint32_t Q = P.Q;
    w[Q] = {w[0].im, 0};
    w[0].im = 0;
    for (uint32_t q = 1; q < Q; ++q) w[2 * Q - q] = conj(w[q]);
    twopass::dft<true>(P.blk0, w, P.work2);
    // Half of the real inverse: the inverse pass 1 counts block 0 once.
    for (uint32_t p = 0; p < Q; ++p) store(blk, p, {w[p].re / 2, w[p + Q].re / 2});
}

void pointwise(C* w, const C* o, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) w[i] = w[i] * (o ? o[i] : w[i]);
}
void pointwise0(C* w, const C* o) {
    const LD a = w[0].re * (o ? o[0].re : w[0].re);
    const LD b = w[0].im * (o ? o[0].im : w[0].im);
    pointwise(w + 1, o ? o + 1 : nullptr, plan.Q - 1);
    w[0] = {a, b};
}

}  // namespace

template <Prefetch PF>
void pass2(Op op, char* d, ptrdiff_t in_off, ptrdiff_t src2_off) {
    const Plan& P = plan;
    C* const w = P.work;
    C* const o = P.other;
    const bool square = op == Op::square;
    const bool spectrum = op == Op::mul_both;
    for (uint32_t b = 0; b < P.n; ++b) {
        char* const blk = d + static_cast<size_t>(b) * P.stride;
        const char* const next = b + 1 < P.n ? blk + P.stride + in_off : nullptr;
        if (P.real && b == 0) {
            load_block0(blk + in_off, w, spectrum);
            if (op == Op::fft) {
                store_spectrum(blk, w);
                continue;
            }
            if (!square) load_block0(blk + src2_off, o, true);
            FftNumber dn = reinterpret_cast<FftNumber>(d);
            fft_header(dn)->sumin = static_cast<double>(w[0].re * (square ? w[0].re : o[0].re));
            if (zero_padded) {
                FftNumber a = reinterpret_cast<FftNumber>(d + in_off);
                twopass::zp_products_of(a, square ? a : reinterpret_cast<FftNumber>(d + src2_off));
            }
            pointwise0(w, square ? nullptr : o);
            store_block0(blk, w);
            continue;
        }
        load_block<PF>(blk + in_off, b, w, spectrum, next);
        if (op == Op::fft) {
            store_spectrum(blk, w);
            continue;
        }
        if (!square) load_block<PF>(blk + src2_off, b, o, true, nullptr);
        pointwise(w, square ? nullptr : o, P.Q);
        store_block(blk, b, w);
    }
}

template void pass2<Prefetch::t1>(Op, char*, ptrdiff_t, ptrdiff_t);
template void pass2<Prefetch::none>(Op, char*, ptrdiff_t, ptrdiff_t);

}  // namespace x87tp
