// Pass 1: for each column unit of a row group a length-R DFT of
// each lane across the blocks (Stockham, natural order), then the radix-2
// step across the lanes, the results into the slots pass 2 reads.
#include "kernels/twopass/sse2/pass1/sse2_twopass_body.h"

#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_plan.h"

namespace sse2tp {

namespace {

using sse2op::add;
using sse2op::sub;


inline V2 ldtw(const double* t) { return {_mm_load_pd(t), _mm_load_pd(t + 2)}; }

// One Stockham stage of radix P over R points of W vectors each (point r,
// column unit w at x[r * W + w]): the twiddles of a butterfly are loaded
// once for all the row group's column units.
template <int P, bool Inv>
void stage(const V2* x, V2* y, uint32_t R, uint32_t ns, const double* tw, uint32_t W) {
    const uint32_t m = R / P;
    for (uint32_t j0 = 0; j0 < m; j0 += ns)
        for (uint32_t k = 0; k < ns; ++k) {
            const uint32_t j = j0 + k;
            V2 t[P - 1];
            if (k != 0)
                for (int r = 1; r < P; ++r) t[r - 1] = ldtw(tw + 4 * (k * (P - 1) + r - 1));
            const V2* in = x + static_cast<size_t>(j) * W;
            V2* out = y + (static_cast<size_t>(j0) * P + k) * W;
            for (uint32_t w = 0; w < W; ++w) {
                V2 v[P];
                for (int r = 0; r < P; ++r) v[r] = in[static_cast<size_t>(r) * m * W + w];
                if (k != 0)
                    for (int r = 1; r < P; ++r) v[r] = Inv ? sse2op::cmulc(v[r], t[r - 1]) : sse2op::cmul(v[r], t[r - 1]);
                sse2op::dft_radix<P, Inv>(v);
                for (int r = 0; r < P; ++r) out[static_cast<size_t>(r) * ns * W + w] = v[r];
            }
        }
}

// The length-R DFT of every column unit in x (natural order in and out), y
// as the second buffer; returns the buffer that holds the result.
template <bool Inv>
V2* stockham(V2* x, V2* y, uint32_t W) {
    const Plan& P = plan;
    for (uint32_t s = 0; s < P.stage_count; ++s) {
        const Stage& st = P.stages[s];
        switch (st.radix) {
        case 2: stage<2, Inv>(x, y, P.R, st.span, st.tw, W); break;
        case 3: stage<3, Inv>(x, y, P.R, st.span, st.tw, W); break;
        case 4: stage<4, Inv>(x, y, P.R, st.span, st.tw, W); break;
        case 5: stage<5, Inv>(x, y, P.R, st.span, st.tw, W); break;
        default: stage<7, Inv>(x, y, P.R, st.span, st.tw, W); break;
        }
        std::swap(x, y);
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

// A row group's points in a block share clm lines from the line-aligned
// first one (no unit pad inside a row group). The rows read next: one
// PREFETCHT1 a point (generic), or each line once for writing
// (write-prefetching); the rows stored next: each line once for writing
// (write-prefetching and tight).
template <Prefetch PF>
inline void prefetch_unit(const char* p) {
    if constexpr (PF == Prefetch::t1) _mm_prefetch(p, _MM_HINT_T1);
    else if (!(reinterpret_cast<uintptr_t>(p) & 63))
        for (uint32_t j = 0; j < plan.clm; ++j) prefetch_next_row<PF>(p + 64 * j);
}
template <Prefetch PF>
inline void prefetch_store(const char* p) {
    if constexpr (ahead_of_stores(PF))
        if (!(reinterpret_cast<uintptr_t>(p) & 63))
            for (uint32_t j = 0; j < plan.clm; ++j) prefetch_for_write<PF>(p + 64 * j);
}

}  // namespace

template <Prefetch PF>
void pass1_forward(const char* src, char* dst, uint32_t c0, const char* scratch) {
    const Plan& P = plan;
    const uint32_t R = P.R, W = P.clm / P.unit_cols;
    // The row group's words in the data area, or gathered in the scratch area.
    const uint32_t* offs = scratch ? P.scratch_off : P.in_off;
    const char* base = scratch ? scratch : src + col_off(c0);
    const uint32_t unit_step = 64 * P.unit_cols;
    V2* A = P.p1buf;
    V2* B = A + static_cast<size_t>(R) * W;
    for (uint32_t r = 0; r < R; ++r) {
        const char* p = base + offs[r];
        if (r + 2 < R) prefetch_unit<PF>(base + offs[r + 2]);
        for (uint32_t w = 0; w < W; ++w) {
            const V2 v = load_point(p + w * unit_step);
            A[static_cast<size_t>(r) * W + w] = P.ac_tw ? sse2op::twiddle(v, P.ac_tw + 4 * r) : v;
        }
    }
    const V2* D = stockham<false>(A, B, W);
    char* out = dst + col_off(c0);
    for (uint32_t k = 0; k < R; ++k) {
        if (k + 2 < R) prefetch_store<PF>(out + P.out_off[k + 2]);
        const V2 tw = ldtw(P.lane_tw + 4 * k);
        char* q = out + P.out_off[k];
        for (uint32_t w = 0; w < W; ++w) {
            const V2 t = sse2op::cmul(D[static_cast<size_t>(k) * W + w], tw);
            store_point(q + w * unit_step, {lane_bfly(t.re), lane_bfly(t.im)});
        }
    }
}

template <Prefetch PF>
void pass1_inverse(char* d, uint32_t c0, char* scratch) {
    const Plan& P = plan;
    const uint32_t R = P.R, W = P.clm / P.unit_cols;
    const uint32_t unit_step = 64 * P.unit_cols;
    V2* A = P.p1buf;
    V2* B = A + static_cast<size_t>(R) * W;
    const char* in = d + col_off(c0);
    for (uint32_t k = 0; k < R; ++k) {
        if (k + 2 < R) prefetch_unit<PF>(in + P.out_off[k + 2]);
        const V2 tw = ldtw(P.lane_tw + 4 * k);
        const char* q = in + P.out_off[k];
        for (uint32_t w = 0; w < W; ++w) {
            const V2 x = load_point(q + w * unit_step);
            A[static_cast<size_t>(k) * W + w] = sse2op::cmulc({lane_bfly(x.re), lane_bfly(x.im)}, tw);
        }
    }
    const V2* D = stockham<true>(A, B, W);
    const uint32_t* offs = scratch ? P.scratch_off : P.in_off;
    char* base = scratch ? scratch : d + col_off(c0);
    for (uint32_t r = 0; r < R; ++r) {
        if (r + 2 < R) prefetch_store<PF>(base + offs[r + 2]);
        char* q = base + offs[r];
        for (uint32_t w = 0; w < W; ++w) {
            const V2 x = D[static_cast<size_t>(r) * W + w];
            store_point(q + w * unit_step, P.ac_tw ? sse2op::twiddle_conj(x, P.ac_tw + 4 * r) : x);
        }
    }
}

#define SSE2_TWOPASS_PASS1(pf)                                                              \
    template void pass1_forward<Prefetch::pf>(const char*, char*, uint32_t, const char*); \
    template void pass1_inverse<Prefetch::pf>(char*, uint32_t, char*);
SSE2_TWOPASS_PASS1(t1)
SSE2_TWOPASS_PASS1(write)
SSE2_TWOPASS_PASS1(write_plain)
SSE2_TWOPASS_PASS1(tight)
SSE2_TWOPASS_PASS1(tight_plain)
SSE2_TWOPASS_PASS1(none)

}  // namespace sse2tp
