// The x87 one-pass family end to end, through the FFT set-up, conversions
// and operation wrappers, on a processor whose SSE2 is masked: Lucas-Lehmer
// chains against GMP on every record, squaring chains on the all-complex
// records, the error checks, other moduli, and a start at 53-bit precision.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/onepass/x87/x87_onepass.h"
#include "onepass_checks.h"
#include "onepass_harness.h"

using onepass_test::Big;

namespace {

using onepass_test::get;
using onepass_test::Modulus;
using onepass_test::put;

uint32_t record_max(const DispatchRecord* recs, size_t count, uint32_t n_len) {
    for (size_t i = 0; i < count; ++i)
        if (recs[i].fft_length == n_len) return recs[i].max_exponent;
    return 0;
}

void set_control_word(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }

// SSE2 masked as CpuSupportsSSE2=0 does it; every test sets up afresh.
class X87 : public ::testing::Test {
  protected:
    uint32_t saved_flags = cpu_flags;
    void SetUp() override {
        cpu_flags &= ~CPU_SSE2;
        kernels_register();
        if (fft_length) fft_done();
    }
    void TearDown() override {
        if (fft_length) fft_done();
        cpu_flags = saved_flags;
        set_control_word(0x037F);
    }
    static int setup(double k, uint32_t n, int32_t c, uint32_t len) {
        return fft_setup(k, 2, n, c, len);
    }
};

// Lucas-Lehmer steps with the -2 add-in at a shifting bit; the shifted
// residue matches GMP's. A control word other than 0 is loaded before every
// square (the set-up leaves the x87 unit at 64-bit precision itself).
void lucas_lehmer_chain(uint32_t p, uint32_t n_len, int steps, uint64_t seed, uint16_t cw = 0) {
    ASSERT_EQ(fft_setup(1.0, 2, p, -1, n_len), 0);
    ASSERT_EQ(static_cast<uint32_t>(fft_length), n_len);
    std::mt19937_64 rng(seed);
    const mpz_class mp = onepass_test::modulus(1.0, p, -1);
    mpz_class x = onepass_test::random_residue(mp, rng);
    uint32_t shift = static_cast<uint32_t>(rng() % p);
    FftNumber f = fft_number_alloc();
    put((x << shift) % mp, f);
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    maxerr = 0.0;
    fft_error_flags = 0;
    for (int i = 0; i < steps; ++i) {
        shift = static_cast<uint32_t>((2ull * shift) % p);
        fft_addin_at_bit(-2, shift);
        if (cw) set_control_word(cw);
        fft_square(f);
        x = (x * x - 2) % mp;
        if (x < 0) x += mp;
    }
    EXPECT_TRUE(get(f) == (x << shift) % mp);
    EXPECT_LT(maxerr, 0.40625);
    EXPECT_GT(maxerr, 0.0);
    EXPECT_EQ(fft_error_flags, 0);
}

class Records : public X87, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(Records, LucasLehmerChainAgreesWithGmp) {
    const uint32_t n_len = GetParam();
    const uint32_t p = static_cast<uint32_t>(0.98 * record_max(x87_onepass_records, 29, n_len)) | 1;
    lucas_lehmer_chain(p, n_len, 1000, n_len);
}

// One wrong value in the middle of a square shows in the sums.
TEST_P(Records, CorruptedWordSetsMismatch) {
    const uint32_t n_len = GetParam();
    const uint32_t p = static_cast<uint32_t>(0.9 * record_max(x87_onepass_records, 29, n_len)) | 1;
    ASSERT_EQ(setup(1.0, p, -1, n_len), 0);
    onepass_test::check_corrupted_word_sets_mismatch(p, n_len);
}

std::vector<uint32_t> lengths_of(const DispatchRecord* recs, size_t count) {
    std::vector<uint32_t> v;
    for (size_t i = 0; i < count; ++i) v.push_back(recs[i].fft_length);
    return v;
}

INSTANTIATE_TEST_SUITE_P(X87OnePass, Records, ::testing::ValuesIn(lengths_of(x87_onepass_records, 29)),
                         [](const auto& info) { return std::to_string(info.param); });

// All-complex records: squares and products modulo 2^p+1 near the record's
// largest exponent.
class AcRecords : public X87, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(AcRecords, SquaresAndProductsAgreeWithGmp) {
    const uint32_t n_len = GetParam();
    const uint32_t p = static_cast<uint32_t>(0.97 * record_max(x87_onepass_records_ac, 15, n_len));
    ASSERT_EQ(setup(1.0, p, 1, n_len), 0);
    ASSERT_EQ(static_cast<uint32_t>(fft_length), n_len);
    const mpz_class mod = onepass_test::modulus(1.0, p, 1);
    std::mt19937_64 rng(n_len);
    mpz_class x = onepass_test::random_residue(mod, rng);
    const mpz_class y = onepass_test::random_residue(mod, rng);
    FftNumber f = fft_number_alloc(), g = fft_number_alloc();
    put(x, f);
    put(y, g);
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    maxerr = 0.0;
    for (int i = 0; i < 300; ++i) {
        fft_square(f);
        x = x * x % mod;
    }
    EXPECT_TRUE(get(f) == x) << "squares";
    fft_mul(g, f);
    EXPECT_TRUE(get(f) == x * y % mod) << "multiply";
    EXPECT_LT(maxerr, 0.40625);
    EXPECT_GT(maxerr, 0.0);
}

INSTANTIATE_TEST_SUITE_P(X87OnePass, AcRecords,
                         ::testing::ValuesIn(lengths_of(x87_onepass_records_ac, 15)),
                         [](const auto& info) { return std::to_string(info.param); });

// ---------------------------------------------------------------------------
// The kernels set 64-bit precision themselves: a caller left at 53 bits
// (control word 0x027F) still gets right squares.
TEST_F(X87, StartAt53BitPrecisionStillRight) {
    lucas_lehmer_chain(44497, 2048, 300, 7, 0x027F);
    // Every family operation that normalises resets the unit too.
    ASSERT_EQ(setup(1.0, 20011, -1, 0), 0);
    std::mt19937_64 rng(9);
    const mpz_class mp = onepass_test::modulus(1.0, 20011, -1);
    const mpz_class a = onepass_test::random_residue(mp, rng), b = onepass_test::random_residue(mp, rng);
    FftNumber x = fft_number_alloc(), y = fft_number_alloc(), s = fft_number_alloc(), d = fft_number_alloc();
    put(a, x);
    put(b, y);
    src_arg = x;
    src2_arg = y;
    dest_arg = s;
    dest2_arg = d;
    set_control_word(0x027F);
    op_table.op_family[FAM_ADDSUB_NORM]();
    mpz_class diff = (a - b) % mp;
    if (diff < 0) diff += mp;
    EXPECT_TRUE(get(s) == (a + b) % mp);
    EXPECT_TRUE(get(d) == diff);
}

// The lowhalf kind leaves the whole upper half zero, its first words too.
TEST_F(X87, LowHalfStoresZeroUpperHalf) {
    ASSERT_EQ(setup(1.0, 20011, -1, 1024), 0);
    std::mt19937_64 rng(4);
    FftNumber x = fft_number_alloc();
    put(onepass_test::random_residue(onepass_test::modulus(1.0, 20011, -1), rng), x);
    norm_variant_index = NORM_LOWHALF | NORM_CHECK;
    maxerr = 0.0;
    fft_square(x);
    for (uint32_t j = 512; j < 1024; ++j) ASSERT_EQ(*fft_word_address(x, j), 0.0) << "word " << j;
    int nonzero = 0;
    for (uint32_t j = 0; j < 512; ++j) nonzero += *fft_word_address(x, j) != 0.0;
    EXPECT_GT(nonzero, 400);
    EXPECT_LT(maxerr, 0.40625);
}

TEST_F(X87, NonCheckingVariantKeepsMaxerrCheckingNeverLowers) {
    ASSERT_EQ(setup(1.0, 20011, -1, 0), 0);
    std::mt19937_64 rng(3);
    FftNumber f = fft_number_alloc();
    put(onepass_test::random_residue(onepass_test::modulus(1.0, 20011, -1), rng), f);
    norm_variant_index = NORM_ADDIN;
    maxerr = 0.123;
    fft_square(f);
    EXPECT_EQ(maxerr, 0.123);
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    maxerr = 0.45;
    fft_square(f);
    EXPECT_EQ(maxerr, 0.45);
    maxerr = 0.0;
    fft_square(f);
    EXPECT_GT(maxerr, 0.0);
}

TEST_F(X87, CopyWithLowWordsZeroed) {
    ASSERT_EQ(setup(1.0, 5003, -1, 256), 0);
    std::mt19937_64 rng(5);
    FftNumber x = fft_number_alloc(), y = fft_number_alloc();
    put(onepass_test::random_residue(onepass_test::modulus(1.0, 5003, -1), rng), x);
    const int32_t words = 37;
    fft_copy_zero_low(x, y, words);
    for (uint32_t j = 0; j < 256; ++j) {
        if (j < static_cast<uint32_t>(words)) EXPECT_EQ(*fft_word_address(y, j), 0.0) << j;
        else EXPECT_EQ(*fft_word_address(y, j), *fft_word_address(x, j)) << j;
    }
}

// ---------------------------------------------------------------------------
// Other moduli: products, squares and the family operations against GMP.

class Moduli : public X87, public ::testing::WithParamInterface<Modulus> {};

TEST_P(Moduli, ProductsAndSumsAgreeWithGmp) {
    const Modulus m = GetParam();
    ASSERT_EQ(setup(m.k, m.n, m.c, 0), 0);
    ASSERT_LE(fft_length, 4096);
    ASSERT_EQ(levels2, 0);
    RecordProperty("zero_padded", zero_padded);
    RecordProperty("generic", generic_reduction);
    RecordProperty("rational", rational_fft);
    onepass_test::check_products_and_sums(m);
}

// The normalising family operations called directly: DEST := SRC + SRC2,
// DEST := SRC2 - SRC and both results of add-and-subtract, against GMP
// (k > 1 runs the top-carry split, +1 the all-complex weights). Moduli of
// the special form only: under a generic reduction the kernels work modulo
// the set-up's own 2^m-1, and the wrappers reduce modulo the number.
class SpecialModuli : public Moduli {};

TEST_P(SpecialModuli, NormalisingFamilyOperations) {
    const Modulus m = GetParam();
    ASSERT_EQ(setup(m.k, m.n, m.c, 0), 0);
    ASSERT_EQ(generic_reduction, 0);
    const mpz_class mod = onepass_test::modulus(m.k, m.n, m.c);
    std::mt19937_64 rng(m.n + 11);
    const mpz_class a = onepass_test::random_residue(mod, rng);
    const mpz_class b = onepass_test::random_residue(mod, rng);
    FftNumber x = fft_number_alloc(), y = fft_number_alloc(), s = fft_number_alloc();
    FftNumber d = fft_number_alloc();
    auto reduced = [&](mpz_class v) {
        v %= mod;
        if (v < 0) v += mod;
        return v;
    };
    auto call = [&](int slot) {
        put(a, x);
        put(b, y);
        src_arg = x;
        src2_arg = y;
        dest_arg = s;
        dest2_arg = d;
        op_table.op_family[slot]();
    };
    call(FAM_ADD_NORM);
    EXPECT_TRUE(get(s) == reduced(a + b)) << "add";
    call(FAM_SUB_NORM);
    EXPECT_TRUE(get(s) == reduced(b - a)) << "subtract";
    call(FAM_ADDSUB_NORM);
    EXPECT_TRUE(get(s) == reduced(a + b)) << "add of add-and-subtract";
    EXPECT_TRUE(get(d) == reduced(a - b)) << "difference of add-and-subtract";
    // In place: DEST is SRC.
    put(a, x);
    put(b, y);
    src_arg = x;
    src2_arg = y;
    dest_arg = x;
    op_table.op_family[FAM_ADD_NORM]();
    EXPECT_TRUE(get(x) == reduced(a + b)) << "add in place";
}

// Moduli of the special form k*2^n+c, and two the set-up takes to a generic
// reduction (k and c with a common factor, n below the special form's).
const Modulus special_moduli[] = {
    {1, 20000, 1},          {1, 1000, 1},           {1, 80000, 1},
    {1, 60000, 1},          {3, 20000, -1},         {3, 20000, 1},
    {1234567, 30000, -1},   {1234567, 30000, 1},    {123456789012345, 30000, 1},
    {123456789012345, 9000, -1}, {1, 20000, -3},    {1, 70000, -3},
    {1, 20480, -1},         {5, 12000, -7},         {1, 3000, -1000001},
    {1234567, 5000, -999999}, {999999999, 3000, -1}, {1e15, 4000, 1},
    {999999999, 3200, -1},
};
const Modulus generic_moduli[] = {{3, 400, -3}, {1, 349, -1}};

std::vector<Modulus> all_moduli() {
    std::vector<Modulus> v(std::begin(special_moduli), std::end(special_moduli));
    v.insert(v.end(), std::begin(generic_moduli), std::end(generic_moduli));
    return v;
}

std::string modulus_name(const ::testing::TestParamInfo<Modulus>& info) {
    const Modulus& m = info.param;
    return "k" + std::to_string(static_cast<long long>(m.k)) + "_n" + std::to_string(m.n) +
           (m.c < 0 ? "_m" : "_p") + std::to_string(std::abs(m.c));
}

INSTANTIATE_TEST_SUITE_P(X87OnePass, Moduli, ::testing::ValuesIn(all_moduli()), modulus_name);
INSTANTIATE_TEST_SUITE_P(X87OnePass, SpecialModuli, ::testing::ValuesIn(special_moduli), modulus_name);

}  // namespace
