// Pass 1: for each position of a strip, the column of the pair at that
// position in every block, transformed across the blocks (see the plan). A
// prefetching module reads the next strip of every block ahead; the numbers
// are the same.
#include "kernels/twopass/x87/pass1/x87_twopass_body.h"

#include "kernels/twopass/x87/plan/x87_twopass_plan.h"

namespace x87tp {

namespace {

using x87::LD;

template <Prefetch PF>
inline void prefetch_next_strip(const char* col) {
    if constexpr (PF == Prefetch::t1) {
        const Plan& P = plan;
        for (uint32_t j = 0; j < P.n; ++j) __builtin_prefetch(col + static_cast<size_t>(j) * P.stride + 16 * P.step, 0, 2);
    }
}

inline const double* pair_in(const char* col, uint32_t j) {
    return reinterpret_cast<const double*>(col + static_cast<size_t>(j) * plan.stride);
}
inline double* pair_in(char* col, uint32_t j) {
    return reinterpret_cast<double*>(col + static_cast<size_t>(j) * plan.stride);
}
// Word t of a real column: block t mod n, second half from t = n.
inline LD word_in(const char* col, uint32_t t) {
    const uint32_t n = plan.n;
    return pair_in(col, t % n)[t >= n];
}
inline void set_word(char* col, uint32_t t, LD v) {
    const uint32_t n = plan.n;
    pair_in(col, t % n)[t >= n] = static_cast<double>(v);
}

void forward_column(const char* src, char* dst) {
    const Plan& P = plan;
    const uint32_t n = P.n;
    C* z = P.colbuf;
    if (P.real) {
        for (uint32_t j = 0; j < n; ++j) z[j] = {word_in(src, 2 * j), word_in(src, 2 * j + 1)};
        twopass::dft<false>(P.col, z, P.colwork);
        // Bin k of the 2n words: E_k + w_2n^k O_k, with E and O the DFTs of
        // the even and the odd words.
        double* b0 = pair_in(dst, 0);
        const C z0 = z[0];
        for (uint32_t k = 1; 2 * k <= n; ++k) {
            const C a = z[k], b = conj(z[n - k]);
            const C e = LD(0.5) * (a + b), o = LD(0.5) * twopass::times_minus_i(a - b);
            const C e2 = conj(e), o2 = conj(o);  // the same for bin n - k
            const C ck = e + P.col_tw[2 * k] * o;
            const C cm = e2 + P.col_tw[2 * (n - k)] * o2;
            double* pk = pair_in(dst, k);
            double* pm = pair_in(dst, n - k);
            pk[0] = static_cast<double>(ck.re), pk[1] = static_cast<double>(ck.im);
            pm[0] = static_cast<double>(cm.re), pm[1] = static_cast<double>(cm.im);
        }
        b0[0] = static_cast<double>(z0.re);
        b0[1] = static_cast<double>(z0.im);
        return;
    }
    for (uint32_t j = 0; j < n; ++j) {
        const double* v = pair_in(src, j);
        z[j] = C{v[0], v[1]} * P.col_tw[j];
    }
    twopass::dft<false>(P.col, z, P.colwork);
    for (uint32_t k = 0; k < n; ++k) {
        double* v = pair_in(dst, k);
        v[0] = static_cast<double>(z[k].re);
        v[1] = static_cast<double>(z[k].im);
    }
}

void inverse_column(char* d) {
    const Plan& P = plan;
    const uint32_t n = P.n;
    C* y = P.colbuf;
    if (P.real) {
        const double* b0 = pair_in(d, 0);
        y[0] = {b0[0], b0[1]};
        for (uint32_t k = 1; k < n; ++k) {
            const double* pk = pair_in(d, k);
            const double* pm = pair_in(d, n - k);
            const C a{pk[0], pk[1]}, b = conj(C{pm[0], pm[1]});
            y[k] = LD(0.5) * (a + b) + LD(0.5) * twopass::times_i((a - b) * conj(P.col_tw[2 * k]));
        }
        twopass::dft<true>(P.col, y, P.colwork);
        for (uint32_t j = 0; j < n; ++j) {
            set_word(d, 2 * j, y[j].re);
            set_word(d, 2 * j + 1, y[j].im);
        }
        return;
    }
    for (uint32_t j = 0; j < n; ++j) {
        const double* v = pair_in(d, j);
        y[j] = {v[0], v[1]};
    }
    twopass::dft<true>(P.col, y, P.colwork);
    for (uint32_t j = 0; j < n; ++j) {
        const C z = y[j] * conj(P.col_tw[j]);
        double* v = pair_in(d, j);
        v[0] = static_cast<double>(z.re);
        v[1] = static_cast<double>(z.im);
    }
}

}  // namespace

template <Prefetch PF>
void pass1_forward(const char* src, char* dst, uint32_t p0) {
    for (uint32_t p = p0; p < p0 + plan.step; ++p) {
        if (p % 2 == 0) prefetch_next_strip<PF>(dst + pos_off(p));
        forward_column(src + pos_off(p), dst + pos_off(p));
    }
}

template <Prefetch PF>
void pass1_inverse(char* d, uint32_t p0) {
    for (uint32_t p = p0; p < p0 + plan.step; ++p) {
        if (p % 2 == 0) prefetch_next_strip<PF>(d + pos_off(p));
        inverse_column(d + pos_off(p));
    }
}

template void pass1_forward<Prefetch::t1>(const char*, char*, uint32_t);
template void pass1_forward<Prefetch::none>(const char*, char*, uint32_t);
template void pass1_inverse<Prefetch::t1>(char*, uint32_t);
template void pass1_inverse<Prefetch::none>(char*, uint32_t);

}  // namespace x87tp
