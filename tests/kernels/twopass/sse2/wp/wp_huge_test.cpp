// The write-prefetching and tight SSE2 two-pass records of 10M to 32M, each
// selected as a processor told it has 3DNow! gets it: a Lucas-Lehmer
// iteration and a product against GMP near the limit, a chain at the limit
// on which each tight record gives the very words and round-off of the
// padded record of its length (and the generic record the same residue),
// a corrupted word, and a number and a scratch area that end on an
// inaccessible page. GMP takes seconds a product here, so the checks are a
// few squarings each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fft/fft_ops.h"
#include "fft/fft_setup.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "onepass_checks.h"
#include "onepass_harness.h"
#include "wp_cases.h"

namespace {

using namespace wp_test;
using onepass_test::get;
using onepass_test::put;

const std::vector<Case>& all() {
    static const std::vector<Case> c = cases(10485760, 33554432);
    return c;
}

bool tight(const Case& k) { return static_cast<int32_t>(k.rec->packed_group_counts) - 1 == -128; }

std::vector<Length> lengths() { return wp_test::lengths(all()); }

const auto length_name = [](const auto& info) {
    return std::to_string(info.param.n_len) + (info.param.real ? "" : "_ac");
};

class WpHuge : public RestoresCpu<Length> {};

// Near 0.98 of the limit, from one random residue: an iteration with the
// -2 add-in at a random bit, then a multiply, on each record of the length,
// against one GMP result.
TEST_P(WpHuge, IterationAndProductAgreeWithGmp) {
    const Length l = GetParam();
    const std::vector<const Case*> mine = of_length(all(), l.real, l.n_len);
    const uint32_t near = static_cast<uint32_t>(0.98 * mine[0]->rec->max_exponent);
    const uint32_t n = l.real ? prime_at_most(near) : near;
    const Mod mod{n, l.real};
    std::mt19937_64 rng(n);
    const mpz_class x = onepass_test::random_residue(mod.m, rng);
    const mpz_class y = onepass_test::random_residue(mod.m, rng);
    const uint32_t shift0 = l.real ? static_cast<uint32_t>(rng() % n) : 0;
    const uint32_t shift1 = l.real ? static_cast<uint32_t>(2ull * shift0 % n) : 0;
    const mpz_class want_x = mod.shifted(mod(x * x - 2), shift1);
    const mpz_class want_xy = mod(want_x * y);
    for (const Case* k : mine) {
        SCOPED_TRACE(k->name);
        ASSERT_TRUE(select(*k, n, l.real ? -1 : 1));
        FftNumber f = fft_number_alloc(), g = fft_number_alloc();
        put(mod.shifted(x, shift0), f);
        clear_state();
        uint32_t shift = shift0;
        ll_iterations(f, n, l.real, &shift, 1);
        EXPECT_TRUE(get(f) == want_x) << "Lucas-Lehmer iteration";
        put(y, g);
        fft_mul(g, f);
        EXPECT_TRUE(get(f) == want_xy) << "multiply";
        std::printf("[ maxerr ] %s n=%u: %.4f\n", k->name.c_str(), n, maxerr);
        EXPECT_LT(maxerr, 0.40);
        EXPECT_GT(maxerr, 0.0);
        if (l.real) {
            EXPECT_EQ(fft_error_flags, 0);
        }
        fft_done();
    }
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassWp, WpHuge, ::testing::ValuesIn(lengths()), length_name);

// The chain where a length has a tight record.
std::vector<Length> tight_lengths() {
    std::vector<Length> out;
    for (const Length& l : lengths()) {
        const std::vector<const Case*> mine = of_length(all(), l.real, l.n_len);
        if (std::any_of(mine.begin(), mine.end(), [](const Case* k) { return tight(*k); })) out.push_back(l);
    }
    return out;
}

class WpHugeTight : public RestoresCpu<Length> {};

// At the limit: a short chain on every record of the length and on the
// generic one. A tight record shares the padded record's arithmetic, so its
// words and round-off are the same to the bit.
TEST_P(WpHugeTight, ChainAtTheLimitIsTheSameOnEveryRecord) {
    const Length l = GetParam();
    const std::vector<const Case*> mine = of_length(all(), l.real, l.n_len);
    const std::vector<ChainEnd> ends = chains_at_the_limit(mine, 3);
    ASSERT_EQ(ends.size(), mine.size() + 1);
    const ChainEnd* padded = nullptr;
    for (size_t i = 0; i < mine.size(); ++i)
        if (!tight(*mine[i])) padded = &ends[i];
    ASSERT_NE(padded, nullptr);
    for (size_t i = 0; i < mine.size(); ++i) {
        if (!tight(*mine[i])) continue;
        SCOPED_TRACE(mine[i]->name);
        EXPECT_TRUE(ends[i].words == padded->words);
        EXPECT_EQ(ends[i].maxerr, padded->maxerr);
    }
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassWp, WpHugeTight, ::testing::ValuesIn(tight_lengths()), length_name);

// ---------------------------------------------------------------------------
// The tight records: no pad after a block's last unit, so the last block's
// data ends the number.

const Case& named(const std::string& name) { return wp_test::named(all(), name); }

class WpTight : public RestoresCpu<std::string> {};

TEST_P(WpTight, NothingIsReadOrWrittenPastTheNumberOrTheScratchArea) {
    const Case& k = named(GetParam());
    const uint32_t n = k.real ? prime_at_most(k.rec->max_exponent / 2) : k.rec->max_exponent / 2;
    ASSERT_TRUE(select(k, n, k.real ? -1 : 1));
    check_guarded_iterations(n, k.real);
}

// The sum check serves the 2^N-c table.
class WpTightMinus : public RestoresCpu<std::string> {};

TEST_P(WpTightMinus, CorruptedWordSetsMismatch) {
    check_corrupted_word_sets_mismatch(named(GetParam()));
}

const auto by_name = [](const auto& info) { return info.param; };
INSTANTIATE_TEST_SUITE_P(Sse2TwoPassWp, WpTight,
                         ::testing::Values("20971520_l13_tight_clm1", "25165824_ac_l13_tight_clm1"), by_name);
INSTANTIATE_TEST_SUITE_P(Sse2TwoPassWp, WpTightMinus, ::testing::Values("20971520_l13_tight_clm1"), by_name);

}  // namespace
