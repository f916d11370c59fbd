// The zero-padded normalisation variants and the zero-padded final carry
// path: a whole product (lower half, upper half and the seven wrapped top
// positions the first block hands over) reduced modulo k*2^n+c, against GMP,
// and the division of the top value by k digit by digit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fft/fft_ddmath.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/x87/common/x87_twopass.h"
#include "x87_harness.h"

using namespace x87tp_test;

namespace {

struct ZpCase {
    const char* name;
    Shape shape;
    double k;
    uint32_t n;
    int32_t c;
    int32_t k_words;  // words of k in the division of the top value
};
// Failures name the case, not its bytes.
void PrintTo(const ZpCase& c, std::ostream* os) { *os << c.name; }

// The selection makes each of these zero-padded (k or c too large for the
// plain form at this length): k of one, two and three words, k = 1 with a
// large c, a rational set-up, strips of 128 and 64 bytes, Levels2 10 in
// place and gathered.
const ZpCase cases[] = {
    {"k_one_word_5120", {5120}, 1048573.0, 50003, -1, 1},
    {"k_two_words_plus1_7168", {7168}, 8589934597.0, 70001, 1, 2},
    {"k_three_words_8192", {8192}, 35184372088843.0, 80001, -1, 3},
    {"big_c_clm2_5120", {5120, 8, false, 2}, 3.0, 50003, -2796199, 1},
    {"k1_big_c_6144", {6144}, 1.0, 60001, 2796199, 1},
    {"rational_clm2_8192", {8192, 8, false, 2}, 1048573.0, 77824, -1, 1},
    {"levels10_k_two_words_98304", {98304, 10, false, 2}, 8589934597.0, 960001, -3, 2},
    {"scratch_k_three_words_163840", {163840, 10, false, 2, true}, 35184372088843.0, 1600003, 5, 3},
    // Twelve bits per word: k's carries reach words 3 and 4.
    {"low_bpw_k_three_words_5120", {5120}, 8589934597.0, 31501, -1, 3},
    {"low_bpw_big_k_clm2_7168", {7168, 8, false, 2}, 35184372088843.0, 44083, 1, 3},
};

class Zp : public ::testing::TestWithParam<ZpCase> {
  protected:
    std::mt19937_64 rng{77};
    void SetUp() override {
        const ZpCase& c = GetParam();
        install(c.shape);
        ASSERT_EQ(setup(c.k, c.n, c.c, false), 0);
        ASSERT_EQ(zero_padded, 1);
        ASSERT_EQ(fft_length, static_cast<int32_t>(c.shape.length));
        ASSERT_EQ(zp_k_words, c.k_words);
        maxerr = 0.0;
        addin_value = 0.0;
        kernel_state.zp_mulc_pending = 0;
    }
    void TearDown() override {
        if (fft_length) fft_done();
    }
    // A product: unbalanced words in both halves and seven top coefficients.
    std::vector<double> product() {
        return zp_product(rng, [](uint32_t i) { return place(i).position == (1u << levels2) - 1; });
    }
    OpRoutine variant(bool mulc, bool check) { return zp_variant(x87_twopass_family_table, mulc, check); }
    // Words first .. first + count - 1 as one integer (word first at bit 0).
    mpz_class words(FftNumber x, uint32_t first, uint32_t count) {
        std::vector<double> w(first + count, 0.0);
        for (uint32_t i = first; i < first + count; ++i) {
            int32_t v;
            EXPECT_EQ(fft_get_word(x, i, &v), 0) << i;
            w[i] = v;
        }
        return weighted_sum(w) >> fft_word_base(first);
    }
};

TEST_P(Zp, PlainAndMulcReduceTheWholeProduct) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    for (bool mulc : {false, true}) {
        for (bool check : {false, true}) {
            const int32_t m = mulc ? 3 : 1;
            if (mulc) fft_setup_mulconst(m);
            const std::vector<double> y = product();
            addin_value = mulc ? 0.0 : -9.0;
            FftNumber x = number();
            write_zp_product(x, y);
            maxerr = 0.0;
            normalise(x, variant(mulc, check));
            EXPECT_EQ(kernel_state.zp_mulc_pending, mulc ? 1u : 0u);
            EXPECT_EQ(kernel_state.zp_products_next, zp_products + 8);
            for (uint32_t i = len / 2; i < len; ++i) ASSERT_EQ(*fft_word_address(x, i), 0.0) << i;
            finish(x);
            EXPECT_EQ(kernel_state.zp_mulc_pending, 0u);
            EXPECT_TRUE(value(x) == zp_expected(y, m, addin_value)) << mulc << check;
            for (uint32_t i = len / 2 + 4; i < len; ++i) ASSERT_EQ(*fft_word_address(x, i), 0.0) << i;
            EXPECT_TRUE(carries_clear());
            if (check) EXPECT_LT(maxerr, 0.01);
            else EXPECT_EQ(maxerr, 0.0);
        }
    }
}

// The part from word N/2 up, E = C0 + F * (the wrapped products at their
// words), equals k times the quotient digits of kernel_scratch plus the
// remainder, which words N/2..N/2+3 then hold, below k in size.
TEST_P(Zp, QuotientDigitsAndRemainderDivideTheTopValue) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    for (bool mulc : {false, true}) {
        const int32_t m = mulc ? -2 : 1;
        fft_setup_mulconst(m);
        const std::vector<double> y = product();
        addin_value = mulc ? 0.0 : 5.0;
        FftNumber x = number();
        write_zp_product(x, y);
        normalise(x, variant(mulc, false));
        const double* const last = kernel_state.carries + 2 * (kernel_state.block_count - 1);
        std::vector<double> top(y.begin() + len, y.end());
        top[0] += addin_value;
        const mpz_class f = mpz_class(-fft_c) * m;
        const mpz_class e = mpz_class(last[0]) + f * weighted_sum(top);
        finish(x);
        std::vector<double> q(6);
        for (int d = 0; d < 6; ++d) q[d] = kernel_scratch[2 * d];
        const mpz_class r(zp_products[0]);
        EXPECT_TRUE(mpz_class(fft_k) * weighted_sum(q) + r == e) << mulc;
        EXPECT_TRUE(words(x, len / 2, 4) == r) << mulc;
        EXPECT_LE(std::fabs(zp_products[0]), fft_k * 1.001) << mulc;
    }
}

TEST_P(Zp, SumCountsTheValuesAsTheyCameOut) {
    const std::vector<double> y = product();
    FftNumber x = number();
    write_zp_product(x, y);
    long double raw = 0;
    for (uint32_t i = 0; i < static_cast<uint32_t>(fft_length); ++i) raw += *fft_word_address(x, i);
    normalise_and_finish(x, variant(false, false));
    const double want = static_cast<double>(raw * 2 / fft_length);
    EXPECT_NEAR(fft_header(x)->sumout, want, 1e-9 * std::fabs(want) + 1e-6);
}

TEST_P(Zp, CheckMeasuresLowerAndUpperValues) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    for (uint32_t at : {len / 3, len / 2 + len / 5}) {
        std::vector<double> y = product();
        std::vector<double> off = y;
        off[at] += 0.3125;
        FftNumber a = number(), b = number();
        write_zp_product(a, off);
        maxerr = 0.0;
        normalise_and_finish(a, variant(false, true));
        EXPECT_NEAR(maxerr, 0.3125, 1e-6) << at;
        write_zp_product(b, off);
        maxerr = 0.0;
        normalise_and_finish(b, variant(false, false));
        EXPECT_EQ(maxerr, 0.0);
        EXPECT_EQ(bits(a), bits(b));
        EXPECT_TRUE(value(a) == zp_expected(y, 1, 0.0));
    }
}

// The products leave the lowest eight words in the first call (strips of
// eight pairs) or the first two (four pairs); later calls skip the step.
// Strips in place only: a gathered strip's rows are the scratch copy's.
class ZpInPlace : public Zp {};

TEST_P(ZpInPlace, ProductsStepRunsInTheFirstStripsOnly) {
    ASSERT_EQ(kernel_state.norm_row_stride, kernel_state.pass2_block_stride);
    FftNumber x = number();
    write_zp_product(x, product());
    const uint32_t pairs = 2 * kernel_state.kernel_clm;
    sum_accum[0] = 0.0;
    kernel_state.norm_flags_ptr = kernel_state.word_flags;
    kernel_state.norm_weights_ptr = kernel_state.weights;
    for (uint32_t g = 0; g < 3; ++g) {
        x87_twopass_strip = strip_address(x, g);
        x87_twopass_counter = strip_counter(g);
        variant(false, false)();
        EXPECT_EQ(kernel_state.zp_products_next, zp_products + std::min(8u, (g + 1) * pairs)) << g;
    }
    for (uint32_t i = 0; i < 2 * kernel_state.block_count; ++i) kernel_state.carries[i] = 0.0;
}

TEST_P(Zp, MulcByOneGivesThePlainWords) {
    fft_setup_mulconst(1);
    const std::vector<double> y = product();
    FftNumber a = number(), b = number();
    write_zp_product(a, y);
    normalise_and_finish(a, variant(false, false));
    write_zp_product(b, y);
    normalise_and_finish(b, variant(true, false));
    EXPECT_EQ(bits(a), bits(b));
}

TEST_P(Zp, NoUpperHalfAndNoWrapGivesKTimesTheLowerHalf) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    std::vector<double> y = product();
    for (uint32_t i = len / 2; i < len + 7; ++i) y[i] = 0.0;
    FftNumber x = number();
    write_zp_product(x, y);
    normalise_and_finish(x, variant(false, false));
    EXPECT_TRUE(value(x) == zp_expected(y, 1, 0.0));
}

const auto case_name = [](const auto& info) { return std::string(info.param.name); };

std::vector<ZpCase> in_place_cases() {
    std::vector<ZpCase> v;
    for (const ZpCase& c : cases)
        if (!c.shape.scratch) v.push_back(c);
    return v;
}

INSTANTIATE_TEST_SUITE_P(X87TwoPass, Zp, ::testing::ValuesIn(cases), case_name);
INSTANTIATE_TEST_SUITE_P(X87TwoPass, ZpInPlace, ::testing::ValuesIn(in_place_cases()), case_name);

}  // namespace
