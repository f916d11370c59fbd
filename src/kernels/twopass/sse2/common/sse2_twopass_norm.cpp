// Normalisation variants, final carry pass, exits and family operations of
// the SSE2 two-pass family.
//
// A normalisation call treats one row group: for each block the row's
// columns in order, each pair's two lanes on their own carry chains, the
// carries kept biased by B = 3*2^51 in the carries array from call to call.
// A word's inverse weight is its row's times its column's (times 2 where
// its flag says), its forward weight likewise (times 1/2).
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fft/fft_number.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"

double* sse2_twopass_row = nullptr;
uint32_t sse2_twopass_counter = 0;
ptrdiff_t sse2_twopass_input_offset = 0;

namespace {

enum class Kind { addin, mulc, lowhalf };
enum class Pf { t1, write };

constexpr double BIAS = 6755399441055744.0;  // 3*2^51

inline __m128d bias() { return _mm_set1_pd(BIAS); }
inline __m128d round2(__m128d x) { return _mm_sub_pd(_mm_add_pd(x, bias()), bias()); }
inline double round1(double x) { return (x + BIAS) - BIAS; }
inline __m128d absv(__m128d x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }
inline __m128d tab(const double* t, uint8_t f) { return _mm_load_pd(t + f / 8); }

// v holds value + biased carry: returns the word, leaves the carry.
inline __m128d split(__m128d v, __m128d& c, uint8_t f) {
    const __m128d rt = tab(kernel_consts.round_table, f);
    const __m128d X = _mm_add_pd(v, rt);
    c = _mm_mul_pd(X, tab(kernel_consts.carry_recip_table, f));
    return _mm_sub_pd(v, _mm_add_pd(X, tab(kernel_consts.round_table2, f)));
}

template <Pf PF>
inline void prefetch(const char* p) {
    if constexpr (PF == Pf::t1) _mm_prefetch(p, _MM_HINT_T1);
    else __builtin_prefetch(p, 1, 3);
}

// Byte offset of row r of a call from its row pointer.
inline size_t row_step(uint32_t r) {
    const KernelState& ks = kernel_state;
    return static_cast<size_t>(r) * (64 * ks.kernel_clm + ks.norm_row_stride) + (r / 8) * ks.norm_page_step;
}

// The top carry (out of word N-1) split by k: q * k goes on round the
// wrap, the rest into words N-1 and N-2 of this row group.
void k_split_tail() {
    KernelState& ks = kernel_state;
    double* c = ks.carries + 8 * (ks.block_count - 1) + 7;
    const double* K = k_carry_consts;
    const double t = (*c - BIAS) * K[3];
    const double q = round1(t * K[0]);
    const double r = t - q * K[1] - q * K[2];
    const double r1 = r * K[4];
    const double d1 = round1(r1);
    char* row = reinterpret_cast<char*>(sse2_twopass_row);
    *reinterpret_cast<double*>(row + top_addin_offsets[0]) += d1 * K[5];
    *reinterpret_cast<double*>(row + top_addin_offsets[1]) += (r1 - d1) * K[6];
    *c = q + BIAS;
}

// Stored: the row group holds stored words (a sum or difference) rather than
// inverse-transform outputs; they are brought to integers by norm_scale.
template <bool Irr, Kind K, bool Chk, Pf PF, bool Stored = false>
void norm() {
    KernelState& ks = kernel_state;
    const uint32_t n = ks.block_count, clm = ks.kernel_clm;
    char* const row = reinterpret_cast<char*>(sse2_twopass_row);
    const uint32_t counter = sse2_twopass_counter;
    const double* addin_word = nullptr;
    if (!Stored && K != Kind::lowhalf && static_cast<uint32_t>(addin_row) == counter && addin_value != 0.0)
        addin_word = reinterpret_cast<const double*>(row + addin_offset);
    __m128d sum = _mm_load_pd(sum_accum), err = _mm_load_pd(roundoff_accum);
    const uint8_t* flags = ks.norm_flags_ptr;
    const double* cw = ks.norm_weights_ptr;
    const __m128d m = _mm_load_pd(kernel_consts.small_mul_const);
    const __m128d rc2 = _mm_load_pd(kernel_consts.round_const2_pair);
    for (uint32_t f = 0; f < n; ++f) {
        char* r = row + row_step(f);
        if (f + 1 < n) prefetch<PF>(row + row_step(f + 1));
        const double* rw = ks.row_weights + (rational_fft ? 0 : 16 * f);
        __m128d c[4];
        for (int k = 0; k < 4; ++k) c[k] = _mm_load_pd(ks.carries + 8 * f + 2 * k);
        for (uint32_t j = 0; j < clm; ++j) {
            const __m128d ci = _mm_load_pd(cw + 4 * j), cf = _mm_load_pd(cw + 4 * j + 2);
            for (int k = 0; k < 4; ++k) {
                double* p = reinterpret_cast<double*>(r + 64 * j + 16 * k);
                __m128d x = _mm_load_pd(p);
                sum = _mm_add_pd(sum, x);
                if (addin_word == p) [[unlikely]] x = _mm_add_pd(x, _mm_set_pd(0.0, addin_value));
                else if (addin_word == p + 1) [[unlikely]] x = _mm_add_pd(x, _mm_set_pd(addin_value, 0.0));
                const uint8_t fl = Irr ? flags[4 * j + k] : 0;
                __m128d wi = _mm_mul_pd(_mm_load_pd(rw + 4 * k), ci);
                if (Irr) wi = _mm_mul_pd(wi, tab(kernel_consts.weight_fix_forward, fl));
                if (Stored) wi = _mm_mul_pd(wi, _mm_load_pd(kernel_consts.norm_scale_pair));
                const __m128d y = _mm_mul_pd(x, wi);
                if (Chk) err = _mm_max_pd(err, absv(_mm_sub_pd(round2(y), y)));
                __m128d word;
                if (K == Kind::mulc) {
                    const __m128d H = _mm_sub_pd(_mm_add_pd(y, rc2), rc2);
                    const __m128d L = _mm_sub_pd(round2(y), H);
                    const __m128d v = _mm_add_pd(c[k], _mm_mul_pd(L, m));
                    const __m128d X = _mm_add_pd(v, tab(kernel_consts.round_table, fl));
                    c[k] = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(H, m), X), tab(kernel_consts.carry_recip_table, fl));
                    word = _mm_sub_pd(v, _mm_add_pd(X, tab(kernel_consts.round_table2, fl)));
                } else {
                    word = split(_mm_add_pd(y, c[k]), c[k], fl);
                }
                if (K == Kind::lowhalf && k >= 2) {
                    _mm_store_pd(p, _mm_setzero_pd());
                } else {
                    __m128d wf = _mm_mul_pd(_mm_load_pd(rw + 4 * k + 2), cf);
                    if (Irr) wf = _mm_mul_pd(wf, tab(kernel_consts.weight_fix_inverse, fl));
                    _mm_store_pd(p, _mm_mul_pd(word, wf));
                }
            }
        }
        for (int k = 0; k < 4; ++k) _mm_store_pd(ks.carries + 8 * f + 2 * k, c[k]);
        if (Irr) flags += 4 * clm;
    }
    if (Irr) {
        ks.norm_flags_ptr += 4 * clm * n;
        ks.norm_weights_ptr += 4 * clm;
    }
    if (!Stored) {
        _mm_store_pd(sum_accum, sum);
        _mm_store_pd(roundoff_accum, err);
    }
    if (K == Kind::lowhalf) ks.lowhalf_pending = 1;
    if (counter == 0x10100 && k_mul_mode && K != Kind::lowhalf) k_split_tail();
    sse2_twopass_input_offset = 0;
}

// ---------------------------------------------------------------------------
// The final carry pass.

// The block index of the first block of each section and their counts.
int sections(uint32_t* first, uint32_t* count) {
    const uint32_t w = kernel_state.level_loop_count2;
    int s = 0;
    uint32_t b = 0;
    for (; s < 3; ++s) {
        const uint32_t m = (w >> (11 * s)) & 0x7FF;
        if (m == 0) break;
        first[s] = b, count[s] = m;
        b += m;
    }
    return s;
}

// Adds the biased carry v into the column-0.. words of block f, pair k.
void add_carry(char* d, uint32_t f, int k, __m128d v) {
    KernelState& ks = kernel_state;
    const uint32_t fb = rational_fft ? 0 : f;
    char* blk = d + static_cast<size_t>(f) * ks.pass2_block_stride;
    const uint8_t* fl = ks.word_flags + 4 * ks.kernel_clm * fb;
    const __m128d rf = _mm_load_pd(ks.row_weights + 16 * fb + 4 * k + 2);
    const int cols = top_carry_fixup ? 4 : 2;
    for (int col = 0; col < cols; ++col) {
        const uint8_t flag = col < 2 ? fl[4 * col + k]
                                     : ks.word_flags[flags_index_word2 + 4 * ks.kernel_clm * fb + 4 * (col - 2) + k];
        double* p = reinterpret_cast<double*>(blk + 64 * col + 16 * k);
        __m128d w = rf;
        if (col > 0)
            w = _mm_mul_pd(rf, _mm_mul_pd(_mm_load_pd(ks.weights + 4 * col + 2), tab(kernel_consts.weight_fix_inverse, flag)));
        if (col == cols - 1) {
            _mm_store_pd(p, _mm_add_pd(_mm_load_pd(p), _mm_mul_pd(_mm_sub_pd(v, bias()), w)));
            break;
        }
        const __m128d rt = tab(kernel_consts.round_table, flag);
        const __m128d t = _mm_add_pd(v, rt);
        const __m128d low = _mm_sub_pd(v, _mm_add_pd(t, tab(kernel_consts.round_table2, flag)));
        _mm_store_pd(p, _mm_add_pd(_mm_load_pd(p), _mm_mul_pd(low, w)));
        v = _mm_mul_pd(t, tab(kernel_consts.carry_recip_table, flag));
    }
}

inline double lane1(const double* c) { return c[1]; }

}  // namespace

void sse2_twopass_final_carry() {
    if (zero_padded) {
        sse2_twopass_final_carry_zp();
        return;
    }
    KernelState& ks = kernel_state;
    char* d = reinterpret_cast<char*>(dest_arg);
    const uint32_t n = ks.block_count;
    uint32_t first[3], count[3];
    const int ns = sections(first, count);
    const double* C = ks.carries;
    auto last_of = [&](int s) { return first[s] + count[s] - 1; };
    auto carry1 = [&](uint32_t f, int k) { return lane1(C + 8 * f + 2 * k); };
    // Every incoming carry first, then the words (the array is refilled as
    // the blocks are done).
    static thread_local double in0[1024][4], in1[1024][4];
    for (int s = 0; s < ns; ++s)
        for (uint32_t f = first[s]; f < first[s] + count[s]; ++f)
            for (int k = 0; k < 4; ++k) {
                in1[f][k] = C[8 * f + 2 * k];
                if (f != first[s]) {
                    in0[f][k] = carry1(f - 1, k);
                } else if (s > 0) {
                    static const int from_prev[4] = {1, -1, 3, -1};
                    static const int from_own[4] = {-1, 0, -1, 2};
                    in0[f][k] = from_prev[k] >= 0 ? carry1(last_of(s - 1), from_prev[k]) : carry1(last_of(s), from_own[k]);
                } else if (k == 0) {
                    in0[f][k] = (carry1(n - 1, 3) - BIAS) * kernel_consts.top_carry_factor + BIAS;
                } else if (k == 1) {
                    in0[f][k] = carry1(last_of(0), 0);
                } else if (k == 2) {
                    in0[f][k] = carry1(n - 1, 1);
                } else {
                    in0[f][k] = carry1(last_of(0), 2);
                }
            }
    const int pairs = (ks.lowhalf_pending && !top_carry_fixup) ? 2 : 4;
    for (uint32_t f = 0; f < n; ++f) {
        for (int k = 0; k < pairs; ++k) add_carry(d, f, k, _mm_set_pd(in1[f][k], in0[f][k]));
        for (int i = 0; i < 8; ++i) ks.carries[8 * f + i] = BIAS;
    }
    ks.lowhalf_pending = 0;
}

// Zero-padded moduli do not use the two-pass lengths yet: the selection
// never gives one (see the records), so this path is never taken.
void sse2_twopass_final_carry_zp() {}

void sse2_twopass_exit_after_fft() { fft_header(dest_arg)->fft_state = 3; }

void sse2_twopass_exit() {
    FftNumberHeader* h = fft_header(dest_arg);
    h->fft_state = postfft_flag;
    h->sumout = (sum_accum[0] + sum_accum[1]) * kernel_consts.sumout_scale;
    maxerr = std::max(roundoff_accum[0], roundoff_accum[1]);
}

// ---------------------------------------------------------------------------
// Family operations: sums and differences word by word (a transformed
// number is linear in its words too); the normalising forms then carry the
// result row group by row group like a product's outputs.

namespace {

enum class Fam { add, sub, addsub };

size_t data_doubles() { return static_cast<size_t>(fft_header(src_arg)->data_bytes) / 8; }

template <Fam F>
void plain() {
    const size_t n = data_doubles();
    const double *a = src_arg, *b = src2_arg;
    double *d = dest_arg, *d2 = dest2_arg;
    for (size_t i = 0; i < n; i += 2) {
        const __m128d x = _mm_load_pd(a + i), y = _mm_load_pd(b + i);
        if (F == Fam::add) _mm_store_pd(d + i, _mm_add_pd(x, y));
        else if (F == Fam::sub) _mm_store_pd(d + i, _mm_sub_pd(y, x));
        else {
            _mm_store_pd(d + i, _mm_add_pd(x, y));
            _mm_store_pd(d2 + i, _mm_sub_pd(x, y));
        }
    }
}

uint32_t counter_of(uint32_t c0) {
    const KernelState& ks = kernel_state;
    return (ks.pages_per_block - c0 / 128) * 65536 + (ks.rows_per_page - (c0 % 128) / ks.kernel_clm) * 256;
}

// Carries the stored words of x into balanced words. Records with a scratch
// area normalise there, as their products do: each row group is gathered
// into it and copied back.
void renormalise(double* x) {
    KernelState& ks = kernel_state;
    double* const saved_dest = dest_arg;
    dest_arg = x;
    ks.norm_flags_ptr = ks.word_flags;
    ks.norm_weights_ptr = ks.weights;
    const uint32_t cols = 1u << (levels2 - 1);
    const uint32_t n = ks.block_count;
    const size_t row_bytes = 64 * ks.kernel_clm;
    char* const scratch = record_scratch_bytes ? reinterpret_cast<char*>(ks.scratch_area) : nullptr;
    for (uint32_t c0 = 0; c0 < cols; c0 += ks.kernel_clm) {
        char* const row = reinterpret_cast<char*>(x) + 64 * c0 + (c0 / 128) * 128;
        if (scratch)
            for (uint32_t f = 0; f < n; ++f)
                std::memcpy(scratch + f * row_bytes + (f / 8) * 128, row + static_cast<size_t>(f) * ks.pass2_block_stride,
                            row_bytes);
        sse2_twopass_row = reinterpret_cast<double*>(scratch ? scratch : row);
        sse2_twopass_counter = counter_of(c0);
        if (rational_fft) norm<false, Kind::addin, false, Pf::t1, true>();
        else norm<true, Kind::addin, false, Pf::t1, true>();
        if (scratch)
            for (uint32_t f = 0; f < n; ++f)
                std::memcpy(row + static_cast<size_t>(f) * ks.pass2_block_stride, scratch + f * row_bytes + (f / 8) * 128,
                            row_bytes);
    }
    sse2_twopass_final_carry();
    dest_arg = saved_dest;
}

template <Fam F>
void normalised() {
    plain<F>();
    renormalise(dest_arg);
    if (F == Fam::addsub) renormalise(dest2_arg);
}

}  // namespace

void sse2_twopass_add() { plain<Fam::add>(); }
void sse2_twopass_sub() { plain<Fam::sub>(); }
void sse2_twopass_addsub() { plain<Fam::addsub>(); }
void sse2_twopass_add_norm() { normalised<Fam::add>(); }
void sse2_twopass_sub_norm() { normalised<Fam::sub>(); }
void sse2_twopass_addsub_norm() { normalised<Fam::addsub>(); }

// dst = src with words 0 .. int_arg1 - 1 zeroed.
void sse2_twopass_copy_zero() {
    const size_t n = data_doubles();
    std::memcpy(dest_arg, src_arg, n * 8);
    const uint32_t len = static_cast<uint32_t>(fft_length);
    for (int32_t i = 0; i < int_arg1; ++i) *fft_word_address(dest_arg, static_cast<uint32_t>(i)) = 0.0;
    (void)len;
}

// ---------------------------------------------------------------------------
// The variants and the family tables.

#define SSE2_TWOPASS_DEFINE_NORM(sfx, pf)                                                              \
    void sse2_twopass_norm_rat_addin##sfx() { norm<false, Kind::addin, false, pf>(); }                \
    void sse2_twopass_norm_rat_addin_chk##sfx() { norm<false, Kind::addin, true, pf>(); }             \
    void sse2_twopass_norm_rat_mulc##sfx() { norm<false, Kind::mulc, false, pf>(); }                  \
    void sse2_twopass_norm_rat_mulc_chk##sfx() { norm<false, Kind::mulc, true, pf>(); }               \
    void sse2_twopass_norm_rat_lowhalf##sfx() { norm<false, Kind::lowhalf, false, pf>(); }            \
    void sse2_twopass_norm_rat_lowhalf_chk##sfx() { norm<false, Kind::lowhalf, true, pf>(); }         \
    void sse2_twopass_norm_irr_addin##sfx() { norm<true, Kind::addin, false, pf>(); }                 \
    void sse2_twopass_norm_irr_addin_chk##sfx() { norm<true, Kind::addin, true, pf>(); }              \
    void sse2_twopass_norm_irr_mulc##sfx() { norm<true, Kind::mulc, false, pf>(); }                   \
    void sse2_twopass_norm_irr_mulc_chk##sfx() { norm<true, Kind::mulc, true, pf>(); }                \
    void sse2_twopass_norm_irr_lowhalf##sfx() { norm<true, Kind::lowhalf, false, pf>(); }             \
    void sse2_twopass_norm_irr_lowhalf_chk##sfx() { norm<true, Kind::lowhalf, true, pf>(); }
SSE2_TWOPASS_DEFINE_NORM(, Pf::t1)
SSE2_TWOPASS_DEFINE_NORM(_wp, Pf::write)

#define SSE2_TWOPASS_FAMILY(sfx)                                                                        \
    {{sse2_twopass_add_norm, sse2_twopass_add, sse2_twopass_sub_norm, sse2_twopass_sub,                \
      sse2_twopass_addsub_norm, sse2_twopass_addsub, sse2_twopass_copy_zero, sse2_twopass_add,         \
      sse2_twopass_sub, sse2_twopass_addsub,                                                           \
      sse2_twopass_norm_rat_addin##sfx, sse2_twopass_norm_rat_addin_chk##sfx,                          \
      sse2_twopass_norm_rat_mulc##sfx, sse2_twopass_norm_rat_mulc_chk##sfx,                            \
      sse2_twopass_norm_rat_lowhalf##sfx, sse2_twopass_norm_rat_lowhalf_chk##sfx, nullptr, nullptr,    \
      nullptr, nullptr, nullptr, nullptr,                                                              \
      sse2_twopass_norm_irr_addin##sfx, sse2_twopass_norm_irr_addin_chk##sfx,                          \
      sse2_twopass_norm_irr_mulc##sfx, sse2_twopass_norm_irr_mulc_chk##sfx,                            \
      sse2_twopass_norm_irr_lowhalf##sfx, sse2_twopass_norm_irr_lowhalf_chk##sfx, nullptr, nullptr,    \
      nullptr, nullptr, nullptr, nullptr}}
const FamilyTable sse2_twopass_family_table = SSE2_TWOPASS_FAMILY();
const FamilyTable sse2_twopass_wp_family_table = SSE2_TWOPASS_FAMILY(_wp);
