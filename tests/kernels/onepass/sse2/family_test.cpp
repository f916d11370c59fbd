// The records of both SSE2 one-pass tables against the rules behind their
// fields, and the contract details of the family operations and variants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "kernels/onepass/sse2/sse2_onepass_plan.h"
#include "onepass_harness.h"

using onepass_test::Big;

namespace {

// Group counts of the layout's parts, as the normalisation walks them.
uint32_t packed_parts(uint32_t n) {
    // Halving n / 8 down to 8 or less leaves 5 or 7 for lengths 5*2^k and 7*2^k, which have two
    // and three parts; other lengths have one. The group counts start at bits 0, 11 and 22: 80
    // gives 2 | 8 << 11 = 0x4002, and 112 gives 2 | 4 << 11 | 8 << 22 = 0x2002002. The arithmetic
    // has to stay unsigned, as 7168 puts 512 in the top field and so sets bit 31.
    uint32_t e = n / 8;
    while (e > 8) e /= 2;
    if (e == 5) return (n / 40) | ((4 * (n / 40)) << 11);
    if (e == 7) return (n / 56) | ((2 * (n / 56)) << 11) | ((4 * (n / 56)) << 22);
    return n / 8;
}

TEST(Sse2OnePassRecords, FieldsFollowTheirRules) {
    uint32_t last = 0;
    for (const DispatchRecord& r : sse2_onepass_records) {
        const uint32_t n = r.fft_length;
        // Strictly rising lengths also rule out duplicates.
        EXPECT_GT(n, last);
        last = n;
        EXPECT_EQ(r.block_count, n / 8);
        EXPECT_EQ(r.packed_group_counts, packed_parts(n)) << n;
        EXPECT_EQ(r.loop_count, n / 16 - 1);
        // One comparison covers three fields, since the OR is zero only if they all are.
        EXPECT_EQ(r.flags | r.scratch_bytes | r.levels2, 0u);
        EXPECT_EQ(r.family, &sse2_onepass_family_table);
        ASSERT_NE(r.count_list, nullptr);
        EXPECT_EQ(r.count_list[1], 0u);
    }
    last = 0;
    for (const DispatchRecord& r : sse2_onepass_records_ac) {
        const uint32_t n = r.fft_length;
        EXPECT_GT(n, last);
        last = n;
        EXPECT_EQ(r.block_count, n / 8);
        // No length in this table is 5 or 7 times a power of two, so there is a single part.
        EXPECT_EQ(r.packed_group_counts, n / 8);
        EXPECT_EQ(r.loop_count, n / 16);
        EXPECT_EQ(r.family, &sse2_onepass_family_table);
    }
    EXPECT_EQ(sse2_onepass_records[30].max_exponent, 172700u);
    EXPECT_EQ(sse2_onepass_records_ac[16].max_exponent, 172400u);
    const FamilyTable& f = sse2_onepass_family_table;
    for (int s : {16, 17, 28, 29}) EXPECT_EQ(f.slots[s], nullptr);
    EXPECT_EQ(f.slots[7], f.slots[1]);
    EXPECT_EQ(f.slots[33], sse2_onepass_norm_irr_zp_mulc_chk);
}

TEST(Sse2OnePassLayout, MatchesTheLibraryWordOffsets) {
    for (int n : sse2op::real_lengths)
        for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i)
            ASSERT_EQ(sse2op::stored_offset(n, i),
                      fft_word_offset_in(LAYOUT_SSE2_ONEPASS, n, i, 0, 0))
                << n << " word " << i;
    // Words 0..6 in the working layout (N = 80 has a first part of two groups).
    const uint32_t w80[7] = {0, 1, 8, 9, 2, 3, 10}, w96[7] = {0, 1, 8, 9, 16, 17, 24};
    // Words go in pairs, one pair to a group of 8 doubles. With two groups in its first part, N =
    // 80 returns to group 0 for words 4 and 5 and puts them at doubles 2 and 3, while N = 96 goes
    // on to group 2, at 16 and 17.
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(sse2op::working_offset(80, i) / 8, w80[i]);
        EXPECT_EQ(sse2op::working_offset(96, i) / 8, w96[i]);
    }
}

// ---------------------------------------------------------------------------

class Family : public ::testing::Test {
  protected:
    mpz_class mod;
    std::mt19937_64 rng{7};
    // Ends a set-up that is still standing before making the new one, so a test can call this once
    // per length. random_number draws its residues below mod, so set has to come first.
    void set(double k, uint32_t n, int32_t c, uint32_t len) {
        cpu_flags |= CPU_SSE2;
        kernels_register();
        if (fft_length) fft_done();
        ASSERT_EQ(fft_setup(k, 2, n, c, len), 0);
        mod = onepass_test::modulus(k, n, c);
    }
    void TearDown() override {
        if (fft_length) fft_done();
    }
    FftNumber random_number(mpz_class* v = nullptr) {
        const mpz_class a = onepass_test::random_residue(mod, rng);
        Big b;
        onepass_test::to_big(a, b);
        FftNumber x = fft_number_alloc();
        fft_from_big(b.get(), x);
        if (v) *v = a;
        return x;
    }
    mpz_class value(FftNumber x) {
        Big b(static_cast<size_t>(log2_modulus / 32) + 8);
        EXPECT_EQ(fft_to_big(x, b.get()), 0);
        return onepass_test::from_big(b);
    }
    // Raw doubles in memory order rather than word order, for exact comparison.
    std::vector<double> copy(FftNumber x) { return std::vector<double>(x, x + fft_length); }
};

// Lengths 5*2^k and 7*2^k walk two and three parts.
TEST_F(Family, NonCheckingVariantLeavesMaxerr) {
    // The exponent is about 19.3 bits per word, made odd by the OR: length 1024 gives 19763.
    for (uint32_t len : {1024u, 1280u, 1792u}) {
        set(1.0, static_cast<uint32_t>(len * 19.3) | 1, -1, len);
        mpz_class a;
        FftNumber x = random_number(&a);
        FftNumber y = fft_number_alloc();
        fft_number_copy(x, y);
        // A marker that shows whether a square touched maxerr. The checking run keeps a maximum,
        // so it can only leave or raise the marker.
        maxerr = 0.123;
        norm_variant_index = NORM_ADDIN;
        fft_square(x);
        EXPECT_EQ(maxerr, 0.123);
        norm_variant_index = NORM_ADDIN | NORM_CHECK;
        fft_square(y);
        EXPECT_GE(maxerr, 0.123);
        EXPECT_EQ(copy(x), copy(y));  // the check changes nothing else
        EXPECT_EQ(fft_header(x)->sumout, fft_header(y)->sumout);
        EXPECT_TRUE(value(x) == a * a % mod);
    }
}

TEST_F(Family, AddinDoesNotEnterSumout) {
    set(1.0, 20011, -1, 1024);
    FftNumber x = random_number(), y = fft_number_alloc();
    fft_number_copy(x, y);
    fft_square(x);
    // Comes after the square of x, so only the square of y gets the added value.
    fft_addin_at_bit(-2, 100);
    fft_square(y);
    EXPECT_NEAR(fft_header(x)->sumout, fft_header(y)->sumout, 1e-6 * std::fabs(fft_header(x)->sumout));
    // Shows that the addition took place; without it, equal sums would prove nothing.
    EXPECT_NE(copy(x), copy(y));
}

TEST_F(Family, LowhalfStoresTheUpperHalfAsZero) {
    set(1.0, 20011, -1, 1024);
    FftNumber x = random_number();
    norm_variant_index = NORM_LOWHALF;
    fft_square(x);
    for (uint32_t i = 512; i < 1024; ++i) ASSERT_EQ(*fft_word_address(x, i), 0.0) << i;
    // Guards against an all-zero result, which would pass the loop above. A random word can be
    // zero, so fewer than 512 nonzero words are asked for.
    int nonzero = 0;
    for (uint32_t i = 0; i < 512; ++i) nonzero += *fft_word_address(x, i) != 0.0;
    EXPECT_GT(nonzero, 400);
}

TEST_F(Family, CopyZeroClearsTheLowWordsOnly) {
    for (uint32_t len : {1024u, 1280u, 1792u}) {
        set(1.0, static_cast<uint32_t>(len * 19.3) | 1, -1, len);
        FftNumber x = random_number(), y = fft_number_alloc();
        // A limit inside a group of 8 words: length 1024 gives 341 = 42 * 8 + 5.
        const int32_t n0 = static_cast<int32_t>(len / 3);
        fft_copy_zero_low(x, y, n0);
        for (uint32_t i = 0; i < len; ++i) {
            const double want = i < static_cast<uint32_t>(n0) ? 0.0 : *fft_word_address(x, i);
            ASSERT_EQ(*fft_word_address(y, i), want) << len << " word " << i;
        }
    }
}

TEST_F(Family, TransformedAddAndSubtractStayTransformed) {
    set(3.0, 20000, 1, 1024);  // all-complex, k > 1
    mpz_class a, b, c;
    FftNumber x = random_number(&a), y = random_number(&b), z = random_number(&c);
    FftNumber tx = fft_number_alloc(), ty = fft_number_alloc(), s = fft_number_alloc();
    FftNumber dd = fft_number_alloc();
    fft_forward(x, tx);
    EXPECT_TRUE(value(x) == a);  // the source is left as it was
    fft_forward(y, ty);
    fft_addsub_transformed(tx, ty, s, dd);  // s = a + b, dd = a - b
    // Read before the product, which works on z in place.
    const double sumin = fft_header(z)->sumin;
    fft_mul_transformed(s, z);
    EXPECT_EQ(fft_header(z)->sumin, sumin);  // the all-complex step leaves it
    EXPECT_TRUE(value(z) == c * (a + b) % mod);
    // c now takes the value of w, so the expected product below uses the new one.
    FftNumber w = random_number(&c);
    fft_mul_transformed(dd, w);
    mpz_class want = c * (a - b) % mod;
    // With a < b the GMP remainder is negative or zero, while value returns a non-negative number.
    if (want < 0) want += mod;
    EXPECT_TRUE(value(w) == want);
}

TEST_F(Family, NormalisedAddOfManyTermsStaysExact) {
    set(1.0, 86243, -1, 0);
    mpz_class a;
    FftNumber x = random_number(&a), acc = fft_number_alloc();
    fft_number_copy(x, acc);
    // acc starts as x, so 40 additions make 41 * a.
    for (int i = 0; i < 40; ++i) fft_add(acc, x, acc);  // normalises when the counts say so
    fft_square(acc);
    const mpz_class s = 41 * a % mod;
    EXPECT_TRUE(value(acc) == s * s % mod);
    EXPECT_EQ(fft_error_flags, 0);
}

}  // namespace
