// Normalisation variants of the SSE2 two-pass family. One call takes one row
// group of the inverse pass 1 (the same kernel_clm columns of every block,
// a row per block) and turns its raw inverse-transform values into balanced
// words, weighted again for the next forward transform:
//
//   row r (block r):  [ group of column j | j + 1 | ... ]   kernel_clm groups
//   group:            pair 0   pair 1   pair 2   pair 3      two lanes each
//                     h0 q0    h0 q1    h1 q0    h1 q1
//
// Each position of a group is one carry chain through the columns of its
// block; a row's carries wait in `carries` for the next row group and,
// after the last, for the final carry pass. Carries are biased by
// B = 3*2^51, so adding one to a value also rounds the value.
//
// One routine per kind (add-in, multiply by a constant, lowhalf, and the
// zero-padded plain and multiply kinds); the weighting (rational or not),
// the round-off check and the prefetch policy are template parameters, so
// the generic and write-prefetching twins share all their arithmetic.
#include <emmintrin.h>

#include <cstdint>

#include "cpu/cpu.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_setup.h"
#include "fft/fft_tables.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/common/sse2_twopass_core.h"

double* sse2_twopass_row = nullptr;
uint32_t sse2_twopass_counter = 0;
ptrdiff_t sse2_twopass_input_offset = 0;
const double* sse2_twopass_split_cols = nullptr;
const double* sse2_twopass_split_rows = nullptr;

size_t sse2_twopass_split_bytes() {
    if (rational_fft) return 64;
    const uint32_t p = 1u << selected_record->levels2;
    return 16 * size_t{p} + 128 * size_t{static_cast<uint32_t>(fft_length) / (4 * p)};
}

void sse2_twopass_split_build(char* mem) {
    sse2_twopass_split_cols = sse2_twopass_split_rows = nullptr;
    // The normalisation's per-call column table has room for 8 columns.
    if ((selected_record->flags & RECORD_CLM_MASK) / 2 > 8) fft_tables_fatal("SSE2 two-pass row wider than 8 columns");
    if (rational_fft) return;
    const uint32_t p = 1u << selected_record->levels2;
    char* rows = fft_sse2_weight_split_table(mem, p, 1);
    fft_sse2_weight_split_table(rows, p, 0);
    sse2_twopass_split_cols = reinterpret_cast<const double*>(mem);
    sse2_twopass_split_rows = reinterpret_cast<const double*>(rows);
}

namespace sse2tp {
namespace {

enum class Kind { addin, mulc, lowhalf };

// The call's column weights, in sse2_weight_scratch. A lane whose
// correction bit (flag bits 6, 7) is set gets twice the inverse and half
// the forward weight, so of a flag byte f only its top two bits pick the
// fixed weights. Two layouts, 512 bytes a column:
//
//   by flag:  high part of the split inverse weight at f, forward weight
//             at 256 + f: no masking in the loop, 32 stores a column;
//   by fix:   both at f & 0xC0 and 16 bytes on: one mask a word, 8 stores
//             a column, for calls of few rows where building the table is
//             a large share of the call.
//
// The relative rest r of the inverse weight and 1 + r are at 4j of
// split_rel.
struct ByFlag {
    static constexpr uint32_t mask = 0xFF, fwd = 256;
};
struct ByFix {
    static constexpr uint32_t mask = 0xC0, fwd = 16;
};
// The least rows a call builds the by-flag table for.
constexpr uint32_t BY_FLAG_ROWS = 16;

alignas(16) double split_rel[32];

template <class Layout>
void build_column_weights(const double* cols, uint32_t clm) {
    const KernelConstants& kc = kernel_consts;
    const double* sc = sse2_twopass_split_cols + (cols - kernel_state.weights);
    for (uint32_t j = 0; j < clm; ++j, cols += 4, sc += 4) {
        char* const e = reinterpret_cast<char*>(sse2_weight_scratch + 64 * j);
        const __m128d hi = ld(sc), fwd = ld(cols + 2), rel = ld(sc + 2);
        __m128d h[4], w[4];
        for (uint32_t fix = 0; fix < 4; ++fix) {
            h[fix] = _mm_mul_pd(hi, by_flag(kc.weight_fix_forward, 64 * fix));
            w[fix] = _mm_mul_pd(fwd, by_flag(kc.weight_fix_inverse, 64 * fix));
        }
        for (uint32_t f = 0; f < 256; f += 16) {
            if ((f & Layout::mask) != f) continue;
            _mm_store_pd(reinterpret_cast<double*>(e + f), h[f >> 6]);
            _mm_store_pd(reinterpret_cast<double*>(e + Layout::fwd + f), w[f >> 6]);
        }
        _mm_store_pd(split_rel + 4 * j, rel);
        _mm_store_pd(split_rel + 4 * j + 2, _mm_add_pd(_mm_set1_pd(1.0), rel));
    }
}

// Column j's weights.
struct Column {
    const char* e;
    __m128d rel, one_rel;
};
inline Column column(uint32_t j) {
    return {reinterpret_cast<const char*>(sse2_weight_scratch + 64 * j), ld(split_rel + 4 * j), ld(split_rel + 4 * j + 2)};
}
template <class Layout>
inline __m128d col_inverse(const Column& a, uint32_t f) {
    return ld(reinterpret_cast<const double*>(a.e + (f & Layout::mask)));
}
template <class Layout>
inline __m128d col_forward(const Column& a, uint32_t f) {
    return ld(reinterpret_cast<const double*>(a.e + Layout::fwd + (f & Layout::mask)));
}

// x times the inverse weight of its column (a, flag f) and row (high bh,
// relative rest br): the high parts' product is exact and the rests go in
// as one correction, (1 + ra)(1 + rb) - 1 = ra + rb (1 + ra), so y carries
// one rounding more than x*w would.
template <class Layout>
inline __m128d unweight(__m128d x, const Column& a, uint32_t f, __m128d bh, __m128d br) {
    const __m128d t = _mm_mul_pd(x, _mm_mul_pd(col_inverse<Layout>(a, f), bh));
    return _mm_add_pd(t, _mm_mul_pd(t, _mm_add_pd(a.rel, _mm_mul_pd(br, a.one_rel))));
}

// w times the forward weight of its column (a, flag f) and row (rf).
template <class Layout>
inline __m128d reweight(__m128d w, const Column& a, uint32_t f, __m128d rf) {
    return _mm_mul_pd(w, _mm_mul_pd(col_forward<Layout>(a, f), rf));
}

// The next row in the call: rows follow at the row stride, with the page
// step after every eighth row that has another after it.
inline double* next_row(double* row, uint32_t r, uint32_t rows) {
    const KernelState& ks = kernel_state;
    row = at(row, 64 * static_cast<ptrdiff_t>(ks.kernel_clm) + static_cast<ptrdiff_t>(ks.norm_row_stride));
    if ((r + 1) % 8 == 0 && r + 1 < rows) row = at(row, static_cast<ptrdiff_t>(ks.norm_page_step));
    return row;
}

// The top carry split by k after the last call: the quotient stays as the
// carry that wraps to word 0, the remainder goes back into words N-1 and
// N-2 (whole part and fraction of its place in word N-1). Two words hold it:
// the selection keeps log2 k within the bits of the top two words.
void finish_tail(double* row) {
    const double* K = k_carry_consts;
    double* last = kernel_state.carries + 8 * (kernel_state.block_count - 1) + 7;
    const double z = *last - BIAS;
    const double x = z * K[3];
    const double q = (x * K[0] + BIAS) - BIAS;
    const double r = (x - q * K[1]) - q * K[2];
    const double y = r * K[4];
    const double h = (y + BIAS) - BIAS;
    const double f = y - h;
    *at(row, top_addin_offsets[0]) += h * K[5];
    *at(row, top_addin_offsets[1]) += f * K[6];
    *last = q + BIAS;
}

template <Kind K, bool Rational, bool Check, class Pf, class Layout>
void norm_with() {
    KernelState& ks = kernel_state;
    const KernelConstants& kc = kernel_consts;
    double* const row0 = sse2_twopass_row;
    const uint32_t counter = sse2_twopass_counter;
    const uint32_t clm = ks.kernel_clm, rows = ks.block_count;

    __m128d sum = ld(sum_accum), maxv = ld(roundoff_accum);
    if (K == Kind::lowhalf) {
        ks.lowhalf_pending = 1;
    } else if (counter == static_cast<uint32_t>(addin_row)) {
        // The sum counts the value without the add-in.
        *at(row0, addin_offset) += addin_value;
        sum = _mm_sub_sd(sum, _mm_set_sd(addin_value));
    }

    double* const cols = ks.norm_weights_ptr;
    if (!Rational) {
        build_column_weights<Layout>(cols, clm);
        ks.norm_weights_ptr = cols + 4 * clm;
    }
    const __m128d w0 = ld(cols);  // rational: the one weight of every value
    const __m128d rt0 = by_flag(kc.round_table, 0), cr0 = recip(0);
    const __m128d m = _mm_load_pd(kc.small_mul_const);
    const __m128d r2 = ld(kc.round_const2_pair);

    uint8_t* flags = ks.norm_flags_ptr;
    double* carries = ks.carries;
    const double* rw = ks.row_weights;
    const double* rs = sse2_twopass_split_rows;
    double* row = row0;
    for (uint32_t r = 0; r < rows; ++r, rw += 16, rs += Rational ? 0 : 16, carries += 8) {
        const bool last_row = r + 1 == rows;
        if (!Rational && !last_row) Pf::row(rw);
        __m128d c[4] = {ld(carries), ld(carries + 2), ld(carries + 4), ld(carries + 6)};
        for (uint32_t j = 0; j < clm; ++j) {
            double* const g = row + 8 * j;
            if (!(last_row && j + 1 == clm)) Pf::group(g);
            const Column cw = column(Rational ? 0 : j);
            for (int k = 0; k < 4; ++k) {
                // The flag byte is the byte offset of its pair's entries.
                const uint32_t f = Rational ? 0 : flags[k];
                const __m128d x = ld(g + 2 * k);
                sum = _mm_add_pd(sum, x);
                // The row weights (forward whole, inverse split) come from
                // memory each time: held in registers with the carries they
                // would spill.
                const __m128d y =
                    Rational ? _mm_mul_pd(x, w0) : unweight<Layout>(x, cw, f, ld(rs + 4 * k), ld(rs + 4 * k + 2));
                const __m128d rt = Rational ? rt0 : by_flag(kc.round_table, f);
                const __m128d cr = Rational ? cr0 : recip(f);
                __m128d t, u;
                if (K == Kind::mulc) {
                    // y in two exact pieces, each times M: h a multiple of
                    // 2^(bits_per_word+1), l the rest.
                    const __m128d yr = round_int(y);
                    if (Check) maxv = _mm_max_pd(maxv, absv(_mm_sub_pd(yr, y)));
                    const __m128d h = _mm_sub_pd(_mm_add_pd(y, r2), r2);
                    const __m128d l = _mm_sub_pd(yr, h);
                    t = _mm_add_pd(_mm_mul_pd(l, m), c[k]);
                    u = _mm_add_pd(rt, t);
                    c[k] = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(h, m), u), cr);
                } else {
                    t = _mm_add_pd(y, c[k]);
                    // The carry is an integer biased into [2^52, 2^53): t is
                    // y rounded plus the carry, so t - carry is y rounded.
                    if (Check) maxv = _mm_max_pd(maxv, absv(_mm_sub_pd(_mm_sub_pd(t, c[k]), y)));
                    u = _mm_add_pd(rt, t);
                    c[k] = _mm_mul_pd(u, cr);
                }
                __m128d w = _mm_sub_pd(t, _mm_sub_pd(u, rt));
                if (!Rational) w = reweight<Layout>(w, cw, f, ld(rw + 4 * k + 2));
                _mm_store_pd(g + 2 * k, K == Kind::lowhalf && k >= 2 ? _mm_setzero_pd() : w);
            }
            if (!Rational) flags += 4;
        }
        for (int k = 0; k < 4; ++k) _mm_store_pd(carries + 2 * k, c[k]);
        row = next_row(row, r, rows);
    }

    if (!Rational) ks.norm_flags_ptr = flags;
    _mm_store_pd(sum_accum, sum);
    _mm_store_pd(roundoff_accum, maxv);
    sse2_twopass_input_offset = 0;
    if (counter == LAST_ROW_GROUP && k_mul_mode == 1) finish_tail(row0);
}

// Zero-padded: pair p (0, 1) of a group runs with its upper partner p + 2.
// The lower value goes on its own chain (carries slots of pairs 2, 3) whose
// multiples of 2^(bits_per_word+1) carry over; its rest L enters the output
// chain as k*L, in two exact pieces, and the upper value as -c times itself.
template <bool Mulc, bool Rational, bool Check, class Pf, class Layout>
void norm_zp_with() {
    KernelState& ks = kernel_state;
    const KernelConstants& kc = kernel_consts;
    double* const row0 = sse2_twopass_row;
    const uint32_t clm = ks.kernel_clm, rows = ks.block_count;
    const __m128d B = bias();

    if (Mulc) ks.zp_mulc_pending = 1;
    __m128d sum = ld(sum_accum), maxv = ld(roundoff_accum);

    // The products the cyclic transform wrapped into words 0..6 come out
    // again in the first calls; the sum still counts them.
    const uintptr_t next = reinterpret_cast<uintptr_t>(ks.zp_products_next);
    const uintptr_t first = reinterpret_cast<uintptr_t>(zp_products);
    if (next >= first && next <= first + 6 * sizeof(double)) {
        const uint32_t i0 = static_cast<uint32_t>((next - first) / sizeof(double));
        const double ns = kc.norm_scale_pair[0];
        for (uint32_t g = 0; g < clm && i0 + g < 8; ++g) {
            const double v = zp_products[i0 + g] * ns;
            row0[8 * g] -= v;
            sum = _mm_add_sd(sum, _mm_set_sd(v));
        }
        ks.zp_products_next = zp_products + i0 + clm;
    }

    double* const cols = ks.norm_weights_ptr;
    if (!Rational) {
        build_column_weights<Layout>(cols, clm);
        ks.norm_weights_ptr = cols + 4 * clm;
    }
    const __m128d w0 = ld(cols);
    const __m128d rt0 = by_flag(kc.round_table, 0), cr0 = recip(0);
    const __m128d r2 = ld(kc.round_const2_pair);
    const __m128d G = Mulc ? ld(kc.zp_mulc_consts[0]) : ld(kc.top_carry_factor_pair);
    const __m128d Z1 = Mulc ? ld(kc.zp_mulc_consts[1]) : ld(kc.zp_carry_pair1);
    const __m128d Z2 = Mulc ? ld(kc.zp_mulc_consts[2]) : ld(kc.zp_carry_pair2);

    uint8_t* flags = ks.norm_flags_ptr;
    double* carries = ks.carries;
    const double* rw = ks.row_weights;
    const double* rs = sse2_twopass_split_rows;
    double* row = row0;
    for (uint32_t r = 0; r < rows; ++r, rw += 16, rs += Rational ? 0 : 16, carries += 8) {
        const bool last_row = r + 1 == rows;
        if (!Rational && !last_row) Pf::row(rw);
        __m128d cp[2] = {ld(carries), ld(carries + 2)};      // output chains
        __m128d cq[2] = {ld(carries + 4), ld(carries + 6)};  // lower-value chains
        for (uint32_t j = 0; j < clm; ++j) {
            double* const g = row + 8 * j;
            if (!(last_row && j + 1 == clm)) Pf::group(g);
            const Column cw = column(Rational ? 0 : j);
            for (int p = 0; p < 2; ++p) {
                const uint32_t f = Rational ? 0 : flags[p];
                const __m128d rt = Rational ? rt0 : by_flag(kc.round_table, f);
                const __m128d cr = Rational ? cr0 : recip(f);

                const __m128d a = ld(g + 2 * p);
                sum = _mm_add_pd(sum, a);
                const __m128d a1 = Rational ? _mm_mul_pd(a, w0)
                                            : unweight<Layout>(a, cw, f, ld(rs + 4 * p), ld(rs + 4 * p + 2));
                const __m128d u = _mm_add_pd(a1, _mm_sub_pd(cq[p], B));
                const __m128d H = _mm_sub_pd(_mm_add_pd(u, r2), r2);
                const __m128d R = round_int(u);
                if (Check) maxv = _mm_max_pd(maxv, absv(_mm_sub_pd(u, R)));
                const __m128d L = _mm_sub_pd(R, H);
                cq[p] = _mm_add_pd(_mm_mul_pd(H, cr), B);
                __m128d v = _mm_add_pd(_mm_mul_pd(Z1, L), cp[p]);
                __m128d A = _mm_mul_pd(L, Z2);

                const __m128d b = ld(g + 2 * p + 4);
                sum = _mm_add_pd(sum, b);
                const __m128d b1 = Rational ? _mm_mul_pd(b, w0)
                                            : unweight<Layout>(b, cw, f, ld(rs + 4 * p + 8), ld(rs + 4 * p + 10));
                const __m128d Hb = _mm_sub_pd(_mm_add_pd(b1, r2), r2);
                const __m128d Rb = round_int(b1);
                if (Check) maxv = _mm_max_pd(maxv, absv(_mm_sub_pd(b1, Rb)));
                const __m128d Lb = _mm_sub_pd(Rb, Hb);
                v = _mm_add_pd(v, _mm_mul_pd(Lb, G));
                A = _mm_add_pd(A, _mm_mul_pd(Hb, G));

                const __m128d t = _mm_add_pd(rt, v);
                cp[p] = _mm_mul_pd(_mm_add_pd(A, t), cr);
                __m128d w = _mm_sub_pd(v, _mm_sub_pd(t, rt));
                if (!Rational) w = reweight<Layout>(w, cw, f, ld(rw + 4 * p + 2));
                _mm_store_pd(g + 2 * p, w);
            }
            _mm_store_pd(g + 4, _mm_setzero_pd());
            _mm_store_pd(g + 6, _mm_setzero_pd());
            if (!Rational) flags += 4;
        }
        _mm_store_pd(carries, cp[0]);
        _mm_store_pd(carries + 2, cp[1]);
        _mm_store_pd(carries + 4, cq[0]);
        _mm_store_pd(carries + 6, cq[1]);
        row = next_row(row, r, rows);
    }

    if (!Rational) ks.norm_flags_ptr = flags;
    _mm_store_pd(sum_accum, sum);
    _mm_store_pd(roundoff_accum, maxv);
    sse2_twopass_input_offset = 0;
}

// The layout of the call's column weights by its row count.
template <Kind K, bool Rational, bool Check, class Pf>
void norm() {
    // Rational weights need no table.
    if (Rational || kernel_state.block_count < BY_FLAG_ROWS) norm_with<K, Rational, Check, Pf, ByFix>();
    else norm_with<K, Rational, Check, Pf, ByFlag>();
}
template <bool Mulc, bool Rational, bool Check, class Pf>
void norm_zp() {
    if (Rational || kernel_state.block_count < BY_FLAG_ROWS) norm_zp_with<Mulc, Rational, Check, Pf, ByFix>();
    else norm_zp_with<Mulc, Rational, Check, Pf, ByFlag>();
}

}  // namespace
}  // namespace sse2tp

using sse2tp::Kind;
using sse2tp::PrefetchGeneric;
using sse2tp::PrefetchWrite;
using sse2tp::PrefetchWritePlain;

void sse2_twopass_norm_finish() { sse2tp::finish_tail(sse2_twopass_row); }
void sse2_twopass_norm_finish_wp() { sse2tp::finish_tail(sse2_twopass_row); }

#define SSE2_TWOPASS_NORM(name, kind, rat, chk)                                                   \
    void sse2_twopass_norm_##name() { sse2tp::norm<Kind::kind, rat, chk, PrefetchGeneric>(); }    \
    void sse2_twopass_norm_##name##_wp() {                                                        \
        if (cpu_write_prefetch) sse2tp::norm<Kind::kind, rat, chk, PrefetchWrite>();                 \
        else sse2tp::norm<Kind::kind, rat, chk, PrefetchWritePlain>();                               \
    }
#define SSE2_TWOPASS_NORM_ZP(name, mulc, rat, chk)                                                \
    void sse2_twopass_norm_##name() { sse2tp::norm_zp<mulc, rat, chk, PrefetchGeneric>(); }       \
    void sse2_twopass_norm_##name##_wp() {                                                        \
        if (cpu_write_prefetch) sse2tp::norm_zp<mulc, rat, chk, PrefetchWrite>();                    \
        else sse2tp::norm_zp<mulc, rat, chk, PrefetchWritePlain>();                                  \
    }

SSE2_TWOPASS_NORM(rat_addin, addin, true, false)
SSE2_TWOPASS_NORM(rat_addin_chk, addin, true, true)
SSE2_TWOPASS_NORM(rat_mulc, mulc, true, false)
SSE2_TWOPASS_NORM(rat_mulc_chk, mulc, true, true)
SSE2_TWOPASS_NORM(rat_lowhalf, lowhalf, true, false)
SSE2_TWOPASS_NORM(rat_lowhalf_chk, lowhalf, true, true)
SSE2_TWOPASS_NORM(irr_addin, addin, false, false)
SSE2_TWOPASS_NORM(irr_addin_chk, addin, false, true)
SSE2_TWOPASS_NORM(irr_mulc, mulc, false, false)
SSE2_TWOPASS_NORM(irr_mulc_chk, mulc, false, true)
SSE2_TWOPASS_NORM(irr_lowhalf, lowhalf, false, false)
SSE2_TWOPASS_NORM(irr_lowhalf_chk, lowhalf, false, true)
SSE2_TWOPASS_NORM_ZP(rat_zp_plain, false, true, false)
SSE2_TWOPASS_NORM_ZP(rat_zp_plain_chk, false, true, true)
SSE2_TWOPASS_NORM_ZP(rat_zp_mulc, true, true, false)
SSE2_TWOPASS_NORM_ZP(rat_zp_mulc_chk, true, true, true)
SSE2_TWOPASS_NORM_ZP(irr_zp_plain, false, false, false)
SSE2_TWOPASS_NORM_ZP(irr_zp_plain_chk, false, false, true)
SSE2_TWOPASS_NORM_ZP(irr_zp_mulc, true, false, false)
SSE2_TWOPASS_NORM_ZP(irr_zp_mulc_chk, true, false, true)
