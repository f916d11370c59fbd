// Stage-2 planning: residue counts, the plan search under memory limits, the
// pairing bitmap (every prime covered, every bit reachable by a row), stops
// while it is built, and the finite-difference table against GMP.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_plan.h"
#include "factor/ecm_pm1/prime_sieve.h"
#include "fft/fft_convert.h"
#include "fft/fft_ops.h"
#include "fft/fft_setup.h"
#include "pm1_fixture.h"
#include "store/ini.h"
#include "store/settings.h"

using namespace pm1_test;

namespace {

TEST(Pm1Plan, ResidueCounts) {
    const struct {
        uint32_t d, count;
    } cases[] = {{30, 8}, {60, 16}, {180, 48}, {210, 48}, {2100, 480}, {2310, 480}, {11550, 2400}};
    for (auto c : cases) {
        EXPECT_EQ(pm1_residue_count(c.d), c.count) << c.d;
        uint32_t coprime = 0;
        for (uint32_t j = 1; j < c.d; j += 2) coprime += is_coprime(j, c.d);
        // The counts are the residues prime to the D of each band's base.
        EXPECT_EQ(coprime, c.count) << c.d;
    }
}

class PlanTest : public Pm1Test {
protected:
    void SetUp() override {
        Pm1Test::SetUp();
        setup_fft(1.0, 127, -1);
    }
    Pm1State plan(uint32_t b2_start, uint32_t b2_end, int32_t temps) {
        ecm_qa_plan = temps;
        Pm1State s;
        s.b2_start = b2_start;
        s.b2_end = b2_end;
        pm1_choose_plan(1.0, 2, 127, -1, &s);
        return s;
    }
};

TEST_F(PlanTest, MemoryLimitsThePlan) {
    // Four temporaries leave three values: only E = 1 without a product temporary.
    Pm1State s = plan(1000, 100000, 4);
    EXPECT_EQ(stage2_e, 1u);
    EXPECT_NE(stage2_d, 0u);
    bool defer = true;
    uint32_t sep = 9;
    pm1_fit_plan(1.0, 2, 127, -1, &s, 0, &defer, &sep);
    EXPECT_FALSE(defer);
    EXPECT_EQ(sep, 0u);
    EXPECT_EQ(s.residues_per_pass, 1u);
    // Three leave nothing.
    plan(1000, 100000, 3);
    EXPECT_EQ(stage2_d, 0u);
    // Plenty of memory: the Brent-Suyama extension pays.
    plan(1000, 10000000, 3000);
    EXPECT_GE(stage2_e, 2u);
    EXPECT_GE(stage2_d, 210u);
    // An empty range has no plan.
    plan(5000, 5000, 3000);
    EXPECT_EQ(stage2_d, 0u);
    EXPECT_EQ(stage2_e, 0u);
}

TEST_F(PlanTest, FitLowersEAndSplitsPasses) {
    Pm1State s = plan(10000, 10000000, 3000);
    ASSERT_GT(stage2_e, 2u);
    ecm_qa_plan = 12;  // now fewer than E + 10 values fit
    bool defer = true;
    uint32_t sep = 0;
    pm1_fit_plan(1.0, 2, 127, -1, &s, 0, &defer, &sep);
    EXPECT_FALSE(defer);
    EXPECT_EQ(stage2_e, 2u);
    EXPECT_EQ(s.residues_per_pass, 11u - 3u - sep);
    s.first_residue = s.residue_count - 2;
    pm1_fit_plan(1.0, 2, 127, -1, &s, 0, &defer, &sep);
    EXPECT_EQ(s.residues_per_pass, 2u);
}

// P-1 ahead of a test may be told to run stage 2 only with all its memory.
TEST_F(PlanTest, OnlyWithMaxMemoryWaitsForIt) {
    Pm1State s = plan(1000, 100000, 0);
    pm1_temps_seam = [](bool use_max) -> uint32_t { return use_max ? 400 : 100; };
    bool defer = false;
    uint32_t sep = 0;
    pm1_fit_plan(1.0, 2, 127, -1, &s, 60, &defer, &sep);
    EXPECT_FALSE(defer);
    ini_set_int(quarr_ini_name, "OnlyRunStage2WithMaxMemory", 1);
    pm1_fit_plan(1.0, 2, 127, -1, &s, 60, &defer, &sep);
    EXPECT_TRUE(defer);
    pm1_fit_plan(1.0, 2, 127, -1, &s, 0, &defer, &sep);  // an explicit P-1 entry
    EXPECT_FALSE(defer);
    pm1_temps_seam = [](bool) -> uint32_t { return 400; };
    pm1_fit_plan(1.0, 2, 127, -1, &s, 60, &defer, &sep);
    EXPECT_FALSE(defer);
}

// Replays the driver's rows over the bitmap: every set bit is reached by a
// row and a residue prime to D.
void expect_rows_cover_bitmap(Pm1State& s) {
    const uint32_t D = stage2_d, E = stage2_e;
    const uint32_t skip = D >= 2310 ? 13 : D >= 210 ? 11 : 7;
    const uint64_t lo = std::max<uint64_t>(s.b2_end / skip, s.b2_start);
    const uint64_t step = E == 1 ? D : 2ull * D;
    uint32_t multiplications = 0;
    for (uint64_t a = uint64_t(D) * (lo / D + 1); a - D < s.b2_end; a += step)
        for (uint32_t j = 1; j < D; j += 2) {
            if (!is_coprime(j, D)) continue;
            if (pm1_bit(&s, a - j) || (E != 1 && pm1_bit(&s, a + j))) {
                ++multiplications;
                pm1_bit_clear(&s, a - j);
                if (E >= 2) pm1_bit_clear(&s, a + j);
            }
        }
    for (uint32_t i = 0; i < s.bitmap_bytes; ++i) ASSERT_EQ(s.bitmap[i], 0) << "byte " << i;
    EXPECT_EQ(multiplications, s.pairs);
}

struct BitmapCase {
    uint32_t d, e, b2_start, b2_end;
};

class PairingBitmap : public PlanTest, public ::testing::WithParamInterface<BitmapCase> {};

TEST_P(PairingBitmap, CoversEveryPrimeOnce) {
    const BitmapCase& t = GetParam();
    Pm1State s;
    s.b2_start = t.b2_start;
    s.b2_end = t.b2_end;
    stage2_d = t.d;
    stage2_e = t.e;
    ASSERT_EQ(pm1_pairing_bitmap(&s), 1);
    ASSERT_EQ(s.bitmap_bytes, (t.b2_end + 2 * t.d + 15) / 16);
    std::vector<uint32_t> set;
    for (uint64_t v = 1; v < uint64_t(s.bitmap_bytes) * 16; v += 2)
        if (pm1_bit(&s, v)) set.push_back(uint32_t(v));
    // Each prime of the range has a set bit at itself or at a multiple by
    // one of the pairing multipliers, no larger than B2.
    static const uint32_t multipliers[] = {1, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47};
    mpz_class q = t.b2_start - 1;
    for (mpz_nextprime(q.get_mpz_t(), q.get_mpz_t()); q <= t.b2_end;
         mpz_nextprime(q.get_mpz_t(), q.get_mpz_t())) {
        const uint64_t p = q.get_ui();
        bool covered = false;
        for (uint32_t m : multipliers) covered = covered || (m * p <= t.b2_end && pm1_bit(&s, m * p));
        ASSERT_TRUE(covered) << p;
    }
    for (uint32_t v : set) EXPECT_LE(v, t.b2_end);
    // Moving small primes to multiples makes pairs: fewer products than bits.
    if (t.e >= 2) EXPECT_LT(s.pairs, set.size());
    else EXPECT_EQ(s.pairs, set.size());
    expect_rows_cover_bitmap(s);
    pm1_bitmap_free(&s);
}

INSTANTIATE_TEST_SUITE_P(Plans, PairingBitmap,
                         ::testing::Values(BitmapCase{30, 1, 30, 3000}, BitmapCase{60, 2, 1000, 60000},
                                           BitmapCase{210, 4, 2000, 300000},
                                           BitmapCase{2310, 6, 10000, 500000},
                                           BitmapCase{2310, 12, 10007, 400000},
                                           BitmapCase{11550, 2, 50000, 1000000},
                                           BitmapCase{420, 1, 100000, 200000}));

TEST_F(PlanTest, StopWhileBuildingLeavesNoBitmap) {
    Pm1State s;
    s.b2_start = 1000;
    s.b2_end = 100000;
    stage2_d = 210;
    stage2_e = 2;
    for (int64_t at : {3, 9000}) {
        stop_calls = 0;
        stop_at = at;
        EXPECT_EQ(pm1_pairing_bitmap(&s), 0);
        EXPECT_EQ(s.bitmap, nullptr);
        EXPECT_EQ(s.bitmap_bytes, 0u);
    }
}

// The table steps x^(t^E) along t0, t0 + step, ... exactly.
TEST_F(PlanTest, FiniteDifferenceTableAgreesWithGmp) {
    const mpz_class m = modulus(1.0, 127, -1);
    std::mt19937_64 rng(7);
    gmp_randclass gr(gmp_randinit_default);
    gr.seed(11);
    const mpz_class xv = gr.get_z_range(m);
    BigInt* b = big_new(40);
    BigInt* out = big_new(40);
    for (int i = 7; i >= 0; --i) {
        mpz_class w = (xv >> (32 * i)) & 0xFFFFFFFFu;
        b->words[i] = uint32_t(w.get_ui());
    }
    b->sign_len = 8;
    while (b->sign_len && !b->words[b->sign_len - 1]) --b->sign_len;
    FftNumber x = fft_number_alloc();
    FftNumber one = fft_number_alloc();
    FftNumber y = fft_number_alloc();
    fft_from_big(b, x);
    fft_forward(x, x);
    fft_from_double(1.0, one);
    fft_forward(one, one);
    for (uint32_t E : {1u, 2u, 4u, 6u, 12u}) {
        stage2_e = E;
        const uint32_t t0 = 1009, step = 420;
        ASSERT_EQ(pm1_etable_init(t0, step, x), 1);
        ASSERT_EQ(pm1_etable_size, E + 1);
        for (uint32_t r = 0; r < 6; ++r) {
            fft_mul_both_transformed(pm1_etable[0], one, y);
            ASSERT_EQ(fft_to_big(y, out), 0);
            mpz_class t = t0 + r * step, e, want;
            mpz_pow_ui(e.get_mpz_t(), t.get_mpz_t(), E);
            mpz_powm(want.get_mpz_t(), xv.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
            ASSERT_TRUE(to_mpz(out) == want) << "E=" << E << " row " << r;
            pm1_etable_step();
        }
        EXPECT_EQ(fft_error_flags, 0);
        pm1_etable_free();
    }
    std::free(b);
    std::free(out);
}

}  // namespace
