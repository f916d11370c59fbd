// The zero-padded normalisation variants and the zero-padded final carry
// pass: a whole product (lower half, upper half and the seven wrapped top
// positions the first block hands over) reduced modulo k*2^n+c, against GMP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "twopass_harness.h"

using namespace tp_test;

namespace {

// Runs the zero-padded normalisation variants over random integer products and compares what reads
// back with GMP. Each test installs its case's shape and lets the selection choose the form.
// product makes N words plus seven top coefficients, write_zp_product stores them as raw values,
// normalise and finish turn them into a reduced number, and zp_expected gives the value to match.
// The steps inside a test share library globals such as maxerr and addin_value, which keep their
// values until set again.
struct Case {
    const char* name;
    Shape shape;
    double k;
    uint32_t n;
    int32_t c;
    int32_t k_words;  // words of k in the division of the top value
};
// Failures name the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The selection makes each of these zero-padded (k or c too large for the
// plain form at this length); k of one, two and three words, a large c, a
// rational set-up, 2, 4 and 8 groups per row, scratch rows.
const Case cases[] = {
    {"k_one_word_10240", {10240}, 1048573.0, 100003, -1, 1},
    {"k_two_words_plus1_14336", {14336}, 8589934597.0, 140001, 1, 2},
    {"k_three_words_16384", {16384}, 35184372088843.0, 160001, -1, 3},
    {"big_c_clm2_10240", {10240, false, 2}, 3.0, 100003, -2796199, 1},
    {"rational_clm4_16384", {16384, false, 4}, 1048573.0, 155648, -1, 1},
    {"scratch_k_two_words_10240", {10240, false, 8, true}, 8589934597.0, 100001, -3, 2},
    {"scratch_clm2_k_three_words_14336", {14336, false, 2, true}, 35184372088843.0, 140003, 5, 3},
    // Twelve bits per word: k's carries reach columns 3 and 4.
    {"low_bpw_k_three_words_clm4_10240", {10240, false, 4}, 8589934597.0, 63001, -1, 3},
    {"low_bpw_big_k_clm2_14336", {14336, false, 2}, 35184372088843.0, 88167, 1, 3},
};

class Zp : public ::testing::TestWithParam<Case> {
  protected:
    std::mt19937_64 rng{77};
    void SetUp() override {
        const Case& c = GetParam();
        install(c.shape);
        // Unforced, so the selection may take the zero-padded form; install must come first, as it
        // supplies the record to select. The asserts below stop a case that would quietly test
        // another form, length or size of k.
        ASSERT_EQ(setup(c.k, c.n, c.c, false), 0);
        ASSERT_EQ(zero_padded, 1);
        ASSERT_EQ(fft_length, static_cast<int32_t>(c.shape.length));
        ASSERT_EQ(zp_k_words, c.k_words);
        // Globals that an earlier test may have left set.
        maxerr = 0.0;
        addin_value = 0.0;
    }
    void TearDown() override {
        // SetUp can stop before a set-up is open, and then fft_length is 0 and there is nothing to
        // close.
        if (fft_length) fft_done();
    }
    // A product: unbalanced words in both halves and seven top coefficients.
    std::vector<double> product() {
        // A block of 1024 doubles has 128 columns of eight, so column 127 is its last and a carry
        // out of it must cross into another block.
        return zp_product(rng, [](uint32_t i) { return place(i).column == 127; });
    }
    OpRoutine variant(const FamilyTable& t, bool mulc, bool check) { return zp_variant(t, mulc, check); }
};

TEST_P(Zp, PlainAndMulcReduceTheWholeProduct) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    for (bool mulc : {false, true}) {
        for (bool check : {false, true}) {
            const int32_t m = mulc ? 3 : 1;
            if (mulc) fft_setup_mulconst(m);
            // Cleared by hand so that the value checked after normalise comes from this variant.
            kernel_state.zp_mulc_pending = 0;
            const std::vector<double> y = product();
            // The add-in goes with the plain variants alone; zp_expected gets the same value and
            // places it at bit 2n.
            addin_value = mulc ? 0.0 : -9.0;
            FftNumber x = number();
            write_zp_product(x, y);
            maxerr = 0.0;
            normalise(x, variant(sse2_twopass_family_table, mulc, check));
            EXPECT_EQ(kernel_state.zp_mulc_pending, mulc ? 1u : 0u);
            // All eight entries are consumed: seven products and the zero behind them.
            EXPECT_EQ(kernel_state.zp_products_next, zp_products + 8);
            // The row-group pass must leave the whole upper half zero, before the final carry pass
            // has run.
            for (uint32_t i = len / 2; i < len; ++i) ASSERT_EQ(*fft_word_address(x, i), 0.0) << i;
            finish(x);
            EXPECT_EQ(kernel_state.zp_mulc_pending, 0u);
            EXPECT_TRUE(value(x) == zp_expected(y, m, addin_value)) << mulc << check;
            // The check starts four words later than the one above because the final carry pass
            // may write words N/2 to N/2+3.
            for (uint32_t i = len / 2 + 4; i < len; ++i) ASSERT_EQ(*fft_word_address(x, i), 0.0) << i;
            for (uint32_t i = 0; i < 8 * kernel_state.block_count; ++i)
                ASSERT_EQ(kernel_state.carries[i], 6755399441055744.0);
            // The inputs are integers, so a checking variant sees rounding noise alone, while one
            // without the check must leave maxerr at exactly 0.
            if (check) EXPECT_LT(maxerr, 0.01);
            else EXPECT_EQ(maxerr, 0.0);
        }
    }
}

TEST_P(Zp, SumCountsTheValuesAsTheyCameOut) {
    const std::vector<double> y = product();
    FftNumber x = number();
    write_zp_product(x, y);
    long double raw = 0;
    // Summed before normalise overwrites the words. It includes the seven top products, which
    // write_zp_product has already added to words 0 to 6.
    for (uint32_t i = 0; i < static_cast<uint32_t>(fft_length); ++i) raw += *fft_word_address(x, i);
    normalise(x, variant(sse2_twopass_family_table, false, false));
    finish(x);
    const double want = static_cast<double>(raw * 2 / fft_length);
    // The relative part covers large sums, the absolute part a sum that cancels to nearly zero.
    EXPECT_NEAR(fft_header(x)->sumout, want, 1e-9 * std::fabs(want) + 1e-6);
}

TEST_P(Zp, CheckMeasuresLowerAndUpperValues) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    // One position in each half: for 10240 words these are 3413 and 7168.
    for (uint32_t at : {len / 3, len / 2 + len / 5}) {
        std::vector<double> y = product();
        std::vector<double> off = y;
        // 0.3125 is exact in binary and below one half, so the word still rounds to y's integer.
        // The error must show as 0.3125 while the value stays that of the unchanged y.
        off[at] += 0.3125;
        FftNumber a = number(), b = number();
        write_zp_product(a, off);
        maxerr = 0.0;
        normalise_and_finish(a, variant(sse2_twopass_family_table, false, true));
        EXPECT_NEAR(maxerr, 0.3125, 1e-6) << at;
        write_zp_product(b, off);
        maxerr = 0.0;
        normalise_and_finish(b, variant(sse2_twopass_family_table, false, false));
        EXPECT_EQ(maxerr, 0.0);
        EXPECT_EQ(bits(a), bits(b));
        EXPECT_TRUE(value(a) == zp_expected(y, 1, 0.0));
    }
}

TEST_P(Zp, WritePrefetchTwinsAreBitIdentical) {
    fft_setup_mulconst(-2);
    const std::vector<double> y = product();
    for (bool mulc : {false, true}) {
        for (bool check : {false, true}) {
            const OpRoutine g = variant(sse2_twopass_family_table, mulc, check);
            const OpRoutine w = variant(sse2_twopass_wp_family_table, mulc, check);
            // If both tables held the same routine, the comparison below would prove nothing.
            ASSERT_NE(g, w);
            FftNumber a = number(), b = number();
            write_zp_product(a, y);
            maxerr = 0.0;
            normalise(a, g);
            // Carries and accumulators are captured between normalise and finish, since the final
            // carry pass changes the carries.
            const std::vector<uint64_t> ca = carries_bits();
            const double s[4] = {sum_accum[0], sum_accum[1], roundoff_accum[0], roundoff_accum[1]};
            finish(a);
            // Copied now because writing the second product overwrites zp_products.
            const std::vector<double> za(zp_products, zp_products + 8);
            write_zp_product(b, y);
            // normalise seeds its round-off accumulators from maxerr, so both runs must start from
            // the same 0.
            maxerr = 0.0;
            normalise(b, w);
            EXPECT_EQ(ca, carries_bits());
            // 16 bytes are the two doubles of each accumulator; s holds the sum pair first and the
            // round-off pair after it.
            EXPECT_EQ(std::memcmp(s, sum_accum, 16), 0);
            EXPECT_EQ(std::memcmp(s + 2, roundoff_accum, 16), 0);
            finish(b);
            EXPECT_EQ(bits(a), bits(b)) << mulc << check;
            EXPECT_EQ(za, std::vector<double>(zp_products, zp_products + 8));
            EXPECT_TRUE(value(a) == zp_expected(y, mulc ? -2 : 1, 0.0));
        }
    }
}

TEST_P(Zp, NoUpperHalfAndNoWrapGivesKTimesTheLowerHalf) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    std::vector<double> y = product();
    // Runs to len + 7, so the seven top coefficients are cleared along with the upper half.
    for (uint32_t i = len / 2; i < len + 7; ++i) y[i] = 0.0;
    FftNumber x = number();
    write_zp_product(x, y);
    normalise_and_finish(x, variant(sse2_twopass_family_table, false, false));
    EXPECT_TRUE(value(x) == zp_expected(y, 1, 0.0));
}

// The case name becomes the test's suffix, so names must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Sse2TwoPass, Zp, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
