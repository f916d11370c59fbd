// Pass 1: for each column unit of a row group a length-R DFT of
// each lane across the blocks (Stockham, natural order), then the radix-2
// step across the lanes, the results into the slots pass 2 reads.
#include "kernels/twopass/sse2/pass1/sse2_twopass_body.h"

#include <emmintrin.h>

#include <cstring>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_plan.h"

namespace sse2tp {

namespace {

using sse2op::add;
using sse2op::sub;


template <bool Inv>
inline void small_dft(V2* v, uint32_t p) {
    switch (p) {
    case 2: {
        const V2 a = v[0], b = v[1];
        v[0] = add(a, b), v[1] = sub(a, b);
        break;
    }
    case 3: sse2op::dft_odd<3, Inv>(v, sse2op::odd_roots<3>.cs); break;
    case 4:
        if (Inv) sse2op::idft4(v[0], v[1], v[2], v[3]);
        else sse2op::dft4(v[0], v[1], v[2], v[3]);
        break;
    case 5: sse2op::dft_odd<5, Inv>(v, sse2op::odd_roots<5>.cs); break;
    default: sse2op::dft_odd<7, Inv>(v, sse2op::odd_roots<7>.cs); break;
    }
}

// The length-R DFT of x (natural order in and out), y as the second
// buffer; returns the buffer that holds the result.
template <bool Inv>
V2* stockham(V2* x, V2* y) {
    const Plan& P = plan;
    const uint32_t R = P.R;
    for (uint32_t s = 0; s < P.stage_count; ++s) {
        const Stage& st = P.stages[s];
        const uint32_t p = st.radix, ns = st.span, m = R / p;
        for (uint32_t j = 0; j < m; ++j) {
            const uint32_t k = j % ns;
            V2 v[8]{};
            for (uint32_t r = 0; r < p; ++r) v[r] = x[j + r * m];
            if (k != 0) {
                const double* t = st.tw + 4 * k * (p - 1);
                for (uint32_t r = 1; r < p; ++r)
                    v[r] = Inv ? sse2op::twiddle_conj(v[r], t + 4 * (r - 1)) : sse2op::twiddle(v[r], t + 4 * (r - 1));
            }
            small_dft<Inv>(v, p);
            V2* out = y + (j / ns) * ns * p + k;
            for (uint32_t r = 0; r < p; ++r) out[r * ns] = v[r];
        }
        V2* t = x;
        x = y;
        y = t;
    }
    return x;
}

// (a0 + a1, a0 - a1) across the lanes of each half.
inline __m128d lane_bfly(__m128d a) {
    const __m128d hi_sign = _mm_castsi128_pd(_mm_set_epi64x(static_cast<long long>(0x8000000000000000ull), 0));
    return _mm_add_pd(sse2op::swap(a), _mm_xor_pd(a, hi_sign));
}

inline V2 load_point(const char* p) {
    return {_mm_load_pd(reinterpret_cast<const double*>(p)),
            _mm_load_pd(reinterpret_cast<const double*>(p + plan.im_off))};
}
inline void store_point(char* p, V2 v) {
    _mm_store_pd(reinterpret_cast<double*>(p), v.re);
    _mm_store_pd(reinterpret_cast<double*>(p + plan.im_off), v.im);
}

template <Prefetch PF>
inline void prefetch_unit(const char* p) {
    if constexpr (PF == Prefetch::t1) _mm_prefetch(p, _MM_HINT_T1);
    else if constexpr (PF == Prefetch::write) __builtin_prefetch(p, 1, 3);
}

}  // namespace

template <Prefetch PF>
void pass1_forward(const char* src, char* dst, uint32_t c0, const char* scratch) {
    const Plan& P = plan;
    const uint32_t R = P.R;
    // The row group's words in the data area, or gathered in the scratch area.
    const uint32_t* offs = scratch ? P.scratch_off : P.in_off;
    for (uint32_t c = c0; c < c0 + P.clm; c += P.unit_cols) {
        const uint32_t co = col_off(c);
        const char* base = scratch ? scratch + 64 * (c - c0) : src + co;
        V2* A = P.p1buf;
        V2* B = A + R;
        for (uint32_t r = 0; r < R; ++r) {
            if (r + 4 < R) prefetch_unit<PF>(base + offs[r + 4]);
            A[r] = load_point(base + offs[r]);
        }
        if (P.ac_tw)
            for (uint32_t r = 0; r < R; ++r) A[r] = sse2op::twiddle(A[r], P.ac_tw + 4 * r);
        const V2* D = stockham<false>(A, B);
        for (uint32_t k = 0; k < R; ++k) {
            const V2 t = sse2op::twiddle(D[k], P.lane_tw + 4 * k);
            store_point(dst + P.out_off[k] + co, {lane_bfly(t.re), lane_bfly(t.im)});
        }
    }
}

template <Prefetch PF>
void pass1_inverse(char* d, uint32_t c0, char* scratch) {
    const Plan& P = plan;
    const uint32_t R = P.R;
    for (uint32_t c = c0; c < c0 + P.clm; c += P.unit_cols) {
        const uint32_t co = col_off(c);
        V2* A = P.p1buf;
        V2* B = A + R;
        for (uint32_t k = 0; k < R; ++k) {
            if (k + 4 < R) prefetch_unit<PF>(d + P.out_off[k + 4] + co);
            const V2 x = load_point(d + P.out_off[k] + co);
            A[k] = sse2op::twiddle_conj({lane_bfly(x.re), lane_bfly(x.im)}, P.lane_tw + 4 * k);
        }
        const V2* D = stockham<true>(A, B);
        const uint32_t* offs = scratch ? P.scratch_off : P.in_off;
        char* base = scratch ? scratch + 64 * (c - c0) : d + co;
        for (uint32_t r = 0; r < R; ++r) {
            const V2 v = P.ac_tw ? sse2op::twiddle_conj(D[r], P.ac_tw + 4 * r) : D[r];
            store_point(base + offs[r], v);
        }
    }
}

template void pass1_forward<Prefetch::t1>(const char*, char*, uint32_t, const char*);
template void pass1_forward<Prefetch::write>(const char*, char*, uint32_t, const char*);
template void pass1_forward<Prefetch::none>(const char*, char*, uint32_t, const char*);
template void pass1_inverse<Prefetch::t1>(char*, uint32_t, char*);
template void pass1_inverse<Prefetch::write>(char*, uint32_t, char*);
template void pass1_inverse<Prefetch::none>(char*, uint32_t, char*);

}  // namespace sse2tp
