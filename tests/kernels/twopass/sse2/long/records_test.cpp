// The SSE2 two-pass records of 640K to 3.5M (11 and 12 pass-2 levels)
// through the library, each record on its own: Lucas-Lehmer iterations and
// products against GMP near its limit, all records of a length agreeing at
// the limit itself, other moduli these lengths serve, a corrupted word,
// and the order of the records within a length.
#include <gtest/gtest.h>

#include <algorithm>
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
using tp_records::BASE_CPU;
using Case = tp_records::RecordCase;
using tp_records::prime_at_most;
using tp_records::select;

constexpr uint32_t FIRST_LENGTH = 655360;
constexpr uint32_t LAST_LENGTH = 3670016;

bool ours(const DispatchRecord& r) {
    return (r.levels2 == 11 || r.levels2 == 12) && r.fft_length >= FIRST_LENGTH && r.fft_length <= LAST_LENGTH;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> c = tp_records::record_cases([](const TwoPassRow& r) {
        return (r.levels2 == 11 || r.levels2 == 12) && r.length >= FIRST_LENGTH && r.length <= LAST_LENGTH;
    });
    return c;
}

// Reduction modulo 2^n-1 (real) or 2^n+1 (all-complex).
struct Mod : tp_records::Fold {
    Mod(uint32_t n, bool real) : Fold(1.0, n, real ? -1 : 1) {}
};

using tp_records::clear_state;

using onepass_test::RestoresState;

class Records : public RestoresState<Case> {};

// Near 0.98 of the record's limit: Lucas-Lehmer iterations and a multiply
// against GMP.
TEST_P(Records, LucasLehmerAndProductAgreeWithGmp) { tp_records::check_lucas_lehmer_and_product(GetParam()); }

// The sum check serves the 2^N-c table.
class RealRecords : public Records {};

TEST_P(RealRecords, CorruptedWordSetsMismatch) {
    const Case& k = GetParam();
    const uint32_t p = prime_at_most(static_cast<uint32_t>(0.9 * k.rec->max_exponent));
    ASSERT_TRUE(select(k, p, -1));
    tp_records::check_corrupted_word_sets_mismatch(p);
}

std::vector<Case> real_cases() {
    std::vector<Case> out;
    for (const Case& k : cases())
        if (k.real) out.push_back(k);
    return out;
}

const auto case_name = [](const auto& info) { return info.param.name; };
INSTANTIATE_TEST_SUITE_P(Sse2TwoPassLong, Records, ::testing::ValuesIn(cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Sse2TwoPassLong, RealRecords, ::testing::ValuesIn(real_cases()), case_name);

// ---------------------------------------------------------------------------
// At each length's limit: every record of the length runs the same chain
// from the same random residue and ends on the same residue, with the
// round-off reported per record.

using tp_records::Length;

std::vector<Length> lengths() { return tp_records::lengths_of(cases()); }

class AtTheLimit : public RestoresState<Length> {};

TEST_P(AtTheLimit, EveryRecordOfTheLengthEndsOnTheSameResidue) {
    const Length l = GetParam();
    constexpr int ITERATIONS = 10;
    const std::vector<const Case*> mine = tp_records::records_of(cases(), l);
    ASSERT_GE(mine.size(), 2u);
    const uint32_t limit = mine[0]->rec->max_exponent;
    const uint32_t n = l.real ? prime_at_most(limit) : limit;
    const Mod mod{n, l.real};
    std::mt19937_64 rng(l.n_len);
    const mpz_class x = onepass_test::random_residue(mod.m, rng);
    const uint32_t shift0 = l.real ? static_cast<uint32_t>(rng() % n) : 0;
    mpz_class first;
    double peak = 0.0;
    for (const Case* k : mine) {
        SCOPED_TRACE(k->name);
        ASSERT_TRUE(select(*k, n, l.real ? -1 : 1));
        FftNumber f = fft_number_alloc();
        put(mod.shifted(x, shift0), f);
        clear_state();
        uint32_t shift = shift0;
        for (int i = 0; i < ITERATIONS; ++i) {
            if (l.real) shift = static_cast<uint32_t>(2ull * shift % n);
            fft_addin_at_bit(-2, shift);
            postfft_flag = i + 1 < ITERATIONS;
            fft_square(f);
        }
        postfft_flag = 0;
        const mpz_class got = get(f);
        if (k == mine[0]) first = got;
        else EXPECT_TRUE(got == first) << "differs from " << mine[0]->name;
        std::printf("[ maxerr ] %s at the limit n=%u: %.4f\n", k->name.c_str(), n, maxerr);
        EXPECT_LT(maxerr, 0.40);
        if (l.real) {
            EXPECT_EQ(fft_error_flags, 0);
        }
        peak = std::max(peak, maxerr);
    }
    RecordProperty("maxerr_peak", std::to_string(peak));
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassLong, AtTheLimit, ::testing::ValuesIn(lengths()), [](const auto& info) {
    return std::to_string(info.param.n_len) + (info.param.real ? "" : "_ac");
});

// ---------------------------------------------------------------------------
// The other moduli of these lengths, on whichever record the selection
// takes: products, squares and the family operations against GMP. A k too
// large for the words takes the zero-padded form at these lengths too.

struct Modulus {
    onepass_test::Modulus m;
    int32_t cache_kb;  // the level-2 cache the selection sees
    uint32_t levels2;  // of the record it must take
    bool padded = false;
};

void PrintTo(const Modulus& m, std::ostream* os) {
    *os << static_cast<long long>(m.m.k) << "*2^" << m.m.n << (m.m.c < 0 ? "" : "+") << m.m.c << " with " << m.cache_kb << " KB of cache";
}

class Moduli : public ::testing::TestWithParam<Modulus> {
  protected:
    void SetUp() override {
        saved_cpu_ = cpu_flags;
        saved_cache_ = cpu_l2_cache_kb;
    }
    void TearDown() override {
        if (fft_length) fft_done();
        cpu_flags = saved_cpu_;
        cpu_l2_cache_kb = saved_cache_;
    }
    uint32_t saved_cpu_ = 0;
    int32_t saved_cache_ = 0;
};

TEST_P(Moduli, ProductsAndSumsAgreeWithGmp) {
    const Modulus& m = GetParam();
    cases();
    cpu_flags = BASE_CPU;
    cpu_l2_cache_kb = m.cache_kb;
    if (fft_length) fft_done();
    ASSERT_EQ(fft_setup(m.m.k, 2, m.m.n, m.m.c, 0), 0);
    ASSERT_TRUE(ours(*selected_record));
    EXPECT_EQ(selected_record->levels2, m.levels2);
    ASSERT_EQ(zero_padded, m.padded ? 1 : 0);
    std::printf("on %s\n", tp_records::record_name(*selected_record).c_str());
    const bool whole_bits = m.m.c == -1 && m.m.k == 1.0 && m.m.n % static_cast<uint32_t>(fft_length) == 0;
    EXPECT_EQ(rational_fft, whole_bits ? 1 : 0);
    onepass_test::check_products_and_sums(m.m);
}

INSTANTIATE_TEST_SUITE_P(
    Sse2TwoPassLong, Moduli,
    ::testing::Values(Modulus{{3, 12000000, -1}, 2048, 12},  // k of one word, 655360
                      Modulus{{3, 14000000, 1}, 512, 11},     // the same, all-complex, 786432
                      Modulus{{1, 12451840, -1}, 512, 11},   // 19 bits a word: rational, 655360
                      // Zero-padded: 1310720 with 12 levels and with 11
                      // (scratch and no-prefetch), 655360 with 12.
                      Modulus{{1048573, 11000000, -1}, 512, 12, true},
                      Modulus{{1048573, 12000000, 1}, 256, 11, true},
                      Modulus{{8589934597, 11000000, -1}, 0, 11, true},
                      Modulus{{123456789012345, 5500000, 1}, 1024, 12, true}),
    [](const auto& info) {
        const onepass_test::Modulus& m = info.param.m;
        return std::string(info.param.padded ? "zero_padded_" : "") + "k" +
               std::to_string(static_cast<long long>(m.k)) + "_n" + std::to_string(m.n) + (m.c < 0 ? "_m" : "_p") +
               std::to_string(std::abs(m.c));
    });

// ---------------------------------------------------------------------------
// Within a length the generic records stand by falling minimum cache, so
// the selection takes the first one the cache holds.

TEST(Sse2TwoPassLongTables, RecordsOfALengthFallByMinimumCache) {
    cases();
    for (const int table : {TABLE_SSE2_MINUS, TABLE_SSE2_PLUS}) {
        const DispatchTable& d = fft_dispatch_table(table);
        for (size_t i = 1; d.records[i]; ++i) {
            const DispatchRecord& a = *d.records[i - 1];
            const DispatchRecord& b = *d.records[i];
            if (!ours(a) || !ours(b) || a.fft_length != b.fft_length) continue;
            if ((a.flags | b.flags) & RECORD_NEEDS_WRITE_PREFETCH) continue;
            EXPECT_GE(record_cache_kb(a), record_cache_kb(b)) << b.fft_length << " place " << d.positions[i];
        }
    }
}

}  // namespace
