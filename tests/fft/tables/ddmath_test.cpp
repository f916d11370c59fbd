// Sine/cosine entries, word bases and weights against quad-double and exact
// integer arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include <qd/qd_real.h>

#include "fft/fft_ddmath.h"

namespace {

double qd_round(const qd_real& x) { return to_double(x); }

// The entry of angle index i over n as it must come out.
void qd_sincos(uint32_t i, uint32_t n, double out[2]) {
    const qd_real t = qd_real::_2pi * static_cast<double>(i) / static_cast<double>(n);
    // The offset is far too small to change the rounding of a nonzero sine, but it keeps the
    // divisor on the next line from being zero at angle 0.
    out[0] = qd_round(sin(t) + 1e-200);
    // The second entry is the cosine divided by the rounded sine, so out[0] has to be set first.
    // Multiplying the two entries gives the cosine back.
    out[1] = qd_round(cos(t) / qd_real(out[0]));
}

TEST(FftDdSincos, MatchesQuadDouble) {
    // Each pair is an index and the number of steps in a full turn. The set mixes powers of two
    // with lengths containing factors 3, 5 and 7, and includes very small angles such as
    // 1/33554432.
    const uint32_t cases[][2] = {{1, 5}, {2, 5}, {1, 7}, {3, 7}, {1, 12}, {5, 32}, {13, 64},
                                 {1, 4096}, {1000, 4096}, {777, 1536}, {3, 40},
                                 {12345, 65536}, {1, 33554432}, {9999, 29360128}};
    for (const auto& c : cases) {
        double got[2], want[2];
        fft_dd_sincos(c[0], c[1], got);
        qd_sincos(c[0], c[1], want);
        EXPECT_EQ(got[0], want[0]) << c[0] << "/" << c[1];
        EXPECT_EQ(got[1], want[1]) << c[0] << "/" << c[1];
        double g[6];
        fft_dd_sincos_group(c[0], c[1], g);
        // The group call fills g with pairs for one, two and three times the angle, at offsets 0,
        // 2 and 4. The sine is compared for every multiple, but the cosine quotient is skipped at
        // quarter turns: 1/12 tripled is 3/12, and 4*3*1 % 12 is 0.
        for (uint32_t m = 1; m <= 3; ++m) {
            qd_sincos(m * c[0], c[1], want);
            EXPECT_EQ(g[2 * m - 2], want[0]) << m << "x " << c[0] << "/" << c[1];
            // 3*theta is theta + 2*theta: where its cosine vanishes only that
            // sum's last bits remain.
            if (uint64_t{4} * m * c[0] % c[1] == 0) continue;
            EXPECT_EQ(g[2 * m - 1], want[1]) << m << "x " << c[0] << "/" << c[1];
        }
    }
}

// With a sine of exactly 0 the quotient would be infinite; the offset makes it 1 / 1e-200 = 1e200
// instead.
TEST(FftDdSincos, AngleZeroCarriesTheOffsetSine) {
    double e[2];
    fft_dd_sincos(0, 64, e);
    EXPECT_EQ(e[0], 1e-200);
    EXPECT_EQ(e[1], 1e200);
}

// The word bases of 2^p-1 are ceil(j*p/N) exactly, for every word.
TEST(FftWordModel, BasesMatchIntegerArithmetic) {
    const uint32_t cases[][2] = {{86243, 4096}, {1000003, 65536}, {743, 48}, {5000, 1000},
                                 {110503, 5120}, {216091, 10240}};
    for (const auto& c : cases) {
        const uint64_t p = c[0], n_len = c[1];
        // The word and weight queries take only an index and work from the state this call sets
        // up, so it must run again before each new modulus or length is queried.
        fft_weights_init(0, 1.0, c[0], -1, c[1]);
        // The loop runs one past the last word: at j = N the base must equal p, the total bit
        // count.
        for (uint64_t j = 0; j <= n_len; ++j) {
            // Adding N-1 before the integer division rounds up. For p = 743, N = 48, j = 1 this is
            // 790 / 48 = 16, the ceiling of 15.48. The operands are 64-bit because j*p passes 2^32
            // for the longer lengths.
            const int64_t want = static_cast<int64_t>((j * p + n_len - 1) / n_len);
            ASSERT_EQ(fft_word_base(static_cast<uint32_t>(j)), want) << p << " " << j;
        }
    }
}

TEST(FftWordModel, IntegralBitsPerWordMeansUnitWeights) {
    // 20480 bits over 1024 words is exactly 20 per word, so ceil(jA) - jA is 0 for every j and
    // each weight is 2^0 = 1.
    fft_weights_init(0, 1.0, 20 * 1024, -1, 1024);
    EXPECT_EQ(weight_state.c_weights_off, 1);
    EXPECT_EQ(to_double(weight_state.inverse_scale), 2.0 / 1024);
    for (uint32_t j : {0u, 1u, 2u, 511u, 512u, 1023u}) {
        EXPECT_EQ(fft_word_base(j), static_cast<int32_t>(20 * j));
        EXPECT_EQ(fft_weight_frac(j), 0.0);
        EXPECT_EQ(fft_weight(j), 1.0);
        EXPECT_EQ(fft_weight_for_read(j), 1.0);
        EXPECT_EQ(fft_weight_for_write(j), 1.0);
    }
}

// w_j = 2^(ceil(jA) - jA) * |c|^(j/N), recomputed in quad-double.
struct WeightCase {
    double k;
    uint32_t n;
    int32_t c;
    uint32_t n_len;
};

class FftWeights : public ::testing::TestWithParam<WeightCase> {};

TEST_P(FftWeights, MatchQuadDouble) {
    const WeightCase w = GetParam();
    fft_weights_init(0, w.k, w.n, w.c, w.n_len);
    const qd_real log2k = log(qd_real(w.k)) / qd_real::_log2;
    // This is A, the average number of bits per word. A k above 1 adds log2(k) bits to n before
    // the division by the length.
    const qd_real a = (log2k + static_cast<double>(w.n)) / static_cast<double>(w.n_len);
    const qd_real lc = log(qd_real(std::abs(static_cast<double>(w.c)))) / qd_real::_log2 /
                       static_cast<double>(w.n_len);
    const qd_real scale = qd_real(2.0 * w.k) / static_cast<double>(w.n_len);
    // The stride samples about a hundred words of a long transform: 4096 gives steps of 43. A
    // length below 97 gives a step of 1, so all 64 words of the short case are checked.
    for (uint32_t j = 0; j < w.n_len; j += 1 + w.n_len / 97) {
        const qd_real x = a * static_cast<double>(j);
        const qd_real f = ceil(x) - x;
        // For n = 1000, N = 64, c = -3 and j = 1, x is 15.625 and f is 0.375. The share of c adds
        // log2(3)/64, about 0.0248, giving a weight near 1.319.
        const qd_real e = std::abs(w.c) == 1 ? f : f + lc * static_cast<double>(j);
        const qd_real wq = exp(e * qd_real::_log2);
        double wt, inv, sinv;
        // All three results are compared with their own quad-double rounding. Taking the
        // reciprocal of the rounded weight instead would round twice and could miss the last bit.
        fft_weight_pair(j, &wt, &inv, &sinv);
        EXPECT_EQ(wt, qd_round(wq)) << j;
        EXPECT_EQ(inv, qd_round(qd_real(1.0) / wq)) << j;
        EXPECT_EQ(sinv, qd_round(scale / wq)) << j;
        EXPECT_EQ(fft_weight(j), wt) << j;
        // The fast paths multiply the rounded average: its rounding grows
        // with j.
        const double drift = 2e-16 * (1 + j * weight_state.bpw_double);
        EXPECT_NEAR(fft_weight_frac(j), qd_round(f), drift) << j;
        EXPECT_EQ(fft_word_base(j), static_cast<int32_t>(to_double(ceil(x)))) << j;
        // The write weight gets a fixed relative tolerance of a few units in the last place, while
        // the read weight is allowed the drift growing with j. For 86243 bits over 4096 words that
        // drift reaches about 1.7e-11 near the last word.
        EXPECT_NEAR(fft_weight_for_write(j), wt, 4e-16 * wt) << j;
        EXPECT_NEAR(fft_weight_for_read(j), inv, drift * inv) << j;
    }
}

// Cases with |c| above 1 exercise the |c|^(j/N) factor, and those with k above 1 the log2(k) term
// and the scale 2k/N.
INSTANTIATE_TEST_SUITE_P(FftModuli, FftWeights,
                         ::testing::Values(WeightCase{1.0, 86243, -1, 4096},
                                           WeightCase{1.0, 1000, -3, 64},
                                           WeightCase{3.0, 10007, -1, 640},
                                           WeightCase{12345.0, 20000, 7, 1536},
                                           WeightCase{1.0, 30011, 1, 2048}));

// Neither k nor c enters here: the average is 2*300/64 = 9.375 with no log2(5) term, the scale is
// 2/64 without a factor of 5, and the flag is 1 although |c| is 7.
TEST(FftWordModel, ZeroPaddedUsesTwiceTheBits) {
    fft_weights_init(1, 5.0, 300, -7, 64);
    EXPECT_EQ(weight_state.c_weights_off, 1);
    EXPECT_EQ(weight_state.bpw_double, 600.0 / 64);
    EXPECT_EQ(to_double(weight_state.inverse_scale), 2.0 / 64);
}

}  // namespace
