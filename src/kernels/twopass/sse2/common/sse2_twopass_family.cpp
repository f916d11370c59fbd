// Family operations of the SSE2 two-pass layout (add, subtract and
// add-and-subtract, plain and normalised, and copy with the lowest words
// zeroed) and the two family tables of the SSE2 two-pass records.
//
// The plain operations stream every group in address order:
//   block f = f*pass2_block_stride:  unit 0 [128 groups][128 pad] unit 1 ...
// The normalised ones walk the same order with the eight carry chains of a
// block running column to column; a block's lane-0 carries settle into its
// own lane-1 column-0 words, its lane-1 carries go on into the next block,
// and each section's and the number's last carries into the words that
// follow them (the top one times -c, after the split by k).
#include <emmintrin.h>

#include <cstdint>

#include "fft/fft_setup.h"
#include "kernels/common/kernel_ops.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/common/sse2_twopass_core.h"

namespace sse2tp {
namespace {

using kernels::Fam;

// Calls f(byte offset of the group) for every group of the data in address
// order.
template <class F>
void for_each_group(F&& f) {
    const KernelState& ks = kernel_state;
    for (uint32_t b = 0; b < ks.block_count; ++b) {
        const ptrdiff_t block = static_cast<ptrdiff_t>(b) * ks.pass2_block_stride;
        for (uint32_t u = 0; u < ks.pages_per_block; ++u)
            for (uint32_t g = 0; g < 128; ++g) f(block + 8320 * static_cast<ptrdiff_t>(u) + 64 * g);
    }
}

template <Fam F>
void plain() {
    const double *a = src_arg, *b = src2_arg;
    double *d = dest_arg, *d2 = dest2_arg;
    for_each_group([&](ptrdiff_t o) {
        for (int k = 0; k < 4; ++k) {
            const ptrdiff_t p = o + 16 * k;
            const __m128d x = ld(at(a, p)), y = ld(at(b, p));
            if (F == Fam::add) {
                _mm_store_pd(at(d, p), _mm_add_pd(y, x));
            } else if (F == Fam::sub) {
                _mm_store_pd(at(d, p), _mm_sub_pd(y, x));
            } else {
                _mm_store_pd(at(d, p), _mm_add_pd(x, y));
                _mm_store_pd(at(d2, p), _mm_sub_pd(x, y));
            }
        }
    });
}

// One result of a normalised operation: its destination and four carry
// pairs (pair k of the layout each).
struct Chains {
    double* dest;
    __m128d c[4];
};

// The weights of one pair: val * ci * ri * fi is the value in word units,
// word * rf * cf the stored word (irrational mode).
struct PairWeights {
    __m128d ci, ri, fi, rf, cf;
};

// Rounds the pair's value with its chain's carry into a word and stores it.
inline void put_word(Chains& ch, int k, ptrdiff_t p, __m128d val, bool rational, const PairWeights& w,
                     uint32_t f) {
    __m128d v;
    if (rational) {
        v = _mm_add_pd(val, ch.c[k]);
        f = 0;
    } else {
        v = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(_mm_mul_pd(val, w.ci), w.ri), w.fi), ch.c[k]);
    }
    __m128d t;
    __m128d word = split_word(v, f, t);
    ch.c[k] = _mm_mul_pd(t, recip(f));
    if (!rational) word = _mm_mul_pd(_mm_mul_pd(word, w.rf), w.cf);
    _mm_store_pd(at(ch.dest, p), word);
}

// After a block: the lane-0 carries into the block's lane-1 column-0 words,
// the lane-1 carries on into the next block's lane 0.
inline void block_end(Chains& ch, ptrdiff_t block, const double* rw) {
    const __m128d B = bias();
    for (int k = 0; k < 4; ++k) {
        double* const w = at(ch.dest, block + 16 * k + 8);
        *w += (lane0(ch.c[k]) - BIAS) * rw[4 * k + 3];
        ch.c[k] = _mm_unpackhi_pd(ch.c[k], B);
    }
}

// After a section: the carries out of its q = 0 halves into the first words
// of its q = 1 halves (positions 2 and 6 of its first block); those out of
// its q = 1 halves go on into the next section.
inline void section_end(Chains& ch, ptrdiff_t first_block, const double* rw) {
    const __m128d B = bias();
    *at(ch.dest, first_block + 16) += (lane0(ch.c[0]) - BIAS) * rw[6];
    ch.c[0] = ch.c[1];
    ch.c[1] = B;
    *at(ch.dest, first_block + 48) += (lane0(ch.c[2]) - BIAS) * rw[14];
    ch.c[2] = ch.c[3];
    ch.c[3] = B;
}

// After the last section: the top carry (split by k when k > 1) times -c into
// word 0, the carry out of word N/2-1 into word N/2.
inline void number_end(Chains& ch) {
    const double* const K = k_carry_consts;
    const double* const rw = kernel_state.row_weights;
    double* const d = ch.dest;
    double top = lane0(ch.c[2]);
    if (k_mul_mode == 1) {
        const double x = (top - BIAS) * K[3];
        const double q = round_int(x * K[0]);
        const double r = ((x - q * K[1]) - q * K[2]) * K[4];
        const double r1 = round_int(r), r2 = r - r1;
        *at(d, top_word_offsets[0]) += r1 * K[5];
        *at(d, top_word_offsets[1]) += r2 * K[6];
        top = q + BIAS;
    }
    d[0] += (top - BIAS) * kernel_consts.top_carry_factor_pair[0] * rw[2];
    d[4] += (lane0(ch.c[0]) - BIAS) * rw[10];
}

template <Fam F>
void normalised() {
    const KernelState& ks = kernel_state;
    const KernelConstants& kc = kernel_consts;
    const double *a = src_arg, *b = src2_arg;
    const bool rational = rational_fft != 0;
    const bool two = F == Fam::addsub;
    const uint32_t clm = ks.kernel_clm;
    const __m128d B = bias();
    const __m128d ns = ld(kc.norm_scale_pair);
    Chains r1{dest_arg, {B, B, B, B}}, r2{dest2_arg, {B, B, B, B}};
    const Sections s = sections();
    const uint8_t* flags = ks.word_flags;
    for (int si = 0; si < s.count; ++si) {
        const ptrdiff_t first = static_cast<ptrdiff_t>(s.first[si]) * ks.pass2_block_stride;
        const double* const rw_first = ks.row_weights + 16 * static_cast<size_t>(s.first[si]);
        for (uint32_t blk = s.first[si]; blk < s.first[si] + s.size[si]; ++blk) {
            const ptrdiff_t block = static_cast<ptrdiff_t>(blk) * ks.pass2_block_stride;
            const double* const rw = ks.row_weights + 16 * static_cast<size_t>(blk);
            __m128d rinv[4], rfwd[4];
            for (int k = 0; k < 4; ++k) {
                rinv[k] = ld(rw + 4 * k);
                rfwd[k] = ld(rw + 4 * k + 2);
            }
            const double* cw = ks.weights;
            for (uint32_t u = 0; u < ks.pages_per_block; ++u) {
                for (uint32_t row = 0; row < ks.rows_per_page; ++row) {
                    for (uint32_t j = 0; j < clm; ++j, cw += 4, flags += 4) {
                        const ptrdiff_t o = block + 8320 * static_cast<ptrdiff_t>(u) + 64 * (row * clm + j);
                        const __m128d ci = _mm_mul_pd(ld(cw), ns), cf = ld(cw + 2);
                        for (int k = 0; k < 4; ++k) {
                            const ptrdiff_t p = o + 16 * k;
                            const __m128d x = ld(at(a, p)), y = ld(at(b, p));
                            const uint32_t f = flags[k];
                            PairWeights w{};
                            if (!rational)
                                w = {ci, rinv[k], by_flag(kc.weight_fix_forward, f), rfwd[k],
                                     _mm_mul_pd(cf, by_flag(kc.weight_fix_inverse, f))};
                            if (F == Fam::sub) {
                                put_word(r1, k, p, _mm_sub_pd(y, x), rational, w, f);
                            } else {
                                put_word(r1, k, p, _mm_add_pd(y, x), rational, w, f);
                                if (two) put_word(r2, k, p, _mm_sub_pd(x, y), rational, w, f);
                            }
                        }
                    }
                    flags += ks.norm_block_step;
                }
            }
            flags += ks.norm_block_back;
            block_end(r1, block, rw);
            if (two) block_end(r2, block, rw);
        }
        section_end(r1, first, rw_first);
        if (two) section_end(r2, first, rw_first);
    }
    number_end(r1);
    if (two) number_end(r2);
}

}  // namespace
}  // namespace sse2tp

using sse2tp::Fam;

void sse2_twopass_add() { sse2tp::plain<Fam::add>(); }
void sse2_twopass_sub() { sse2tp::plain<Fam::sub>(); }
void sse2_twopass_addsub() { sse2tp::plain<Fam::addsub>(); }
void sse2_twopass_add_norm() { sse2tp::normalised<Fam::add>(); }
void sse2_twopass_sub_norm() { sse2tp::normalised<Fam::sub>(); }
void sse2_twopass_addsub_norm() { sse2tp::normalised<Fam::addsub>(); }

void sse2_twopass_copy_zero() {
    const double* const s = src_arg;
    double* const d = dest_arg;
    const int32_t* const lim = zeroing_line_limits;
    sse2tp::for_each_group([&](ptrdiff_t o) {
        for (int k = 0; k < 2; ++k) {
            const double* sp = sse2tp::at(s, o + 16 * k);
            double* dp = sse2tp::at(d, o + 16 * k);
            const double lo = o < lim[2 * k] ? 0.0 : sp[0];
            if (o < lim[2 * k + 1]) dp[0] = dp[1] = 0.0;
            else dp[0] = lo, dp[1] = sp[1];
        }
        _mm_store_pd(sse2tp::at(d, o + 32), sse2tp::ld(sse2tp::at(s, o + 32)));
        _mm_store_pd(sse2tp::at(d, o + 48), sse2tp::ld(sse2tp::at(s, o + 48)));
    });
}

// The family tables: operations (slots 0..9), then the normalisation
// variants, rational from slot 10 and irrational from 22, each group of
// twelve with four empty slots (16, 17, 28, 29) before its zero-padded four.
#define SSE2_TWOPASS_FAMILY_TABLE(sfx)                                                                  \
    {{                                                                                                  \
        sse2_twopass_add_norm, sse2_twopass_add, sse2_twopass_sub_norm, sse2_twopass_sub,               \
        sse2_twopass_addsub_norm, sse2_twopass_addsub, sse2_twopass_copy_zero, sse2_twopass_add,        \
        sse2_twopass_sub, sse2_twopass_addsub,                                                          \
        sse2_twopass_norm_rat_addin##sfx, sse2_twopass_norm_rat_addin_chk##sfx,                         \
        sse2_twopass_norm_rat_mulc##sfx, sse2_twopass_norm_rat_mulc_chk##sfx,                           \
        sse2_twopass_norm_rat_lowhalf##sfx, sse2_twopass_norm_rat_lowhalf_chk##sfx, nullptr, nullptr,   \
        sse2_twopass_norm_rat_zp_plain##sfx, sse2_twopass_norm_rat_zp_plain_chk##sfx,                   \
        sse2_twopass_norm_rat_zp_mulc##sfx, sse2_twopass_norm_rat_zp_mulc_chk##sfx,                     \
        sse2_twopass_norm_irr_addin##sfx, sse2_twopass_norm_irr_addin_chk##sfx,                         \
        sse2_twopass_norm_irr_mulc##sfx, sse2_twopass_norm_irr_mulc_chk##sfx,                           \
        sse2_twopass_norm_irr_lowhalf##sfx, sse2_twopass_norm_irr_lowhalf_chk##sfx, nullptr, nullptr,   \
        sse2_twopass_norm_irr_zp_plain##sfx, sse2_twopass_norm_irr_zp_plain_chk##sfx,                   \
        sse2_twopass_norm_irr_zp_mulc##sfx, sse2_twopass_norm_irr_zp_mulc_chk##sfx,                     \
    }}

const FamilyTable sse2_twopass_family_table = SSE2_TWOPASS_FAMILY_TABLE();
const FamilyTable sse2_twopass_wp_family_table = SSE2_TWOPASS_FAMILY_TABLE(_wp);
