/*
 * Runs FFT operations and GMP side by side on the same residues and compares the values after
 * converting back through put and get. The caller must have finished the set-up for the same
 * modulus, because the numbers are allocated under it. The checks steer the library through
 * globals: norm_variant_index picks the normalisation and postfft_flag the form a square leaves
 * behind, while maxerr and fft_error_flags gather results and are cleared before the operations
 * they judge. The corruption check also swaps an entry of op_table for the length of one square.
 */
#include "onepass_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fft/fft_convert.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "onepass_harness.h"

namespace onepass_test {

void put(const mpz_class& v, FftNumber x) {
    Big b;
    to_big(v, b);
    fft_from_big(b.get(), x);
}

mpz_class get(FftNumber x) {
    Big b(static_cast<size_t>(log2_modulus / 32) + 8);
    EXPECT_EQ(fft_to_big(x, b.get()), 0);
    return from_big(b);
}

void check_products_and_sums(const Modulus& m) {
    const mpz_class mod = modulus(m.k, m.n, m.c);
    // Seeding with the exponent makes a failing case repeat with the same residues.
    std::mt19937_64 rng(m.n);
    const mpz_class a = random_residue(mod, rng);
    const mpz_class b = random_residue(mod, rng);
    FftNumber x = fft_number_alloc(), y = fft_number_alloc(), z = fft_number_alloc();
    FftNumber w = fft_number_alloc();
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    maxerr = 0.0;
    fft_error_flags = 0;

    put(a, x);
    mpz_class want = a;
    for (int i = 0; i < 30; ++i) {
        fft_square(x);
        want = want * want % mod;
    }
    EXPECT_TRUE(get(x) == want) << "squares";

    // Multiply-by-constant normalisation: x := 3 x^2.
    put(a, x);
    fft_setup_mulconst(3);
    norm_variant_index = NORM_MULC | NORM_CHECK;
    fft_square(x);
    // Goes back before the products below, which must not be multiplied by 3.
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    EXPECT_TRUE(get(x) == 3 * a * a % mod) << "square times 3";

    put(a, x);
    put(b, y);
    fft_mul(y, x);  // x = a*b, y left transformed
    EXPECT_TRUE(get(x) == a * b % mod) << "multiply";
    put(a, z);
    fft_forward(z, w);
    fft_mul_both_transformed(w, y, z);  // z = a*b
    EXPECT_TRUE(get(z) == a * b % mod) << "both transformed";

    // The product of two transformed numbers into either of them (apart is
    // the check above): zero-padded, it also multiplies the high words each
    // operand keeps in its header. The second row's second operand is a
    // forward FFT into another number of a square that left its pass 1 done.
    const mpz_class ab = a * b % mod;
    const struct {
        const char* into;
        FftNumber* dest;
        bool from_post_fft;
        mpz_class want;
    } products[] = {{"first operand", &x, false, ab}, {"second operand", &y, true, ab * b % mod}};
    // Both operands are loaded again in each round, since the product overwrites one of them. In
    // the second row y comes from b^2, hence the expected ab * b.
    for (const auto& p : products) {
        put(a, x);
        fft_forward(x, x);
        if (p.from_post_fft) {
            put(b, w);
            postfft_flag = 1;
            fft_square(w);
            postfft_flag = 0;
            fft_forward(w, y);
        } else {
            put(b, y);
            fft_forward(y, y);
        }
        fft_mul_both_transformed(x, y, *p.dest);
        EXPECT_TRUE(get(*p.dest) == p.want) << "both transformed into the " << p.into;
    }

    put(a, x);
    put(b, y);
    fft_addsub(x, y, z, w);
    fft_add(z, w, z);  // 2a, normalising or not
    fft_square(z);
    const mpz_class two_a = 2 * a % mod;
    EXPECT_TRUE(get(z) == two_a * two_a % mod) << "add and subtract";
    fft_sub(y, x, w);  // b - a
    fft_square(w);
    // GMP's % takes the sign of the dividend, so b < a gives a negative remainder: modulo 7, 2 - 5
    // gives -3, which becomes 4.
    mpz_class d = (b - a) % mod;
    if (d < 0) d += mod;
    EXPECT_TRUE(get(w) == d * d % mod) << "subtract";

    EXPECT_LT(maxerr, 0.40625);
    if (m.c < 0 || zero_padded) {
        EXPECT_EQ(fft_error_flags, 0);
    }
}

namespace {

OpRoutine real_variant;
double* corrupt_at;
// The routine takes no arguments, so the target word and the real routine travel in the two
// statics above. The added 2^20 * fft_length grows with the raw output: where that is N/2 times
// the true value, the word shifts by 2^21.
void corrupting_variant() {
    *corrupt_at += std::ldexp(1.0, 20) * fft_length;
    real_variant();
}

}  // namespace

void check_corrupted_word_sets_mismatch(uint32_t p, uint32_t n_len, double* at) {
    std::mt19937_64 rng(n_len + 1);
    FftNumber f = fft_number_alloc();
    put(random_residue(modulus(1.0, p, -1), rng), f);
    fft_error_flags = 0;
    fft_square(f);
    EXPECT_EQ(fft_error_flags, 0);
    corrupt_at = fft_word_address(f, static_cast<uint32_t>(rng() % n_len));
    if (at) corrupt_at = at;
    real_variant = op_table.norm_variants[0];
    op_table.norm_variants[0] = corrupting_variant;
    fft_square(f);
    // The table outlives this check, so the real routine goes back before the expectation.
    op_table.norm_variants[0] = real_variant;
    EXPECT_TRUE(fft_error_flags & FFT_SUMOUT_MISMATCH);
}

void check_generic_squarings(uint32_t digits, int32_t c, int squarings) {
    mpz_class mod;
    mpz_ui_pow_ui(mod.get_mpz_t(), 10, digits);
    mod += c;
    std::mt19937_64 rng(digits);
    const mpz_class a = random_residue(mod, rng);
    FftNumber x = fft_number_alloc();
    ASSERT_NE(x, nullptr);
    put(a, x);
    mpz_class want = a;
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    maxerr = 0.0;
    for (int i = 0; i < squarings; ++i) {
        fft_square(x);
        want = want * want % mod;
    }
    // Reducing again accepts a result that is congruent but not the least non-negative residue.
    mpz_class got = get(x) % mod;
    if (got < 0) got += mod;
    EXPECT_TRUE(got == want);
    EXPECT_LT(maxerr, 0.40);
}

}  // namespace onepass_test
