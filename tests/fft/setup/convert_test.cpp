// Conversions between big integers and FFT form, and reduction modulo the
// set-up's modulus, checked against GMP.
#include <cmath>
#include <limits>
#include <string>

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
