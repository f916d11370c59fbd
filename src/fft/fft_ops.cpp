// Operation wrappers, error flags, unnormalised-add counting and the
// generic-reduction step.
#include "fft/fft_ops.h"

#include <cmath>
#include <cstdio>

#include "cpu/cpu.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"

namespace {

FftNumberHeader* hdr(FftNumber x) { return fft_header(x); }
uint32_t count_of(FftNumber x) { return static_cast<uint32_t>(hdr(x)->unnorm_count); }

// The normalisation of a square or multiply. An index naming an empty or
// unknown slot would jump to null: such a call is not made, and the
// operation reports an illegal sum instead so the caller's checks see it.
bool pick_norm(int32_t index) {
    if (index < 0 || index >= 8 || !op_table.norm_variants[index]) {
        fft_error_flags |= FFT_ILLEGAL_SUMOUT;
        return false;
    }
    norm_routine = op_table.norm_variants[index];
    return true;
}

bool needs_norm(FftNumber a, FftNumber b) {
    return static_cast<uint32_t>(unnorm_add_limit) < count_of(a) + count_of(b);
}

// Square (op 2), multiply by transformed (op 3) or product of two
// transformed numbers (op 4) with norm_routine already set.
void mul_core(int op, FftNumber a, FftNumber b, FftNumber d, bool reduce);

void generic_step(FftNumber x) {
    const double saved_addin = addin_value;
    addin_value = 0.0;
    FftNumber q = generic_spare_fft;
    fft_copy_zero_low(x, q, generic_low_words);
    // The product wraps so the quotient estimate lands in the lower half.
    if (pick_norm(NORM_LOWHALF + (norm_variant_index & NORM_CHECK)))
        mul_core(3, generic_recip_fft, nullptr, q, false);
    if (pick_norm(norm_variant_index & NORM_CHECK))
        mul_core(3, generic_modulus_fft, nullptr, q, false);
    fft_sub(x, q, x);
    addin_value = saved_addin;
}

void mul_core(int op, FftNumber a, FftNumber b, FftNumber d, bool reduce) {
    uint32_t c1, c2;
    if (op == 2) {
        c1 = c2 = count_of(d);
        dest_arg = d;
        op_table.op_square();
    } else if (op == 3) {
        c1 = count_of(a);
        c2 = count_of(d);
        src_arg = a;
        dest_arg = d;
        op_table.op_mul_transformed();
    } else {
        c1 = count_of(a);
        c2 = count_of(b);
        src_arg = a;
        src2_arg = b;
        dest_arg = d;
        op_table.op_mul_both_transformed();
    }
    transform_count += op == 4 ? 1.0 : 2.0;
    fft_check_sums(d, c1, c2);
    hdr(d)->unnorm_count = 1;
    if (reduce && generic_reduction) generic_step(d);
}

void mul_op(int op, FftNumber a, FftNumber b, FftNumber d) {
    if (!pick_norm(norm_variant_index)) return;
    mul_core(op, a, b, d, true);
}

void family_call(int slot, FftNumber s1, FftNumber s2, FftNumber d1, FftNumber d2) {
    src_arg = s1;
    src2_arg = s2;
    dest_arg = d1;
    dest2_arg = d2;
    op_table.op_family[slot]();
}

// Transformed operands in zero-padded mode carry their seven saved words in
// the header; sums and differences combine those too.
void combine_saved(FftNumber a, FftNumber b, FftNumber s, FftNumber d) {
    if (!zero_padded) return;
    double sum[7], diff[7];
    for (int i = 0; i < 7; ++i) {
        sum[i] = fft_zp_saved_word(a, i) + fft_zp_saved_word(b, i);
        diff[i] = fft_zp_saved_word(a, i) - fft_zp_saved_word(b, i);
    }
    for (int i = 0; i < 7; ++i) {
        if (s) fft_zp_saved_word(s, i) = sum[i];
        if (d) fft_zp_saved_word(d, i) = diff[i];
    }
}

}  // namespace

void fft_check_sums(FftNumber d, uint32_t c1, uint32_t c2) {
    FftNumberHeader* h = hdr(d);
    const double out = h->sumout;
    if ((out != 0.0 && out == out * 2.0) || std::isnan(out)) fft_error_flags |= FFT_ILLEGAL_SUMOUT;
    if (!(c1 == 1 && c2 == 1)) {
        const double scale = 1.0 / (static_cast<double>(c1) * c2);
        h->sumin *= scale;
        h->sumout *= scale;
    }
    // 1e80 switches the test off, also for an infinite sum.
    if (sumdiff_limit != FFT_NO_SUM_CHECK && std::fabs(h->sumin - h->sumout) > sumdiff_limit)
        fft_error_flags |= FFT_SUMOUT_MISMATCH;
}

void fft_forward(FftNumber src, FftNumber dst) {
    const int32_t count = hdr(src)->unnorm_count;
    src_arg = src;
    dest_arg = dst;
    op_table.op_forward_fft();
    hdr(dst)->unnorm_count = count;
    transform_count += 1.0;
}

void fft_square(FftNumber x) { mul_op(2, nullptr, nullptr, x); }

void fft_mul_transformed(FftNumber t, FftNumber x) { mul_op(3, t, nullptr, x); }

namespace {
// The product of two transformed numbers reads both operands as the forward
// transform leaves them (state 3). A two-pass operand that is plain or in the
// post-FFT state (pass 1 done) is taken the rest of the way first, which is
// what the caller meant; a state no operation leaves stops the product.
bool fully_transformed(FftNumber x) {
    if (levels2 == 0) return true;  // one-pass numbers carry no state
    const int32_t state = hdr(x)->fft_state;
    if (state == FFT_STATE_FORWARD) return true;
    if (state == 0 || state == 1) {
        fft_forward(x, x);
        return true;
    }
    std::fprintf(stderr, "Product of transformed numbers: an operand is in the unknown FFT state %d.\n",
                 static_cast<int>(state));
    fft_error_flags |= FFT_ILLEGAL_SUMOUT;
    return false;
}
}  // namespace

void fft_mul_both_transformed(FftNumber a, FftNumber b, FftNumber d) {
    if (!fully_transformed(a) || !fully_transformed(b)) return;
    mul_op(4, a, b, d);
}

void fft_mul(FftNumber a, FftNumber x) {
    // Transforming a in place would also transform x.
    if (a == x) {
        fft_square(x);
        return;
    }
    fft_forward(a, a);
    fft_mul_transformed(a, x);
}

void fft_mul_keep(FftNumber a, FftNumber x) {
    if (a == x) {
        fft_square(x);
        return;
    }
    FftNumber t = fft_number_alloc();
    if (!t) {
        // Nothing to transform into: report the product as failed.
        fft_error_flags |= FFT_ILLEGAL_SUMOUT;
        return;
    }
    // a may be in the post-FFT state, whose forward FFT starts from what
    // the header holds: transform a whole copy, header included, in place.
    fft_number_copy(a, t);
    fft_forward(t, t);
    fft_mul_transformed(t, x);
    fft_number_free(t);
}

// The outputs of an add, subtract or add-and-subtract carry the count of
// additions since the last normalisation and the state of the first source.
static void mark_results(FftNumber d, FftNumber d2, int32_t count, int32_t state) {
    hdr(d)->unnorm_count = count;
    hdr(d)->fft_state = state;
    if (d2) {
        hdr(d2)->unnorm_count = count;
        hdr(d2)->fft_state = state;
    }
}

static int32_t count_sum(FftNumber a, FftNumber b) { return static_cast<int32_t>(count_of(a) + count_of(b)); }

void fft_add(FftNumber a, FftNumber b, FftNumber d) {
    const int32_t sum = count_sum(a, b);
    const bool norm = needs_norm(a, b);
    family_call(norm ? FAM_ADD_NORM : FAM_ADD, a, b, d, nullptr);
    mark_results(d, nullptr, norm ? 1 : sum, 0);
}

void fft_sub(FftNumber a, FftNumber b, FftNumber d) {
    const int32_t sum = count_sum(a, b);
    const bool norm = needs_norm(a, b);
    // The kernels subtract the first source from the second.
    family_call(norm ? FAM_SUB_NORM : FAM_SUB, b, a, d, nullptr);
    mark_results(d, nullptr, norm ? 1 : sum, 0);
}

void fft_addsub(FftNumber a, FftNumber b, FftNumber s, FftNumber d) {
    const int32_t sum = count_sum(a, b);
    const bool norm = needs_norm(a, b);
    family_call(norm ? FAM_ADDSUB_NORM : FAM_ADDSUB, a, b, s, d);
    mark_results(s, d, norm ? 1 : sum, 0);
}

void fft_add_quick(FftNumber a, FftNumber b, FftNumber d) {
    const int32_t sum = count_sum(a, b), state = hdr(a)->fft_state;
    family_call(FAM_ADD, a, b, d, nullptr);
    mark_results(d, nullptr, sum, state);
}

void fft_sub_quick(FftNumber a, FftNumber b, FftNumber d) {
    const int32_t sum = count_sum(a, b), state = hdr(a)->fft_state;
    family_call(FAM_SUB, b, a, d, nullptr);
    mark_results(d, nullptr, sum, state);
}

void fft_add_transformed(FftNumber a, FftNumber b, FftNumber d) {
    const int32_t sum = count_sum(a, b), state = hdr(a)->fft_state;
    combine_saved(a, b, d, nullptr);
    family_call(FAM_ADD_TRANSFORMED, a, b, d, nullptr);
    mark_results(d, nullptr, sum, state);
}

void fft_sub_transformed(FftNumber a, FftNumber b, FftNumber d) {
    const int32_t sum = count_sum(a, b), state = hdr(a)->fft_state;
    combine_saved(a, b, nullptr, d);
    family_call(FAM_SUB_TRANSFORMED, b, a, d, nullptr);
    mark_results(d, nullptr, sum, state);
}

void fft_addsub_transformed(FftNumber a, FftNumber b, FftNumber s, FftNumber d) {
    const int32_t sum = count_sum(a, b), state = hdr(a)->fft_state;
    combine_saved(a, b, s, d);
    family_call(FAM_ADDSUB_TRANSFORMED, a, b, s, d);
    mark_results(s, d, sum, state);
}

void fft_copy_zero_low(FftNumber src, FftNumber dst, int32_t n) {
    if (n == 0) {
        fft_number_copy(src, dst);
        return;
    }
    const int32_t count = hdr(src)->unnorm_count;
    src_arg = src;
    dest_arg = dst;
    int_arg1 = n;
    if (cpu_flags & CPU_SSE2) {
        if (zeroing_line_limits[0] == 0 || n != zeroing_count_cache) {
            fft_zeroing_limits(n, zeroing_line_limits);
            zeroing_count_cache = n;
        }
    }
    op_table.op_family[FAM_COPY_ZERO]();
    hdr(dst)->fft_state = 0;
    hdr(dst)->unnorm_count = count;
}
