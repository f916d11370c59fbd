// Pass 1: for each column unit of a row group a length-R DFT of
// each lane across the blocks (Stockham, natural order), then the radix-2
// step across the lanes, the results into the slots pass 2 reads.
#include "kernels/twopass/sse2/pass1/sse2_twopass_body.h"

#include <emmintrin.h>

#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/sse2/plan/sse2_twopass_plan.h"

namespace sse2tp {

namespace {

using sse2op::add;
using sse2op::sub;


inline V2 ldtw(const double* t) { return {_mm_load_pd(t), _mm_load_pd(t + 2)}; }

// A length, span or width known when compiled (Const) or only at run time
// (uint32_t): one body serves both, and with constants every loop bound and
// index step folds into the code.
template <uint32_t V>
using Const = std::integral_constant<uint32_t, V>;

// One Stockham stage of radix P over R points of W vectors each (point r,
// column unit w at x[r * W + w]), span ns > 1. The twiddles are read from
// the table as operands where they are used: held in registers beside the P
// values they would spill, a store and a load for every one.
template <int P, bool Inv, class RT, class NT, class WT>
[[gnu::flatten]] void stage(const V2* x, V2* y, RT R, NT ns, const double* tw, WT W) {
    const uint32_t m = R / P;
    const size_t in_step = static_cast<size_t>(m) * W, out_step = static_cast<size_t>(ns) * W;
    for (uint32_t j0 = 0; j0 < m; j0 += ns) {
        const V2* in0 = x + static_cast<size_t>(j0) * W;
        V2* out0 = y + static_cast<size_t>(j0) * P * W;
        // k = 0: no twiddles.
        for (uint32_t w = 0; w < W; ++w) {
            V2 v[P];
            for (int r = 0; r < P; ++r) v[r] = in0[r * in_step + w];
            sse2op::dft_radix<P, Inv>(v);
            for (int r = 0; r < P; ++r) out0[r * out_step + w] = v[r];
        }
        for (uint32_t k = 1; k < ns; ++k) {
            const double* t = tw + 4 * k * (P - 1);
            const V2* in = in0 + static_cast<size_t>(k) * W;
            V2* out = out0 + static_cast<size_t>(k) * W;
            for (uint32_t w = 0; w < W; ++w) {
                V2 v[P];
                v[0] = in[w];
                for (int r = 1; r < P; ++r)
                    v[r] = Inv ? sse2op::twiddle_conj(in[r * in_step + w], t + 4 * (r - 1))
                               : sse2op::twiddle(in[r * in_step + w], t + 4 * (r - 1));
                sse2op::dft_radix<P, Inv>(v);
                for (int r = 0; r < P; ++r) out[r * out_step + w] = v[r];
            }
        }
    }
}

// The stages below are flattened: the radix-8 butterfly left as a call
// would pass its eight values through memory.

// f.template operator()<P>() for the radix p of a stage.
template <class F>
inline void with_radix(uint32_t p, F&& f) {
    switch (p) {
    case 2: f.template operator()<2>(); break;
    case 3: f.template operator()<3>(); break;
    case 4: f.template operator()<4>(); break;
    case 5: f.template operator()<5>(); break;
    case 8: f.template operator()<8>(); break;
    default: f.template operator()<7>(); break;
    }
}

// The first stage (span 1, no twiddles) with its inputs from load(r, w),
// point r of column unit w, into y: the pass's read walk and the stage in
// one.
template <int P, bool Inv, class RT, class WT, class Load>
[[gnu::flatten]] void first_stage(V2* y, RT R, WT W, Load&& load_in) {
    // A copy whose address never escapes stays in registers: the stores
    // below may alias anything reached through a reference.
    const std::decay_t<Load> load = load_in;
    const uint32_t m = R / P;
    for (uint32_t j = 0; j < m; ++j)
        for (uint32_t w = 0; w < W; ++w) {
            V2 v[P];
#pragma GCC unroll 8
            for (int r = 0; r < P; ++r) v[r] = load(j + r * m, w);
            sse2op::dft_radix<P, Inv>(v);
#pragma GCC unroll 8
            for (int r = 0; r < P; ++r) sse2op::st(reinterpret_cast<double*>(y + (static_cast<size_t>(j) * P + r) * W + w), v[r]);
        }
}

// The last stage (span R/P) from x, each output point k of column unit w
// to store(k, w, value): the stage and the pass's write walk in one.
template <int P, bool Inv, class RT, class WT, class Store>
[[gnu::flatten]] void last_stage(const V2* x, RT R, const double* tw, WT W, Store&& store_in) {
    const std::decay_t<Store> store = store_in;
    const uint32_t ns = R / P;
    for (uint32_t k = 0; k < ns; ++k) {
        const double* t = tw + 4 * k * (P - 1);
        for (uint32_t w = 0; w < W; ++w) {
            V2 v[P];
#pragma GCC unroll 8
            for (int r = 0; r < P; ++r) v[r] = sse2op::ld(reinterpret_cast<const double*>(x + (k + static_cast<size_t>(r) * ns) * W + w));
            if (k != 0)
#pragma GCC unroll 8
                for (int r = 1; r < P; ++r)
                    v[r] = Inv ? sse2op::twiddle_conj(v[r], t + 4 * (r - 1)) : sse2op::twiddle(v[r], t + 4 * (r - 1));
            sse2op::dft_radix<P, Inv>(v);
#pragma GCC unroll 8
            for (int r = 0; r < P; ++r) store(k + r * ns, w, v[r]);
        }
    }
}

// The radices of a compiled length, with eights (as the plan factors it up
// to 64K words) or fours.
struct Radices {
    uint32_t count = 0;
    uint32_t r[16] = {};
    constexpr uint32_t span(uint32_t s) const {
        uint32_t p = 1;
        for (uint32_t i = 0; i < s; ++i) p *= r[i];
        return p;
    }
};
constexpr Radices radices_of(uint32_t R, bool eights) {
    Radices rs;
    rs.count = eights ? factor_eights(R, rs.r) : factor_fours(R, rs.r);
    return rs;
}

// The middle stages S .. count-2 of a compiled length, A to B and back.
template <bool Inv, uint32_t R, uint32_t W, bool E, uint32_t S>
inline void middle_stages(V2*& A, V2*& B, const Stage* st) {
    constexpr Radices rs = radices_of(R, E);
    if constexpr (S + 1 < rs.count) {
        stage<static_cast<int>(rs.r[S]), Inv>(A, B, Const<R>{}, Const<rs.span(S)>{}, st[S].tw, Const<W>{});
        std::swap(A, B);
        middle_stages<Inv, R, W, E, S + 1>(A, B, st);
    }
}

// The length-R DFT of every column unit (natural order in and out): the
// first stage from load into A, the middle ones between A and B, the last
// into store. The plan gives it two stages or more.
template <bool Inv, class RT, class WT, class ET, class Load, class Store>
void stockham(V2* A, V2* B, RT R, WT W, ET, Load&& load, Store&& store) {
    const Plan& P = plan;
    const Stage* const stages = P.stages8;
    const uint32_t last = P.stage8_count - 1;
    if constexpr (std::is_same_v<RT, uint32_t>) {
        with_radix(stages[0].radix, [&]<int Rad>() { first_stage<Rad, Inv>(A, R, W, load); });
        for (uint32_t s = 1; s < last; ++s) {
            const Stage& st = stages[s];
            with_radix(st.radix, [&]<int Rad>() { stage<Rad, Inv>(A, B, R, st.span, st.tw, W); });
            std::swap(A, B);
        }
        with_radix(stages[last].radix, [&]<int Rad>() { last_stage<Rad, Inv>(A, R, stages[last].tw, W, store); });
    } else {
        constexpr Radices rs = radices_of(R, ET::value);
        first_stage<static_cast<int>(rs.r[0]), Inv>(A, R, W, load);
        middle_stages<Inv, R, W, ET::value, 1>(A, B, stages);
        last_stage<static_cast<int>(rs.r[rs.count - 1]), Inv>(A, R, stages[last].tw, W, store);
    }
}

// The shapes (R, W, eights) compiled with constant bounds: every in-place
// record below 512K words (eight columns a row group: four units of
// 2^N-c, eight all-complex). Where eights and fours factor R alike, one.
struct Shape {
    uint32_t R, W;
    bool eights;
};
constexpr Shape fixed_shapes[] = {
    // Both factorings alike.
    {12, 8, false}, {16, 8, false}, {20, 4, false}, {28, 4, false}, {48, 4, false}, {48, 8, false},
    {80, 4, false}, {112, 4, false},
    // Up to 64K words: eights.
    {24, 4, true}, {32, 4, true}, {40, 4, true}, {56, 4, true}, {64, 4, true}, {96, 4, true},
    {128, 4, true}, {24, 8, true}, {32, 8, true}, {64, 8, true},
    // Longer: fours.
    {40, 4, false}, {56, 4, false}, {64, 4, false}, {24, 8, false}, {32, 8, false}, {128, 8, false}};

// f(R, W, eights) with R, W and eights as constants where the plan's stages
// are those of a compiled shape, R and W as plain values otherwise (the
// families without next-row prefetches run only longer records).
template <Prefetch PF, class F, size_t... I>
inline bool run_fixed(uint32_t R, uint32_t W, F& f, std::index_sequence<I...>) {
    const Plan& P = plan;
    const auto same = [&](const Radices& rs) {
        bool eq = rs.count == P.stage8_count;
        for (uint32_t s = 0; eq && s < rs.count; ++s) eq = rs.r[s] == P.stages8[s].radix;
        return eq;
    };
    return ((R == fixed_shapes[I].R && W == fixed_shapes[I].W &&
                     same(radices_of(fixed_shapes[I].R, fixed_shapes[I].eights))
                 ? (f(Const<fixed_shapes[I].R>{}, Const<fixed_shapes[I].W>{},
                      std::bool_constant<fixed_shapes[I].eights>{}),
                    true)
                 : false) ||
            ...);
}

template <Prefetch PF, class F>
inline void with_shape(uint32_t R, uint32_t W, F&& f) {
    if constexpr (PF == Prefetch::t1 || PF == Prefetch::write || PF == Prefetch::write_plain)
        if (run_fixed<PF>(R, W, f, std::make_index_sequence<std::size(fixed_shapes)>{})) return;
    f(R, W, std::false_type{});
}

// (a0 + a1, a0 - a1) across the lanes of each half.
inline __m128d lane_bfly(__m128d a) {
    const __m128d hi_sign = _mm_castsi128_pd(_mm_set_epi64x(static_cast<long long>(0x8000000000000000ull), 0));
    return _mm_add_pd(sse2op::swap(a), _mm_xor_pd(a, hi_sign));
}

inline V2 load_point(const char* p, uint32_t im_off) {
    return {_mm_load_pd(reinterpret_cast<const double*>(p)),
            _mm_load_pd(reinterpret_cast<const double*>(p + im_off))};
}
inline void store_point(char* p, V2 v, uint32_t im_off) {
    _mm_store_pd(reinterpret_cast<double*>(p), v.re);
    _mm_store_pd(reinterpret_cast<double*>(p + im_off), v.im);
}

// The lines of one block row of the next row group (next null: none). Each
// point of a row group lies in another block, too far apart for the
// hardware to follow; a whole row group ahead hides the memory's latency.
// The generic family reads them ahead, the write-prefetching family fetches
// them for writing, tight and none fetch nothing here.
template <Prefetch PF>
inline void prefetch_row(const char* next, uint32_t lines) {
    if (!next) return;
    for (uint32_t l = 0; l < lines; ++l) prefetch_next_row<PF>(next + 64 * l);
}
// The write-prefetching and tight families also fetch, for writing, the
// lines of a row a few stores ahead.
template <Prefetch PF>
inline void prefetch_store(const char* p, uint32_t lines) {
    if constexpr (ahead_of_stores(PF))
        for (uint32_t l = 0; l < lines; ++l) prefetch_for_write<PF>(p + 64 * l);
}

// Byte distance from row group c0 to the next one in the data (0: none).
inline ptrdiff_t next_group(const Plan& P, uint32_t c0) {
    return c0 + P.clm < P.cols ? static_cast<ptrdiff_t>(col_off(c0 + P.clm)) - col_off(c0) : 0;
}

}  // namespace

// The plan's fields are copied to locals: a store through a V2 pointer
// could alias the global plan and would reload every field it reads.
template <Prefetch PF>
void pass1_forward(const char* src, char* dst, uint32_t c0, const char* scratch) {
    const Plan& P = plan;
    const uint32_t R = P.R, W = P.clm / P.unit_cols, im_off = P.im_off, lines = P.clm;
    const double* const ac_tw = P.ac_tw;
    const double* const lane_tw = P.lane_tw;
    const uint32_t* const out_off = P.out_off;
    // The row group's words in the data area, or gathered in the scratch area.
    const uint32_t* offs = scratch ? P.scratch_off : P.in_off;
    const char* base = scratch ? scratch : src + col_off(c0);
    const ptrdiff_t ahead = scratch ? 0 : next_group(P, c0);
    const uint32_t unit_step = 64 * P.unit_cols;
    V2* A = P.p1buf;
    V2* B = A + static_cast<size_t>(R) * W;
    char* out = dst + col_off(c0);
    const auto load = [=](uint32_t r, uint32_t w) {
        const char* p = base + offs[r];
        if (w == 0) prefetch_row<PF>(ahead ? p + ahead : nullptr, lines);
        const V2 v = load_point(p + w * unit_step, im_off);
        return ac_tw ? sse2op::twiddle(v, ac_tw + 4 * r) : v;
    };
    const auto store = [=](uint32_t k, uint32_t w, V2 v) {
        if (w == 0 && k + 1 < R) prefetch_store<PF>(out + out_off[k + 1], lines);
        const V2 t = sse2op::cmul(v, ldtw(lane_tw + 4 * k));
        store_point(out + out_off[k] + w * unit_step, {lane_bfly(t.re), lane_bfly(t.im)}, im_off);
    };
    with_shape<PF>(R, W, [&](auto r, auto w, auto e) { stockham<false>(A, B, r, w, e, load, store); });
}

template <Prefetch PF>
void pass1_inverse(char* d, uint32_t c0, char* scratch) {
    const Plan& P = plan;
    const uint32_t R = P.R, W = P.clm / P.unit_cols, im_off = P.im_off, lines = P.clm;
    const double* const ac_tw = P.ac_tw;
    const double* const lane_tw = P.lane_tw;
    const uint32_t* const out_off = P.out_off;
    const uint32_t unit_step = 64 * P.unit_cols;
    const ptrdiff_t ahead = next_group(P, c0);
    V2* A = P.p1buf;
    V2* B = A + static_cast<size_t>(R) * W;
    const char* in = d + col_off(c0);
    const uint32_t* offs = scratch ? P.scratch_off : P.in_off;
    char* base = scratch ? scratch : d + col_off(c0);
    const auto load = [=](uint32_t k, uint32_t w) {
        const char* q = in + out_off[k];
        if (w == 0) prefetch_row<PF>(ahead ? q + ahead : nullptr, lines);
        const V2 x = load_point(q + w * unit_step, im_off);
        return sse2op::cmulc({lane_bfly(x.re), lane_bfly(x.im)}, ldtw(lane_tw + 4 * k));
    };
    const auto store = [=](uint32_t r, uint32_t w, V2 x) {
        if (w == 0 && r + 1 < R) prefetch_store<PF>(base + offs[r + 1], lines);
        store_point(base + offs[r] + w * unit_step, ac_tw ? sse2op::twiddle_conj(x, ac_tw + 4 * r) : x, im_off);
    };
    with_shape<PF>(R, W, [&](auto r, auto w, auto e) { stockham<true>(A, B, r, w, e, load, store); });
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
