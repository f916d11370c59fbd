// The normalisation variants, the final carry pass and the exits of the SSE2
// two-pass family, driven as a pass-1 body drives them, against GMP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fft/fft_ddmath.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "twopass_harness.h"

using namespace tp_test;

namespace {

constexpr double B = 6755399441055744.0;

const FamilyTable& generic() { return sse2_twopass_family_table; }
const FamilyTable& wp() { return sse2_twopass_wp_family_table; }

bool all_carries_biased() {
    for (uint32_t i = 0; i < 8 * kernel_state.block_count; ++i)
        if (kernel_state.carries[i] != B) return false;
    return true;
}

using tp_test::Case;

// Lengths 10240 (sections 2, 8), 14336 (2, 4, 8) and 16384 (one section),
// the all-complex table, 2, 4 and 8 groups per row, scratch rows, and
// moduli with the two-column and the four-column carry (k > 1 or |c| > 1,
// k of one and two words).
const Case cases[] = {
    {"mersenne_10240", {10240}, 1.0, 196613, -1},
    {"rational_10240", {10240}, 1.0, 194560, -1},
    {"k3_14336", {14336}, 3.0, 275213, -1},
    {"k_two_words_16384", {16384}, 8589934597.0, 312001, -1},
    {"c_minus5_10240", {10240}, 1.0, 196001, -5},
    {"big_c_clm2_10240", {10240, false, 2}, 1.0, 196001, -2796199},
    {"k3_big_c_plus_16384", {16384, true}, 3.0, 313001, 2796197},
    // Few bits per word: the wrapped carry reaches columns 2 and 3.
    {"low_bpw_big_c_clm2_10240", {10240, false, 2}, 1.0, 122887, -2796199},
    {"low_bpw_k5_c_minus_99999_14336", {14336, false, 4}, 5.0, 160001, -99999},
    {"plus1_all_complex_16384", {16384, true}, 1.0, 314573, 1},
    {"k5_c3_all_complex_16384", {16384, true}, 5.0, 313003, 3},
    {"clm2_k3_10240", {10240, false, 2}, 3.0, 196001, -1},
    {"clm2_mersenne_14336", {14336, false, 2}, 1.0, 275003, -1},
    {"clm4_k7_plus1_16384", {16384, true, 4}, 7.0, 313999, 1},
    {"scratch_10240", {10240, false, 8, true}, 1.0, 196613, -1},
    {"scratch_clm4_k3_16384", {16384, false, 4, true}, 3.0, 313001, -1},
    {"scratch_rational_14336", {14336, false, 2, true}, 1.0, 19 * 14336, -1},
};

class Norm : public ::testing::TestWithParam<Case> {
  protected:
    std::mt19937_64 rng{20240611};
    void SetUp() override {
        const Case& c = GetParam();
        install(c.shape);
        ASSERT_EQ(setup(c.k, c.n, c.c), 0);
        ASSERT_EQ(fft_length, static_cast<int32_t>(c.shape.length));
        ASSERT_EQ(zero_padded, 0);
        maxerr = 0.0;
        addin_value = 0.0;
        addin_row = 0;
    }
    void TearDown() override {
        if (fft_length) fft_done();
    }
    // k * value, as fft_to_big reads a number in FFT form.
    mpz_class expected(const mpz_class& v) { return reduce(mpz_class(fft_k) * v); }
};

TEST_P(Norm, AddinVariantsAgreeWithGmp) {
    for (bool check : {false, true}) {
        const Variants v = variants(generic());
        std::vector<double> y = unbalanced(rng);
        FftNumber x = number();
        write_raw(x, y);
        const long double raw = raw_sum(x);
        const double tol = sum_tolerance(x);
        // The add-in in the library's own placement, at a word of lane 1.
        const uint32_t word = static_cast<uint32_t>(fft_length) / 2 + 128 + 77;
        ASSERT_EQ(fft_addin_location(word, -7), 1);
        maxerr = 0.0;
        normalise_and_finish(x, check ? v.addin_chk : v.addin);
        y[word] += -7.0;
        EXPECT_TRUE(value(x) == expected(weighted_sum(y))) << check;
        EXPECT_TRUE(all_carries_biased());
        EXPECT_EQ(fft_header(x)->fft_state, 0);
        // The sum counts the raw values without the add-in.
        const double want = static_cast<double>(raw * 2 / fft_length);
        EXPECT_NEAR(fft_header(x)->sumout, want, tol);
        if (!check) EXPECT_EQ(maxerr, 0.0);
        else EXPECT_LT(maxerr, 0.01);
    }
}

TEST_P(Norm, AddinLandsAtTheWordItNames) {
    // The first and last words of each half, a section's first q = 1 word and
    // the top words, which the k split also touches.
    const uint32_t len = static_cast<uint32_t>(fft_length);
    for (uint32_t word : {0u, 1u, len / 2 - 1, len / 2, 2048u + 1u, len - 2, len - 1}) {
        std::vector<double> y = unbalanced(rng);
        FftNumber x = number();
        write_raw(x, y);
        ASSERT_EQ(fft_addin_location(word, 3), 1);
        normalise_and_finish(x, variants(generic()).addin);
        y[word] += 3.0;
        EXPECT_TRUE(value(x) == expected(weighted_sum(y))) << word;
    }
}

// Large carries out of the last column of every chain, the top one largest:
// with a large |c| the wrapped carry needs the final carry pass's four
// columns.
TEST_P(Norm, LargeCarriesReachTheFollowingWords) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    std::vector<double> y = unbalanced(rng);
    std::uniform_int_distribution<int64_t> big(-(int64_t{1} << (bits_per_word + 24)), int64_t{1} << (bits_per_word + 24));
    for (uint32_t i = 0; i < len; ++i)
        if (place(i).column == 127) y[i] = static_cast<double>(big(rng));
    y[len - 1] = std::ldexp(1.0, bits_per_word + 26) + 12345.0;
    FftNumber x = number();
    write_raw(x, y);
    normalise_and_finish(x, variants(generic()).addin);
    EXPECT_TRUE(value(x) == expected(weighted_sum(y)));
    EXPECT_TRUE(all_carries_biased());
}

TEST_P(Norm, MulcMultipliesByTheConstant) {
    for (int32_t m : {3, -2}) {
        fft_setup_mulconst(m);
        std::vector<double> y = unbalanced(rng);
        std::vector<double> off = y;
        off[4000] += 0.25;
        FftNumber x = number(), x2 = number();
        write_raw(x, off);
        fft_number_copy(x, x2);
        normalise_and_finish(x, variants(generic()).mulc);
        EXPECT_TRUE(value(x) == expected(m * weighted_sum(y))) << m;
        // The checking twin: same words, and the error measured before the split.
        maxerr = 0.0;
        normalise_and_finish(x2, variants(generic()).mulc_chk);
        EXPECT_EQ(bits(x), bits(x2));
        EXPECT_NEAR(maxerr, 0.25, 1e-6);
    }
}

TEST_P(Norm, RoundoffCheckRaisesMaxerrOnlyInTheCheckingVariant) {
    const Variants v = variants(generic());
    std::vector<double> y = unbalanced(rng);
    std::vector<double> off = y;
    off[1234] += 0.3125;  // a value 0.3125 from its integer
    FftNumber a = number(), b = number();
    write_raw(a, off);
    write_raw(b, off);
    maxerr = 0.0625;
    normalise_and_finish(a, v.addin);
    EXPECT_EQ(maxerr, 0.0625);
    maxerr = 0.0625;
    normalise_and_finish(b, v.addin_chk);
    EXPECT_NEAR(maxerr, 0.3125, 1e-6);
    EXPECT_EQ(bits(a), bits(b));
    EXPECT_EQ(fft_header(a)->sumout, fft_header(b)->sumout);
    EXPECT_TRUE(value(a) == expected(weighted_sum(y)));
}

TEST_P(Norm, WritePrefetchTwinsAreBitIdentical) {
    const Variants g = variants(generic()), w = variants(wp());
    const OpRoutine gs[6] = {g.addin, g.addin_chk, g.mulc, g.mulc_chk, g.lowhalf, g.lowhalf_chk};
    const OpRoutine ws[6] = {w.addin, w.addin_chk, w.mulc, w.mulc_chk, w.lowhalf, w.lowhalf_chk};
    fft_setup_mulconst(3);
    std::vector<double> y = unbalanced(rng);
    y[99] += 0.25;
    ASSERT_EQ(fft_addin_location(5000, 11), 1);
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(gs[i], ws[i]);
        FftNumber a = number(), b = number();
        write_raw(a, y);
        write_raw(b, y);
        maxerr = 0.0;
        normalise(a, gs[i]);
        const std::vector<uint64_t> ca = carries_bits();
        const double sa[2] = {sum_accum[0], sum_accum[1]}, ma[2] = {roundoff_accum[0], roundoff_accum[1]};
        const uint8_t* fa = kernel_state.norm_flags_ptr;
        const double* wa = kernel_state.norm_weights_ptr;
        finish(a);
        maxerr = 0.0;
        normalise(b, ws[i]);
        EXPECT_EQ(ca, carries_bits()) << i;
        EXPECT_EQ(std::memcmp(sa, sum_accum, 16), 0) << i;
        EXPECT_EQ(std::memcmp(ma, roundoff_accum, 16), 0) << i;
        EXPECT_EQ(fa, kernel_state.norm_flags_ptr);
        EXPECT_EQ(wa, kernel_state.norm_weights_ptr);
        finish(b);
        EXPECT_EQ(bits(a), bits(b)) << i;
    }
}

// The sum check serves c < 0; a squaring's values grow with k and c, and the
// sum's limit with them, while these test words do not: small k and c only.
class NormSumChecked : public Norm {};

TEST_P(NormSumChecked, OneCorruptedValueSetsTheSumMismatch) {
    std::vector<double> y = unbalanced(rng);
    y[4321] = 1048576.0 + 12345.0;
    FftNumber x = number();
    write_raw(x, y);
    // The sum of inputs a clean transform would report.
    const double sumin = static_cast<double>(raw_sum(x) * 2 / fft_length);
    FftNumber bad = number();
    fft_number_copy(x, bad);
    fft_error_flags = 0;
    normalise_and_finish(x, variants(generic()).addin);
    fft_header(x)->sumin = sumin;
    fft_check_sums(x, 1, 1);
    EXPECT_EQ(fft_error_flags, 0);
    // One high mantissa bit of one raw value flipped.
    double* w = fft_word_address(bad, 4321);
    uint64_t u;
    std::memcpy(&u, w, 8);
    u ^= uint64_t{1} << 45;
    std::memcpy(w, &u, 8);
    normalise_and_finish(bad, variants(generic()).addin);
    fft_header(bad)->sumin = sumin;
    fft_check_sums(bad, 1, 1);
    EXPECT_NE(fft_error_flags & FFT_SUMOUT_MISMATCH, 0);
}

TEST_P(Norm, NotANumberShowsInTheSum) {
    std::vector<double> y = unbalanced(rng);
    FftNumber x = number();
    write_raw(x, y);
    *fft_word_address(x, 777) = std::numeric_limits<double>::quiet_NaN();
    fft_error_flags = 0;
    normalise_and_finish(x, variants(generic()).addin_chk);
    fft_check_sums(x, 1, 1);
    EXPECT_NE(fft_error_flags & FFT_ILLEGAL_SUMOUT, 0);
}

// The running maximum takes an error that is not a number, and the next
// error of its lane replaces it again: one that comes last stays.
TEST_P(Norm, ErrorThatIsNotANumberStaysOnlyWhenLast) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    for (uint32_t word : {0u, len - 1}) {  // the first and the last value normalised
        std::vector<double> y = unbalanced(rng);
        FftNumber x = number();
        write_raw(x, y);
        *fft_word_address(x, word) = std::numeric_limits<double>::infinity();
        maxerr = 0.0;
        normalise(x, variants(generic()).addin_chk);
        const bool lane1 = place(word).lane == 1;
        EXPECT_EQ(std::isnan(roundoff_accum[lane1 ? 1 : 0]), word == len - 1) << word;
        EXPECT_FALSE(std::isnan(roundoff_accum[lane1 ? 0 : 1]));
        finish(x);
        EXPECT_EQ(std::isnan(maxerr), word == len - 1);
    }
}

// The lowhalf kind serves the generic reduction, on k = 1, c = -1.
class NormLowhalf : public Norm {};

TEST_P(NormLowhalf, KeepsTheLowerHalfAndTheTopWrap) {
    const uint32_t len = static_cast<uint32_t>(fft_length), half = len / 2;
    std::vector<double> y = unbalanced(rng);
    // The chain that ends in word N-1 (last block, position 7) carries out
    // exactly 5: small words, then 5 * 2^bits in its last word.
    const uint32_t last_block = kernel_state.block_count - 1;
    for (uint32_t i = half; i < len; ++i) {
        const Place p = place(i);
        if (p.block == last_block && p.pair == 3 && p.lane == 1) y[i] = static_cast<double>(static_cast<int64_t>(y[i]) % 1024);
    }
    const int32_t top_bits = bits_per_word + fft_is_big_word(len - 1);
    y[len - 1] += 5.0 * std::ldexp(1.0, top_bits);
    for (bool check : {false, true}) {
        FftNumber x = number();
        write_raw(x, y);
        const OpRoutine v = check ? variants(generic()).lowhalf_chk : variants(generic()).lowhalf;
        normalise(x, v);
        EXPECT_EQ(kernel_state.lowhalf_pending, 1u);
        // Carries of the upper chains are left as usual.
        EXPECT_NE(kernel_state.carries[8 * last_block + 7], B);
        finish(x);
        EXPECT_EQ(kernel_state.lowhalf_pending, 0u);
        EXPECT_TRUE(all_carries_biased());
        for (uint32_t i = half; i < len; ++i) ASSERT_EQ(*fft_word_address(x, i), 0.0) << i;
        // The lower half: its words plus the wrapped 5, modulo 2^(bits of the
        // lower half) (the carry out of word N/2-1 is dropped).
        mpz_class got = 0;
        for (uint32_t i = 0; i < half; ++i) {
            int32_t w;
            ASSERT_EQ(fft_get_word(x, i, &w), 0);
            got += mpz_class(w) << fft_word_base(i);
        }
        std::vector<double> lower(y.begin(), y.begin() + half);
        lower[0] += 5.0;
        const mpz_class diff = got - weighted_sum(lower);
        EXPECT_TRUE(mpz_divisible_2exp_p(diff.get_mpz_t(), fft_word_base(half))) << check;
        EXPECT_LT(mpz_sizeinbase(got.get_mpz_t(), 2), static_cast<size_t>(fft_word_base(half)) + 1);
    }
}

TEST_P(Norm, ExitsRecordStateSumAndMaxerr) {
    FftNumber x = number();
    fft_header(x)->sumout = 1.5;
    maxerr = 0.25;
    dest_arg = x;
    sse2_twopass_exit_after_fft();
    EXPECT_EQ(fft_header(x)->fft_state, 3);
    EXPECT_EQ(fft_header(x)->sumout, 1.5);
    EXPECT_EQ(maxerr, 0.25);
    sum_accum[0] = 1000.0;
    sum_accum[1] = 24.0;
    roundoff_accum[0] = 0.125;
    roundoff_accum[1] = 0.1875;
    postfft_flag = 1;
    sse2_twopass_exit();
    EXPECT_EQ(fft_header(x)->fft_state, 1);
    EXPECT_EQ(fft_header(x)->sumout, 1024.0 * kernel_consts.sumout_scale);
    EXPECT_EQ(maxerr, 0.1875);
    postfft_flag = 0;
    roundoff_accum[0] = std::numeric_limits<double>::quiet_NaN();
    sse2_twopass_exit();
    EXPECT_EQ(fft_header(x)->fft_state, 0);
    EXPECT_TRUE(std::isnan(maxerr));
}

// Raw values from weights exact to long double, |y| up to 2^46: the
// unweighted values (maxerr before any carry) may be off by the one
// rounding of their own size, half a unit in the last place, and no more.
// A column weight times a row weight rounded first would add up to two.
class NormUnweight : public Norm {};

TEST_P(NormUnweight, UnweightedValuesCarryOneRoundingOnly) {
    const uint32_t len = static_cast<uint32_t>(fft_length), n = fft_n;
    FftNumber x = number();
    for (uint32_t i = 0; i < len; ++i) {
        const int64_t y = static_cast<int64_t>(rng() % (uint64_t{1} << 47)) - (int64_t{1} << 46);
        const uint64_t num = static_cast<uint64_t>(fft_word_base(i)) * len - uint64_t{i} * n;
        const long double w = std::exp2l(static_cast<long double>(num) / len);
        *fft_word_address(x, i) = static_cast<double>(static_cast<long double>(y) * w * (len / 2));
    }
    fft_header(x)->fft_state = 0;
    normalise_and_finish(x, variants(generic()).addin_chk);
    EXPECT_GT(maxerr, 0.0);
    EXPECT_LE(maxerr, 0x1p-7);
}

std::vector<Case> cases_where(bool (*keep)(const Case&)) {
    std::vector<Case> v;
    for (const Case& c : cases)
        if (keep(c)) v.push_back(c);
    return v;
}
const auto case_name = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Sse2TwoPass, Norm, ::testing::ValuesIn(cases), case_name);
INSTANTIATE_TEST_SUITE_P(Sse2TwoPass, NormSumChecked,
                         ::testing::ValuesIn(cases_where([](const Case& c) {
                             return c.c < 0 && c.k * -c.c <= 1000.0;
                         })),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Sse2TwoPass, NormUnweight,
                         ::testing::ValuesIn(cases_where([](const Case& c) {
                             return c.k == 1.0 && (c.c == 1 || c.c == -1) && c.n % c.shape.length != 0;
                         })),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Sse2TwoPass, NormLowhalf,
                         ::testing::ValuesIn(cases_where([](const Case& c) { return c.k == 1.0 && c.c == -1; })),
                         case_name);

}  // namespace
