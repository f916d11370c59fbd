// The generic and no-prefetch SSE2 two-pass records of 4M to 32M (12 pass-2
// levels to 8M, 13 from 10M; the build makes one suite of each), every
// record on its own: a short chain at the length's limit against committed
// GMP-made vectors, agreeing word for word between the length's records,
// and a product against GMP; to 8M also Lucas-Lehmer iterations and a
// product at a random shift near the limit against GMP; the round-off past
// the limit and a corrupted word; then the other moduli each length
// serves, on whichever of its records the case names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "chain.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "onepass_checks.h"
#include "onepass_harness.h"
#include "record_cases.h"

#ifndef HUGE_LEVELS2
#error "HUGE_LEVELS2 names the pass-2 levels of the suite"
#endif

namespace {

using onepass_test::get;
using onepass_test::put;
using tp_records::Fold;
using tp_records::RecordCase;

constexpr uint32_t LEVELS2 = HUGE_LEVELS2;
constexpr uint32_t FIRST_LENGTH = 4194304;

const chain::Vector vectors[] = {
#include "chain_vectors.inc"
};

bool ours(const TwoPassRow& r) {
    return r.levels2 == LEVELS2 && r.length >= FIRST_LENGTH &&
           (r.family == TwoPassFamily::generic || r.family == TwoPassFamily::no_prefetch);
}

const std::vector<RecordCase>& cases() {
    static const std::vector<RecordCase> c = tp_records::record_cases(ours);
    return c;
}

std::vector<RecordCase> real_cases() {
    std::vector<RecordCase> out;
    for (const RecordCase& k : cases())
        if (k.real) out.push_back(k);
    return out;
}

// A Lucas-Lehmer exponent at most n: a prime for 2^n-1, n itself for 2^n+1.
uint32_t exponent_at_most(uint32_t n, bool real) { return real ? tp_records::prime_at_most(n) : n; }

using Records = onepass_test::RestoresState<RecordCase>;

#if HUGE_LEVELS2 == 12
// Near 0.98 of the limit: Lucas-Lehmer iterations at a random shift and a
// multiply against GMP. GMP takes too long for this at 13 levels, where the
// committed chains stand in.
using NearTheLimit = Records;

TEST_P(NearTheLimit, LucasLehmerAndProductAgreeWithGmp) { tp_records::check_lucas_lehmer_and_product(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassHuge, NearTheLimit, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });
#endif

// A fifth more bits per word than the record allows.
TEST_P(Records, CheckingVariantSeesRoundOffPastTheLimit) {
    const RecordCase& k = GetParam();
    const uint32_t n = static_cast<uint32_t>(1.2 * k.rec->max_exponent) | 1;
    const int32_t c = k.real ? -1 : 1;
    ASSERT_TRUE(tp_records::select(k, n, c));
    tp_records::check_round_off_past_the_limit(n, c);
}

// The sum check serves the 2^N-c table.
using RealRecords = Records;

TEST_P(RealRecords, CorruptedWordSetsMismatch) {
    const RecordCase& k = GetParam();
    const uint32_t p = tp_records::prime_at_most(static_cast<uint32_t>(0.9 * k.rec->max_exponent));
    ASSERT_TRUE(tp_records::select(k, p, -1));
    tp_records::check_corrupted_word_sets_mismatch(p);
}

const auto case_name = [](const auto& info) { return info.param.name; };
INSTANTIATE_TEST_SUITE_P(Sse2TwoPassHuge, Records, ::testing::ValuesIn(cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Sse2TwoPassHuge, RealRecords, ::testing::ValuesIn(real_cases()), case_name);

// ---------------------------------------------------------------------------
// At each length's limit: every record of the length runs the committed
// chain (in the rotating representation, the -2 add-in at the shift, each
// squaring but the last leaving its next forward pass done) and ends on the
// committed residue and on the first record's residue word for word; then
// multiplies it by a fresh residue, as GMP has the product. The round-off
// is printed per record and the peak per length.

using tp_records::Length;

std::vector<Length> lengths() { return tp_records::lengths_of(cases()); }
std::vector<const RecordCase*> records_of(const Length& l) { return tp_records::records_of(cases(), l); }

using AtTheLimit = onepass_test::RestoresState<Length>;

TEST_P(AtTheLimit, EveryRecordEndsOnTheCommittedResidueAndMultiplies) {
    const Length l = GetParam();
    const std::vector<const RecordCase*> mine = records_of(l);
    ASSERT_FALSE(mine.empty());
    const int32_t c = l.real ? -1 : 1;
    const uint32_t n = exponent_at_most(mine[0]->rec->max_exponent, l.real);
    const chain::Vector* v = nullptr;
    for (const chain::Vector& o : vectors)
        if (o.n == n && o.c == c) v = &o;
    ASSERT_NE(v, nullptr) << "no committed chain for 2^" << n << (l.real ? "-1" : "+1")
                          << " (tools/chain_vectors/generate.sh makes them)";
    const Fold mod(1.0, n, c);
    const mpz_class x = chain::start(n, c);
    std::mt19937_64 rng(n);
    const mpz_class y = onepass_test::random_residue(mod.m, rng);
    mpz_class first, want_product;
    double peak = 0.0;
    for (const RecordCase* k : mine) {
        SCOPED_TRACE(k->name);
        ASSERT_TRUE(tp_records::select(*k, n, c));
        FftNumber f = fft_number_alloc(), g = fft_number_alloc();
        ASSERT_NE(g, nullptr);
        uint32_t shift = chain::start_shift(n, c);
        put(mod.shifted(x, shift), f);
        tp_records::clear_state();
        for (uint32_t i = 0; i < v->iterations; ++i) {
            shift = static_cast<uint32_t>(2ull * shift % n);
            fft_addin_at_bit(-2, shift);
            postfft_flag = i + 1 < v->iterations;
            fft_square(f);
        }
        postfft_flag = 0;
        const mpz_class got = get(f);
        EXPECT_TRUE(chain::digest(l.real ? mod.shifted(got, n - shift) : got) == v->end) << "the committed residue";
        if (k == mine[0]) {
            first = got;
            want_product = mod(got * y);
        } else {
            EXPECT_TRUE(got == first) << "differs from " << mine[0]->name;
        }
        fft_addin_location(0, 0);
        put(y, g);
        fft_mul(g, f);
        EXPECT_TRUE(get(f) == want_product) << "multiply";
        std::printf("[ maxerr ] %s at the limit n=%u, %u iterations: %.4f\n", k->name.c_str(), n, v->iterations,
                    maxerr);
        EXPECT_LT(maxerr, 0.40);
        if (l.real) {
            EXPECT_EQ(fft_error_flags, 0);
        }
        peak = std::max(peak, maxerr);
    }
    std::printf("[ maxerr ] %u%s n=%u: peak %.4f over %zu records\n", l.n_len, l.real ? "" : " all-complex", n, peak,
                mine.size());
    RecordProperty("maxerr_peak", std::to_string(peak));
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassHuge, AtTheLimit, ::testing::ValuesIn(lengths()), [](const auto& info) {
    return std::to_string(info.param.n_len) + (info.param.real ? "" : "_ac");
});

// ---------------------------------------------------------------------------
// The other moduli of each length, spread over its records: k*2^n+c with k
// of one and two words, rational 2^n-1 (n a multiple of the length), the
// generic reduction (10^d-3) and zero-padded k*2^n+-1 with k of one to
// three words, which the selection itself places at the length.

enum class Kind { k_one_word, k_two_words, rational, generic, zero_padded };

struct Modulus {
    Kind kind;
    const RecordCase* rec;  // the record it runs on (zero-padded: the length's first)
    onepass_test::Modulus m;
    std::string name;
};

void PrintTo(const Modulus& m, std::ostream* os) {
    *os << m.name << " on ";
    tp_records::PrintTo(*m.rec, os);
}

// The largest n the selection allows k*2^n+c at the record's length, so
// that k's bits leave the words the room its products need.
uint32_t n_limit(const DispatchRecord& r, double k) {
    const double len = r.fft_length, log2k = std::log2(k);
    return static_cast<uint32_t>(((r.max_exponent / len - bpw_margin) - 0.5 * log2k) * len - log2k);
}

std::string modulus_name(const onepass_test::Modulus& m) {
    return "k" + std::to_string(static_cast<long long>(m.k)) + "_n" + std::to_string(m.n) + (m.c < 0 ? "_m" : "_p") +
           std::to_string(std::abs(m.c));
}

std::vector<Modulus> all_moduli() {
    std::vector<Modulus> out;
    int i = 0;
    for (const Length& l : lengths()) {
        const std::vector<const RecordCase*> mine = records_of(l);
        const auto on = [&](size_t j) { return mine[j % mine.size()]; };
        const DispatchRecord& r = *mine[0]->rec;
        const int32_t c = l.real ? -1 : 1;
        const uint32_t len = l.n_len;
        const std::string at = "_" + std::to_string(len) + (l.real ? "" : "_ac");
        // k = 3 or 5 splits the top carry within one word; 10007 (13 bits,
        // about all these lengths leave k) across two.
        for (const double k : {l.real ? 3.0 : 5.0, 10007.0}) {
            const onepass_test::Modulus m{k, static_cast<uint32_t>(0.98 * n_limit(r, k)), c};
            const Kind kind = k < 8 ? Kind::k_one_word : Kind::k_two_words;
            out.push_back({kind, on(kind == Kind::k_one_word ? 0 : 1), m, modulus_name(m) + at});
        }
        if (!l.real) continue;
        const uint32_t bits = r.max_exponent / len - 1;
        out.push_back({Kind::rational, on(2), {1.0, bits * len, -1}, "rational_" + std::to_string(bits) + at});
        const uint32_t digits = static_cast<uint32_t>((0.9 * r.max_exponent - 84) / 2 / 3.3219280948873623);
        // The generic set-up selects twice, so a forced index would not
        // hold: the length's first record, which the cache then admits.
        out.push_back({Kind::generic, mine[0], {1.0, digits, -3}, "ten_to_" + std::to_string(digits) + "_m3" + at});
        // Zero-padded just below the length's zero-padded limit, so that no
        // shorter length serves; k of one, two and three words in turn.
        static const double zp_k[] = {1048573.0, 8589934597.0, 123456789012345.0};
        const double zk = zp_k[i % 3];
        const onepass_test::Modulus zm{
            zk, static_cast<uint32_t>(0.99 * (r.max_exponent / double(len) - bpw_margin + 0.3) * len / 2),
            i % 2 ? 1 : -1};
        out.push_back({Kind::zero_padded, mine[0], zm, "zero_padded_" + modulus_name(zm) + at});
        ++i;
    }
    return out;
}

class Moduli : public onepass_test::RestoresState<Modulus> {
  protected:
    void SetUp() override {
        RestoresState::SetUp();
        saved_cache_ = cpu_l2_cache_kb;
    }
    void TearDown() override {
        RestoresState::TearDown();
        cpu_l2_cache_kb = saved_cache_;
    }
    int32_t saved_cache_ = 0;
};

TEST_P(Moduli, AgreeWithGmp) {
    const Modulus& x = GetParam();
    const RecordCase& k = *x.rec;
    switch (x.kind) {
    case Kind::k_one_word:
    case Kind::k_two_words:
    case Kind::rational: {
        ASSERT_TRUE(tp_records::select(k, x.m.n, x.m.c, x.m.k));
        EXPECT_EQ(rational_fft, x.kind == Kind::rational ? 1 : 0);
        if (x.kind != Kind::rational) {
            EXPECT_EQ(k_mul_mode, 1) << "k = " << x.m.k << " needs its top carry split";
        }
        tp_records::check_products_briefly(x.m, x.m.n);
        break;
    }
    case Kind::generic: {
        cpu_flags = tp_records::cpu_for(*k.rec);
        cpu_l2_cache_kb = 4096;
        if (fft_length) fft_done();
        ASSERT_EQ(fft_setup(1.0, 10, x.m.n, x.m.c, k.rec->fft_length), 0);
        ASSERT_EQ(generic_reduction, 1);
        ASSERT_EQ(selected_record, k.rec);
        tp_records::clear_state();
        onepass_test::check_generic_squarings(x.m.n, x.m.c, 2);
        break;
    }
    case Kind::zero_padded: {
        // The selection's own choice: cache enough for every record.
        cpu_flags = tp_records::BASE_CPU;
        cpu_l2_cache_kb = 4096;
        if (fft_length) fft_done();
        ASSERT_EQ(fft_setup(x.m.k, 2, x.m.n, x.m.c, 0), 0);
        ASSERT_EQ(zero_padded, 1);
        ASSERT_EQ(selected_record, k.rec) << "selected length " << fft_length;
        const int32_t want_words = x.m.k < 2e6 ? 1 : x.m.k < 1e11 ? 2 : 3;
        EXPECT_EQ(zp_k_words, want_words);
        tp_records::check_products_briefly(x.m, x.m.n);
        break;
    }
    }
    std::printf("%s on %s: maxerr %.4f\n", x.name.c_str(), k.name.c_str(), maxerr);
}

// Two of the kinds at each length of the 2^N-c table and one at each
// all-complex length, in turn, so that every kind runs at several lengths
// of each pass-2 level count while the suite stays short. Above 16M only
// the kinds with k = 1: the conversions of a k > 1 take minutes and more
// than 2 GB there.
bool affordable(const Modulus& m) {
    return m.rec->rec->fft_length <= 16777216 || m.kind == Kind::rational || m.kind == Kind::generic;
}

std::vector<Modulus> moduli() {
    std::vector<Modulus> out;
    int slot = 0;
    for (const Length& l : lengths()) {
        std::vector<Modulus> here;
        for (const Modulus& m : all_moduli())
            if (m.rec->rec->fft_length == l.n_len && m.rec->real == l.real && affordable(m)) here.push_back(m);
        if (here.empty()) continue;
        for (int j = 0; j < (l.real ? 2 : 1); ++j) out.push_back(here[static_cast<size_t>(slot++) % here.size()]);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassHuge, Moduli, ::testing::ValuesIn(moduli()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
