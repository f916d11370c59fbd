// The SSE2 two-pass records of 640K to 3.5M (11 and 12 pass-2 levels)
// through the library, each record on its own: Lucas-Lehmer iterations and
// products against GMP near its limit, all records of a length agreeing at
// the limit itself, other moduli these lengths serve, a corrupted word,
// and the order of the records within a length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
#include "support/lucas.h"

namespace {

using onepass_test::get;
using onepass_test::put;

constexpr uint32_t BASE_CPU = CPU_SSE2 | CPU_SSE | CPU_PREFETCH | CPU_CMOV | CPU_RDTSC | CPU_MMX;
constexpr uint32_t FIRST_LENGTH = 655360;
constexpr uint32_t LAST_LENGTH = 3670016;

bool ours(const DispatchRecord& r) {
    return (r.levels2 == 11 || r.levels2 == 12) && r.fft_length >= FIRST_LENGTH && r.fft_length <= LAST_LENGTH;
}

uint32_t cpu_for(const DispatchRecord& r) {
    return BASE_CPU | ((r.flags & RECORD_NEEDS_WRITE_PREFETCH) ? CPU_3DNOW : 0);
}

// One record, and the forced index that selects it among its length's
// records on the CPU it needs.
struct Case {
    bool real;
    const DispatchRecord* rec;
    int32_t impl;
    std::string name;
};

std::vector<Case> all_cases() {
    kernels_register();
    std::vector<Case> out;
    for (const int table : {TABLE_SSE2_MINUS, TABLE_SSE2_PLUS}) {
        const DispatchTable& d = fft_dispatch_table(table);
        for (size_t i = 0; d.records[i]; ++i) {
            const DispatchRecord& r = *d.records[i];
            if (!ours(r)) continue;
            const uint32_t cpu = cpu_for(r);
            int32_t impl = 1;
            for (size_t j = 0; j < i; ++j) {
                const DispatchRecord& o = *d.records[j];
                if (o.fft_length != r.fft_length) continue;
                const bool wp = (o.flags & RECORD_NEEDS_WRITE_PREFETCH) != 0;
                if (wp && !(cpu & CPU_3DNOW)) continue;
                if ((cpu & CPU_3DNOW) && !wp) continue;
                ++impl;
            }
            const int32_t pad = static_cast<int32_t>(r.packed_group_counts) - 1;
            const std::string name = std::to_string(r.fft_length) + (table == TABLE_SSE2_PLUS ? "_ac" : "") + "_l" +
                                     std::to_string(r.levels2) + ((cpu & CPU_3DNOW) ? "_wp" : "") +
                                     (pad == -128 ? "_np" : "") + "_clm" + std::to_string((r.flags & RECORD_CLM_MASK) / 2);
            out.push_back({table == TABLE_SSE2_MINUS, &r, impl, name});
        }
    }
    return out;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> c = all_cases();
    return c;
}

// Sets up k*2^n+c on the case's record alone.
::testing::AssertionResult select(const Case& k, uint32_t n, int32_t c, double mult = 1.0) {
    cpu_flags = cpu_for(*k.rec);
    if (fft_length) fft_done();
    forced_impl_index = k.impl;
    const int32_t r = fft_setup(mult, 2, n, c, k.rec->fft_length);
    forced_impl_index = 0;
    if (r != 0) return ::testing::AssertionFailure() << "set-up returned " << r;
    if (selected_record != k.rec) return ::testing::AssertionFailure() << "another record was selected";
    return ::testing::AssertionSuccess();
}

uint32_t prime_at_most(uint32_t n) { return prime_below(n + 1); }

// Reduction modulo 2^n-1 (real) or 2^n+1 (all-complex) of a value below
// the square of the modulus, plus small negatives.
struct Mod {
    uint32_t n;
    bool real;
    mpz_class m = (mpz_class(1) << n) + (real ? -1 : 1);
    mpz_class mask = (mpz_class(1) << n) - 1;
    mpz_class operator()(mpz_class t) const {
        if (t < 0) t += m;
        while (mpz_sizeinbase(t.get_mpz_t(), 2) > n) {
            mpz_class hi = t >> n;
            t &= mask;
            if (real) t += hi;
            else t -= hi;
        }
        if (t < 0) t += m;
        if (t >= m) t -= m;
        return t;
    }
    // x * 2^s for the rotating Lucas-Lehmer shift (real only).
    mpz_class shifted(const mpz_class& x, uint32_t s) const { return (*this)(x << s); }
};

void clear_state() {
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    postfft_flag = 0;
    maxerr = 0.0;
    fft_error_flags = 0;
}

using onepass_test::RestoresState;

class Records : public RestoresState<Case> {};

// Near 0.98 of the record's limit: two Lucas-Lehmer iterations with the -2
// add-in at a rotating bit (the first leaving its forward pass 1 done), then
// a multiply, word for word as GMP has them. The all-complex records do the
// same modulo 2^n+1.
TEST_P(Records, LucasLehmerAndProductAgreeWithGmp) {
    const Case& k = GetParam();
    const uint32_t near = static_cast<uint32_t>(0.98 * k.rec->max_exponent);
    const uint32_t n = k.real ? prime_at_most(near) : near;
    ASSERT_TRUE(select(k, n, k.real ? -1 : 1));
    const Mod mod{n, k.real};
    std::mt19937_64 rng(k.rec->fft_length + k.impl);
    mpz_class x = onepass_test::random_residue(mod.m, rng);
    uint32_t shift = k.real ? static_cast<uint32_t>(rng() % n) : 0;
    FftNumber f = fft_number_alloc(), g = fft_number_alloc();
    put(mod.shifted(x, shift), f);
    clear_state();
    for (int i = 0; i < 2; ++i) {
        if (k.real) shift = static_cast<uint32_t>(2ull * shift % n);
        fft_addin_at_bit(-2, shift);
        postfft_flag = i == 0;
        fft_square(f);
        x = mod(x * x - 2);
    }
    postfft_flag = 0;
    fft_addin_location(0, 0);
    const mpz_class want_x = mod.shifted(x, shift);
    EXPECT_TRUE(get(f) == want_x) << "Lucas-Lehmer iterations";

    const mpz_class y = onepass_test::random_residue(mod.m, rng);
    put(y, g);
    fft_mul(g, f);  // f = x * y
    EXPECT_TRUE(get(f) == mod(want_x * y)) << "multiply";

    std::printf("[ maxerr ] %s n=%u: %.4f\n", k.name.c_str(), n, maxerr);
    RecordProperty("maxerr", std::to_string(maxerr));
    EXPECT_LT(maxerr, 0.40);
    EXPECT_GT(maxerr, 0.0);
    if (k.real) {
        EXPECT_EQ(fft_error_flags, 0);
    }
}

// A word of the first row group corrupted on its way into the
// normalisation (in the scratch area, where these records normalise): the
// sums no longer agree.
OpRoutine real_variant;
void corrupting_variant() {
    if (sse2_twopass_counter == static_cast<uint32_t>(kernel_state.pages_per_block) * 65536 +
                                    kernel_state.rows_per_page * 256)
        sse2_twopass_row[5] += std::ldexp(1.0, 20) * fft_length;
    real_variant();
}

// The sum check serves the 2^N-c table.
class RealRecords : public Records {};

TEST_P(RealRecords, CorruptedWordSetsMismatch) {
    const Case& k = GetParam();
    const uint32_t p = prime_at_most(static_cast<uint32_t>(0.9 * k.rec->max_exponent));
    ASSERT_TRUE(select(k, p, -1));
    std::mt19937_64 rng(p);
    FftNumber f = fft_number_alloc();
    put(onepass_test::random_residue(Mod{p, true}.m, rng), f);
    clear_state();
    fft_square(f);
    EXPECT_EQ(fft_error_flags, 0);
    real_variant = op_table.norm_variants[NORM_ADDIN | NORM_CHECK];
    op_table.norm_variants[NORM_ADDIN | NORM_CHECK] = corrupting_variant;
    fft_square(f);
    op_table.norm_variants[NORM_ADDIN | NORM_CHECK] = real_variant;
    EXPECT_TRUE(fft_error_flags & FFT_SUMOUT_MISMATCH);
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

struct Length {
    bool real;
    uint32_t n_len;
};

std::vector<Length> lengths() {
    std::vector<Length> out;
    for (const Case& k : cases()) {
        const Length l{k.real, k.rec->fft_length};
        if (std::none_of(out.begin(), out.end(), [&](const Length& o) { return o.real == l.real && o.n_len == l.n_len; }))
            out.push_back(l);
    }
    return out;
}

class AtTheLimit : public RestoresState<Length> {};

TEST_P(AtTheLimit, EveryRecordOfTheLengthEndsOnTheSameResidue) {
    const Length l = GetParam();
    constexpr int ITERATIONS = 10;
    std::vector<const Case*> mine;
    for (const Case& k : cases())
        if (k.real == l.real && k.rec->fft_length == l.n_len) mine.push_back(&k);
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
// takes: products, squares and the family operations against GMP. (The
// two-pass family has no zero-padded normalisation, so the selection gives
// these lengths no zero-padded modulus.)

struct Modulus {
    onepass_test::Modulus m;
    int32_t cache_kb;  // the level-2 cache the selection sees
    uint32_t levels2;  // of the record it must take
};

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
    const bool whole_bits = m.m.c == -1 && m.m.k == 1.0 && m.m.n % static_cast<uint32_t>(fft_length) == 0;
    EXPECT_EQ(rational_fft, whole_bits ? 1 : 0);
    onepass_test::check_products_and_sums(m.m);
}

INSTANTIATE_TEST_SUITE_P(
    Sse2TwoPassLong, Moduli,
    ::testing::Values(Modulus{{3, 12000000, -1}, 2048, 12},  // k of one word, 655360
                      Modulus{{3, 14000000, 1}, 512, 11},     // the same, all-complex, 786432
                      Modulus{{1, 12451840, -1}, 512, 11}),  // 19 bits a word: rational, 655360
    [](const auto& info) {
        const onepass_test::Modulus& m = info.param.m;
        return "k" + std::to_string(static_cast<long long>(m.k)) + "_n" + std::to_string(m.n) + (m.c < 0 ? "_m" : "_p") +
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
