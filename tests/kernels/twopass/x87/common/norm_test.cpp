// The normalisation variants, their tail, the final carry pass and the exits
// of the x87 two-pass family, driven as a pass-1 body drives them, against
// GMP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fft/fft_ddmath.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/x87/common/x87_twopass.h"
#include "x87_harness.h"

using namespace x87tp_test;

namespace {

// The variants a set-up picks.
Variants variants() { return tp_test::variants(x87_twopass_family_table); }

// Levels2 8 with strips of 128 and 64 bytes, 10 to 16 blocks, the
// all-complex table; Levels2 10 in place (four pages a block) and gathered
// into scratch_area (with the page step from 128 blocks); moduli with the
// two-word and the four-word final carry (k > 1 or |c| > 1), k of one and
// two words, few bits per word.
const Case cases[] = {
    {"mersenne_5120", {5120}, 1.0, 98299, -1},
    {"rational_5120", {5120}, 1.0, 97280, -1},
    {"k3_7168", {7168}, 3.0, 137597, -1},
    {"k_two_words_8192", {8192}, 8589934597.0, 156001, -1},
    {"c_minus5_clm2_5120", {5120, 8, false, 2}, 1.0, 98001, -5},
    {"big_c_clm2_6144", {6144, 8, false, 2}, 1.0, 117001, -2796199},
    {"k3_big_c_plus_8192", {8192, 8, true}, 3.0, 156501, 2796197},
    // Few bits per word: the wrapped carry reaches words 2 and 3.
    {"low_bpw_big_c_clm2_5120", {5120, 8, false, 2}, 1.0, 61441, -2796199},
    {"low_bpw_k5_c_minus_99999_7168", {7168}, 5.0, 80001, -99999},
    {"plus1_all_complex_8192", {8192, 8, true}, 1.0, 157283, 1},
    {"k5_c3_all_complex_clm2_6144", {6144, 8, true, 2}, 5.0, 117503, 3},
    {"clm2_k3_5120", {5120, 8, false, 2}, 3.0, 98001, -1},
    {"levels10_98304", {98304, 10, false, 2}, 1.0, 1887437, -1},
    {"levels10_k7_plus1_all_complex_98304", {98304, 10, true, 2}, 7.0, 1880001, 1},
    {"scratch_k3_163840", {163840, 10, false, 2, true}, 3.0, 3145001, -1},
    {"scratch_rational_163840", {163840, 10, false, 2, true}, 1.0, 19 * 163840, -1},
    {"scratch_128_blocks_262144", {262144, 10, false, 2, true}, 1.0, 5033165, -1},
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
        std::vector<double> y = unbalanced(rng);
        FftNumber x = number();
        write_raw(x, y);
        const long double raw = raw_sum(x);
        const double tol = sum_tolerance(x);
        // The add-in in the library's own placement, in a second half.
        const uint32_t word = static_cast<uint32_t>(fft_length) / 2 + 300 + 77;
        ASSERT_EQ(fft_addin_location(word, -7), 1);
        maxerr = 0.0;
        normalise_and_finish(x, check ? variants().addin_chk : variants().addin);
        y[word] += -7.0;
        EXPECT_TRUE(value(x) == expected(weighted_sum(y))) << check;
        EXPECT_TRUE(carries_clear());
        EXPECT_EQ(fft_header(x)->fft_state, 0);
        // The sum counts the raw values without the add-in.
        EXPECT_NEAR(fft_header(x)->sumout, static_cast<double>(raw * 2 / fft_length), tol);
        if (!check) EXPECT_EQ(maxerr, 0.0);
        else EXPECT_LT(maxerr, 0.01);
    }
}

TEST_P(Norm, AddinLandsAtTheWordItNames) {
    // The first and last words of each half, the first word of a block's
    // second page and of a strip, and the top words the k split also adds to.
    const uint32_t len = static_cast<uint32_t>(fft_length);
    for (uint32_t word : {0u, 1u, len / 2 - 1, len / 2, 256u, 4u * kernel_state.kernel_clm, 3 * len / 4 + 5, len - 2,
                          len - 1}) {
        std::vector<double> y = unbalanced(rng);
        FftNumber x = number();
        write_raw(x, y);
        ASSERT_EQ(fft_addin_location(word, 3), 1);
        normalise_and_finish(x, variants().addin);
        y[word] += 3.0;
        EXPECT_TRUE(value(x) == expected(weighted_sum(y))) << word;
    }
}

// Large carries out of the last word of every chain, the top one largest:
// with a large |c| the wrapped carry needs the final carry pass's four words.
TEST_P(Norm, LargeCarriesReachTheFollowingWords) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    const uint32_t last = (1u << levels2) - 1;
    std::vector<double> y = unbalanced(rng);
    std::uniform_int_distribution<int64_t> big(-(int64_t{1} << (bits_per_word + 24)), int64_t{1} << (bits_per_word + 24));
    for (uint32_t i = 0; i < len; ++i)
        if (place(i).position == last) y[i] = static_cast<double>(big(rng));
    y[len - 1] = std::ldexp(1.0, bits_per_word + 26) + 12345.0;
    FftNumber x = number();
    write_raw(x, y);
    normalise(x, variants().addin);
    EXPECT_FALSE(carries_clear());
    finish(x);
    EXPECT_TRUE(value(x) == expected(weighted_sum(y)));
    EXPECT_TRUE(carries_clear());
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
        // The add-in is multiplied too.
        ASSERT_EQ(fft_addin_location(1234, 5), 1);
        normalise_and_finish(x, variants().mulc);
        y[1234] += 5.0;
        EXPECT_TRUE(value(x) == expected(m * weighted_sum(y))) << m;
        // The checking twin: same words, and the error measured before the
        // multiplication.
        maxerr = 0.0;
        normalise_and_finish(x2, variants().mulc_chk);
        EXPECT_EQ(bits(x), bits(x2));
        EXPECT_NEAR(maxerr, 0.25, 1e-6);
        fft_addin_location(0, 0);
    }
}

TEST_P(Norm, RoundoffCheckOnlyRaisesMaxerr) {
    const Variants v = variants();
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
    // A clean number afterwards leaves the maximum where it is.
    const double peak = maxerr;
    FftNumber c = number();
    write_raw(c, unbalanced(rng));
    normalise_and_finish(c, v.addin_chk);
    EXPECT_EQ(maxerr, peak);
}

// What a walk leaves: the flag and weight pointers past their tables
// (irrational) or where they were (rational), and no call touching a word
// outside its strip.
TEST_P(Norm, EachCallWorksOnItsStripAlone) {
    FftNumber x = number();
    write_raw(x, unbalanced(rng));
    ASSERT_EQ(fft_addin_location(static_cast<uint32_t>(fft_length) - 3, 1), 1);
    normalise(x, variants().addin_chk, true);
    const size_t flags = rational_fft ? 0 : static_cast<size_t>(fft_length) / 2;
    const size_t cols = rational_fft ? 0 : size_t{2} << levels2;
    EXPECT_EQ(kernel_state.norm_flags_ptr, kernel_state.word_flags + flags);
    EXPECT_EQ(kernel_state.norm_weights_ptr, kernel_state.weights + cols);
    finish(x);
}

// A value that is not finite: its error is no number and leaves maxerr,
// also as the last value of a walk (word N-1).
TEST_P(Norm, NotANumberShowsInTheSumButNotInMaxerr) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        for (uint32_t word : {777u, len - 1}) {
            FftNumber x = number();
            write_raw(x, unbalanced(rng));
            *fft_word_address(x, word) = bad;
            fft_error_flags = 0;
            maxerr = 0.0;
            normalise_and_finish(x, variants().addin_chk);
            fft_check_sums(x, 1, 1);
            EXPECT_NE(fft_error_flags & FFT_ILLEGAL_SUMOUT, 0) << word;
            EXPECT_TRUE(std::isfinite(maxerr)) << word;
            EXPECT_LT(maxerr, 0.01) << word;
        }
    }
}

// The sum check serves c < 0; the test words do not grow with k and c as a
// squaring's values do, so only small k and c.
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
    normalise_and_finish(x, variants().addin);
    fft_header(x)->sumin = sumin;
    fft_check_sums(x, 1, 1);
    EXPECT_EQ(fft_error_flags, 0);
    // One high mantissa bit of one raw value flipped.
    double* w = fft_word_address(bad, 4321);
    uint64_t u;
    std::memcpy(&u, w, 8);
    u ^= uint64_t{1} << 50;
    std::memcpy(w, &u, 8);
    normalise_and_finish(bad, variants().addin);
    fft_header(bad)->sumin = sumin;
    fft_check_sums(bad, 1, 1);
    EXPECT_NE(fft_error_flags & FFT_SUMOUT_MISMATCH, 0);
}

// The lowhalf kind serves the generic reduction, on k = 1, c = -1.
class NormLowhalf : public Norm {};

TEST_P(NormLowhalf, KeepsTheLowerHalfAndTheTopWrap) {
    const uint32_t len = static_cast<uint32_t>(fft_length), half = len / 2;
    std::vector<double> y = unbalanced(rng);
    // The chain that ends in word N-1 (the last block's second halves)
    // carries out exactly 5: small words, then 5 * 2^bits in its last word.
    const uint32_t last_block = kernel_state.block_count - 1;
    for (uint32_t i = half; i < len; ++i)
        if (place(i).block == last_block) y[i] = static_cast<double>(static_cast<int64_t>(y[i]) % 1024);
    const int32_t top_bits = bits_per_word + fft_is_big_word(len - 1);
    y[len - 1] += 5.0 * std::ldexp(1.0, top_bits);
    for (bool check : {false, true}) {
        FftNumber x = number();
        write_raw(x, y);
        normalise(x, check ? variants().lowhalf_chk : variants().lowhalf);
        EXPECT_EQ(kernel_state.lowhalf_pending, 1u);
        for (uint32_t i = half; i < len; ++i) ASSERT_EQ(*fft_word_address(x, i), 0.0) << i;
        EXPECT_EQ(kernel_state.carries[2 * last_block + 1], 5.0);
        finish(x);
        EXPECT_EQ(kernel_state.lowhalf_pending, 0u);
        EXPECT_TRUE(carries_clear());
        for (uint32_t i = half; i < len; ++i) ASSERT_EQ(*fft_word_address(x, i), 0.0) << i;
        // The lower half: its words plus the wrapped 5, modulo 2^(bits of the
        // lower half) (the carry out of word N/2-1 is dropped).
        std::vector<double> words(half);
        for (uint32_t i = 0; i < half; ++i) {
            int32_t w;
            ASSERT_EQ(fft_get_word(x, i, &w), 0);
            words[i] = w;
        }
        const mpz_class got = weighted_sum(words);
        std::vector<double> lower(y.begin(), y.begin() + half);
        lower[0] += 5.0;
        const mpz_class diff = got - weighted_sum(lower);
        EXPECT_TRUE(mpz_divisible_2exp_p(diff.get_mpz_t(), fft_word_base(half))) << check;
        EXPECT_LT(mpz_sizeinbase(got.get_mpz_t(), 2), static_cast<size_t>(fft_word_base(half)) + 1);
    }
}

// With k > 1 the last strip's call of the lowhalf kind ends in the tail as
// every other kind's does: the same walk with the tail held back (k_mul_mode
// 0), then the tail on its own, gives the same carries and words. Strips in
// place only: with a scratch copy the tail's word offsets are the copy's.
class NormKSplit : public Norm {};

TEST_P(NormKSplit, LowhalfSplitsTheTopCarryByK) {
    ASSERT_EQ(k_mul_mode, 1);
    ASSERT_EQ(record_scratch_bytes, 0);
    const uint32_t len = static_cast<uint32_t>(fft_length);
    std::vector<double> y = unbalanced(rng);
    y[len - 1] = std::ldexp(11.0, bits_per_word + 4);  // a top carry of 176, not a multiple of k
    for (bool check : {false, true}) {
        const OpRoutine v = check ? variants().lowhalf_chk : variants().lowhalf;
        FftNumber x = number();
        write_raw(x, y);
        normalise(x, v);
        const std::vector<uint64_t> got = bits(x), got_carries = carries_bits();
        finish(x);
        FftNumber z = number();
        write_raw(z, y);
        k_mul_mode = 0;
        normalise(z, v);
        k_mul_mode = 1;
        const std::vector<uint64_t> untailed = bits(z), untailed_carries = carries_bits();
        x87_twopass_strip = strip_address(z, strip_count() - 1);
        x87_twopass_norm_finish();
        EXPECT_NE(carries_bits(), untailed_carries) << check;
        EXPECT_EQ(got_carries, carries_bits()) << check;
        EXPECT_EQ(got, bits(z)) << check;
        finish(z);
        EXPECT_TRUE(carries_clear());
    }
}

std::vector<Case> cases_where(bool (*keep)(const Case&)) {
    std::vector<Case> v;
    for (const Case& c : cases)
        if (keep(c)) v.push_back(c);
    return v;
}
const auto case_name = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(X87TwoPass, Norm, ::testing::ValuesIn(cases), case_name);
INSTANTIATE_TEST_SUITE_P(X87TwoPass, NormSumChecked,
                         ::testing::ValuesIn(cases_where([](const Case& c) {
                             return c.c < 0 && c.k * -c.c <= 1000.0;
                         })),
                         case_name);
INSTANTIATE_TEST_SUITE_P(X87TwoPass, NormKSplit,
                         ::testing::ValuesIn(cases_where([](const Case& c) { return c.k > 1.0 && !c.shape.scratch; })),
                         case_name);
INSTANTIATE_TEST_SUITE_P(X87TwoPass, NormLowhalf,
                         ::testing::ValuesIn(cases_where([](const Case& c) { return c.k == 1.0 && c.c == -1; })),
                         case_name);

// ---------------------------------------------------------------------------
// The tail, the final carry pass's splits and the exits, on fixed values.

class Fixed : public ::testing::Test {
  protected:
    void TearDown() override {
        if (fft_length) fft_done();
    }
};

// The worked example of the tail: k = 13 (e = 4), a top carry of -9 gives
// 16 * -9 = -144 = -11 * 13 - 1: the carry that wraps is -11 and -1 * 2^n
// goes back into word N-1.
TEST_F(Fixed, TailSplitsTheTopCarryByK) {
    install({5120});
    ASSERT_EQ(setup(13.0, 98001, -1), 0);
    ASSERT_EQ(k_mul_mode, 1);
    ASSERT_EQ(k_carry_consts[3], 16.0);
    const uint32_t len = static_cast<uint32_t>(fft_length);
    FftNumber x = number();
    double& top = kernel_state.carries[2 * kernel_state.block_count - 1];
    x87_twopass_strip = strip_address(x, strip_count() - 1);
    for (double carry : {0.0, -9.0}) {
        top = carry;
        *fft_word_address(x, len - 1) = 0.0;
        x87_twopass_norm_finish();
        const int32_t top_bits = bits_per_word + fft_is_big_word(len - 1);
        const double want = carry == 0.0 ? 0.0 : -std::ldexp(1.0, top_bits - 4) * k_carry_consts[5];
        EXPECT_EQ(top, carry == 0.0 ? 0.0 : -11.0);
        EXPECT_EQ(*fft_word_address(x, len - 1), want);
        EXPECT_EQ(*fft_word_address(x, len - 2), 0.0);
    }
    top = 0.0;
    // Without k the tail changes nothing.
    ASSERT_EQ(setup(1.0, 98001, -1), 0);
    ASSERT_EQ(k_mul_mode, 0);
    kernel_state.carries[2 * kernel_state.block_count - 1] = -9.0;
    FftNumber z = number();
    x87_twopass_strip = strip_address(z, strip_count() - 1);
    const std::vector<uint64_t> before = bits(z);
    x87_twopass_norm_finish();
    EXPECT_EQ(kernel_state.carries[2 * kernel_state.block_count - 1], -9.0);
    EXPECT_EQ(bits(z), before);
    kernel_state.carries[2 * kernel_state.block_count - 1] = 0.0;
}

// The worked split of the final carry pass: 17 bits in every word, weights 1
// (rational), two-word form. A carry of 3*2^16 into a block gives word 0 the
// digit -2^16 and word 1 the carry 2 (1.5 rounds to the even 2); 2^16 gives
// 2^16 and 0 (0.5 to the even 0); 5*2^15 gives 2^15 and 1.
TEST_F(Fixed, FinalCarrySplitsAtTheFirstWord) {
    install({5120});
    ASSERT_EQ(setup(1.0, 17 * 5120, -1), 0);
    ASSERT_EQ(rational_fft, 1);
    ASSERT_EQ(top_carry_fixup, 0);
    FftNumber x = number();
    const uint32_t blocks = kernel_state.block_count, block_words = 1u << levels2, half = 2560;
    const double cases[3][3] = {{3 * 65536.0, -65536.0, 2.0}, {65536.0, 65536.0, 0.0}, {5 * 32768.0, 32768.0, 1.0}};
    for (const auto& c : cases) {
        for (uint32_t j = 0; j + 1 < blocks; ++j) {
            kernel_state.carries[2 * j] = c[0];
            kernel_state.carries[2 * j + 1] = -c[0];
        }
        const std::vector<uint64_t> zero = bits(x);
        dest_arg = x;
        x87_twopass_final_carry();
        for (uint32_t j = 1; j < blocks; ++j) {
            const uint32_t w = j * block_words;
            EXPECT_EQ(*fft_word_address(x, w), c[1]) << j;
            EXPECT_EQ(*fft_word_address(x, w + 1), c[2]) << j;
            EXPECT_EQ(*fft_word_address(x, half + w), -c[1]) << j;
            EXPECT_EQ(*fft_word_address(x, half + w + 1), -c[2]) << j;
            *fft_word_address(x, w) = *fft_word_address(x, w + 1) = 0.0;
            *fft_word_address(x, half + w) = *fft_word_address(x, half + w + 1) = 0.0;
        }
        EXPECT_EQ(bits(x), zero);  // nothing else changed, block 0 had no carry
        EXPECT_TRUE(carries_clear());
    }
}

// The wrapped carries: out of word N-1 into word 0 times -c, out of word
// N/2-1 into word N/2, spread over four words with balanced digits.
TEST_F(Fixed, FinalCarryWrapsTheLastBlocksCarries) {
    install({5120});
    ASSERT_EQ(setup(1.0, 61441, -2796199), 0);
    ASSERT_EQ(top_carry_fixup, 1);
    FftNumber x = number();
    const uint32_t last = kernel_state.block_count - 1, half = 2560;
    // A carry larger than 2^(2b) once times -c.
    const double top = std::ldexp(1.0, 2 * bits_per_word) + 12345.0, mid = -777.0;
    kernel_state.carries[2 * last + 1] = top;
    kernel_state.carries[2 * last] = mid;
    dest_arg = x;
    x87_twopass_final_carry();
    EXPECT_TRUE(carries_clear());
    mpz_class low = 0, high = 0;
    for (uint32_t p = 0; p < 4; ++p) {
        int32_t a, b;
        ASSERT_EQ(fft_get_word(x, p, &a), 0);
        ASSERT_EQ(fft_get_word(x, half + p, &b), 0);
        low += mpz_class(a) << fft_word_base(p);
        high += mpz_class(b) << (fft_word_base(half + p) - fft_word_base(half));
        if (p < 3) {
            EXPECT_LE(std::abs(a), 1 << (bits_per_word + fft_is_big_word(p) - 1)) << p;
            EXPECT_LE(std::abs(b), 1 << (bits_per_word + fft_is_big_word(half + p) - 1)) << p;
        }
    }
    EXPECT_TRUE(low == mpz_class(top) * 2796199);
    EXPECT_TRUE(high == mpz_class(mid));
    for (uint32_t i = 0; i < static_cast<uint32_t>(fft_length); ++i)
        if (i % half >= 4) {
            ASSERT_EQ(*fft_word_address(x, i), 0.0) << i;
        }
}

TEST_F(Fixed, ExitsRecordStateAndSum) {
    install({5120});
    ASSERT_EQ(setup(1.0, 98299, -1), 0);
    FftNumber x = number();
    fft_header(x)->sumout = 1.5;
    maxerr = 0.25;
    dest_arg = x;
    x87_twopass_exit_after_fft();
    EXPECT_EQ(fft_header(x)->fft_state, 3);
    EXPECT_EQ(fft_header(x)->sumout, 1.5);
    sum_accum[0] = 1024.0;
    postfft_flag = 1;
    x87_twopass_exit();
    EXPECT_EQ(fft_header(x)->fft_state, 1);
    EXPECT_EQ(fft_header(x)->sumout, 1024.0 * 2 / 5120);
    postfft_flag = 0;
    x87_twopass_exit();
    EXPECT_EQ(fft_header(x)->fft_state, 0);
    EXPECT_EQ(maxerr, 0.25);
}

}  // namespace
