// Description texts, limits, estimates and the placement of the add-in.
#include <cmath>
#include <cstring>
#include <string>

#include "fft/fft_dispatch.h"
#include "fft_test_util.h"

namespace {

using QueryTest = RefFamilyTest;

TEST(FftDescribe, LengthTexts) {
    const int32_t saved_len = fft_length, saved_zp = zero_padded, saved_gen = generic_reduction;
    struct { int32_t len, zp, gen; const char* text; } cases[] = {
        {2048, 1, 0, "zero-padded FFT length 2048"},
        {65536, 0, 0, "FFT length 64K"},
        {4194304, 0, 0, "FFT length 4096K"},
        {6291456, 0, 0, "FFT length 6M"},
        {4096, 0, 1, "generic reduction FFT length 4K"},
        {4095, 0, 0, "FFT length 4095"},
    };
    char buf[80];
    for (const auto& c : cases) {
        fft_length = c.len;
        zero_padded = c.zp;
        generic_reduction = c.gen;
        fft_describe(buf);
        EXPECT_STREQ(buf, c.text);
    }
    fft_length = saved_len;
    zero_padded = saved_zp;
    generic_reduction = saved_gen;
}

TEST(FftDescribe, ModulusTexts) {
    struct { double k; uint32_t b, n; int32_t c; const char* text; } cases[] = {
        {1, 2, 86243, -1, "M86243"},
        {3, 2, 1000, 1, "3*2^1000+1"},
        {1, 10, 7, -3, "10^7-3"},
        {1, 2, 1000, 1, "2^1000+1"},
        {1, 2, 1000, -3, "2^1000-3"},
        {1, 2, 5, -2147483647 - 1, "2^5-2147483648"},
    };
    char buf[80];
    for (const auto& c : cases) {
        fft_describe_modulus(buf, c.k, c.b, c.n, c.c);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST_F(QueryTest, NearLimitAtTheExtremes) {
    ASSERT_EQ(fft_setup(1.0, 2, 607, -1, 0), 0);
    EXPECT_EQ(fft_near_limit(100.0), 1);
    EXPECT_EQ(fft_near_limit(0.0), 0);  // below the record's maximum
    record_max_bpw = fft_virtual_bpw() - 0.01;
    EXPECT_EQ(fft_near_limit(0.0), 1);
}

TEST_F(QueryTest, EstimatesMatchWhatTheSetUpChooses) {
    const uint32_t len = fft_length_for(1.0, 2, 20000, -1);
    ASSERT_NE(len, 0u);
    const uint32_t mem = fft_memory_for(1.0, 2, 20000, -1);
    EXPECT_EQ(mem, selected_record->table_bytes + selected_record->scratch_bytes);
    const float timing = selected_record->timing;
    const uint32_t max_exp = selected_record->max_exponent;
    ASSERT_EQ(fft_setup(1.0, 2, 20000, -1, 0), 0);
    EXPECT_EQ(static_cast<uint32_t>(fft_length), len);
    fft_done();
    EXPECT_EQ(fft_max_exponent(len), max_exp);
    EXPECT_EQ(fft_max_exponent(12345), 0u);

    const double saved_speed = cpu_speed_mhz;
    cpu_speed_mhz = 1400.0;
    EXPECT_DOUBLE_EQ(fft_time_per_iteration(1.0, 2, 20000, -1, CPU_TYPE_SSE2), timing);
    use_x87();
    cpu_speed_mhz = 400.0;
    const uint32_t xlen = fft_length_for(1.0, 2, 20000, -1);
    ASSERT_NE(xlen, 0u);
    const double t = selected_record->timing;
    EXPECT_DOUBLE_EQ(fft_time_per_iteration(1.0, 2, 20000, -1, CPU_TYPE_PENTIUM), t * 1.2 * 0.8);
    EXPECT_DOUBLE_EQ(fft_time_per_iteration(1.0, 2, 20000, -1, CPU_TYPE_486), t * 8.4 * 0.8);
    cpu_speed_mhz = saved_speed;

    // Too large for every record.
    EXPECT_EQ(fft_length_for(1.0, 2, 50000000, -1), 0u);
    EXPECT_EQ(fft_memory_for(1.0, 2, 50000000, -1), 100000000u);
    EXPECT_EQ(fft_time_per_iteration(1.0, 2, 50000000, -1, CPU_TYPE_SSE2), 100.0);
}

TEST_F(QueryTest, MinusTwoGoesIntoWordZeroAsMinusTwo) {
    ASSERT_EQ(fft_setup(1.0, 2, 607, -1, 0), 0);
    fft_set_addin(-2);
    EXPECT_EQ(addin_offset, 0);
    // Word 0's weight is 1: the value is -2 times the N/2 scale.
    EXPECT_DOUBLE_EQ(addin_value, -2.0 * fft_length * 0.5);
}

struct AddinCase {
    const char* name;
    double k;
    uint32_t n;
    int32_t c;
    int32_t v;
    int32_t bit;  // -1: fft_set_addin(v), else fft_addin_at_bit(v, bit)
};

class AddinTest : public RefFamilyTest, public ::testing::WithParamInterface<AddinCase> {};

// The normalisation after a square adds exactly what was placed.
TEST_P(AddinTest, SquareAddsThePlacedValue) {
    const AddinCase& a = GetParam();
    for (int sse2 = 1; sse2 >= 0; --sse2) {
        SCOPED_TRACE(sse2 ? "sse2" : "x87");
        if (!sse2) use_x87();
        ASSERT_EQ(fft_setup(a.k, 2, a.n, a.c, 0), 0);
        const mpz_class mod = modulus_of(a.k, 2, a.n, a.c);
        const int32_t room = static_cast<int32_t>(a.n / 32 + 10);
        gmp_randclass rnd(gmp_randinit_default);
        rnd.seed(a.n);
        const mpz_class v = rnd.get_z_range(mod);
        BigInt* b = big_of(v);
        FftNumber x = fft_number_alloc();
        fft_from_big(b, x);
        std::free(b);
        mpz_class add = a.v;
        if (a.bit < 0) {
            fft_set_addin(a.v);
        } else {
            EXPECT_EQ(fft_addin_at_bit(a.v, static_cast<uint32_t>(a.bit)), 1);
            add <<= a.bit;
        }
        fft_square(x);
        EXPECT_EQ(to_mpz(x, room), mod_pos(v * v + add, mod)) << a.name;
        EXPECT_EQ(ref_state.violations, 0);
        fft_done();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addins, AddinTest,
    ::testing::Values(AddinCase{"M607_minus2", 1, 607, -1, -2, -1},
                      AddinCase{"M607_bit", 1, 607, -1, 5, 300},
                      AddinCase{"P607_minus2", 1, 607, 1, -2, -1},
                      AddinCase{"k3_minus_minus2", 3, 600, -1, -2, -1},
                      AddinCase{"k3_plus_minus2", 3, 600, 1, -2, -1},
                      AddinCase{"k3_minus_odd", 3, 600, -1, 7, -1},
                      AddinCase{"zp_minus2", 1, 1000, -1000001, -2, -1},
                      AddinCase{"zp_bit", 1, 1000, -1000001, 3, 17}),
    [](const auto& info) { return std::string(info.param.name); });

// A zero-padded add-in is added unweighted; one beyond what the tails can
// carry is refused and leaves the add-in as it was.
TEST_F(QueryTest, ZeroPaddedAddinRefusesWhatItCannotCarry) {
    ASSERT_EQ(fft_setup(1.0, 2, 1000, -1000001, 0), 0);
    ASSERT_EQ(zero_padded, 1);
    EXPECT_EQ(fft_addin_at_bit(3, 4), 1);
    EXPECT_EQ(addin_value, 48.0);
    EXPECT_EQ(fft_addin_at_bit(3, 600), 0);
    EXPECT_EQ(addin_value, 48.0);
}

TEST_F(QueryTest, MulconstLoadsItsSixValues) {
    ASSERT_EQ(fft_setup(3.0, 2, 600, -1, 0), 0);
    fft_setup_mulconst(3);
    const double big = std::ldexp(1.0, bits_per_word + 1);
    const double h = std::floor(9.0 / big) * big;
    EXPECT_EQ(kernel_consts.small_mul_const[0], 3.0);
    EXPECT_EQ(kernel_consts.small_mul_const[1], 3.0);
    EXPECT_EQ(kernel_consts.zp_mulc_consts[0][0], 3.0);  // -c*m
    EXPECT_EQ(kernel_consts.zp_mulc_consts[1][1], 9.0 - h);
    EXPECT_EQ(kernel_consts.zp_mulc_consts[2][0], h);

    // The multiply-by-constant variant: x = 3*x^2.
    const mpz_class mod = modulus_of(3, 2, 600, -1);
    FftNumber x = fft_number_alloc();
    fft_from_double(987654321.0, x);
    norm_variant_index = NORM_MULC;
    fft_square(x);
    EXPECT_EQ(ref_state.last_kind, REF_NORM_MULC);
    EXPECT_EQ(to_mpz(x, 30), mod_pos(mpz_class(987654321) * 987654321 * 3, mod));
}

}  // namespace
