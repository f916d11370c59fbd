// Single and pooled inversions modulo N.
#include "factor/ecm_pm1/ecm_inverse.h"

#include <algorithm>
#include <cstdlib>

#include "bigint/bigint_div.h"
#include "bigint/bigint_gcd.h"
#include "bigint/bigint_temp.h"
#include "factor/ecm_pm1/factor_common.h"
#include "fft/fft_convert.h"
#include "fft/fft_ops.h"
#include "fft/fft_setup.h"

// Turns many divisions modulo N into one inversion. Each add multiplies the new value by the
// divisors queued before it and extends a running product; the flush inverts that product once and
// finishes the values with it. The queue lives in the globals below, so there is one pool at a
// time, and ecm_pool_type must stay the same from the first add to the flush or clear. ecm_factor
// must be null before an inversion, since a non-null one afterwards is taken as a find.
int32_t ecm_pool_type = ECM_POOL_SQUARED;
uint32_t ecm_pool_count = 0;
uint32_t ecm_pool_capacity = 0;
FftNumber* ecm_pool_values = nullptr;
FftNumber* ecm_pool_saved = nullptr;
FftNumber ecm_pool_product = nullptr;
// Value 0 enters the queue without a multiplication, so it alone can still be in transformed form;
// later values have been through a product and are in normal form.
bool ecm_pool_first_transformed = false;
bool ecm_out_of_memory = false;

namespace {
// True while the product is a bare copy of one transformed divisor; the second add or the flush
// brings it to normal form. The first add sets it afresh, so ecm_pool_clear need not reset it.
bool product_transformed = false;
}  // namespace

namespace {
void out_of_memory() {
    fft_error_flags |= FFT_ILLEGAL_SUMOUT;
    ecm_out_of_memory = true;
}
}  // namespace

FftNumber ecm_number_new() {
    FftNumber x = factor_hooks.number_alloc();
    if (!x) out_of_memory();
    return x;
}

void ecm_mul_any(FftNumber a, bool a_t, FftNumber b, bool b_t, FftNumber dst) {
    if (a_t && b_t) {
        fft_mul_both_transformed(a, b, dst);
        return;
    }
    if (!a_t && !b_t && a == b) {
        if (dst != a) fft_number_copy(a, dst);
        fft_square(dst);
        return;
    }
    FftNumber t = ecm_number_new();
    // dst stays unwritten here; with no return value, the flags set by ecm_number_new are the
    // caller's only sign.
    if (!t) return;
    if (!a_t && !b_t) {
        // One operand must be transformed for the product; b is kept.
        fft_forward(b, t);
        // b is already transformed into t, so dst may be b and be overwritten now.
        if (dst != a) fft_number_copy(a, dst);
        fft_mul_transformed(t, dst);
    } else {
        FftNumber tr = a_t ? a : b;
        FftNumber plain = a_t ? b : a;
        // The product is built in t because dst may be the transformed operand, which must last
        // until the multiplication.
        fft_number_copy(plain, t);
        fft_mul_transformed(tr, t);
        fft_number_copy(t, dst);
    }
    fft_number_free(t);
}

void ecm_untransform(FftNumber x, FftNumber dst) {
    FftNumber one = ecm_number_new();
    if (!one) return;
    fft_from_double(1.0, one);
    fft_forward(one, one);
    // A product of two transformed operands comes out in normal form, so multiplying by 1 undoes
    // the transform and keeps the value.
    fft_mul_both_transformed(x, one, dst);
    fft_number_free(one);
}

int ecm_modinv(FftNumber x) {
    // x's memory is lent to the inverse's temporaries; a copy of the value
    // (a third of the number's size) brings it back when x is not
    // invertible.
    const int32_t room = std::max(factor_residue_words(), big_len(ecm_n)) + 4;
    BigInt* y = big_temp_get(room);
    BigInt* keep = big_temp_get(room);
    if (fft_to_big(x, y) != 0) y->sign_len = 0;
    big_mod(ecm_n, y);
    big_copy(y, keep);
    fft_number_free2(x);
    const int done = big_invert_stoppable(ecm_n, y);
    // Taken back before the stop test, so that x is an allocated number again on every path.
    fft_number_unfree(x);
    if (!done) {
        big_temp_release(2);
        return 0;
    }
    // A negative length marks y as gcd(x, N) rather than an inverse; its absolute value is the
    // word count.
    if (y->sign_len < 0) {
        ecm_factor_clear();
        y->sign_len = -y->sign_len;
        ecm_factor = big_new(2 * y->sign_len + 2);
        big_copy(y, ecm_factor);
        fft_from_big(keep, x);
    } else {
        fft_from_big(y, x);
    }
    big_temp_release(2);
    ++ecm_inverse_count;
    return 1;
}

int ecm_modinv_mul(FftNumber p, FftNumber q) {
    if (!ecm_modinv(q)) return 0;
    if (!ecm_factor) ecm_mul_any(p, false, q, false, p);
    return 1;
}

bool ecm_pool_reserve(uint32_t count) {
    if (count <= ecm_pool_capacity) return true;
    // Each pointer is stored as soon as its realloc succeeds, the capacity only after both, so a
    // failed second one leaves two valid arrays and the old capacity.
    auto* v = static_cast<FftNumber*>(std::realloc(ecm_pool_values, sizeof(FftNumber) * count));
    if (!v) return false;
    ecm_pool_values = v;
    auto* s = static_cast<FftNumber*>(std::realloc(ecm_pool_saved, sizeof(FftNumber) * count));
    if (!s) return false;
    ecm_pool_saved = s;
    for (uint32_t i = ecm_pool_capacity; i < count; ++i) ecm_pool_values[i] = ecm_pool_saved[i] = nullptr;
    ecm_pool_capacity = count;
    return true;
}

// The waiting values belong to the callers and are not freed here.
void ecm_pool_clear() {
    for (uint32_t i = 0; i < ecm_pool_count && ecm_pool_saved; ++i) {
        if (ecm_pool_saved[i]) fft_number_free(ecm_pool_saved[i]);
        ecm_pool_saved[i] = nullptr;
    }
    if (ecm_pool_product) fft_number_free(ecm_pool_product);
    ecm_pool_product = nullptr;
    ecm_pool_count = 0;
}

void ecm_pool_release() {
    ecm_pool_clear();
    std::free(ecm_pool_values);
    std::free(ecm_pool_saved);
    ecm_pool_values = ecm_pool_saved = nullptr;
    ecm_pool_capacity = 0;
}

void ecm_pool_add(FftNumber p, FftNumber q, bool transformed) {
    const uint32_t i = ecm_pool_count;
    // Doubling keeps reallocations rare: a full pool of 4 grows to 8, an empty one to 1.
    if (i + 1 > ecm_pool_capacity && !ecm_pool_reserve(std::max(i + 1, 2 * ecm_pool_capacity))) {
        out_of_memory();
        return;
    }
    if (i == 0) {
        ecm_pool_product = ecm_number_new();
        if (!ecm_pool_product) return;
        fft_number_copy(q, ecm_pool_product);
        product_transformed = transformed;
        ecm_pool_first_transformed = transformed;
        ecm_pool_values[0] = p;
        ecm_pool_saved[0] = nullptr;
        ecm_pool_count = 1;
        return;
    }
    // p times the divisors queued before it.
    ecm_mul_any(p, transformed, ecm_pool_product, product_transformed, p);
    FftNumber qt = q;
    if (!transformed) {
        qt = ecm_number_new();
        if (!qt) return;
        fft_forward(q, qt);
    } else if (ecm_pool_type == ECM_POOL_SAVED) {
        // The caller may overwrite q before the flush, as the stage-2 stepping does with its Z, so
        // the saved divisor is a private copy.
        qt = ecm_number_new();
        if (!qt) return;
        fft_number_copy(q, qt);
    }
    ecm_mul_any(ecm_pool_product, product_transformed, qt, true, ecm_pool_product);
    product_transformed = false;
    if (ecm_pool_type == ECM_POOL_SAVED) {
        ecm_pool_saved[i] = qt;
    } else {
        // Every waiting value takes the new divisor into its product.
        for (uint32_t j = 0; j < i; ++j) {
            const bool vt = j == 0 && ecm_pool_first_transformed;
            ecm_mul_any(ecm_pool_values[j], vt, qt, true, ecm_pool_values[j]);
        }
        ecm_pool_first_transformed = false;
        ecm_pool_saved[i] = nullptr;
        if (!transformed) fft_number_free(qt);
    }
    ecm_pool_values[i] = p;
    ecm_pool_count = i + 1;
}

int ecm_pool_flush() {
    if (ecm_pool_count == 0) return 1;
    FftNumber inv = ecm_pool_product;
    // Still transformed only when a single transformed pair was queued; the inversion needs normal
    // form.
    if (product_transformed) ecm_untransform(inv, inv);
    product_transformed = false;
    if (!ecm_modinv(inv)) {
        ecm_pool_clear();
        return 0;
    }
    if (!ecm_factor) {
        const uint32_t n = ecm_pool_count;
        if (ecm_pool_type == ECM_POOL_SAVED) {
            // Runs back to front. With three pairs the values are p0, p1*q0 and p2*q0*q1, and inv
            // is 1/(q0*q1*q2): value 2 becomes p2/q2, then inv*q2 = 1/(q0*q1) serves value 1, and
            // so on.
            for (uint32_t i = n; i-- > 0;) {
                const bool vt = i == 0 && ecm_pool_first_transformed;
                ecm_mul_any(ecm_pool_values[i], vt, inv, false, ecm_pool_values[i]);
                if (i > 0) ecm_mul_any(inv, false, ecm_pool_saved[i], true, inv);
            }
        } else {
            // Here each value already holds all the other divisors, p0*q1*q2 for the first of
            // three, so one inverse, transformed once, finishes them all.
            fft_forward(inv, inv);
            for (uint32_t i = 0; i < n; ++i) {
                const bool vt = i == 0 && ecm_pool_first_transformed;
                ecm_mul_any(ecm_pool_values[i], vt, inv, true, ecm_pool_values[i]);
            }
        }
    }
    ecm_pool_first_transformed = false;
    // inv is the pool's product itself, so this frees it too.
    ecm_pool_clear();
    return 1;
}
