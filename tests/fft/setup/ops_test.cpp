// Operation wrappers through the reference family: arithmetic chains against
// GMP for every form of modulus, and the flag, count and operand rules.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fft_test_util.h"

namespace {

// One modulus k*2^n+c with the reduction mode that fft_setup must pick for it. The row zp_big_c,
// for instance, is 2^1000-1000001 and must come up zero-padded.
struct ChainCase {
    const char* name;
    double k;
    uint32_t n;
    int32_t c;
    int32_t zp;       // expected zero-padded mode (-1: either)
    int32_t generic;  // expected generic reduction
};

// The names end up in gtest test names, so they must be unique and hold only letters, digits and
// underscores. generic_n349 and special_n350 differ only in n and pin both sides of the switch
// between generic and special reduction.
const ChainCase kChains[] = {
    {"M607", 1, 607, -1, 0, 0},
    {"M1024_rational", 1, 1024, -1, 0, 0},
    {"P607", 1, 607, 1, 0, 0},
    {"c_minus3", 1, 1000, -3, 0, 0},
    {"c_plus3", 1, 1000, 3, 0, 0},
    {"k3_minus", 3, 600, -1, 0, 0},
    {"k3_plus", 3, 600, 1, 0, 0},
    {"k_two_words_minus", 4294967311.0, 1200, -1, 1, 0},
    {"k_two_words_plus", 4294967311.0, 1200, 1, 1, 0},
    {"k_zp_three_pieces", 562949953421311.0, 1000, -1, 1, 0},
    {"zp_big_c", 1, 1000, -1000001, 1, 0},
    {"generic_3_2_400_m3", 3, 400, -3, 0, 1},
    {"generic_n349", 1, 349, -1, 0, 1},
    {"special_n350", 1, 350, -1, 0, 0},
    {"even_k", 12, 500, -1, 0, 0},
    {"k_53_bits_generic", 9007199254740991.0, 500, 1, 0, 1},
};

// The bool of the parameter picks the kernels: true keeps SSE2, false switches to x87.
class FftChain : public FftRefFamily,
                  public ::testing::WithParamInterface<std::tuple<ChainCase, bool>> {
protected:
    // Goes from GMP through a BigInt to an FFT number. The BigInt comes from malloc-style storage
    // owned here, and is released once the conversion has filled x.
    FftNumber make(const mpz_class& v) {
        FftNumber x = fft_number_alloc();
        BigInt* b = big_of(v);
        fft_from_big(b, x);
        std::free(b);
        return x;
    }
    mpz_class get(FftNumber x) { return to_mpz(x, room_); }
    // Room given to to_mpz, set by the test body once the modulus is known; get() must not be
    // called before that. M607 has 607 bits, which gives 607/32 + 8 = 26.
    int32_t room_ = 0;
};

// add, sub, add-and-subtract, products and squares, chained, against GMP.
TEST_P(FftChain, AgreesWithGmp) {
    const ChainCase& cc = std::get<0>(GetParam());
    // The switch has to come before fft_setup, because the set-up chooses its kernels from what is
    // enabled at that moment.
    if (!std::get<1>(GetParam())) use_x87();
    ASSERT_EQ(fft_setup(cc.k, 2, cc.n, cc.c, 0), 0);
    if (cc.zp >= 0) {
        EXPECT_EQ(zero_padded, cc.zp);
    }
    EXPECT_EQ(generic_reduction, cc.generic);
    const mpz_class m = modulus_of(cc.k, 2, cc.n, cc.c);
    room_ = static_cast<int32_t>(mpz_sizeinbase(m.get_mpz_t(), 2) / 32 + 8);
    gmp_randclass rnd(gmp_randinit_default);
    // A fixed seed per modulus makes a failure repeatable. For M607 it is 607*7 + 99 = 4348. With
    // c = -1000001 the cast wraps, which is well defined for unsigned values and still gives the
    // same seed on each run.
    rnd.seed(cc.n * 7 + static_cast<unsigned long>(cc.c + 100));
    mpz_class a = rnd.get_z_range(m), b = rnd.get_z_range(m);
    FftNumber x = make(a), y = make(b), s = fft_number_alloc(), d = fft_number_alloc();

    // Sums go to separate outputs, because x and y serve as operands again down to the last
    // products of the chain.
    fft_add(x, y, s);
    EXPECT_EQ(get(s), mod_pos(a + b, m)) << "add";
    fft_sub(x, y, d);
    EXPECT_EQ(get(d), mod_pos(a - b, m)) << "sub";
    fft_addsub(x, y, s, d);
    EXPECT_EQ(get(s), mod_pos(a + b, m)) << "addsub sum";
    EXPECT_EQ(get(d), mod_pos(a - b, m)) << "addsub difference";

    // (a+b)(a-b), squared, times a kept operand, three times over.
    mpz_class e = mod_pos((a + b) * (a - b), m);
    // The second operand is also the destination: d becomes s*d, while s keeps its value.
    fft_mul_keep(s, d);
    EXPECT_EQ(get(d), e) << "mul_keep";
    // Each round maps e to (e*e + a)*b. With e = 2, a = 3, b = 5 that is 4, then 7, then 35. The
    // sum enters the product without being read back first, and y must survive each fft_mul_keep
    // or the next round would go wrong.
    for (int i = 0; i < 3; ++i) {
        fft_square(d);
        e = mod_pos(e * e, m);
        EXPECT_EQ(get(d), e) << "square " << i;
        fft_add(d, x, d);
        e = mod_pos(e + a, m);
        fft_mul_keep(y, d);
        e = mod_pos(e * b, m);
        EXPECT_EQ(get(d), e) << "step " << i;
    }
    // Products of transformed numbers, and their transformed sums.
    FftNumber tx = fft_number_alloc(), ty = fft_number_alloc(), t = fft_number_alloc();
    // The transforms go to new numbers, so x and y remain plain data for the copies and products
    // further down.
    fft_forward(x, tx);
    fft_forward(y, ty);
    fft_add_transformed(tx, ty, t);
    // Both factors are transformed already, so the product lands in d and neither t nor tx is
    // consumed; tx is used again below.
    fft_mul_both_transformed(t, tx, d);
    EXPECT_EQ(get(d), mod_pos((a + b) * a, m)) << "both transformed";
    fft_sub_transformed(tx, ty, t);
    // A count of 0 zeroes nothing, so this simply reloads d with a. It is needed before each
    // product that works in place on d.
    fft_copy_zero_low(x, d, 0);
    fft_mul_transformed(t, d);
    EXPECT_EQ(get(d), mod_pos((a - b) * a, m)) << "times transformed difference";
    FftNumber t2 = fft_number_alloc();
    // One call leaves the sum in t and the difference in t2, both still transformed, so their
    // product needs no further forward transform.
    fft_addsub_transformed(tx, ty, t, t2);
    fft_mul_both_transformed(t, t2, d);
    EXPECT_EQ(get(d), mod_pos((a + b) * (a - b), m)) << "transformed add-and-subtract";
    // fft_mul leaves its first operand transformed.
    fft_copy_zero_low(x, d, 0);
    // From here on y is in transformed form. All uses of y as plain data therefore stand above
    // this call, and the next product must go through fft_mul_transformed.
    fft_mul(y, d);
    EXPECT_EQ(get(d), mod_pos(a * b, m)) << "mul";
    fft_copy_zero_low(x, d, 0);
    fft_mul_transformed(y, d);
    EXPECT_EQ(get(d), mod_pos(a * b, m)) << "y stays transformed";

    // One check at the end covers the whole chain, since the error flags accumulate and are not
    // reset by later operations.
    EXPECT_EQ(ref_state.violations, 0);
    EXPECT_EQ(fft_error_flags, 0) << "sumin/sumout";
}

// Sixteen moduli with two kernel families give 32 tests, named like M607_sse2 and M607_x87.
INSTANTIATE_TEST_SUITE_P(FftModuli, FftChain,
                         ::testing::Combine(::testing::ValuesIn(kChains), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_sse2" : "_x87");
                         });

// A set-up of 2^607-1 with numbers to probe the wrappers' rules.
class FftWrappers : public FftRefFamily {
protected:
    // The base SetUp has to run first. The values are small on purpose: 1000003*77 = 77000231 and
    // even 1000003 squared stay far below 2^607-1, so most tests can compare with plain integers.
    // d_ is allocated but gets no value here.
    void SetUp() override {
        FftRefFamily::SetUp();
        ASSERT_EQ(fft_setup(1.0, 2, 607, -1, 0), 0);
        m_ = modulus_of(1, 2, 607, -1);
        a_ = fft_number_alloc();
        b_ = fft_number_alloc();
        d_ = fft_number_alloc();
        fft_from_double(1000003.0, a_);
        fft_from_double(77.0, b_);
    }
    mpz_class get(FftNumber x) { return to_mpz(x, 30); }
    FftNumberHeader* h(FftNumber x) { return fft_header(x); }
    mpz_class m_;
    FftNumber a_ = nullptr, b_ = nullptr, d_ = nullptr;
};

// A square of a number with count 3 carries sums 3*3 = 9 times too large, so 9 and 18 must be
// stored as 1 and 2. The flag alone would not prove the scaling, since the raw difference 9
// exceeds 0.5 as well; the header values do. The count drops back to 1 because a square
// normalises.
TEST_F(FftWrappers, SquareScalesTheSumsByTheCounts) {
    h(a_)->unnorm_count = 3;
    // The forced values stand in for the sums the reference kernel would otherwise report.
    ref_state.force_sumin = ref_state.force_sumout = true;
    ref_state.sumin = 9.0;
    ref_state.sumout = 18.0;
    sumdiff_limit = 0.5;
    fft_square(a_);
    EXPECT_EQ(h(a_)->sumin, 1.0);
    EXPECT_EQ(h(a_)->sumout, 2.0);
    EXPECT_EQ(h(a_)->unnorm_count, 1);
    EXPECT_EQ(fft_error_flags, FFT_SUMOUT_MISMATCH);  // |1 - 2| > 0.5
}

// The flags field is the complete expected value of fft_error_flags, so an extra bit fails the
// test just as a missing one does.
struct SumCase {
    const char* name;
    double sumin, sumout, limit;
    int32_t flags;
};

class FftSumFlag : public FftWrappers, public ::testing::WithParamInterface<SumCase> {};

// a_ comes fresh from fft_from_double with a count of 1, so the forced sums reach the comparison
// unscaled.
TEST_P(FftSumFlag, SetsTheErrorBits) {
    const SumCase& s = GetParam();
    ref_state.force_sumin = ref_state.force_sumout = true;
    ref_state.sumin = s.sumin;
    ref_state.sumout = s.sumout;
    sumdiff_limit = s.limit;
    fft_square(a_);
    EXPECT_EQ(fft_error_flags, s.flags);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
// The difference is what counts: 10 against 10.9 stays within a limit of 1, 10 against 11.5 does
// not. An infinite sumout differs from 5 by more than 1e80, yet only the illegal bit may be set. A
// NaN compares false with any limit, so it has to be caught by its own test.
INSTANTIATE_TEST_SUITE_P(
    FftSums, FftSumFlag,
    ::testing::Values(SumCase{"equal", 5.0, 5.0, 1.0, 0},
                      SumCase{"zero_is_legal", 0.0, 0.0, 1.0, 0},
                      SumCase{"zero_out_mismatch", 100.0, 0.0, 1.0, FFT_SUMOUT_MISMATCH},
                      SumCase{"infinite", 5.0, kInf, 1e80, FFT_ILLEGAL_SUMOUT},
                      SumCase{"nan_sets_only_bit0", 5.0, std::nan(""), 1.0, FFT_ILLEGAL_SUMOUT},
                      SumCase{"check_off", 0.0, 1e70, 1e80, 0},
                      SumCase{"within_limit", 10.0, 10.9, 1.0, 0},
                      SumCase{"beyond_limit", 10.0, 11.5, 1.0, FFT_SUMOUT_MISMATCH}),
    [](const auto& info) { return std::string(info.param.name); });

// The second square runs with ordinary sums and must leave the bit of the first one in place. The
// limit of 1e80 keeps the mismatch bit out of the picture.
TEST_F(FftWrappers, FlagsAccumulateUntilTheCallerClearsThem) {
    sumdiff_limit = 1e80;
    ref_state.force_sumout = true;
    ref_state.sumout = kInf;
    fft_square(a_);
    ref_state.force_sumout = false;
    fft_square(b_);
    EXPECT_EQ(fft_error_flags, FFT_ILLEGAL_SUMOUT);
}

// The kernel reports a roundoff of 0.25 both times. The default variant must leave maxerr at
// 0.125, and only the variant with NORM_CHECK may raise it to 0.25.
TEST_F(FftWrappers, MaxerrRisesOnlyThroughCheckingVariants) {
    ref_state.roundoff = 0.25;
    maxerr = 0.125;
    fft_square(a_);
    EXPECT_EQ(maxerr, 0.125);
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    fft_square(a_);
    EXPECT_EQ(ref_state.last_check, 1);
    EXPECT_EQ(maxerr, 0.25);
}

// Operand counts, whether the normalising routine must be the one called (1 or 0), and the count
// the sum must carry.
struct CountCase {
    int32_t ca, cb;
    int normalised;
    int32_t result;
};

class FftAddCount : public FftWrappers, public ::testing::WithParamInterface<CountCase> {};

// With a limit of 4, counts 2 and 2 add up to 4 and still take the plain sum, which carries the
// count 4. Counts 3 and 2 make 5, so the sum is normalised and its count restarts at 1.
TEST_P(FftAddCount, NormalisesWhenTheCountsExceedTheLimit) {
    const CountCase& c = GetParam();
    unnorm_add_limit = 4;
    h(a_)->unnorm_count = c.ca;
    h(b_)->unnorm_count = c.cb;
    // A stale state is planted in the destination, so the 0 expected below can only come from the
    // addition writing it.
    h(d_)->fft_state = 7;
    fft_add(a_, b_, d_);
    EXPECT_EQ(ref_state.family_calls[FAM_ADD_NORM], c.normalised);
    // Exactly one of the two addition routines may run.
    EXPECT_EQ(ref_state.family_calls[FAM_ADD], 1 - c.normalised);
    EXPECT_EQ(h(d_)->unnorm_count, c.result);
    EXPECT_EQ(h(d_)->fft_state, 0);
    fft_sub(a_, b_, d_);
    EXPECT_EQ(ref_state.family_calls[FAM_SUB_NORM], c.normalised);
    // This call comes last because b_ is also the output for the difference, which replaces the
    // operand the earlier calls relied on.
    fft_addsub(a_, b_, d_, b_);
    EXPECT_EQ(ref_state.family_calls[FAM_ADDSUB_NORM], c.normalised);
}

INSTANTIATE_TEST_SUITE_P(FftCounts, FftAddCount,
                         ::testing::Values(CountCase{2, 2, 0, 4}, CountCase{3, 2, 1, 1}, CountCase{1, 1, 0, 2},
                                           CountCase{4, 1, 1, 1}));

// The second check swaps the operands, so the true result is -999926 and must read back as its
// positive residue, m_ - 999926.
TEST_F(FftWrappers, SubtractionOrderIsFirstMinusSecond) {
    fft_sub(a_, b_, d_);
    EXPECT_EQ(get(d_), 1000003 - 77);
    fft_sub_quick(b_, a_, d_);
    EXPECT_EQ(get(d_), mod_pos(mpz_class(77) - 1000003, m_));
    FftNumber s = fft_number_alloc();
    fft_addsub(a_, b_, s, d_);
    EXPECT_EQ(get(s), 1000003 + 77);
    EXPECT_EQ(get(d_), 1000003 - 77);
}

// Counts add up, 2 + 1 = 3, since these routines never normalise, and the state is copied from the
// first operand. The state 3 is only a label set by hand on untransformed data, so the test looks
// at headers and not at values.
TEST_F(FftWrappers, QuickAndTransformedSumsKeepTheFirstOperandsState) {
    h(a_)->fft_state = 3;
    h(a_)->unnorm_count = 2;
    fft_add_quick(a_, b_, d_);
    EXPECT_EQ(h(d_)->fft_state, 3);
    EXPECT_EQ(h(d_)->unnorm_count, 3);
    fft_sub_transformed(a_, b_, d_);
    EXPECT_EQ(h(d_)->fft_state, 3);
    EXPECT_EQ(h(d_)->unnorm_count, 3);
}

TEST_F(FftWrappers, MulTransformsItsFirstOperandOnlyWhenAsked) {
    h(b_)->unnorm_count = 2;
    // Snapshot of the factor's data words. fft_mul_keep must leave them bit for bit equal, while
    // fft_mul must change them, and neither may lose the count of 2.
    std::vector<double> before(b_, b_ + fft_length);
    fft_copy_zero_low(a_, d_, 0);
    fft_mul_keep(b_, d_);
    EXPECT_EQ(std::vector<double>(b_, b_ + fft_length), before);
    EXPECT_EQ(get(d_), mpz_class(1000003) * 77);

    // d_ held the previous product, so it is loaded with a_ again before the second variant.
    fft_copy_zero_low(a_, d_, 0);
    fft_mul(b_, d_);
    EXPECT_NE(std::vector<double>(b_, b_ + fft_length), before);
    EXPECT_EQ(h(b_)->unnorm_count, 2);
    EXPECT_EQ(get(d_), mpz_class(1000003) * 77);
}

// The same number as both factors is a square, not a product with itself
// already transformed.
TEST_F(FftWrappers, MulOfANumberByItselfSquares) {
    // Transforming the first operand in place would also destroy the second one when both are the
    // same number. The result must still read back as plain data, 1000003 squared and 77 squared =
    // 5929.
    fft_mul(a_, a_);
    EXPECT_EQ(get(a_), mpz_class(1000003) * 1000003);
    fft_mul_keep(b_, b_);
    EXPECT_EQ(get(b_), 77 * 77);
}

// The totals follow from the transforms each call needs: a forward transform 1, a square 2, a
// product with one transformed factor 2, with both transformed 1, and fft_mul_keep 3. That gives
// 1, 3, 5, 6 and 9. The forward transform also passes the source's count on.
TEST_F(FftWrappers, TransformCounts) {
    fft_forward(a_, d_);
    EXPECT_EQ(transform_count, 1.0);
    fft_square(b_);
    EXPECT_EQ(transform_count, 3.0);
    fft_mul_transformed(d_, b_);
    EXPECT_EQ(transform_count, 5.0);
    fft_mul_both_transformed(d_, d_, b_);
    EXPECT_EQ(transform_count, 6.0);
    fft_mul_keep(a_, b_);
    EXPECT_EQ(transform_count, 9.0);
    EXPECT_EQ(h(d_)->unnorm_count, h(a_)->unnorm_count);
}

// An index naming an empty slot must not jump to null.
TEST_F(FftWrappers, EmptyNormalisationSlotIsNeverCalled) {
    // Index 6 names an empty slot and 99 lies past the table. Both must be refused before the
    // kernel entry is reached: the illegal bit is set, the call counter stays at 0 and a_ keeps
    // its value.
    norm_variant_index = 6;
    fft_square(a_);
    EXPECT_EQ(fft_error_flags, FFT_ILLEGAL_SUMOUT);
    EXPECT_EQ(ref_state.entry_calls[1], 0);
    EXPECT_EQ(get(a_), 1000003);
    // The flags accumulate, so without this reset the second check would pass on the bit left by
    // the first.
    fft_error_flags = 0;
    norm_variant_index = 99;
    fft_mul_both_transformed(a_, b_, d_);
    EXPECT_EQ(fft_error_flags, FFT_ILLEGAL_SUMOUT);
    EXPECT_EQ(ref_state.entry_calls[3], 0);
}

// Zero-padded mode has four variants: entries 4 to 7 are never called.
TEST_F(FftRefFamily, ZeroPaddedModeCallsNoVariantBeyondItsFour) {
    ASSERT_EQ(fft_setup(1.0, 2, 1000, -1000001, 0), 0);
    ASSERT_EQ(zero_padded, 1);
    FftNumber x = fft_number_alloc();
    fft_from_double(12345.0, x);
    // The flag is cleared in each round so that every index has to set it anew. x goes through
    // four refused squares and must still be 12345 afterwards.
    for (int32_t index = 4; index < 8; ++index) {
        fft_error_flags = 0;
        norm_variant_index = index;
        fft_square(x);
        EXPECT_EQ(fft_error_flags, FFT_ILLEGAL_SUMOUT) << index;
    }
    EXPECT_EQ(ref_state.entry_calls[1], 0);
    EXPECT_EQ(to_mpz(x, 40), 12345);
    // Control run: with a valid index the same set-up squares normally, which shows that the
    // refusals above came from the index alone.
    norm_variant_index = NORM_ADDIN;
    fft_error_flags = 0;
    fft_square(x);
    EXPECT_EQ(ref_state.entry_calls[1], 1);
    EXPECT_EQ(fft_error_flags, 0);
    EXPECT_EQ(to_mpz(x, 40), 12345 * 12345);
}

// With a count of 0 the copy is complete, state included. With a count above 0 the state is reset
// to 0 instead, as the ZeroesExactlyTheLowWords test expects.
TEST_F(FftWrappers, CopyWithZeroCountCopiesTheHeaderToo) {
    h(a_)->sumout = 12.5;
    h(a_)->unnorm_count = 3;
    h(a_)->fft_state = 3;
    fft_copy_zero_low(a_, d_, 0);
    EXPECT_EQ(h(d_)->sumout, 12.5);
    EXPECT_EQ(h(d_)->unnorm_count, 3);
    EXPECT_EQ(h(d_)->fft_state, 3);
    EXPECT_EQ(get(d_), 1000003);
}

class FftZeroLow : public FftRefFamily, public ::testing::WithParamInterface<bool> {};

// Exactly the n lowest words are zeroed, in both layouts, also when n
// changes between calls (the SSE2 limits are remade).
TEST_P(FftZeroLow, ZeroesExactlyTheLowWords) {
    if (!GetParam()) use_x87();
    ASSERT_EQ(fft_setup(1.0, 2, 2000, -1, 0), 0);
    const uint32_t len = static_cast<uint32_t>(fft_length);
    FftNumber src = fft_number_alloc(), dst = fft_number_alloc();
    // Word i holds 1 + i, so no source word is 0 and a zero in the copy can only come from the
    // zeroing.
    for (uint32_t i = 0; i < len; ++i) *fft_word_address(src, i) = 1.0 + i;
    fft_header(src)->unnorm_count = 2;
    fft_header(src)->fft_state = 3;
    // The counts lie on both sides of 8 and reach past the middle of the data. The last one, 5, is
    // smaller than its predecessor, so limits left over from the previous call would zero too many
    // words.
    for (int32_t n : {1, 7, 8, 13, static_cast<int32_t>(len / 2) + 3, 5}) {
        fft_copy_zero_low(src, dst, n);
        for (uint32_t i = 0; i < len; ++i)
            ASSERT_EQ(*fft_word_address(dst, i), i < static_cast<uint32_t>(n) ? 0.0 : 1.0 + i) << n << " " << i;
        EXPECT_EQ(fft_header(dst)->unnorm_count, 2);
        EXPECT_EQ(fft_header(dst)->fft_state, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(FftLayouts, FftZeroLow, ::testing::Bool());

// The reduction step needs no allocation during operations.
TEST_F(FftRefFamily, GenericStepAllocatesNothing) {
    ASSERT_EQ(fft_setup(3.0, 2, 400, -3, 0), 0);
    ASSERT_EQ(generic_reduction, 1);
    FftNumber x = fft_number_alloc();
    fft_from_double(123456789.0, x);
    const int32_t before = number_count;
    addin_value = 0.0;
    fft_square(x);
    fft_square(x);
    EXPECT_EQ(number_count, before);
    const mpz_class m = modulus_of(3, 2, 400, -3);
    mpz_class e = 123456789;
    e = mod_pos(e * e, m);
    e = mod_pos(e * e, m);
    EXPECT_EQ(to_mpz(x, 30), e);
    EXPECT_EQ(ref_state.last_kind, REF_NORM_ADDIN);
}

}  // namespace

namespace {

// A base other than 2 always reduces generically.
TEST_F(FftRefFamily, BaseTenModulusReducesGenerically) {
    ASSERT_EQ(fft_setup(1.0, 10, 60, -3, 0), 0);
    EXPECT_EQ(generic_reduction, 1);
    EXPECT_STREQ(modulus_text, "10^60-3");
    const mpz_class m = modulus_of(1, 10, 60, -3);
    gmp_randclass rnd(gmp_randinit_default);
    rnd.seed(60);
    const mpz_class a = rnd.get_z_range(m), b = rnd.get_z_range(m);
    FftNumber x = fft_number_alloc(), y = fft_number_alloc();
    BigInt* ba = big_of(a);
    BigInt* bb = big_of(b);
    fft_from_big(ba, x);
    fft_from_big(bb, y);
    std::free(ba);
    std::free(bb);
    fft_sub(x, y, x);
    fft_square(x);
    fft_mul_keep(y, x);
    EXPECT_EQ(to_mpz(x, 20), mod_pos((a - b) * (a - b) * b, m));
}

}  // namespace

namespace {

// How a kernel family's result is checked: the expected residue from the
// operands' values, the add-in and the constant.
TEST_F(FftRefFamily, ExpectedResidueOfASquare) {
    ASSERT_EQ(fft_setup(3.0, 2, 600, 1, 0), 0);
    FftNumber x = fft_number_alloc();
    fft_from_double(4242424242.0, x);
    fft_set_addin(-2);
    fft_setup_mulconst(3);
    norm_variant_index = NORM_MULC;
    // The product has to be taken before the square, which overwrites x.
    const mpz_class product = ref_product(x, x);
    fft_square(x);
    EXPECT_TRUE(ref_same_residue(x, ref_expected(product, REF_NORM_MULC)));
    // The expectation without the constant must not match, otherwise the comparison could not tell
    // the two variants apart.
    EXPECT_FALSE(ref_same_residue(x, ref_expected(product, REF_NORM_ADDIN)));
    const mpz_class m = modulus_of(3, 2, 600, 1);
    // Independent check with GMP. The add-in is applied before the constant: for x = 5 the rule
    // would give (25 - 2)*3 = 69, not 25*3 - 2 = 73.
    EXPECT_EQ(to_mpz(x, 30), mod_pos((mpz_class(4242424242) * 4242424242 - 2) * 3, m));
}

}  // namespace

namespace {

// What the forward entry saw of its operands, and the entry it stands in for.
struct ForwardSeen {
    int calls = 0;
    FftNumber src = nullptr, dst = nullptr;
    int32_t state = -1;
    double saved[7] = {};
};
// Kernel entries take no arguments and find their operands in globals, so the spy has to leave its
// record in a global too.
ForwardSeen forward_seen;
OpRoutine plain_forward = nullptr;

// Everything is noted before the real transform runs, because an in-place transform may overwrite
// what the spy wants to see.
void spy_forward() {
    ForwardSeen& s = forward_seen;
    ++s.calls;
    s.src = src_arg;
    s.dst = dest_arg;
    s.state = fft_header(src_arg)->fft_state;
    for (int i = 0; i < 7; ++i) s.saved[i] = fft_zp_saved_word(src_arg, i);
    plain_forward();
}

// fft_mul_keep's factor may be in the post-FFT state, whose forward FFT
// starts from the data and the saved words of the header it finds: the
// transform runs in place on a whole copy, and the factor stays untouched.
TEST_F(FftRefFamily, MulKeepTransformsAWholeCopyOfItsFactor) {
    const struct {
        double k;
        uint32_t n;
        int32_t zp;
    } cases[] = {{1.0, 607, 0}, {1099511627777.0, 1000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zp ? "zero-padded" : "plain");
        std::vector<DispatchRecord> spied;
        for (const DispatchRecord* r : fft_dispatch_table(TABLE_SSE2_MINUS).records)
            if (r) spied.push_back(*r);
        // All spied records pass control to the first record's forward entry, so this relies on
        // the records of the table sharing it.
        plain_forward = spied[0].fft;
        for (DispatchRecord& r : spied) r.fft = spy_forward;
        // The table is emptied first so that fft_setup can only find records carrying the spy.
        fft_table_clear(TABLE_SSE2_MINUS);
        ASSERT_TRUE(fft_table_append_run(TABLE_SSE2_MINUS, spied.data(), spied.size(), 0));
        ASSERT_EQ(fft_setup(c.k, 2, c.n, -1, 0), 0);
        ASSERT_EQ(zero_padded, c.zp);

        const mpz_class m = modulus_of(c.k, 2, c.n, -1);
        gmp_randclass rnd(gmp_randinit_default);
        rnd.seed(c.n);
        const mpz_class va = rnd.get_z_range(m), vx = rnd.get_z_range(m);
        FftNumber a = fft_number_alloc(), x = fft_number_alloc();
        for (const auto& [num, v] : {std::pair{a, va}, std::pair{x, vx}}) {
            BigInt* b = big_of(v);
            fft_from_big(b, num);
            std::free(b);
        }
        // The state is set by hand while the data stay plain words. The saved words get the
        // recognisable values 100 to 106, which must turn up in the copy that the transform sees.
        fft_header(a)->fft_state = 1;
        for (int i = 0; i < 7; ++i) fft_zp_saved_word(a, i) = 100.0 + i;
        const size_t bytes = FFT_HEADER_BYTES + static_cast<size_t>(fft_header(a)->data_bytes);
        const char* a_block = reinterpret_cast<const char*>(fft_header(a));
        // The snapshot spans header and data, so a changed count, state or saved word of the
        // factor is noticed as well as a changed data word.
        const std::vector<char> before(a_block, a_block + bytes);

        // Clears what an earlier round recorded, so the single call expected below belongs to this
        // product.
        forward_seen = ForwardSeen{};
        fft_mul_keep(a, x);
        EXPECT_EQ(forward_seen.calls, 1);
        EXPECT_NE(forward_seen.src, a);
        EXPECT_EQ(forward_seen.src, forward_seen.dst);
        EXPECT_EQ(forward_seen.state, 1);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(forward_seen.saved[i], 100.0 + i) << i;
        EXPECT_EQ(std::vector<char>(a_block, a_block + bytes), before);
        EXPECT_EQ(fft_error_flags, 0);
        EXPECT_EQ(ref_state.violations, 0);
        // The reference family reads a state-1 number as plain words.
        fft_header(a)->fft_state = 0;
        EXPECT_EQ(to_mpz(x, static_cast<int32_t>(c.n / 16 + 8)), mod_pos(va * vx, m));
        fft_done();
        // Without fresh tables the next round would read spy_forward as the plain entry, and the
        // spy would then call itself without end.
        ref_install_tables();
    }
}

}  // namespace
