// The write-prefetching SSE2 two-pass records of 640K to 8M, each selected
// as a processor told it has 3DNow! gets it: Lucas-Lehmer iterations and
// products against GMP near its limit, every record of a length (and the
// generic one) ending on the same residue at the limit, the other moduli
// they serve, a corrupted word and a high round-off, a number and a scratch
// area that end on an inaccessible page, and a processor without the write
// prefetch instruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "onepass_checks.h"
#include "onepass_harness.h"
#include "wp_cases.h"

namespace {

using namespace wp_test;
using onepass_test::get;
using onepass_test::put;

constexpr uint32_t FIRST_LENGTH = 655360;
constexpr uint32_t LAST_LENGTH = 8388608;

const std::vector<Case>& all() {
    static const std::vector<Case> c = cases(FIRST_LENGTH, LAST_LENGTH);
    return c;
}

const auto case_name = [](const auto& info) { return info.param.name; };

class WpRecords : public RestoresCpu<Case> {};

// Near 0.98 of the limit: two Lucas-Lehmer iterations with the -2 add-in
// at a rotating bit, then a multiply, word for word as GMP has them.
TEST_P(WpRecords, LucasLehmerAndProductAgreeWithGmp) {
    const Case& k = GetParam();
    const uint32_t near = static_cast<uint32_t>(0.98 * k.rec->max_exponent);
    const uint32_t n = k.real ? prime_at_most(near) : near;
    ASSERT_TRUE(select(k, n, k.real ? -1 : 1));
    const Mod mod{n, k.real};
    std::mt19937_64 rng(k.rec->fft_length + k.rec->flags);
    mpz_class x = onepass_test::random_residue(mod.m, rng);
    uint32_t shift = k.real ? static_cast<uint32_t>(rng() % n) : 0;
    FftNumber f = fft_number_alloc(), g = fft_number_alloc();
    put(mod.shifted(x, shift), f);
    clear_state();
    ll_iterations(f, n, k.real, &shift, 2);
    x = mod(x * x - 2);
    x = mod(x * x - 2);
    const mpz_class want_x = mod.shifted(x, shift);
    EXPECT_TRUE(get(f) == want_x) << "Lucas-Lehmer iterations";

    const mpz_class y = onepass_test::random_residue(mod.m, rng);
    put(y, g);
    fft_mul(g, f);
    EXPECT_TRUE(get(f) == mod(want_x * y)) << "multiply";

    std::printf("[ maxerr ] %s n=%u: %.4f\n", k.name.c_str(), n, maxerr);
    EXPECT_LT(maxerr, 0.40);
    EXPECT_GT(maxerr, 0.0);
    if (k.real) {
        EXPECT_EQ(fft_error_flags, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassWp, WpRecords, ::testing::ValuesIn(all()), case_name);

// ---------------------------------------------------------------------------
// At each length's limit: its write-prefetching records and the generic
// record run the same chain and end on the same residue.

std::vector<Length> lengths() { return wp_test::lengths(all()); }

class WpAtTheLimit : public RestoresCpu<Length> {};

TEST_P(WpAtTheLimit, EveryRecordAndTheGenericOneEndOnTheSameResidue) {
    const Length l = GetParam();
    const std::vector<ChainEnd> ends = chains_at_the_limit(of_length(all(), l.real, l.n_len), 10);
    double peak = 0.0;
    for (size_t i = 0; i + 1 < ends.size(); ++i) peak = std::max(peak, ends[i].maxerr);
    RecordProperty("maxerr_peak", std::to_string(peak));
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassWp, WpAtTheLimit, ::testing::ValuesIn(lengths()), [](const auto& info) {
    return std::to_string(info.param.n_len) + (info.param.real ? "" : "_ac");
});

// ---------------------------------------------------------------------------
// The other moduli of these lengths on a 3DNow! processor, through the
// selection: products, squares and the family operations against GMP.

struct Modulus {
    onepass_test::Modulus m;
    uint32_t n_len;  // the length the selection must take
};

class WpModuli : public RestoresCpu<Modulus> {};

TEST_P(WpModuli, ProductsAndSumsAgreeWithGmp) {
    const Modulus& m = GetParam();
    all();
    cpu_flags = CPU_SSE2 | CPU_SSE | CPU_PREFETCH | CPU_CMOV | CPU_RDTSC | CPU_MMX | CPU_3DNOW;
    cpu_l2_cache_kb = 2048;
    if (fft_length) fft_done();
    ASSERT_EQ(fft_setup(m.m.k, 2, m.m.n, m.m.c, 0), 0);
    ASSERT_TRUE(selected_record->flags & RECORD_NEEDS_WRITE_PREFETCH);
    EXPECT_EQ(selected_record->fft_length, m.n_len);
    onepass_test::check_products_and_sums(m.m);
}

INSTANTIATE_TEST_SUITE_P(
    Sse2TwoPassWp, WpModuli,
    ::testing::Values(Modulus{{3, 12000000, -1}, 655360},               // k of one word
                      Modulus{{1234567891, 14000000, 1}, 1572864},     // k of two words, all-complex
                      Modulus{{1099511627689.0, 19000000, -1}, 2097152},  // k of three words
                      Modulus{{1, 12451840, -1}, 655360}),             // 19 bits a word: rational
    [](const auto& info) {
        const onepass_test::Modulus& m = info.param.m;
        return "k" + std::to_string(static_cast<long long>(m.k)) + "_n" + std::to_string(m.n) + (m.c < 0 ? "_m" : "_p") +
               std::to_string(std::abs(m.c));
    });

// ---------------------------------------------------------------------------
// Error paths, one record per pass-2 depth: one word corrupted on its way
// into the normalisation sets the sum mismatch; a value half-way between
// integers raises the round-off of the checked variant.

const Case& named(const std::string& name) { return wp_test::named(all(), name); }

class WpErrors : public RestoresCpu<std::string> {};

TEST_P(WpErrors, CorruptedWordSetsMismatch) {
    check_corrupted_word_sets_mismatch(named(GetParam()));
}

// 2^n-1 with n a multiple of the length: every weight is 1 and a raw value
// is M = N/2 times its word, so M * 0.45 is a word 0.45 off an integer.
TEST_P(WpErrors, HalfWayValueRaisesTheRoundOff) {
    const Case& k = named(GetParam());
    const uint32_t n = k.rec->fft_length * (k.rec->max_exponent / k.rec->fft_length - 1);
    ASSERT_TRUE(select(k, n, -1));
    ASSERT_EQ(rational_fft, 1);
    std::mt19937_64 rng(n);
    FftNumber f = fft_number_alloc();
    put(onepass_test::random_residue(Mod{n, true}.m, rng), f);
    clear_state();
    fft_square(f);
    const double clean = maxerr;
    EXPECT_LT(clean, 0.2);
    maxerr = 0.0;
    square_corrupted(f, 0.45 * fft_length / 2);
    EXPECT_GT(maxerr, 0.4) << "clean square " << clean;
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassWp, WpErrors,
                         ::testing::Values("655360_l12_wp_clm2", "2621440_l13_wp_clm1", "5242880_l12_wp_clm4"),
                         [](const auto& info) { return info.param; });

// ---------------------------------------------------------------------------
// A number and a scratch area that end where an inaccessible page begins:
// whatever the write-prefetching records fetch ahead, they load and store
// nothing past either end, and the square is the one of the same number in
// the library's memory.

class WpGuardPage : public RestoresCpu<std::string> {};

TEST_P(WpGuardPage, NothingIsReadOrWrittenPastTheNumberOrTheScratchArea) {
    const Case& k = named(GetParam());
    const uint32_t near = static_cast<uint32_t>(0.98 * k.rec->max_exponent);
    const uint32_t n = k.real ? prime_at_most(near) : near;
    ASSERT_TRUE(select(k, n, k.real ? -1 : 1));
    check_guarded_iterations(n, k.real);
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassWp, WpGuardPage,
                         ::testing::Values("655360_l12_wp_clm2", "786432_ac_l12_wp_clm2", "2621440_l13_wp_clm1",
                                           "5242880_l12_wp_clm4"),
                         [](const auto& info) { return info.param; });

// ---------------------------------------------------------------------------
// CpuSupports3DNow=1 on a processor without PREFETCHW: identification
// finds the instruction missing and the records fetch the same lines with a
// plain prefetch, with the same results.

// Leaf 0x80000001 as another processor reports it: ECX bit 8 (PREFETCHW)
// taken out, EDX bit 31 (3DNow!, which has PREFETCHW) as given.
bool with_3dnow_bit = false;
void hiding_cpuid(uint32_t regs[4]) {
    const uint32_t leaf = regs[0];
    cpu_machine_native.cpuid(regs);
    if (leaf == 0x80000001u) {
        regs[2] &= ~(1u << 8);
        regs[3] = with_3dnow_bit ? regs[3] | 1u << 31 : regs[3] & ~(1u << 31);
    }
}

struct Hidden {
    const char* name;
    bool with_3dnow_bit;
};

class WithoutPrefetchw : public RestoresCpu<Hidden> {
  protected:
    void TearDown() override {
        cpu_machine = cpu_machine_native;
        cpu_identify();
        RestoresCpu<Hidden>::TearDown();
    }
};

// Three Lucas-Lehmer iterations at the limit of the named record.
std::vector<uint64_t> chain_at_the_limit(const std::string& name) {
    const Case& k = named(name);
    const uint32_t n = k.real ? prime_at_most(k.rec->max_exponent) : k.rec->max_exponent;
    EXPECT_TRUE(select(k, n, k.real ? -1 : 1));
    std::mt19937_64 rng(n);
    FftNumber f = fft_number_alloc();
    put(onepass_test::random_residue(Mod{n, k.real}.m, rng), f);
    clear_state();
    uint32_t shift = 1;
    ll_iterations(f, n, k.real, &shift, 3);
    return words(f);
}

TEST_P(WithoutPrefetchw, RecordsGiveTheSameWordsWithAPlainPrefetch) {
    const Hidden& h = GetParam();
    ASSERT_EQ(cpu_write_prefetch, 1) << "this processor runs PREFETCHW";
    const char* records[] = {"655360_l12_wp_clm2", "1048576_ac_l12_wp_clm1"};
    std::vector<std::vector<uint64_t>> want;
    for (const char* name : records) want.push_back(chain_at_the_limit(name));
    with_3dnow_bit = h.with_3dnow_bit;
    cpu_machine.cpuid = hiding_cpuid;
    cpu_identify();
    EXPECT_EQ(cpu_write_prefetch, h.with_3dnow_bit ? 1 : 0);
    for (size_t i = 0; i < std::size(records); ++i) EXPECT_TRUE(chain_at_the_limit(records[i]) == want[i]) << records[i];
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassWp, WithoutPrefetchw,
                         ::testing::Values(Hidden{"NeitherBit", false}, Hidden{"Only3DNowBit", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Within a length the write-prefetching records stand first, by falling
// minimum cache, so the cache override reaches each of them.

TEST(Sse2TwoPassWpTables, EachRecordIsTheFirstOfItsLengthForItsCache) {
    for (const Case& k : all()) {
        for (const Case* o : of_length(all(), k.real, k.rec->fft_length)) {
            if (o == &k) break;
            EXPECT_GT(record_cache_kb(*o->rec), static_cast<uint32_t>(k.l2_kb)) << k.name << " after " << o->name;
        }
    }
}

}  // namespace
