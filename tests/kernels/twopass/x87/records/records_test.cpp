// Every x87 two-pass record on its own, through the FFT set-up, conversions
// and operation wrappers on a processor without SSE2: its place and loaded
// geometry, squares, multiplies, sums and the multiply by a constant against
// GMP at 0.98 of its limit and for the other moduli of its length, a
// Lucas-Lehmer chain against GMP, the round-off at the limit itself, one
// corrupted word caught by the sums, and the prefetching twins bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/twopass/x87/records/x87_twopass_records.h"
#include "onepass_checks.h"
#include "onepass_harness.h"
#include "twopass_record_checks.h"

namespace {

struct RecordCase {
    const TwoPassRow* row;
    const DispatchRecord* rec;
};

std::vector<RecordCase> all_records() {
    kernels_register();
    std::vector<RecordCase> v;
    for (const TwoPassRecord& m : x87_twopass_register()) v.push_back({m.row, m.record});
    return v;
}

// Failures name the record, not its bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << x87_twopass_record_name(*c.row); }

bool prefetching(const DispatchRecord& r) { return (r.flags & RECORD_NEEDS_PREFETCH) != 0; }
bool all_complex(const RecordCase& c) { return c.row->table == TwoPassTable::ac; }

// A processor without SSE2 that selects the record: the prefetching twin
// needs PREFETCH, the plain one its lack.
void use_processor_of(const DispatchRecord& r) {
    cpu_flags &= ~CPU_SSE2;
    if (prefetching(r)) cpu_flags |= CPU_PREFETCH;
    else cpu_flags &= ~CPU_PREFETCH;
    kernels_register();
}
int setup_on(const DispatchRecord& r, double k, uint32_t n, int32_t c, bool forced = true) {
    use_processor_of(r);
    return fft_setup(k, 2, n, c, forced ? r.fft_length : 0);
}

class X87TwoPassRecords : public ::testing::TestWithParam<RecordCase> {
protected:
    void SetUp() override { saved_cpu_ = cpu_flags; }
    void TearDown() override {
        if (fft_length) fft_done();
        cpu_flags = saved_cpu_;
    }
    uint32_t saved_cpu_ = 0;
};

// The place the row names, the x87 words the maker derives and the
// geometry the loader takes from them (never the SSE2 rule of a pad word).
TEST_P(X87TwoPassRecords, StandsAtItsPlaceWithTheX87Geometry) {
    const TwoPassRow& row = *GetParam().row;
    const DispatchRecord& r = *GetParam().rec;
    const int table = row.table == TwoPassTable::ac ? TABLE_X87_PLUS : TABLE_X87_MINUS;
    const DispatchTable& t = fft_dispatch_table(table);
    ASSERT_LT(row.place, t.records.size());
    EXPECT_EQ(t.records[row.place], &r);
    const uint32_t n = row.length / 512;
    EXPECT_EQ(r.block_count, n);
    EXPECT_EQ(r.packed_group_counts, 1u);
    EXPECT_EQ(r.loop_count, row.table == TwoPassTable::ac ? n : n - 1);
    EXPECT_EQ(r.flags & 0xFFFF, 2 * row.clm);
    EXPECT_EQ(r.level_loop_count1, 1u);
    EXPECT_EQ(r.level_loop_count2, 1u);
    EXPECT_EQ(r.level_loop_count3, 1u);
    EXPECT_EQ(r.count_list, nullptr);
    if (prefetching(r)) {
        // The twin stands just after it and differs in flags only.
        const DispatchRecord& twin = *t.records[row.place + 1];
        EXPECT_EQ(twin.flags, r.flags & ~RECORD_NEEDS_PREFETCH);
        EXPECT_EQ(twin.max_exponent, r.max_exponent);
        EXPECT_EQ(twin.table_bytes, r.table_bytes);
    }
    ASSERT_EQ(setup_on(r, 1.0, static_cast<uint32_t>(0.9 * r.max_exponent) | 1, all_complex(GetParam()) ? 1 : -1),
              0);
    ASSERT_EQ(selected_record, &r);
    EXPECT_EQ(kernel_state.pass2_block_stride, 4224u);
    EXPECT_EQ(kernel_state.pages_per_block, 1u);
    EXPECT_EQ(kernel_state.kernel_clm, 2 * row.clm);
    EXPECT_EQ(fft_word_offset(row.length, row.length / 2 + 256), 16u * 256 + 8 + 64 + 64);
    // What a number and the set-up's own tables take beside the record's words.
    std::printf("%s: %u bytes per number, plan %zu bytes, record table bytes %u\n",
                x87_twopass_record_name(row).c_str(), fft_number_bytes(row.length), kernel_table_bytes,
                r.table_bytes);
}

TEST_P(X87TwoPassRecords, ProductsAndSumsAgreeWithGmp) {
    tp_record_checks::check_products_near_the_limit(*GetParam().rec, all_complex(GetParam()) ? 1 : -1, setup_on);
}

TEST_P(X87TwoPassRecords, RationalProductsAgreeWithGmp) {
    if (all_complex(GetParam())) GTEST_SKIP() << "only 2^n-1 is rational";
    tp_record_checks::check_rational_products(*GetParam().rec, setup_on);
}

TEST_P(X87TwoPassRecords, GenericReductionAgreesWithGmp) {
    const DispatchRecord& r = *GetParam().rec;
    if (all_complex(GetParam())) GTEST_SKIP() << "the generic reduction runs on the 2^N-c table";
    const uint32_t digits = static_cast<uint32_t>((0.9 * r.max_exponent - 84) / 2 / 3.3219280948873623);
    use_processor_of(r);
    ASSERT_EQ(fft_setup(1.0, 10, digits, -3, r.fft_length), 0);
    ASSERT_EQ(generic_reduction, 1);
    ASSERT_EQ(selected_record, &r);
    onepass_test::check_generic_squarings(digits);
}

TEST_P(X87TwoPassRecords, ZeroPaddedProductsAgreeWithGmp) {
    if (all_complex(GetParam())) GTEST_SKIP() << "zero-padded moduli use the 2^N-c table";
    tp_record_checks::check_zero_padded_products(*GetParam().rec, setup_on);
}

// A Lucas-Lehmer chain with the -2 add-in at a random shift, word for word
// against GMP, at 0.98 of the limit.
TEST_P(X87TwoPassRecords, LucasLehmerChainAgreesWithGmp) {
    const DispatchRecord& r = *GetParam().rec;
    if (all_complex(GetParam())) GTEST_SKIP() << "Lucas-Lehmer runs on 2^p-1";
    const uint32_t p = static_cast<uint32_t>(0.98 * r.max_exponent) | 1;
    ASSERT_EQ(setup_on(r, 1.0, p, -1), 0);
    ASSERT_EQ(selected_record, &r);
    const mpz_class mod = onepass_test::modulus(1.0, p, -1);
    std::mt19937_64 rng(p);
    uint32_t shift = static_cast<uint32_t>(rng() % p);
    // u is the residue, x holds u * 2^shift.
    mpz_class u = 4;
    FftNumber x = fft_number_alloc();
    onepass_test::put(mpz_class(u << shift) % mod, x);
    maxerr = 0.0;
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    for (int i = 0; i < 40; ++i) {
        shift = static_cast<uint32_t>((2ull * shift) % p);
        fft_addin_at_bit(-2, shift);
        postfft_flag = i + 1 < 40;  // the fused forward pass but for the last
        fft_square(x);
        u = (u * u - 2) % mod;
        if (u < 0) u += mod;
    }
    mpz_class got = onepass_test::get(x) % mod;
    if (got < 0) got += mod;
    mpz_class want = (u << shift) % mod;
    EXPECT_TRUE(got == want);
    EXPECT_LT(maxerr, 0.30);
}

TEST_P(X87TwoPassRecords, LongChainAtTheLimitKeepsItsMargin) {
    const DispatchRecord& r = *GetParam().rec;
    const int32_t sign = all_complex(GetParam()) ? 1 : -1;
    ASSERT_EQ(setup_on(r, 1.0, r.max_exponent, sign), 0);
    ASSERT_EQ(selected_record, &r);
    std::mt19937_64 rng(r.fft_length);
    FftNumber x = fft_number_alloc();
    onepass_test::put(onepass_test::random_residue(onepass_test::modulus(1.0, r.max_exponent, sign), rng), x);
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    maxerr = 0.0;
    fft_error_flags = 0;
    for (int i = 0; i < 300; ++i) {
        postfft_flag = i + 1 < 300;
        fft_square(x);
    }
    std::printf("%s N=%u p=%u peak round-off %.4f\n", x87_twopass_record_name(*GetParam().row).c_str(),
                r.fft_length, r.max_exponent, maxerr);
    EXPECT_LT(maxerr, 0.30);
    EXPECT_GT(maxerr, 0.0) << "the checking variant never raised maxerr";
    if (sign < 0) {
        EXPECT_EQ(fft_error_flags, 0);
    }
}

TEST_P(X87TwoPassRecords, CorruptedWordSetsTheSumMismatch) {
    const DispatchRecord& r = *GetParam().rec;
    if (all_complex(GetParam())) GTEST_SKIP() << "the all-complex table has no sum check";
    const uint32_t p = static_cast<uint32_t>(0.9 * r.max_exponent) | 1;
    ASSERT_EQ(setup_on(r, 1.0, p, -1), 0);
    onepass_test::check_corrupted_word_sets_mismatch(p, r.fft_length);
}

// The prefetching records, each just before its plain twin.
class X87TwoPassTwins : public X87TwoPassRecords {};

std::vector<RecordCase> prefetching_records() {
    std::vector<RecordCase> v;
    for (const RecordCase& c : all_records())
        if (prefetching(*c.rec)) v.push_back(c);
    return v;
}

// A prefetching twin gives the plain record's words bit for bit.
TEST_P(X87TwoPassTwins, PrefetchingTwinIsBitIdentical) {
    const TwoPassRow& row = *GetParam().row;
    const DispatchRecord& r = *GetParam().rec;
    const int table = row.table == TwoPassTable::ac ? TABLE_X87_PLUS : TABLE_X87_MINUS;
    const DispatchRecord& twin = *fft_dispatch_table(table).records[row.place + 1];
    const int32_t sign = row.table == TwoPassTable::ac ? 1 : -1;
    const uint32_t p = static_cast<uint32_t>(0.97 * r.max_exponent) | 1;
    const mpz_class mod = onepass_test::modulus(1.0, p, sign);
    std::mt19937_64 rng(p);
    const mpz_class a = onepass_test::random_residue(mod, rng), b = onepass_test::random_residue(mod, rng);
    std::vector<double> words[2];
    for (int i = 0; i < 2; ++i) {
        const DispatchRecord& rec = i == 0 ? r : twin;
        ASSERT_EQ(setup_on(rec, 1.0, p, sign), 0);
        ASSERT_EQ(selected_record, &rec);
        FftNumber x = fft_number_alloc(), y = fft_number_alloc();
        onepass_test::put(a, x);
        onepass_test::put(b, y);
        norm_variant_index = NORM_ADDIN;
        for (int j = 0; j < 5; ++j) fft_square(x);
        fft_mul(y, x);
        for (uint32_t w = 0; w < rec.fft_length; ++w) words[i].push_back(*fft_word_address(x, w));
        fft_done();
    }
    EXPECT_EQ(std::memcmp(words[0].data(), words[1].data(), words[0].size() * sizeof(double)), 0);
}

// Both x87 tables place by place: the one-pass records hold 0-28 and 0-14,
// the two-pass rows every place after them to 50 and 24, lengths rising
// (a twin beside its record), none missing.
TEST(X87TwoPassPlaces, EveryPlaceOfBothX87TablesIsFilled) {
    kernels_register();
    const struct {
        int table;
        uint32_t onepass, last;
    } tables[] = {{TABLE_X87_MINUS, 29, 50}, {TABLE_X87_PLUS, 15, 24}};
    for (const auto& t : tables) {
        const DispatchTable& d = fft_dispatch_table(t.table);
        ASSERT_GE(d.records.size(), t.last + 1);
        uint32_t last_len = 0;
        for (uint32_t i = 0; i <= t.last; ++i) {
            SCOPED_TRACE("table " + std::to_string(t.table) + " place " + std::to_string(i));
            ASSERT_NE(d.records[i], nullptr);
            EXPECT_EQ(d.records[i]->levels2, i < t.onepass ? 0u : 8u);
            EXPECT_GE(d.records[i]->fft_length, last_len);
            last_len = d.records[i]->fft_length;
        }
    }
    size_t rows[2] = {0, 0};
    for (const TwoPassRow& r : x87_twopass_rows()) ++rows[r.table == TwoPassTable::ac];
    EXPECT_EQ(rows[0], 22u);
    EXPECT_EQ(rows[1], 10u);
}

std::string case_name(const ::testing::TestParamInfo<RecordCase>& info) {
    return x87_twopass_record_name(*info.param.row).substr(12);
}

INSTANTIATE_TEST_SUITE_P(Levels2_8, X87TwoPassRecords, ::testing::ValuesIn(all_records()), case_name);
INSTANTIATE_TEST_SUITE_P(Levels2_8, X87TwoPassTwins, ::testing::ValuesIn(prefetching_records()), case_name);

}  // namespace
