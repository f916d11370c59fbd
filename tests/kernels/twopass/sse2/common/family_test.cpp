// The family operations of the SSE2 two-pass layout against GMP, the two
// family tables, and the top carry's split by k after the last row group.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bigint/bigint.h"
#include "fft/fft_convert.h"
#include "fft/fft_ops.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "twopass_harness.h"

using namespace tp_test;

namespace {

// Every slot of both tables, written out (not derived from the code): the
// operations (7 to 9 again add, subtract, add-and-subtract), then the
// normalisation groups, rational from 10 and irrational from 22, four
// zero-padded kinds after two empty slots each.
struct Slot {
    int slot;
    OpRoutine generic, wp;
};
#define OP(n, f) {n, sse2_twopass_##f, sse2_twopass_##f}
#define NORM(n, f) {n, sse2_twopass_norm_##f, sse2_twopass_norm_##f##_wp}
const Slot expected_slots[FAMILY_TABLE_SLOTS] = {
    OP(0, add_norm),           OP(1, add),                  OP(2, sub_norm),          OP(3, sub),
    OP(4, addsub_norm),        OP(5, addsub),               OP(6, copy_zero),         OP(7, add),
    OP(8, sub),                OP(9, addsub),               NORM(10, rat_addin),      NORM(11, rat_addin_chk),
    NORM(12, rat_mulc),        NORM(13, rat_mulc_chk),      NORM(14, rat_lowhalf),    NORM(15, rat_lowhalf_chk),
    {16, nullptr, nullptr},    {17, nullptr, nullptr},      NORM(18, rat_zp_plain),   NORM(19, rat_zp_plain_chk),
    NORM(20, rat_zp_mulc),     NORM(21, rat_zp_mulc_chk),   NORM(22, irr_addin),      NORM(23, irr_addin_chk),
    NORM(24, irr_mulc),        NORM(25, irr_mulc_chk),      NORM(26, irr_lowhalf),    NORM(27, irr_lowhalf_chk),
    {28, nullptr, nullptr},    {29, nullptr, nullptr},      NORM(30, irr_zp_plain),   NORM(31, irr_zp_plain_chk),
    NORM(32, irr_zp_mulc),     NORM(33, irr_zp_mulc_chk),
};
#undef OP
#undef NORM

TEST(Sse2TwoPassFamilyTable, SlotsHoldTheirRoutines) {
    for (const Slot& s : expected_slots) {
        EXPECT_EQ(sse2_twopass_family_table.slots[s.slot], s.generic) << "generic slot " << s.slot;
        EXPECT_EQ(sse2_twopass_wp_family_table.slots[s.slot], s.wp) << "write-prefetching slot " << s.slot;
        // The two normalisation sets are separate routines.
        if (s.slot >= 10 && s.generic) {
            EXPECT_NE(s.generic, s.wp) << s.slot;
        }
    }
}

// A loaded record hands the loader its family: a rational set-up gets slots
// 10.., an irrational one 22.., a zero-padded one eight further.
TEST(Sse2TwoPassFamilyTable, LoaderCopiesTheNormalisationGroup) {
    install({10240, false, 8, false, &sse2_twopass_wp_family_table});
    ASSERT_EQ(setup(1.0, 194560, -1), 0);
    ASSERT_EQ(rational_fft, 1);
    EXPECT_EQ(op_table.norm_variants[0], sse2_twopass_norm_rat_addin_wp);
    EXPECT_EQ(op_table.norm_variants[5], sse2_twopass_norm_rat_lowhalf_chk_wp);
    EXPECT_EQ(op_table.op_family[FAM_COPY_ZERO], sse2_twopass_copy_zero);
    ASSERT_EQ(setup(1.0, 196613, -1), 0);
    EXPECT_EQ(op_table.norm_variants[2], sse2_twopass_norm_irr_mulc_wp);
    ASSERT_EQ(setup(1048573.0, 100003, -1, false), 0);
    ASSERT_EQ(zero_padded, 1);
    EXPECT_EQ(op_table.norm_variants[3], sse2_twopass_norm_irr_zp_mulc_chk_wp);
    fft_done();
}

// The worked example of the split: k = 13 (e = 4), a top carry of -9 gives
// 16 * -9 = -144 = -11 * 13 - 1: the carry that wraps is -11 and -1 * 2^n
// goes back into word N-1.
TEST(Sse2TwoPassTail, SplitsTheTopCarryByK) {
    install({10240});
    ASSERT_EQ(setup(13.0, 196001, -1), 0);
    ASSERT_EQ(k_mul_mode, 1);
    ASSERT_EQ(k_carry_consts[3], 16.0);
    const uint32_t len = static_cast<uint32_t>(fft_length);
    for (OpRoutine tail : {sse2_twopass_norm_finish, sse2_twopass_norm_finish_wp}) {
        FftNumber x = number();
        double* const last = kernel_state.carries + 8 * (kernel_state.block_count - 1) + 7;
        *last = 6755399441055744.0 - 9.0;
        // The last row group's row in block 0.
        const uint32_t g = kernel_state.rows_per_page - 1;
        sse2_twopass_row = reinterpret_cast<double*>(reinterpret_cast<char*>(x) + g * 64 * kernel_state.kernel_clm);
        tail();
        EXPECT_EQ(*last, 6755399441055744.0 - 11.0);
        const int32_t top_bits = bits_per_word + fft_is_big_word(len - 1);
        EXPECT_EQ(*fft_word_address(x, len - 1), -std::ldexp(1.0, top_bits - 4) * k_carry_consts[5]);
        EXPECT_EQ(*fft_word_address(x, len - 2), 0.0);
        *last = 6755399441055744.0;
    }
    fft_done();
}

using tp_test::Case;

const Case cases[] = {
    {"mersenne_10240", {10240}, 1.0, 196613, -1},
    {"rational_10240", {10240}, 1.0, 194560, -1},
    {"k3_14336", {14336}, 3.0, 275213, -1},
    {"k_two_words_16384", {16384}, 8589934597.0, 312001, -1},
    {"c_minus5_clm2_10240", {10240, false, 2}, 1.0, 196001, -5},
    {"plus1_all_complex_16384", {16384, true}, 1.0, 314573, 1},
    {"k5_c3_clm4_all_complex_16384", {16384, true, 4}, 5.0, 313003, 3},
    {"write_prefetch_family_14336", {14336, false, 8, false, &sse2_twopass_wp_family_table}, 7.0, 275003, 1},
};

// Every word balanced but the late additions of the normalised walk.
void expect_balanced(FftNumber x) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    int late = 0;
    for (uint32_t i = 0; i < len; ++i) {
        int32_t w;
        ASSERT_EQ(fft_get_word(x, i, &w), 0) << i;
        const Place p = place(i);
        const bool is_late = i == 0 || i == len / 2 ||
                             (k_mul_mode == 1 && (i == len - 1 || i == len - 2)) ||
                             (p.column == 0 && (p.lane == 1 || (p.pair % 2 == 1 && first_of_section(p.block))));
        if (is_late) {
            ++late;
            continue;
        }
        const int32_t half = 1 << (bits_per_word + fft_is_big_word(i) - 1);
        ASSERT_LE(std::abs(w), half) << i;
    }
    EXPECT_GT(late, 0);
}

class Family : public ::testing::TestWithParam<Case> {
  protected:
    std::mt19937_64 rng{5};
    void SetUp() override {
        const Case& c = GetParam();
        Shape s = c.shape;
        install(s);
        if (c.c > 0 && !s.all_complex) {
            s.all_complex = true;  // c > 0 runs on the all-complex table
            install(s);
        }
        ASSERT_EQ(setup(c.k, c.n, c.c), 0);
        ASSERT_EQ(zero_padded, 0);
    }
    void TearDown() override {
        if (fft_length) fft_done();
    }
};

TEST_P(Family, PlainOperationsAgreeWithGmp) { check_plain_operations(rng); }

TEST_P(Family, NormalisedOperationsRoundEveryWord) { check_normalised_operations(rng, expect_balanced); }

// The carry runs through every word, over every boundary, and wraps (split
// by k where k > 1).
TEST_P(Family, NormalisedAddCarriesTheTopWordRound) { check_normalised_add_wraps(expect_balanced); }

TEST_P(Family, CopyZeroClearsTheLowestWords) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    const mpz_class a = random_residue(rng);
    FftNumber x = number_of(a);
    for (int32_t n : {0, 5, 200, 1029, static_cast<int32_t>(len / 3), static_cast<int32_t>(len / 2 - 3)}) {
        FftNumber d = number();
        fft_copy_zero_low(x, d, n);
        for (uint32_t i = 0; i < len; ++i) {
            const double want = i < static_cast<uint32_t>(n) ? 0.0 : *fft_word_address(x, i);
            ASSERT_EQ(*fft_word_address(d, i), want) << n << " word " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPass, Family, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
