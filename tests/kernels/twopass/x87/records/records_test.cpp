// Every x87 two-pass record on its own, through the FFT set-up, conversions
// and operation wrappers on a processor without SSE2: its place and loaded
// geometry, squares, multiplies, sums and the multiply by a constant against
// GMP at 0.98 of its limit and for the other moduli of its length, a
// Lucas-Lehmer chain against GMP, the round-off at the limit itself, one
// corrupted word caught by the sums, and the prefetching twins bit for bit.
// One suite per pass-2 level count (X87_LEVELS2). From 10 levels on GMP and
// the x87 unit are slow: the GMP checks of every modulus run at a few
// lengths that stand for the layouts (in place, packed scratch copy, the
// copy with its gaps), and every record of a length runs the committed chain
// at the limit (tools/chain_vectors) and ends on the same words as the
// others.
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
#include "chain.h"
#include "kernels/twopass/x87/records/x87_twopass_records.h"
#include "onepass_checks.h"
#include "onepass_harness.h"
#include "twopass_record_checks.h"

namespace {

constexpr uint32_t LEVELS2 = X87_LEVELS2;

struct RecordCase {
    const TwoPassRow* row;
    const DispatchRecord* rec;
};

// The records of this suite's pass-2 level count.
std::vector<RecordCase> all_records() {
    kernels_register();
    std::vector<RecordCase> v;
    for (const TwoPassRecord& m : x87_twopass_register())
        if (m.row->levels2 == LEVELS2) v.push_back({m.row, m.record});
    return v;
}

// The records that run the GMP checks of every modulus: all of 8 levels;
// of 10 the plain records of one in-place length per table, of the packed
// copy, and of the copy with gaps; of 12 the shortest plain record of each
// table. The long chain at the limit runs at 10 levels in place and with
// gaps only; at 12 the committed chains at the limit give the round-off.
bool checks_every_modulus(const TwoPassRow& r) {
    if (r.levels2 == 8) return true;
    if (r.family == TwoPassFamily::prefetch) return false;
    const bool ac = r.table == TwoPassTable::ac;
    return r.length == 98304 || r.length == 262144 || (!ac && r.length == 163840) ||
           (!ac && r.length == 1310720) || (ac && r.length == 1572864);
}
bool runs_the_long_chain(const TwoPassRow& r) {
    return checks_every_modulus(r) && (r.levels2 == 8 || r.length == 98304 || r.length == 262144);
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

// A test on a processor of its own choosing; the set-up and the processor
// flags are restored after it.
template <class P>
class OnX87 : public ::testing::TestWithParam<P> {
protected:
    void SetUp() override { saved_cpu_ = cpu_flags; }
    void TearDown() override {
        if (fft_length) fft_done();
        cpu_flags = saved_cpu_;
    }
    uint32_t saved_cpu_ = 0;
};
// Every record; the 2^N-c ones (the all-complex table has no sum check and
// no rational, generic or zero-padded moduli); the records of the GMP checks
// of every modulus, and of those the 2^N-c ones; the long chain's.
class X87TwoPassRecords : public OnX87<RecordCase> {};
class X87TwoPassMinus : public X87TwoPassRecords {};
class X87TwoPassPicked : public X87TwoPassRecords {};
class X87TwoPassPickedMinus : public X87TwoPassRecords {};
class X87TwoPassMargin : public X87TwoPassRecords {};

template <class Pred>
std::vector<RecordCase> records_where(Pred keep) {
    std::vector<RecordCase> v;
    for (const RecordCase& c : all_records())
        if (keep(c)) v.push_back(c);
    return v;
}
std::vector<RecordCase> minus_records() {
    return records_where([](const RecordCase& c) { return !all_complex(c); });
}
std::vector<RecordCase> picked_records() {
    return records_where([](const RecordCase& c) { return checks_every_modulus(*c.row); });
}
std::vector<RecordCase> picked_minus_records() {
    return records_where([](const RecordCase& c) { return checks_every_modulus(*c.row) && !all_complex(c); });
}
std::vector<RecordCase> margin_records() {
    return records_where([](const RecordCase& c) { return runs_the_long_chain(*c.row); });
}

// The place the row names, the x87 words the maker derives and the
// geometry the loader takes from them (never the SSE2 rule of a pad word).
TEST_P(X87TwoPassRecords, StandsAtItsPlaceWithTheX87Geometry) {
    const TwoPassRow& row = *GetParam().row;
    const DispatchRecord& r = *GetParam().rec;
    const int table = row.table == TwoPassTable::ac ? TABLE_X87_PLUS : TABLE_X87_MINUS;
    const DispatchTable& t = fft_dispatch_table(table);
    ASSERT_LT(row.place, t.records.size());
    EXPECT_EQ(t.records[row.place], &r);
    const uint32_t n = row.length >> (row.levels2 + 1);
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
    const uint32_t pages = 1u << (row.levels2 - 8);
    EXPECT_EQ(kernel_state.pass2_block_stride, 4160 * pages + 64);
    EXPECT_EQ(kernel_state.pages_per_block, pages);
    EXPECT_EQ(kernel_state.kernel_clm, 2 * row.clm);
    // The second half of pair 256 (page 1) and the first word of block 1.
    EXPECT_EQ(fft_word_offset(row.length, row.length / 2 + 256), 16u * 256 + 8 + 64 + (pages == 1 ? 64 : 0));
    EXPECT_EQ(fft_word_offset(row.length, 256 * pages), 4160 * pages + 64);
    // A scratch record normalises its strip rows packed, with a gap after
    // every 32 from 128 blocks on.
    EXPECT_EQ(r.scratch_bytes, row.scratch_bytes);
    EXPECT_EQ(kernel_state.norm_row_stride, row.scratch_bytes ? 64u : 4160 * pages + 64);
    EXPECT_EQ(kernel_state.norm_page_step, row.scratch_bytes && n >= 128 ? 64u : 0u);
    // The add-in place: the strip of the word's position and the word's
    // offset from the strip base the normalisation is given, in block 0 of
    // the number in place, or in the scratch copy (row q of block q, with
    // the gaps): the in-place offset would land in another row there.
    const uint32_t half = row.length / 2, q_pairs = 1u << row.levels2;
    for (uint32_t q : {1u, n / 2 + 1, n - 1})
        for (uint32_t h = 0; h < 2; ++h) {
            const uint32_t strip_pairs = 4 * row.clm, pos = q_pairs / 2 + 5, b = q * q_pairs + pos;
            const uint32_t word = b + h * half, in_strip = 16 * (pos % strip_pairs) + 8 * h;
            const uint32_t want = row.scratch_bytes ? 64 * q + (n >= 128 ? 64 * (q / 32) : 0) + in_strip
                                                    : q * (4160 * pages + 64) + in_strip;
            int32_t strip = 0;
            EXPECT_EQ(fft_addin_offset_of(word, &strip), static_cast<int32_t>(want)) << "word " << word;
            EXPECT_EQ(strip, static_cast<int32_t>((pages - pos / 256) << 16 |
                                                  (256 / strip_pairs - pos % 256 / strip_pairs) << 8));
        }
    // What a number and the set-up's own tables take beside the record's words.
    std::printf("%s: %u bytes per number, plan %zu bytes, record table bytes %u\n",
                x87_twopass_record_name(row).c_str(), fft_number_bytes(row.length), kernel_table_bytes,
                r.table_bytes);
}

TEST_P(X87TwoPassPicked, ProductsAndSumsAgreeWithGmp) {
    tp_record_checks::check_products_near_the_limit(*GetParam().rec, all_complex(GetParam()) ? 1 : -1, setup_on);
}

TEST_P(X87TwoPassPickedMinus, RationalProductsAgreeWithGmp) {
    tp_record_checks::check_rational_products(*GetParam().rec, setup_on);
}

TEST_P(X87TwoPassPickedMinus, GenericReductionAgreesWithGmp) {
    const DispatchRecord& r = *GetParam().rec;
    const uint32_t digits = static_cast<uint32_t>((0.9 * r.max_exponent - 84) / 2 / 3.3219280948873623);
    use_processor_of(r);
    ASSERT_EQ(fft_setup(1.0, 10, digits, -3, r.fft_length), 0);
    ASSERT_EQ(generic_reduction, 1);
    ASSERT_EQ(selected_record, &r);
    onepass_test::check_generic_squarings(digits);
}

TEST_P(X87TwoPassPickedMinus, ZeroPaddedProductsAgreeWithGmp) {
    tp_record_checks::check_zero_padded_products(*GetParam().rec, setup_on);
}

// A Lucas-Lehmer chain with the -2 add-in at a random shift, word for word
// against GMP, at 0.98 of the limit.
TEST_P(X87TwoPassPickedMinus, LucasLehmerChainAgreesWithGmp) {
    const DispatchRecord& r = *GetParam().rec;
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

TEST_P(X87TwoPassMargin, LongChainAtTheLimitKeepsItsMargin) {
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

TEST_P(X87TwoPassMinus, CorruptedWordSetsTheSumMismatch) {
    const DispatchRecord& r = *GetParam().rec;
    const uint32_t p = static_cast<uint32_t>(0.9 * r.max_exponent) | 1;
    ASSERT_EQ(setup_on(r, 1.0, p, -1), 0);
    // A scratch record normalises each strip in its copy: the fault goes there.
    onepass_test::check_corrupted_word_sets_mismatch(p, r.fft_length,
                                                     r.scratch_bytes ? kernel_state.scratch_area + 1 : nullptr);
}

// The prefetching records, each just before its plain twin.
class X87TwoPassTwins : public X87TwoPassRecords {};

std::vector<RecordCase> prefetching_records() {
    return records_where([](const RecordCase& c) { return prefetching(*c.rec); });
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
        for (int j = 0; j < (LEVELS2 == 12 ? 2 : 5); ++j) fft_square(x);
        fft_mul(y, x);
        for (uint32_t w = 0; w < rec.fft_length; ++w) words[i].push_back(*fft_word_address(x, w));
        fft_done();
    }
    EXPECT_EQ(std::memcmp(words[0].data(), words[1].data(), words[0].size() * sizeof(double)), 0);
}

// Both x87 tables place by place: the one-pass records hold 0-28 and 0-14,
// the two-pass rows every place after them to 96 and 48 (Levels2 8 to 50
// and 24, 10 to 80 and 40, 12 after), lengths rising (a twin beside its
// record), none missing, and nothing behind the last.
#if X87_LEVELS2 == 8
TEST(X87TwoPassPlaces, EveryPlaceOfBothX87TablesIsFilled) {
    kernels_register();
    const struct {
        int table;
        uint32_t onepass, last8, last10, last;
    } tables[] = {{TABLE_X87_MINUS, 29, 50, 80, 96}, {TABLE_X87_PLUS, 15, 24, 40, 48}};
    for (const auto& t : tables) {
        const DispatchTable& d = fft_dispatch_table(t.table);
        ASSERT_GE(d.records.size(), t.last + 1);
        for (size_t i = t.last + 1; i < d.records.size(); ++i) EXPECT_EQ(d.records[i], nullptr) << "place " << i;
        uint32_t last_len = 0;
        for (uint32_t i = 0; i <= t.last; ++i) {
            SCOPED_TRACE("table " + std::to_string(t.table) + " place " + std::to_string(i));
            ASSERT_NE(d.records[i], nullptr);
            EXPECT_EQ(d.records[i]->levels2, i < t.onepass ? 0u : i <= t.last8 ? 8u : i <= t.last10 ? 10u : 12u);
            EXPECT_GE(d.records[i]->fft_length, last_len);
            last_len = d.records[i]->fft_length;
        }
    }
    size_t rows[2] = {0, 0};
    for (const TwoPassRow& r : x87_twopass_rows()) ++rows[r.table == TwoPassTable::ac];
    EXPECT_EQ(rows[0], 68u);
    EXPECT_EQ(rows[1], 34u);
}

// The scratch copy of a strip, packed (80 blocks) and with its gaps (128
// blocks), in the normal suite too, so that the sanitizer build runs it: two
// fused squarings with the add-in and a multiply against GMP.
TEST(X87TwoPassScratch, PackedAndGappedCopiesGiveGmpsProducts) {
    const uint32_t saved = cpu_flags;
    for (const RecordCase& c : [] {
             std::vector<RecordCase> v;
             for (const TwoPassRecord& m : x87_twopass_register())
                 if ((m.row->length == 163840 || m.row->length == 262144) && m.row->family == TwoPassFamily::generic &&
                     m.row->table == TwoPassTable::minus)
                     v.push_back({m.row, m.record});
             return v;
         }()) {
        SCOPED_TRACE(x87_twopass_record_name(*c.row));
        const uint32_t p = static_cast<uint32_t>(0.9 * c.rec->max_exponent) | 1;
        ASSERT_EQ(setup_on(*c.rec, 1.0, p, -1), 0);
        ASSERT_EQ(selected_record, c.rec);
        ASSERT_NE(record_scratch_bytes, 0);
        const mpz_class mod = onepass_test::modulus(1.0, p, -1);
        const auto reduced = [&](mpz_class v) {
            v %= mod;
            return v < 0 ? mpz_class(v + mod) : v;
        };
        std::mt19937_64 rng(p);
        // u is the residue, x holds u * 2^shift.
        mpz_class u = onepass_test::random_residue(mod, rng);
        const mpz_class b = onepass_test::random_residue(mod, rng);
        uint32_t shift = static_cast<uint32_t>(rng() % p);
        FftNumber x = fft_number_alloc(), y = fft_number_alloc();
        onepass_test::put(reduced(u << shift), x);
        norm_variant_index = NORM_ADDIN | NORM_CHECK;
        maxerr = 0.0;
        for (int i = 0; i < 2; ++i) {
            shift = static_cast<uint32_t>(2ull * shift % p);
            fft_addin_at_bit(-2, shift);
            postfft_flag = i == 0;
            fft_square(x);
            u = reduced(u * u - 2);
        }
        const mpz_class want = reduced(u << shift);
        EXPECT_TRUE(reduced(onepass_test::get(x)) == want) << "squares";
        fft_addin_location(0, 0);
        onepass_test::put(b, y);
        fft_mul(y, x);
        EXPECT_TRUE(reduced(onepass_test::get(x)) == reduced(want * b)) << "multiply";
        EXPECT_LT(maxerr, 0.30);
        fft_done();
    }
    cpu_flags = saved;
}
#endif


const auto record_name = [](const auto& info) { return x87_twopass_record_name(*info.param.row).substr(12); };
// Suites named by their level count, apart in the ctest names.
#define X87_RECORD_SUITES(levels)                                                                             \
    INSTANTIATE_TEST_SUITE_P(levels, X87TwoPassRecords, ::testing::ValuesIn(all_records()), record_name);      \
    INSTANTIATE_TEST_SUITE_P(levels, X87TwoPassMinus, ::testing::ValuesIn(minus_records()), record_name);      \
    INSTANTIATE_TEST_SUITE_P(levels, X87TwoPassPicked, ::testing::ValuesIn(picked_records()), record_name);    \
    INSTANTIATE_TEST_SUITE_P(levels, X87TwoPassPickedMinus, ::testing::ValuesIn(picked_minus_records()),      \
                             record_name);                                                                    \
    INSTANTIATE_TEST_SUITE_P(levels, X87TwoPassMargin, ::testing::ValuesIn(margin_records()), record_name);    \
    INSTANTIATE_TEST_SUITE_P(levels, X87TwoPassTwins, ::testing::ValuesIn(prefetching_records()), record_name)
// At 12 levels the committed chains at the limit give the round-off.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(X87TwoPassMargin);
#if X87_LEVELS2 == 8
X87_RECORD_SUITES(Levels2_8);
#elif X87_LEVELS2 == 10
X87_RECORD_SUITES(Levels2_10);
#else
X87_RECORD_SUITES(Levels2_12);
#endif

// ---------------------------------------------------------------------------
// At each length's limit (10 and 12 levels): every record of the length runs
// the committed chain (the rotating representation with the -2 add-in at
// the shift, each squaring but the last leaving its next forward pass done)
// and ends on the committed residue and on the first record's words; then
// multiplies it by a fresh residue, as GMP has the product. The round-off
// is printed per record.

const chain::Vector vectors[] = {
#include "chain_vectors.inc"
};

struct Length {
    uint32_t n_len;
    bool real;
};
void PrintTo(const Length& l, std::ostream* os) { *os << l.n_len << (l.real ? "" : "_ac"); }

[[maybe_unused]] std::vector<Length> lengths() {
    std::vector<Length> v;
    for (const RecordCase& c : all_records()) {
        const Length l{c.rec->fft_length, !all_complex(c)};
        if (v.empty() || v.back().n_len != l.n_len || v.back().real != l.real) v.push_back(l);
    }
    return v;
}

bool is_prime(uint32_t n) {
    for (uint32_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return n > 1;
}

class AtTheLimit : public OnX87<Length> {};

TEST_P(AtTheLimit, EveryRecordEndsOnTheCommittedResidueAndMultiplies) {
    const Length l = GetParam();
    std::vector<RecordCase> mine;
    for (const RecordCase& c : all_records())
        if (c.rec->fft_length == l.n_len && all_complex(c) != l.real) mine.push_back(c);
    ASSERT_FALSE(mine.empty());
    const int32_t c = l.real ? -1 : 1;
    uint32_t n = mine[0].rec->max_exponent;
    if (l.real)
        while (!is_prime(n)) --n;
    const chain::Vector* v = nullptr;
    for (const chain::Vector& o : vectors)
        if (o.n == n && o.c == c) v = &o;
    ASSERT_NE(v, nullptr) << "no committed chain for 2^" << n << (l.real ? "-1" : "+1")
                          << " (tools/chain_vectors/generate.sh 8 x87 makes them)";
    const mpz_class mod = onepass_test::modulus(1.0, n, c);
    const auto shifted = [&](const mpz_class& x, uint32_t s) {
        mpz_class r = (x << s) % mod;
        return r < 0 ? mpz_class(r + mod) : r;
    };
    const auto reduced = [&](mpz_class x) {
        x %= mod;
        return x < 0 ? mpz_class(x + mod) : x;
    };
    const mpz_class x = chain::start(n, c);
    std::mt19937_64 rng(n);
    const mpz_class y = onepass_test::random_residue(mod, rng);
    std::vector<double> first;
    for (const RecordCase& k : mine) {
        SCOPED_TRACE(x87_twopass_record_name(*k.row));
        ASSERT_EQ(setup_on(*k.rec, 1.0, n, c), 0);
        ASSERT_EQ(selected_record, k.rec);
        FftNumber f = fft_number_alloc(), g = fft_number_alloc();
        ASSERT_NE(g, nullptr);
        uint32_t shift = l.real ? chain::start_shift(n, c) : 0;
        onepass_test::put(l.real ? shifted(x, shift) : x, f);
        maxerr = 0.0;
        fft_error_flags = 0;
        norm_variant_index = NORM_ADDIN | NORM_CHECK;
        for (uint32_t i = 0; i < v->iterations; ++i) {
            if (l.real) shift = static_cast<uint32_t>(2ull * shift % n);
            fft_addin_at_bit(-2, shift);
            postfft_flag = i + 1 < v->iterations;
            fft_square(f);
        }
        postfft_flag = 0;
        const mpz_class got = reduced(onepass_test::get(f));
        EXPECT_TRUE(chain::digest(l.real ? shifted(got, n - shift) : got) == v->end) << "the committed residue";
        std::vector<double> words(fft_word_address(f, 0), fft_word_address(f, 0) + fft_number_bytes(l.n_len) / 8);
        if (first.empty()) first = words;
        else EXPECT_TRUE(words == first) << "differs from " << x87_twopass_record_name(*mine[0].row);
        std::printf("[ maxerr ] %s at the limit n=%u, %u iterations: %.4f\n", x87_twopass_record_name(*k.row).c_str(),
                    n, v->iterations, maxerr);
        EXPECT_LT(maxerr, 0.40);
        if (l.real) {
            EXPECT_EQ(fft_error_flags, 0);
        }
        fft_addin_location(0, 0);
        onepass_test::put(y, g);
        fft_mul(g, f);
        EXPECT_TRUE(reduced(onepass_test::get(f)) == reduced(got * y)) << "multiply";
        fft_done();
    }
}

const auto length_name = [](const auto& info) {
    return std::to_string(info.param.n_len) + (info.param.real ? "" : "_ac");
};
#if X87_LEVELS2 == 10
INSTANTIATE_TEST_SUITE_P(Levels2_10, AtTheLimit, ::testing::ValuesIn(lengths()), length_name);
#elif X87_LEVELS2 == 12
INSTANTIATE_TEST_SUITE_P(Levels2_12, AtTheLimit, ::testing::ValuesIn(lengths()), length_name);
#endif
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(AtTheLimit);

}  // namespace
