// The family operations of the x87 two-pass layout against GMP, the family
// table and what the record loader takes from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fft/fft_ops.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/x87/common/x87_twopass.h"
#include "x87_harness.h"

using namespace x87tp_test;

namespace {

// Bits 8 and 9 of the x87 control word hold the precision: binary 10 is a 53-bit significand, 11 a
// 64-bit one. 0x027F and 0x037F, used further down, differ only there.
uint16_t control_word() {
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void set_control_word(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }

TEST(X87TwoPassFamilyTable, SlotsHoldTheirRoutines) {
    // Slots 7 to 9 repeat the plain routines of slots 1, 3 and 5.
    const OpRoutine ops[10] = {x87_twopass_add_norm, x87_twopass_add, x87_twopass_sub_norm, x87_twopass_sub,
                               x87_twopass_addsub_norm, x87_twopass_addsub, x87_twopass_copy_zero,
                               x87_twopass_add, x87_twopass_sub, x87_twopass_addsub};
// The trailing comma turns the expanded variant list into array initialisers.
#define NAMES(name) x87_twopass_norm_##name,
    // The listing's order: rational 10..15, 18..21, irrational 22..27, 30..33.
    const OpRoutine norms[20] = {X87_TWOPASS_NORM_VARIANTS(NAMES)};
#undef NAMES
    // Entry i is the slot of norms[i], so norms[6] belongs in slot 18. The four slots between the
    // groups must stay null.
    const int norm_slots[20] = {10, 11, 12, 13, 14, 15, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 30, 31, 32, 33};
    const FamilyTable& f = x87_twopass_family_table;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(f.slots[i], ops[i]) << i;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(f.slots[norm_slots[i]], norms[i]) << norm_slots[i];
    for (int s : {16, 17, 28, 29}) EXPECT_EQ(f.slots[s], nullptr) << s;
}

// A loaded record hands the loader its family: a rational set-up gets slots
// 10.., an irrational one 22.., a zero-padded one eight further on.
TEST(X87TwoPassFamilyTable, LoaderCopiesTheNormalisationGroup) {
    // 97280 is 19 * 5120, a whole number of bits per word, hence rational; 98299 is no multiple of
    // 5120.
    install({5120});
    ASSERT_EQ(setup(1.0, 97280, -1), 0);
    ASSERT_EQ(rational_fft, 1);
    EXPECT_EQ(op_table.norm_variants[0], x87_twopass_norm_rat_addin);
    EXPECT_EQ(op_table.norm_variants[5], x87_twopass_norm_rat_lowhalf_chk);
    EXPECT_EQ(op_table.op_family[FAM_COPY_ZERO], x87_twopass_copy_zero);
    ASSERT_EQ(setup(1.0, 98299, -1), 0);
    EXPECT_EQ(op_table.norm_variants[2], x87_twopass_norm_irr_mulc);
    ASSERT_EQ(setup(1048573.0, 50003, -1, false), 0);
    ASSERT_EQ(zero_padded, 1);
    EXPECT_EQ(op_table.norm_variants[3], x87_twopass_norm_irr_zp_mulc_chk);
    // The zero-padded group has four routines, slots 30 to 33, so index 4 has none.
    EXPECT_EQ(op_table.norm_variants[4], nullptr);
    fft_done();
}

const Case cases[] = {
    {"mersenne_5120", {5120}, 1.0, 98299, -1},
    {"rational_5120", {5120}, 1.0, 97280, -1},
    {"k3_7168", {7168}, 3.0, 137597, -1},
    {"k_two_words_8192", {8192}, 8589934597.0, 156001, -1},
    {"c_minus5_clm2_5120", {5120, 8, false, 2}, 1.0, 98001, -5},
    {"plus1_all_complex_8192", {8192, 8, true}, 1.0, 157283, 1},
    {"k5_c3_clm2_all_complex_6144", {6144, 8, true, 2}, 5.0, 117503, 3},
    {"levels10_k7_plus1_all_complex_98304", {98304, 10, true, 2}, 7.0, 1880001, 1},
    {"scratch_k3_163840", {163840, 10, false, 2, true}, 3.0, 3145001, -1},
};

// Every word balanced but those the normalised walk adds to at its end.
void expect_balanced(FftNumber x) {
    // A failed ASSERT here leaves only this helper; the calling test runs on.
    const uint32_t len = static_cast<uint32_t>(fft_length);
    for (uint32_t i = 0; i < len; ++i) {
        int32_t w;
        ASSERT_EQ(fft_get_word(x, i, &w), 0) << i;
        if (i == 0 || i == len / 2 || (k_mul_mode == 1 && i + 2 >= len)) continue;
        // A big word has one bit more: with bits_per_word 19 the bound is 2^18 for an ordinary
        // word and 2^19 for a big one. The bound itself is allowed, since a tie may round either
        // way.
        const int32_t half = 1 << (bits_per_word + fft_is_big_word(i) - 1);
        ASSERT_LE(std::abs(w), half) << i;
    }
}

class Family : public ::testing::TestWithParam<Case> {
  protected:
    std::mt19937_64 rng{5};
    void SetUp() override {
        const Case& c = GetParam();
        install(c.shape);
        ASSERT_EQ(setup(c.k, c.n, c.c), 0);
        ASSERT_EQ(zero_padded, 0);
    }
    void TearDown() override {
        // TearDown also runs after an assertion failed in SetUp, so there may be no set-up to
        // release.
        if (fft_length) fft_done();
    }
};

TEST_P(Family, PlainOperationsAgreeWithGmp) { check_plain_operations(rng); }

TEST_P(Family, NormalisedOperationsRoundEveryWord) { check_normalised_operations(rng, expect_balanced); }

// The carry runs through every word, over every boundary, and wraps (split
// by k where k > 1).
TEST_P(Family, NormalisedAddCarriesTheTopWordRound) { check_normalised_add_wraps(expect_balanced); }

// The normalising forms set the x87 unit themselves: under 53-bit precision
// the rounding bias would round to multiples of 2^11.
TEST_P(Family, NormalisingFormsSetTheX87UnitThemselves) {
    const mpz_class a = random_residue(rng), b = random_residue(rng);
    FftNumber x = number_of(a), y = number_of(b), d = number(), d2 = number();
    for (int slot : {FAM_ADD_NORM, FAM_SUB_NORM, FAM_ADDSUB_NORM}) {
        // Set again for each slot, because the previous call left 0x037F behind and would hide a
        // routine that doesn't load the control word itself.
        set_control_word(0x027F);
        family_call(slot, x, y, d, d2);
        EXPECT_EQ(control_word(), 0x037F) << slot;
        // The subtraction gives the second operand minus the first, while the difference of the
        // combined form, in d2, is the first minus the second.
        EXPECT_TRUE(value(d) == reduce(slot == FAM_SUB_NORM ? mpz_class(b - a) : mpz_class(a + b))) << slot;
        if (slot == FAM_ADDSUB_NORM) {
            EXPECT_TRUE(value(d2) == reduce(a - b));
        }
    }
}

TEST_P(Family, CopyZeroClearsTheLowestWords) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    const mpz_class a = random_residue(rng);
    FftNumber x = number_of(a);
    // The counts cover nothing to clear (-1 and 0), part of the lower half, all of it, and a count
    // beyond it.
    for (int32_t n : {-1, 0, 5, 256, 1029, static_cast<int32_t>(len / 3), static_cast<int32_t>(len / 2),
                      static_cast<int32_t>(len)}) {
        FftNumber d = number();
        // The routine takes no parameters; source, destination and count travel in these globals,
        // which must be set before the call.
        src_arg = x;
        dest_arg = d;
        int_arg1 = n;
        op_table.op_family[FAM_COPY_ZERO]();
        for (uint32_t i = 0; i < len; ++i) {
            // Clearing stops at the middle: with 5120 words and n = 5120, words 0 to 2559 become
            // zero and the rest are copied. The clamp comes before the cast because -1 as unsigned
            // would count as 4294967295 and expect a cleared lower half.
            const double want = i < static_cast<uint32_t>(std::max(n, 0)) && i < len / 2 ? 0.0 : *fft_word_address(x, i);
            ASSERT_EQ(*fft_word_address(d, i), want) << n << " word " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(X87TwoPass, Family, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
