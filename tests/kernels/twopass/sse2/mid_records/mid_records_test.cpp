// Every SSE2 two-pass record of the Levels2-10 lengths (scratch area) and
// the in-place Levels2-11 lengths, each on its own: a Lucas-Lehmer chain
// with the -2 add-in near the record's limit (2^p-1, or 2^n+1 in the
// all-complex table) and both multiplies, word for word against GMP; one
// corrupted value inside a square shows in the sums, and past the limit
// the checking normalisation sees the round-off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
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
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "onepass_checks.h"
#include "onepass_harness.h"
#include "record_cases.h"
#include "support/lucas.h"

namespace {

using onepass_test::get;
using onepass_test::put;

struct Case {
    const DispatchRecord* rec;
    bool real;  // the 2^N-c table
};

bool wp(const DispatchRecord& r) { return (r.flags & RECORD_NEEDS_WRITE_PREFETCH) != 0; }

std::string case_name(const Case& c) {
    const DispatchRecord& r = *c.rec;
    const char* fam = wp(r) ? "wp" : static_cast<int32_t>(r.packed_group_counts) < 0 ? "np" : "generic";
    return std::to_string(r.fft_length) + (c.real ? "" : "_ac") + "_l" + std::to_string(r.levels2) + "_" + fam +
           "_clm" + std::to_string((r.flags & RECORD_CLM_MASK) / 2);
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << tp_records::record_name(*c.rec) << (c.real ? " (2^N-c table)" : " (all-complex table)");
}

// The records of these lengths as the tables hold them.
std::vector<Case> cases() {
    kernels_register();
    std::vector<Case> v;
    for (const int t : {TABLE_SSE2_MINUS, TABLE_SSE2_PLUS})
        for (const DispatchRecord* r : fft_dispatch_table(t).records)
            if (r && (r->levels2 == 10 || (r->levels2 == 11 && r->fft_length <= 131072)))
                v.push_back({r, t == TABLE_SSE2_MINUS});
    return v;
}

// Sets up k*2^n+c on exactly this record: the forced length and the
// record's place among those of its length this processor may use.
void setup_on(const Case& c, uint32_t n, int32_t cc) {
    const DispatchRecord& r = *c.rec;
    cpu_flags |= CPU_SSE2;
    if (wp(r)) cpu_flags |= CPU_3DNOW;
    else cpu_flags &= ~CPU_3DNOW;
    int32_t index = 1;
    for (const DispatchRecord* o : fft_dispatch_table(c.real ? TABLE_SSE2_MINUS : TABLE_SSE2_PLUS).records) {
        if (o == &r) break;
        if (o && o->fft_length == r.fft_length && wp(*o) == wp(r)) ++index;
    }
    if (fft_length) fft_done();
    forced_impl_index = index;
    ASSERT_EQ(fft_setup(1.0, 2, n, cc, r.fft_length), 0);
    forced_impl_index = 0;
    ASSERT_EQ(selected_record, &r);
}

// x mod 2^n+c for c = -1 or +1, by folding.
void fold(mpz_class& x, uint32_t n, int32_t c, const mpz_class& mod) {
    while (mpz_sizeinbase(x.get_mpz_t(), 2) > n) {
        mpz_class hi = x >> n;
        mpz_class lo;
        mpz_tdiv_r_2exp(lo.get_mpz_t(), x.get_mpz_t(), n);
        if (c < 0) x = lo + hi;
        else x = lo - hi;
        if (x < 0) x += mod;
    }
    if (x >= mod) x -= mod;
}

class Sse2TwoPassMidRecords : public ::testing::TestWithParam<Case> {
  protected:
    void TearDown() override {
        if (fft_length) fft_done();
        forced_impl_index = 0;
        postfft_flag = 0;
        cpu_flags &= ~CPU_3DNOW;
    }
};

// Squarings with the -2 add-in (at a doubling shift for 2^p-1), fused with
// the next forward pass except the last, then both multiplies and the
// normalising sums.
TEST_P(Sse2TwoPassMidRecords, ChainProductsAndSumsAgreeWithGmp) {
    const Case& c = GetParam();
    const DispatchRecord& r = *c.rec;
    uint32_t n = static_cast<uint32_t>(0.98 * r.max_exponent);
    if (c.real) n = prime_below(n + 1);
    const int32_t cc = c.real ? -1 : 1;
    setup_on(c, n, cc);
    if (HasFatalFailure()) return;
    const mpz_class mod = onepass_test::modulus(1.0, n, cc);
    std::mt19937_64 rng(r.fft_length + r.flags);
    mpz_class x = onepass_test::random_residue(mod, rng);
    uint32_t shift = c.real ? static_cast<uint32_t>(rng() % n) : 0;
    FftNumber f = fft_number_alloc();
    ASSERT_NE(f, nullptr);
    mpz_class xs = x << shift;
    fold(xs, n, cc, mod);
    put(xs, f);
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    maxerr = 0.0;
    fft_error_flags = 0;
    const int iterations = r.fft_length <= 131072 ? 12 : 6;
    for (int i = 0; i < iterations; ++i) {
        if (c.real) shift = static_cast<uint32_t>((2ull * shift) % n);
        fft_addin_at_bit(-2, shift);
        postfft_flag = i + 1 < iterations ? 1 : 0;
        fft_square(f);
    }
    for (int i = 0; i < iterations; ++i) {
        x = x * x - 2;
        if (x < 0) x += mod;
        fold(x, n, cc, mod);
    }
    xs = x << shift;
    fold(xs, n, cc, mod);
    EXPECT_TRUE(get(f) == xs) << "chain";

    fft_set_addin(0);
    const mpz_class a = onepass_test::random_residue(mod, rng), b = onepass_test::random_residue(mod, rng);
    mpz_class ab = a * b;
    fold(ab, n, cc, mod);
    FftNumber g = fft_number_alloc(), h = fft_number_alloc();
    ASSERT_NE(h, nullptr);
    put(a, f);
    put(b, g);
    fft_mul(g, f);  // f = a*b, g left transformed
    EXPECT_TRUE(get(f) == ab) << "multiply";
    put(a, f);
    fft_forward(f, h);
    fft_mul_both_transformed(h, g, f);  // f = a*b
    EXPECT_TRUE(get(f) == ab) << "both transformed";

    // Near the limit every sum is normalised at once.
    const auto residue = [&](mpz_class v) {
        v %= mod;
        if (v < 0) v += mod;
        return v;
    };
    put(a, f);
    put(b, g);
    fft_addsub(f, g, h, f);  // h = a+b, f = a-b
    for (int i = 0; i < 3; ++i) fft_add(h, h, h);
    fft_sub(h, f, g);  // g = 8(a+b) - (a-b)
    EXPECT_TRUE(get(h) == residue(8 * (a + b))) << "add";
    EXPECT_TRUE(get(f) == residue(a - b)) << "add and subtract";
    EXPECT_TRUE(get(g) == residue(8 * (a + b) - (a - b))) << "subtract";

    EXPECT_LT(maxerr, 0.40);
    EXPECT_GT(maxerr, 0.0);
    if (c.real) {
        EXPECT_EQ(fft_error_flags, 0);
    }
    RecordProperty("maxerr", std::to_string(maxerr));
    std::printf("%s: exponent %u, maxerr %.4f\n", case_name(c).c_str(), n, maxerr);
}

OpRoutine real_variant;
uint32_t corrupt_counter;
double corrupt_by;
void corrupting_variant() {
    if (sse2_twopass_counter == corrupt_counter) sse2_twopass_row[3] += corrupt_by;
    real_variant();
}

// One raw value of one row group, changed before its normalisation (as a
// fault inside the transform would change it): a large value sets the sum
// mismatch (2^N-c, where the sums are checked), one that is not a number
// the illegal sum; the same square without it sets neither.
TEST_P(Sse2TwoPassMidRecords, CorruptedValueShowsInTheSums) {
    const Case& c = GetParam();
    const uint32_t n = static_cast<uint32_t>(0.9 * c.rec->max_exponent) | 1;
    const int32_t cc = c.real ? -1 : 1;
    setup_on(c, n, cc);
    if (HasFatalFailure()) return;
    std::mt19937_64 rng(c.rec->fft_length + 1);
    FftNumber f = fft_number_alloc();
    put(onepass_test::random_residue(onepass_test::modulus(1.0, n, cc), rng), f);
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    const struct {
        double by;
        int32_t flag;
    } faults[] = {{std::ldexp(1.0, 20) * fft_length, FFT_SUMOUT_MISMATCH}, {std::nan(""), FFT_ILLEGAL_SUMOUT}};
    for (const auto& fault : faults) {
        if (!c.real && fault.flag == FFT_SUMOUT_MISMATCH) continue;
        fft_error_flags = 0;
        fft_square(f);
        EXPECT_EQ(fft_error_flags, 0);
        // A row group in the middle of the number: the third unit's second row.
        corrupt_counter = 2 * 65536 + (kernel_state.rows_per_page - 1) * 256;
        corrupt_by = fault.by;
        real_variant = op_table.norm_variants[norm_variant_index];
        op_table.norm_variants[norm_variant_index] = corrupting_variant;
        fft_square(f);
        op_table.norm_variants[norm_variant_index] = real_variant;
        EXPECT_TRUE(fft_error_flags & fault.flag) << fault.flag;
    }
}

// A fifth more bits per word than the record allows: the plain variant
// leaves maxerr alone, the checking one finds round-off near its worst.
TEST_P(Sse2TwoPassMidRecords, CheckingVariantSeesRoundOffPastTheLimit) {
    const Case& c = GetParam();
    const uint32_t n = static_cast<uint32_t>(1.2 * c.rec->max_exponent) | 1;
    const int32_t cc = c.real ? -1 : 1;
    setup_on(c, n, cc);
    if (HasFatalFailure()) return;
    std::mt19937_64 rng(c.rec->fft_length + 2);
    FftNumber f = fft_number_alloc();
    put(onepass_test::random_residue(onepass_test::modulus(1.0, n, cc), rng), f);
    maxerr = 0.0;
    norm_variant_index = NORM_ADDIN;
    fft_square(f);
    EXPECT_EQ(maxerr, 0.0);
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    fft_square(f);
    EXPECT_GT(maxerr, 0.40);
}

INSTANTIATE_TEST_SUITE_P(Levels2_10_11, Sse2TwoPassMidRecords, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return case_name(info.param); });

// ---------------------------------------------------------------------------
// The other moduli these lengths serve, as the selection places them:
// rational 2^p-1 (whole bits per word), k of one word, c other than -1 and
// +1, zero-padded k*2^n+-1 (a k too large for the words); squares,
// products and the family operations against GMP.

constexpr int32_t DETECTED_CACHE = -2;

struct Modulus {
    onepass_test::Modulus m;
    uint32_t n_len;  // the length the selection takes
    int32_t cache_kb = DETECTED_CACHE;  // the level-2 cache the selection sees
    uint32_t levels2 = 0;               // zero-padded: of the record it must take
};

void PrintTo(const Modulus& x, std::ostream* os) {
    *os << static_cast<long long>(x.m.k) << "*2^" << x.m.n << (x.m.c < 0 ? "" : "+") << x.m.c << " at " << x.n_len;
    if (x.cache_kb != DETECTED_CACHE) *os << " with " << x.cache_kb << " KB of cache";
}

class Sse2TwoPassMidModuli : public ::testing::TestWithParam<Modulus> {
  protected:
    void TearDown() override {
        if (fft_length) fft_done();
        cpu_l2_cache_kb = saved_cache_;
    }
    int32_t saved_cache_ = cpu_l2_cache_kb;
};

TEST_P(Sse2TwoPassMidModuli, ProductsAndSumsAgreeWithGmp) {
    const Modulus& x = GetParam();
    kernels_register();
    cpu_flags |= CPU_SSE2;
    cpu_flags &= ~CPU_3DNOW;
    if (x.cache_kb != DETECTED_CACHE) cpu_l2_cache_kb = x.cache_kb;
    if (fft_length) fft_done();
    ASSERT_EQ(fft_setup(x.m.k, 2, x.m.n, x.m.c, 0), 0);
    ASSERT_EQ(static_cast<uint32_t>(fft_length), x.n_len);
    ASSERT_EQ(zero_padded, x.levels2 ? 1 : 0);
    if (x.levels2) {
        EXPECT_EQ(selected_record->levels2, x.levels2) << tp_records::record_name(*selected_record);
    }
    onepass_test::check_products_and_sums(x.m);
}

INSTANTIATE_TEST_SUITE_P(Levels2_10_11, Sse2TwoPassMidModuli,
                         ::testing::Values(Modulus{{1, 819200, -1}, 40960}, Modulus{{1, 3112960, -1}, 163840},
                                           Modulus{{3, 2000000, -1}, 114688}, Modulus{{3, 2000000, 1}, 131072},
                                           Modulus{{1, 900000, 5}, 49152}, Modulus{{5, 1000000, -7}, 65536},
                                           Modulus{{1, 5000000, -3}, 327680}, Modulus{{3, 6000000, 1}, 393216},
                                           // Zero-padded: scratch Levels2 10 (generic and no-prefetch) and
                                           // in place Levels2 11.
                                           Modulus{{1048573, 4500000, -1}, 458752, 512, 10},
                                           Modulus{{8589934597, 7000000, 1}, 786432, 0, 10},
                                           Modulus{{123456789012345, 1100000, -1}, 114688, 512, 11}),
                         [](const auto& info) {
                             const onepass_test::Modulus& m = info.param.m;
                             return std::string(info.param.levels2 ? "zero_padded_" : "") + "k" +
                                    std::to_string(static_cast<long long>(m.k)) + "_n" + std::to_string(m.n) +
                                    (m.c < 0 ? "_m" : "_p") + std::to_string(std::abs(m.c));
                         });

// ---------------------------------------------------------------------------
// Which record a processor gets: by its features and level-2 cache, in
// table order.

struct Choice {
    const char* what;
    uint32_t p;
    int32_t c;
    bool three_dnow;
    int32_t l2_kb, l2_assoc;
    const DispatchRecord* want;
};

void PrintTo(const Choice& ch, std::ostream* os) {
    *os << ch.what << ": 2^" << ch.p << (ch.c < 0 ? "" : "+") << ch.c << " takes "
        << (ch.want ? tp_records::record_name(*ch.want) : "no record");
}

class Sse2TwoPassMidSelection : public ::testing::TestWithParam<Choice> {
  protected:
    void TearDown() override {
        cpu_flags &= ~CPU_3DNOW;
        cpu_l2_cache_kb = saved_kb;
        cpu_l2_assoc = saved_assoc;
    }
    int32_t saved_kb = cpu_l2_cache_kb, saved_assoc = cpu_l2_assoc;
};

TEST_P(Sse2TwoPassMidSelection, PicksTheRecord) {
    const Choice& ch = GetParam();
    kernels_register();
    cpu_flags |= CPU_SSE2;
    if (ch.three_dnow) cpu_flags |= CPU_3DNOW;
    else cpu_flags &= ~CPU_3DNOW;
    cpu_l2_cache_kb = ch.l2_kb;
    cpu_l2_assoc = ch.l2_assoc;
    EXPECT_EQ(fft_select(1.0, 2, ch.p, ch.c, 0), 0);
    ASSERT_NE(selected_record, nullptr);
    EXPECT_EQ(selected_record, ch.want) << selected_record->fft_length << " flags " << selected_record->flags;
}

// The i-th record of a table (place order) with the given Levels2, among
// lengths up to max_length.
const DispatchRecord* nth(int table, uint32_t levels2, uint32_t i, uint32_t max_length = 1u << 31) {
    kernels_register();
    for (const DispatchRecord* r : fft_dispatch_table(table).records)
        if (r && r->levels2 == levels2 && r->fft_length <= max_length && i-- == 0) return r;
    return nullptr;
}
const DispatchRecord* minus(uint32_t i) { return nth(TABLE_SSE2_MINUS, 10, i); }
const DispatchRecord* plus(uint32_t i) { return nth(TABLE_SSE2_PLUS, 10, i); }
const DispatchRecord* in_place(int table, uint32_t i) { return nth(table, 11, i, 131072); }

INSTANTIATE_TEST_SUITE_P(
    Levels2_10_11, Sse2TwoPassMidSelection,
    ::testing::Values(
        Choice{"wide_rows_with_512K", 4600000, -1, false, 512, 8, minus(9)},
        Choice{"no_262144_with_128K", 4600000, -1, false, 128, 8, minus(13)},
        Choice{"write_prefetch", 4600000, -1, true, 128, 8, minus(8)},
        Choice{"unknown_cache_counts_as_512K", 8800000, -1, false, -1, 8, minus(18)},
        Choice{"four_way_256K_counts_as_257K", 8800000, -1, false, 256, 4, minus(19)},
        Choice{"four_way_256K_admits_256K_records", 6000000, -1, false, 256, 4, minus(12)},
        Choice{"narrow_rows_below_256K", 3500000, -1, false, 255, 8, minus(4)},
        Choice{"one_generic_record_at_163840", 3000000, -1, false, 0, 8, minus(1)},
        Choice{"786432_without_prefetch", 13000000, -1, false, 128, 8, minus(23)},
        Choice{"in_place_below_its_limit", 835199, -1, false, 128, 8, in_place(TABLE_SSE2_MINUS, 1)},
        Choice{"in_place_write_prefetch", 835199, -1, true, 128, 8, in_place(TABLE_SSE2_MINUS, 0)},
        Choice{"at_the_limit_the_next_length", 835200, -1, false, 128, 8, in_place(TABLE_SSE2_MINUS, 3)},
        Choice{"plus_one_in_place", 700000, 1, false, 128, 8, in_place(TABLE_SSE2_PLUS, 1)},
        Choice{"plus_one_wide_rows_with_512K", 9000000, 1, false, 512, 8, plus(9)},
        Choice{"plus_one_narrow_rows_with_256K", 9000000, 1, false, 256, 8, plus(10)},
        Choice{"plus_one_small_cache", 4000000, 1, false, 128, 8, plus(4)},
        Choice{"plus_one_write_prefetch", 4000000, 1, true, 512, 8, plus(2)}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
