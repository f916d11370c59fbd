// The constant block against exact values and quad-double recomputation.
#include <gtest/gtest.h>

#include <cmath>

#include <qd/qd_real.h>

#include "fft/fft_constants.h"

namespace {

// A quad-double keeps its largest part first, so the conversion yields the leading double of the
// reference value, which the tests compare with no tolerance.
double qd_round(const qd_real& x) { return to_double(x); }

TEST(FftConstants, ButterflyConstantsAreCorrectlyRounded) {
    FftConstantBlock b{};
    fft_build_constants(1.0, -1, 1, 0, 1024, 19, &b);

    const qd_real t5 = qd_real::_2pi / 5.0;
    const qd_real s1 = sin(t5), c1 = cos(t5), s2 = sin(t5 * 2.0), c2 = cos(t5 * 2.0);
    // Entries come in pairs: a rounded value, then another value divided by that rounded entry as
    // stored. Dividing by the stored double instead of the exact sine or cosine lets the quotient
    // absorb its rounding error, so multiplying the pair gives back the second value. The odd
    // expectations therefore depend on the even entries of the block under test.
    const double r5[8] = {
        qd_round(s1), qd_round(s2 / qd_real(b.radix5[0])),
        qd_round(c1), qd_round(c2 / qd_real(b.radix5[2])),
        qd_round(s2), qd_round(-s1 / qd_real(b.radix5[4])),
        qd_round(c2), qd_round(c1 / qd_real(b.radix5[6])),
    };
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b.radix5[i], r5[i]) << "radix5 " << i;

    const qd_real s3 = sin(qd_real::_2pi / 3.0);
    EXPECT_EQ(b.radix3[0], qd_round(s3));
    // Halving a double only changes its exponent, so this entry needs no quad-double reference.
    EXPECT_EQ(b.radix3[1], b.radix3[0] / 2);
    EXPECT_EQ(b.radix3[2], qd_round(qd_real(1.0) / (sqrt(qd_real(3.0)))));

    const qd_real v = qd_real::_2pi / 7.0;
    const qd_real u1 = sin(v), k1 = cos(v), u2 = sin(v * 2.0), k2 = cos(v * 2.0),
                  u3 = sin(v * 3.0), k3 = cos(v * 3.0);
    const double* r = b.radix7;
    // The first three entries form a chain: r[0] gives sin 2v, r[0]*r[1] gives sin 3v, and
    // r[0]*r[1]*r[2] gives sin v. Entries 3 to 5 do the same for the cosines of v, 2v and 3v. Each
    // divisor is the stored double, applied in that order, because a different grouping would
    // change the last bit.
    const double r7[9] = {
        qd_round(u2), qd_round(u3 / qd_real(r[0])),
        qd_round((u1 / qd_real(r[0])) / qd_real(r[1])),
        qd_round(k1), qd_round(k2 / qd_real(r[3])),
        qd_round((k3 / qd_real(r[3])) / qd_real(r[4])),
        qd_round(k2), qd_round(k3), qd_round(k1 / qd_real(r[7])),
    };
    for (int i = 0; i < 9; ++i) EXPECT_EQ(b.radix7[i], r7[i]) << "radix7 " << i;
}

TEST(FftConstants, RoundingTablesFollowTheWordSizePattern) {
    FftConstantBlock b{};
    fft_build_constants(1.0, -1, 1, 0, 1024, 19, &b);
    // 3*2^51 lies between 2^52 and 2^53, where doubles are spaced 1 apart, so adding it rounds a
    // small value to an integer. Adding the little or big constant next raises the sum to B*2^19
    // or B*2^20, which rounds to a multiple of the word size.
    const double B = 3.0 * 0x1p51;
    const double little = B * 0x1p19 - B, big = B * 0x1p20 - B;
    // Read as four pairs, element e of pair p is big when bit e of p is set. Index 2 is pair 1,
    // element 0, hence big; index 3 is pair 1, element 1, hence little.
    const bool is_big[8] = {false, false, true, false, false, true, true, true};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(b.round_by_size[i], is_big[i] ? big : little) << i;
        EXPECT_EQ(b.neg_round_by_size[i], -b.round_by_size[i]) << i;
        EXPECT_EQ(b.carry_recip[i], is_big[i] ? 0x1p-20 : 0x1p-19) << i;
    }
    EXPECT_EQ(b.neg_c, 1.0);
    EXPECT_EQ(b.half_n_over_k, 512.0);
    EXPECT_EQ(b.two_over_n, 2.0 / 1024);
    EXPECT_EQ(b.round_sse2, 6755399441055744.0);
    EXPECT_EQ(b.round2_sse2, 6755399441055744.0 * 0x1p20);
    EXPECT_EQ(b.round_x87, 3.0f * 0x1p62f);
    EXPECT_EQ(b.round2_x87, 3.0f * 0x1p62f * 0x1p20f);
    EXPECT_EQ(b.sqrt_half, std::sqrt(0.5));

    // The x87 bias sets the size tables on x87 processors.
    fft_build_constants(1.0, -1, 0, 0, 1024, 19, &b);
    // The same formula with 3*2^62 in place of 3*2^51; index 0 is a little word, hence the factor
    // 2^19.
    EXPECT_EQ(b.round_by_size[0], 3.0 * 0x1p62 * 0x1p19 - 3.0 * 0x1p62);
}

TEST(FftConstants, KSplits) {
    struct Case {
        double k;
        int32_t b, zp;
        double high, low, top, mid, half_n_over_k;
    } cases[] = {
        {1.0, 0, 0, 0, 1, 0, 0, 512},
        {1.0, 20, 0, 0, 1, 0, 0, 512},
        // k = 0x3_4567_89AB with 2^(b+1) = 2^16: top = 0x3_0000_0000, high = 0x3_4567_0000.
        {14049315243.0, 15, 0, 14049280000.0, 35243.0, 12884901888.0, 1164378112.0,
         512 / 14049315243.0},
        {3.0, 19, 1, 0, 3, 0, 0, 512},  // zero-padded: N/2, not divided by k
    };
    // The parts must add up again: high + low = k and top + mid = high. In the large case
    // 12884901888 + 1164378112 = 14049280000, and adding 35243 gives k. A k below 2^(b+1) stays
    // entirely in low, as 1 does even with b = 0.
    for (const Case& c : cases) {
        // A fresh zeroed block for each case keeps values of the previous k from satisfying these
        // checks.
        FftConstantBlock b{};
        fft_build_constants(c.k, -1, 1, c.zp, 1024, c.b, &b);
        EXPECT_EQ(b.k_high, c.high) << c.k;
        EXPECT_EQ(b.k_low, c.low) << c.k;
        EXPECT_EQ(b.k_top, c.top) << c.k;
        EXPECT_EQ(b.k_mid, c.mid) << c.k;
        EXPECT_EQ(b.half_n_over_k, c.half_n_over_k) << c.k;
    }
}

}  // namespace
