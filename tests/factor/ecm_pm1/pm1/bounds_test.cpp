// The bounds choice by its properties: the smoothness table through its
// anchor rows, a probability that grows with both bounds, and choices that
// respect the search grid, the memory and the worth of a factor.
#include <gtest/gtest.h>

#include <cmath>

#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_bounds.h"
#include "pm1_fixture.h"

using namespace pm1_test;

namespace {

// Rows 0 to 5 are zero, so the ratio and slope checks start far enough up that no logarithm or
// division meets a zero.
TEST(Pm1Dickman, TableHoldsAnchorsAndRisesSmoothly) {
    const struct {
        int i;
        double v;
    } anchors[] = {{6, 3.3513e-215}, {10, 4.53598e-188}, {50, 1.45505e-32}, {100, 1.36469e-11},
                   {150, 2.15143e-06}, {200, 0.000333992}, {250, 0.00475936}, {300, 0.0232693},
                   {333, 0.0478059}, {400, 0.129793}, {450, 0.211753}, {499, 0.30434},
                   {500, 0.306853}};
    // Exact equality: a row must be the same double that the literal gives, not merely close to
    // it.
    for (auto a : anchors) EXPECT_EQ(pm1_dickman_table[a.i], a.v) << a.i;
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(pm1_dickman_table[i], 0.0);
    // Strictly rising, and no kink: neighbouring log-slopes stay close.
    for (int i = 6; i < 500; ++i) ASSERT_LT(pm1_dickman_table[i], pm1_dickman_table[i + 1]) << i;
    for (int i = 12; i < 498; ++i) {
        const double s1 = std::log(pm1_dickman_table[i] / pm1_dickman_table[i - 1]);
        const double s2 = std::log(pm1_dickman_table[i + 1] / pm1_dickman_table[i]);
        ASSERT_NEAR(s2 / s1, 1.0, 0.25) << i;
    }
}

// Table rows are 1/1000 apart, so 0.2505 lies midway between rows 250 and 251 and linear
// interpolation must give their mean. At 0.5 the last row, 0.306853, meets 1 - ln 2 = 0.3068528,
// which the 1e-6 tolerance allows for.
TEST(Pm1Dickman, PiecesMeetAtTheirEnds) {
    EXPECT_NEAR(pm1_dickman(0.5 - 1e-12), pm1_dickman(0.5), 1e-6);
    EXPECT_NEAR(pm1_dickman(0.5), 1.0 - std::log(2.0), 1e-6);
    EXPECT_NEAR(pm1_dickman(1.0 - 1e-12), 1.0, 1e-9);
    EXPECT_EQ(pm1_dickman(1.0), 1.0);
    EXPECT_EQ(pm1_dickman(7.0), 1.0);
    EXPECT_DOUBLE_EQ(pm1_dickman(0.2505), 0.5 * (pm1_dickman_table[250] + pm1_dickman_table[251]));
    EXPECT_EQ(pm1_dickman(0.0), 0.0);
    EXPECT_GE(pm1_dickman(-0.25), 0.0);
    EXPECT_LE(pm1_dickman(-0.25), 1.0);
}

TEST(Pm1Probability, GrowsWithBothBounds) {
    // A Mersenne factor is 2*k*p+1. With the factor in the middle of 2^65 to 2^66 and p =
    // 10000019, k is about 2.77e12, the part that has to be smooth.
    const double f = 1.5 * std::pow(2.0, 65) / (2.0 * 10000019);
    double last_b1 = 0;
    for (uint32_t b1 = 10000; b1 <= 400000; b1 += 15000) {
        const double p = pm1_probability(b1, b1, f, 65);
        EXPECT_GT(p, last_b1) << b1;
        last_b1 = p;
        // Starting from the stage-1-only value makes the first B2, 1.25 times B1, already have to
        // beat no stage 2 at all.
        double last_b2 = p;
        for (uint32_t b2 = b1 + b1 / 4; b2 <= 40 * b1; b2 += b1 / 4 * 7) {
            const double q = pm1_probability(b1, b2, f, 65);
            EXPECT_GT(q, last_b2) << b1 << ", " << b2;
            last_b2 = q;
        }
    }
}

class Pm1Bounds : public Pm1Test {
protected:
    struct Choice {
        // Starting values that no valid answer shares, so the zeros expected for unprofitable
        // numbers must have been written by the call.
        uint32_t b1 = 1, b2 = 1, squarings = 1;
        double probability = -1;
    };
    Choice choose(double k, uint32_t n, int32_t c, double bits, double saved) {
        Choice ch;
        pm1_choose_bounds(k, 2, n, c, bits, saved, &ch.b1, &ch.b2, &ch.squarings, &ch.probability);
        return ch;
    }
};

// The one-pass lengths reach about 170,000 bits; P-1 pays there only for
// numbers factored to few bits.
constexpr uint32_t kN = 160001;

TEST_F(Pm1Bounds, ChoicesLieOnTheSearchGrid) {
    for (double bits : {18.0, 22.0, 26.0}) {
        for (double saved : {1.0, 2.0}) {
            const Choice ch = choose(1.0, kN, -1, bits, saved);
            ASSERT_NE(ch.b1, 0u) << bits << " " << saved;
            EXPECT_GE(ch.b1, 10000u);
            EXPECT_EQ(ch.b1 % 5000, 0u);
            EXPECT_GE(ch.b2, ch.b1);
            // B2 goes up from B1 in quarters of B1: for B1 = 10000 it may be 10000, 12500, 15000
            // and so on.
            EXPECT_EQ((ch.b2 - ch.b1) % (ch.b1 / 4), 0u);
            EXPECT_GT(ch.probability, 0.0);
            EXPECT_LT(ch.probability, 1.0);
            // The product of the prime powers up to B1 has about B1/ln 2 = 1.44*B1 bits, at one
            // squaring a bit: over 14400 for B1 = 10000.
            EXPECT_GT(ch.squarings, uint32_t(1.44 * ch.b1));
            // It pays: the expected saving beats the cost.
            EXPECT_GT((saved + 0.036) * ch.probability * kN, double(ch.squarings));
        }
    }
}

TEST_F(Pm1Bounds, MoreWorthMeansLargerBounds) {
    const Choice one = choose(1.0, kN, -1, 22, 1.0);
    const Choice two = choose(1.0, kN, -1, 22, 2.0);
    // B1 may stay on the same grid point, but the probability has to rise, so at least one bound
    // must grow.
    EXPECT_GE(two.b1, one.b1);
    EXPECT_GT(two.probability, one.probability);
}

TEST_F(Pm1Bounds, FewTemporariesGiveNoStage2) {
    memory_max_mb = 1;  // a few dozen numbers of 64 KB less the tables
    ecm_qa_plan = 0;
    const Choice big = choose(1.0, kN, -1, 22, 2.0);
    EXPECT_GT(big.b2, big.b1);
    memory_max_mb = 0;  // nothing beyond the tables: T = 1
    const Choice none = choose(1.0, kN, -1, 22, 2.0);
    // Without this check the all-zero answer for an unprofitable number would also pass as B2
    // equal to B1.
    ASSERT_NE(none.b1, 0u);
    EXPECT_EQ(none.b2, none.b1);
}

TEST_F(Pm1Bounds, UnprofitableNumbersGetZeros) {
    // One pair makes a factor too unlikely, the other makes finding one worth almost nothing.
    for (auto [bits, saved] : {std::pair{90.0, 2.0}, std::pair{22.0, 0.0}}) {
        const Choice ch = choose(1.0, kN, -1, bits, saved);
        EXPECT_EQ(ch.b1, 0u);
        EXPECT_EQ(ch.b2, 0u);
        EXPECT_EQ(ch.squarings, 0u);
        EXPECT_EQ(ch.probability, 0.0);
    }
}

// Factors of 2^n-1 with n prime are 1 modulo 2n, so n comes free in P-1 and a smaller part must be
// smooth. The other form has nearly the same size but no such help.
TEST_F(Pm1Bounds, MersenneFactorsAreLikelier) {
    const Choice m = choose(1.0, kN, -1, 30, 2.0);
    const Choice other = choose(3.0, kN - 2, 1, 30, 2.0);
    EXPECT_GT(m.probability, other.probability);
}

}  // namespace
