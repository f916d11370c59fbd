// Conversions between big integers and FFT form, and reduction modulo the
// set-up's modulus, checked against GMP.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fft/fft_ddmath.h"
#include "fft_test_util.h"

namespace {

using FftConvert = FftRefFamily;

int32_t word(FftNumber x, uint32_t i) {
    int32_t v = 0x7777;
    EXPECT_EQ(fft_get_word(x, i, &v), 0);
    return v;
}

// 2^512-1 on 128 words: 4 bits a word, no big words.
TEST_F(FftConvert, WordsAreBalancedExceptWidthOneAndTheLast) {
    ASSERT_EQ(fft_setup(1.0, 2, 512, -1, 128), 0);
    ASSERT_EQ(bits_per_word, 4);
    FftNumber x = fft_number_alloc();
    struct { double v; int32_t w0, w1; } cases[] = {{15, -1, 1}, {8, -8, 1}, {7, 7, 0}};
    for (const auto& c : cases) {
        fft_from_double(c.v, x);
        EXPECT_EQ(word(x, 0), c.w0) << c.v;
        EXPECT_EQ(word(x, 1), c.w1) << c.v;
        EXPECT_EQ(fft_header(x)->unnorm_count, 1);
        EXPECT_EQ(fft_header(x)->fft_state, 0);
    }
    // A top word whose bits would overflow keeps them.
    BigInt* top = big_of(mpz_class(15) << 508);
    fft_from_big(top, x);
    EXPECT_EQ(word(x, 127), 15);
    EXPECT_EQ(word(x, 126), 0);
    std::free(top);
    fft_done();

    ASSERT_EQ(fft_setup(1.0, 2, 512, -1, 512), 0);
    ASSERT_EQ(bits_per_word, 1);
    x = fft_number_alloc();
    fft_from_double(3.0, x);
    EXPECT_EQ(word(x, 0), 1);
    EXPECT_EQ(word(x, 1), 1);
}

TEST_F(FftConvert, NegativeWordSumReadsAsModulusMinusMagnitude) {
    ASSERT_EQ(fft_setup(1.0, 2, 607, -1, 0), 0);
    FftNumber x = fft_number_alloc();
    fft_set_word(x, 0, -5);
    fft_set_word(x, 3, 0);
    const mpz_class m = modulus_of(1, 2, 607, -1);
    EXPECT_EQ(to_mpz(x, 40), m - 5);
    // A non-finite word is reported.
    *fft_word_address(x, 7) = std::numeric_limits<double>::infinity();
    BigInt* b = big_new(80);
    EXPECT_EQ(fft_to_big(x, b), -1);
    std::free(b);
}

struct Modulus {
    const char* name;
    double k;
    uint32_t n;
    int32_t c;
};

const Modulus kModuli[] = {
    {"M607", 1, 607, -1},          {"P607", 1, 607, 1},
    {"k3_minus", 3, 600, -1},      {"k3_plus", 3, 600, 1},
    {"k5_c3", 5, 600, -3},         {"c3", 1, 1000, -3},
    {"two_word_k", 4294967311.0, 700, -1},
    {"zp_k", 1099511627777.0, 1000, -1},
    {"generic", 3, 400, -3},       {"n349", 1, 349, -1},
};

class FftReduce : public FftRefFamily, public ::testing::WithParamInterface<Modulus> {};

TEST_P(FftReduce, ReducesAnyValueIntoZeroToN) {
    const Modulus& m = GetParam();
    ASSERT_EQ(fft_setup(m.k, 2, m.n, m.c, 0), 0);
    const mpz_class mod = modulus_of(m.k, 2, m.n, m.c);
    gmp_randclass rnd(gmp_randinit_default);
    rnd.seed(m.n);
    const mpz_class big_value = (mpz_class(1) << (40 * m.n)) + 12345;
    const mpz_class values[] = {-1,      mod,       2 * mod + 5,  mpz_class(1) << (m.n + 1),
                                big_value, -big_value, rnd.get_z_bits(2 * m.n + 60), -rnd.get_z_bits(m.n + 3),
                                mod - 1, 0};
    for (const mpz_class& v : values) {
        BigInt* p = big_of(v, static_cast<int32_t>(mpz_sizeinbase(mod.get_mpz_t(), 2) / 32 + 8));
        fft_reduce_big(p);
        EXPECT_EQ(mpz_of(p), mod_pos(v, mod)) << m.name << " " << v.get_str(16).substr(0, 40);
        std::free(p);
    }
}

TEST_P(FftReduce, RoundTripsThroughFftForm) {
    const Modulus& m = GetParam();
    for (int sse2 = 1; sse2 >= 0; --sse2) {
        SCOPED_TRACE(sse2 ? "sse2" : "x87");
        if (!sse2) use_x87();
        ASSERT_EQ(fft_setup(m.k, 2, m.n, m.c, 0), 0);
        const mpz_class mod = modulus_of(m.k, 2, m.n, m.c);
        const int32_t room = static_cast<int32_t>(mpz_sizeinbase(mod.get_mpz_t(), 2) / 32 + 8);
        gmp_randclass rnd(gmp_randinit_default);
        rnd.seed(m.n + 17);
        FftNumber x = fft_number_alloc();
        // Values past the modulus and negative ones are reduced first.
        const mpz_class values[] = {1, 0, mod - 1, rnd.get_z_range(mod), mod + 5, -3, mod * mod + 11};
        for (const mpz_class& v : values) {
            BigInt* b = big_of(v);
            fft_from_big(b, x);
            std::free(b);
            EXPECT_EQ(to_mpz(x, room), mod_pos(v, mod)) << m.name;
            if (!generic_reduction) {
                // FFT form holds x/k.
                mpz_class kk;
                kk = fft_k;
                EXPECT_EQ(mod_pos(ref_value(x) * kk, mod), mod_pos(v, mod)) << m.name;
            }
        }
        fft_done();
    }
}

INSTANTIATE_TEST_SUITE_P(FftModuli, FftReduce, ::testing::ValuesIn(kModuli),
                         [](const auto& info) { return std::string(info.param.name); });

// Words straight into a number, summed by GMP: the value the conversion out
// must reduce, whatever the words (negative sums, unnormalised words, a
// top word far beyond its width).
mpz_class word_sum(const std::vector<int32_t>& words) {
    mpz_class v = 0;
    for (uint32_t i = 0; i < words.size(); ++i) v += mpz_class(words[i]) << fft_word_base(i);
    return v;
}

void store_words(FftNumber x, const std::vector<int32_t>& words) {
    for (uint32_t i = 0; i < static_cast<uint32_t>(fft_length); ++i) fft_set_word(x, i, i < words.size() ? words[i] : 0);
}

// Word patterns over the first count words: zero, -1 alone, balanced random
// words, random words with unnormalised ones among them and a top word of
// either sign at the end of the int32 range.
std::vector<std::vector<int32_t>> word_patterns(uint32_t count, uint32_t seed) {
    std::vector<std::vector<int32_t>> out;
    std::mt19937 rng(seed);
    const int32_t half = 1 << (bits_per_word - 1);
    out.push_back(std::vector<int32_t>(count, 0));
    out.push_back(std::vector<int32_t>(count, 0));
    out.back()[0] = -1;
    for (int kind = 0; kind < 4; ++kind) {
        std::vector<int32_t> w(count);
        for (uint32_t i = 0; i < count; ++i) w[i] = static_cast<int32_t>(rng() % (2 * half)) - half;
        if (kind >= 2)
            for (uint32_t i = 0; i < count; i += 7) w[i] = static_cast<int32_t>(rng() % (1u << 26)) - (1 << 25);
        if (kind == 1) w[count - 1] = -(1 << 30);
        if (kind == 3) w[count - 1] = (1 << 30) + 12345;
        out.push_back(w);
    }
    return out;
}

const Modulus kReadCases[] = {
    {"M607", 1, 607, -1},
    {"P1000", 1, 1000, 1},
    {"k3_minus", 3, 2000, -1},
    {"k3_plus", 3, 2000, 1},
    {"k5_c3", 5, 1500, -3},
    {"k7_c5", 7, 1500, 5},
    {"c_minus_9", 1, 1200, -9},
    {"k_two_words", 4294967311.0, 1700, -1},
    {"k_two_words_plus", 1099511627777.0, 1000, 1},
    {"k_zp_large", 562949953421311.0, 3000, 1},
    {"k_large", 9007199254740881.0, 3000, -1},
    {"k_large_c7", 9007199254740881.0, 3000, 7},
    {"generic", 3, 400, -3},
    {"generic_b10", 1, 300, -3},
};

class FftReadWords : public FftRefFamily, public ::testing::WithParamInterface<Modulus> {};

TEST_P(FftReadWords, ValueOfAnyWordsIsReducedExactly) {
    const Modulus& m = GetParam();
    const uint32_t b = std::string(m.name) == "generic_b10" ? 10 : 2;
    for (int sse2 = 1; sse2 >= 0; --sse2) {
        SCOPED_TRACE(sse2 ? "sse2" : "x87");
        if (!sse2) use_x87();
        ASSERT_EQ(fft_setup(m.k, b, m.n, m.c, 0), 0);
        const mpz_class mod = modulus_of(m.k, b, m.n, m.c);
        const uint32_t len = static_cast<uint32_t>(fft_length);
        const uint32_t count = zero_padded ? len / 2 + 4 : len;
        mpz_class kk;
        kk = fft_k;
        FftNumber x = fft_number_alloc();
        for (const auto& words : word_patterns(std::min(count, len), m.n)) {
            store_words(x, words);
            const mpz_class want = mod_pos(word_sum(words) * kk, mod);
            // A destination of unknown room and one that says it has room.
            BigInt* tight = big_of(want + mod, 4);
            tight->room = 0;
            ASSERT_EQ(fft_to_big(x, tight), 0);
            EXPECT_EQ(mpz_of(tight), want) << m.name;
            std::free(tight);
            EXPECT_EQ(to_mpz(x, static_cast<int32_t>(mpz_sizeinbase(mod.get_mpz_t(), 2) / 32 + 12)), want)
                << m.name;
        }
        // Into FFT form and back, for values below, at and beyond N.
        gmp_randclass rnd(gmp_randinit_default);
        rnd.seed(m.n + 3);
        const mpz_class values[] = {1, mod - 1, rnd.get_z_range(mod), mod + 5, -7, mod * 3 + 1,
                                    (mod << 70) + 99};
        for (const mpz_class& v : values) {
            BigInt* bv = big_of(v);
            fft_from_big(bv, x);
            std::free(bv);
            EXPECT_EQ(to_mpz(x, static_cast<int32_t>(mpz_sizeinbase(mod.get_mpz_t(), 2) / 32 + 12)), mod_pos(v, mod))
                << m.name;
        }
        fft_done();
    }
}

// The generic reduction leaves its difference unnormalised: a word above
// the value's top may hold 2^w with -1 in the word above it, the two
// cancelling. Read, the number is the value it holds, 5. M349 is set up as
// a test sets it up, with the special form's length passed.
TEST_F(FftConvert, UnnormalisedGenericWordsAboveTheValueCancel) {
    struct Generic {
        const char* name;
        double k;
        uint32_t b, n;
        int32_t c;
        uint32_t forced;
    };
    const Generic cases[] = {
        {"M349", 1, 2, 349, -1, fft_length_for(1.0, 2, 349, -1)},
        {"3*2^400-3", 3, 2, 400, -3, 0},
        {"10^300-3", 1, 10, 300, -3, 0},
    };
    for (const Generic& g : cases) {
        SCOPED_TRACE(g.name);
        ASSERT_EQ(fft_setup(g.k, g.b, g.n, g.c, g.forced), 0);
        ASSERT_EQ(generic_reduction, 1);
        const uint32_t len = static_cast<uint32_t>(fft_length);
        const uint32_t low = static_cast<uint32_t>(generic_low_words);
        FftNumber x = fft_number_alloc();
        for (const uint32_t at : {low + 2, len - 2}) {
            ASSERT_LT(at + 1, len);
            for (uint32_t i = 0; i < len; ++i) fft_set_word(x, i, 0);
            fft_set_word(x, 0, 5);
            fft_set_word(x, at, 1 << (fft_word_base(at + 1) - fft_word_base(at)));
            fft_set_word(x, at + 1, -1);
            EXPECT_EQ(to_mpz(x, 40), 5) << "words " << at << " and " << at + 1;
        }
        fft_done();
    }
}

// A word that cannot be read (not finite, or beyond the int32 range after
// its weight) fails the read with dst's words and length as they were,
// wherever the word lies; a word above the int32 range only before its
// weight still reads.
TEST_P(FftReadWords, FailedReadLeavesTheDestinationAsItWas) {
    const Modulus& m = GetParam();
    const uint32_t b = std::string(m.name) == "generic_b10" ? 10 : 2;
    ASSERT_EQ(fft_setup(m.k, b, m.n, m.c, 0), 0);
    const mpz_class mod = modulus_of(m.k, b, m.n, m.c);
    const uint32_t len = static_cast<uint32_t>(fft_length);
    const uint32_t count = std::min(len, zero_padded ? len / 2 + 4 : len);
    gmp_randclass rnd(gmp_randinit_default);
    rnd.seed(m.n + 5);
    BigInt* v = big_of(rnd.get_z_range(mod));
    FftNumber x = fft_number_alloc();
    // Room for the value in dst's own words, as a caller's residue has.
    const int32_t room = static_cast<int32_t>(mpz_sizeinbase(mod.get_mpz_t(), 2) / 32 + 12);
    BigInt* dst = big_new(2 * room);
    ASSERT_GE(dst->room, room);
    const double bad_words[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), 1e300, -1099511627776.0};
    for (const double bad : bad_words) {
        for (const uint32_t at : {0u, count / 2, count - 1}) {
            fft_from_big(v, x);
            *fft_word_address(x, at) = bad;
            for (int32_t i = 0; i < dst->room; ++i) dst->words[i] = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
            dst->sign_len = -3;
            const std::vector<uint32_t> before(dst->words, dst->words + dst->room);
            EXPECT_EQ(fft_to_big(x, dst), -1) << m.name << " " << bad << " at " << at;
            EXPECT_EQ(std::vector<uint32_t>(dst->words, dst->words + dst->room), before)
                << m.name << " " << bad << " at " << at;
            EXPECT_EQ(dst->sign_len, -3) << m.name << " " << bad << " at " << at;
        }
    }
    if (!rational_fft) {
        fft_from_big(v, x);
        uint32_t at = count;
        for (uint32_t i = count; i-- > 0 && at == count;)
            if (fft_weight_for_read(i) < 0.9) at = i;
        ASSERT_LT(at, count);
        *fft_word_address(x, at) = 2.0e9 / fft_weight_for_read(at);
        ASSERT_GT(*fft_word_address(x, at), 2147483648.0);
        std::vector<int32_t> words(count);
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(fft_get_word(x, i, &words[i]), 0);
        mpz_class kk;
        kk = fft_k;
        ASSERT_EQ(fft_to_big(x, dst), 0) << m.name;
        EXPECT_EQ(mpz_of(dst), mod_pos(word_sum(words) * kk, mod)) << m.name;
    }
    std::free(dst);
    std::free(v);
}

INSTANTIATE_TEST_SUITE_P(FftModuli, FftReadWords, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The 64 bits from bit shift on of v mod 2^p-1, cyclically within p bits.
uint64_t rotated_bits(const mpz_class& v, uint32_t p, uint32_t shift) {
    const mpz_class r = mod_pos(v, (mpz_class(1) << p) - 1);
    uint64_t bits = 0;
    for (uint32_t j = 0; j < 64; ++j)
        if (mpz_tstbit(r.get_mpz_t(), (j + shift) % p)) bits |= uint64_t{1} << j;
    return bits;
}

// The residue of a 2^p-1 set-up read straight from the words: every
// pattern, shifts that wrap round the top, values whose top words misjudge
// the carry out of bit p, and the two forms of zero.
TEST_F(FftConvert, RotatedResidueMatchesGmp) {
    for (int sse2 = 1; sse2 >= 0; --sse2) {
        SCOPED_TRACE(sse2 ? "sse2" : "x87");
        if (!sse2) use_x87();
        for (uint32_t p : {607u, 4253u, 86243u}) {
            ASSERT_EQ(fft_setup(1.0, 2, p, -1, 0), 0);
            ASSERT_FALSE(zero_padded);
            const uint32_t len = static_cast<uint32_t>(fft_length);
            FftNumber x = fft_number_alloc();
            auto patterns = word_patterns(len, p);
            // 2^p-1 and 3*2^p-1 as words: the top words alone say 0 and 3.
            std::vector<int32_t> ones(len);
            for (uint32_t i = 0; i < len; ++i) ones[i] = (1 << (fft_word_base(i + 1) - fft_word_base(i))) - 1;
            patterns.push_back(ones);
            std::vector<int32_t> near(len, 0);
            near[0] = -1;
            near[len - 1] = 3 << (p - fft_word_base(len - 1));
            patterns.push_back(near);
            near[0] = 1;
            near[len - 1] = -(3 << (p - fft_word_base(len - 1)));
            patterns.push_back(near);
            for (const auto& words : patterns) {
                store_words(x, words);
                const mpz_class v = word_sum(words);
                const bool zero = mod_pos(v, (mpz_class(1) << p) - 1) == 0;
                for (uint32_t shift : {0u, 1u, 31u, 32u, 33u, p / 2, p - 64, p - 63, p - 1}) {
                    uint64_t bits = 1;
                    ASSERT_EQ(fft_rotated_residue64(x, shift, p, &bits), zero ? 0 : 1) << p << " " << shift;
                    EXPECT_EQ(bits, rotated_bits(v, p, shift)) << p << " " << shift;
                }
            }
            *fft_word_address(x, len / 2) = std::numeric_limits<double>::quiet_NaN();
            uint64_t bits = 1;
            EXPECT_EQ(fft_rotated_residue64(x, 5, p, &bits), -1);
            EXPECT_EQ(bits, 0u);
            fft_done();
        }
    }
}

// The conversions of a large-k number work in their own words: out of FFT
// form in the destination, into it through one temporary at most, so that
// no FFT numbers beyond one are taken for temporaries (each stays in the
// pool until the set-up ends).
TEST_F(FftConvert, LargeKConversionsTakeAtMostOneNumber) {
    for (const Modulus& m : {Modulus{"k3", 3, 60000, 1}, Modulus{"k5_c3", 5, 60000, -3},
                             Modulus{"k_large", 9007199254740881.0, 60000, -1}}) {
        ASSERT_EQ(fft_setup(m.k, 2, m.n, m.c, 0), 0) << m.name;
        const mpz_class mod = modulus_of(m.k, 2, m.n, m.c);
        gmp_randclass rnd(gmp_randinit_default);
        rnd.seed(m.n);
        const mpz_class v = rnd.get_z_range(mod);
        FftNumber x = fft_number_alloc();
        BigInt* b = big_of(v, 12);
        const int32_t before = number_count;
        fft_from_big(b, x);
        EXPECT_LE(number_count - before, 1) << m.name;
        const int32_t after_in = number_count;
        ASSERT_EQ(fft_to_big(x, b), 0);
        EXPECT_EQ(number_count, after_in) << m.name;
        EXPECT_EQ(mpz_of(b), v) << m.name;
        std::free(b);
        fft_done();
    }
}

TEST_F(FftConvert, AddSmallAddsWithoutNormalising) {
    ASSERT_EQ(fft_setup(1.0, 2, 607, -1, 0), 0);
    const mpz_class mod = modulus_of(1, 2, 607, -1);
    FftNumber x = fft_number_alloc();
    fft_from_double(1.0, x);
    EXPECT_EQ(fft_add_small(x, -2), 1);
    EXPECT_EQ(fft_header(x)->unnorm_count, 2);
    EXPECT_EQ(to_mpz(x, 30), mod - 1);
    EXPECT_EQ(fft_add_small(x, 1000), 1);
    EXPECT_EQ(fft_header(x)->unnorm_count, 3);
    EXPECT_EQ(to_mpz(x, 30), 999);
}

}  // namespace
