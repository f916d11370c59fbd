// Curve arithmetic against GMP: the curve of sigma, PRAC chains for every
// ratio, the ladder and point multiplication against a plain GMP ladder;
// single and pooled inversions against GMP inverses (and against each
// other), factors met by an inversion; the stage-2 stepping; the save
// file's layout; the plan's defaults; the hook text.
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bigint/bigint.h"
#include "factor/ecm_pm1/ecm_curve.h"
#include "factor/ecm_pm1/ecm_driver.h"
#include "factor/ecm_pm1/ecm_inverse.h"
#include "factor/ecm_pm1/ecm_save.h"
#include "factor/ecm_pm1/ecm_stage2.h"
#include "factor/ecm_pm1/factor_common.h"
#include "fft/fft_convert.h"
#include "fft/fft_ops.h"
#include "fft/fft_setup.h"
#include "ecm_fixture.h"

using namespace ecm_test;

namespace {

// Checks the parts of elliptic-curve factoring one at a time against values worked out with GMP,
// mostly modulo 2^127-1. A test picks the modulus with setup_number, allocates and fills FFT
// numbers, runs a routine and reads the result back as an integer. Points are projective, so they
// are compared as fractions X/Z rather than coordinate by coordinate. The stage-2 rows are walked
// from a normalised point, and a factor met by an inversion turns up in the global ecm_factor, not
// in the return value.
mpz_class mersenne(uint32_t n) { return (mpz_class(1) << n) - 1; }

// x(X : Z) equals x(Xr : Zr) modulo m (neither point at infinity).
::testing::AssertionResult same_x(FftNumber X, FftNumber Z, const mpz_class& xr,
                                  const mpz_class& zr, const mpz_class& m) {
    const mpz_class x = fft_value(X), z = fft_value(Z);
    // This has to come before the cross product: a wiped-out point with X = Z = 0 would give 0
    // there against any reference and pass.
    if (z % m == 0 || zr % m == 0) return ::testing::AssertionFailure() << "point at infinity";
    // Cross-multiplying compares the fractions without an inversion. Modulo 7, 1/2 and 4/1 agree
    // because 1*1 - 4*2 = -7. The remainder can be negative, so it is only tested against zero.
    if ((x * zr - xr * z) % m != 0)
        return ::testing::AssertionFailure() << "x = " << x << "/" << z << ", expected " << xr
                                             << "/" << zr;
    return ::testing::AssertionSuccess();
}

// Holds one curve modulo 2^127-1 twice: as FFT numbers for the code under test and as ref_ for
// GMP. The multiplications overwrite their point, so X0_ and Z0_ keep the start point and X_ and
// Z_ are the working copy. Each multiplication needs a start() before it, because is_multiple
// counts from the start point.
class CurveTest : public EcmTest {
protected:
    void SetUp() override {
        EcmTest::SetUp();
        setup_number(1.0, 127, -1);
        m_ = mersenne(127);
        X0_ = fft_number_alloc();
        Z0_ = fft_number_alloc();
        X_ = fft_number_alloc();
        Z_ = fft_number_alloc();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a curve
        // that was not set up.
        ASSERT_EQ(ecm_curve_from_sigma(1.0, 2, 127, -1, X0_, Z0_, sigma_), ECM_CURVE_READY);
        ref_ = ref_curve(sigma_, m_);
    }
    void start() {
        fft_number_copy(X0_, X_);
        fft_number_copy(Z0_, Z_);
    }
    ::testing::AssertionResult is_multiple(uint64_t n) {
        mpz_class xr, zr;
        // Multiplies ref_'s unchanged start point, so a second multiplication without start()
        // between would be compared with the wrong multiple.
        ref_multiply(ref_, n, m_, &xr, &zr);
        return same_x(X_, Z_, xr, zr, m_);
    }

    const double sigma_ = 1234567.0;
    mpz_class m_;
    RefCurve ref_;
    FftNumber X0_, Z0_, X_, Z_;
};

TEST_F(CurveTest, StartPointIsSuyamas) {
    EXPECT_TRUE(same_x(X0_, Z0_, ref_.x, ref_.z, m_));
    // c = 4/(A+2) = 1/a24.
    FftNumber c = fft_number_alloc();
    // The curve constant is kept transformed, so it is brought back into a separate number before
    // it can be read as an integer.
    ecm_untransform(ecm_curve_const, c);
    // A product of 1 modulo m proves that c is the inverse of a24 without computing an inverse
    // here.
    EXPECT_EQ(fft_value(c) * ref_.a24 % m_, 1);
}

TEST_F(CurveTest, PracGivesTheLaddersPointForEveryRatio) {
    // The step of 2 keeps n odd and takes in composites such as 9 and 15, where the pair a chain
    // works on can share a factor.
    for (uint32_t n = 3; n <= 151; n += 2)
        for (int r = 0; r < ECM_PRAC_RATIOS; ++r) {
            start();
            ecm_prac(X_, Z_, n, ecm_prac_ratios[r]);
            ASSERT_TRUE(is_multiple(n)) << "n = " << n << ", ratio " << r;
        }
    // Multipliers up to 2^32 - 5, near the top of the 32-bit range, with one ratio only.
    for (uint32_t n : {65537u, 999983u, 1048573u, 4294967291u}) {
        start();
        ecm_prac(X_, Z_, n, ecm_prac_ratios[0]);
        EXPECT_TRUE(is_multiple(n)) << n;
    }
}

TEST_F(CurveTest, LadderAndMultiplyAgreeWithGmp) {
    // Unlike the PRAC values these include even numbers. 65536 has only zero bits below its top
    // bit and 4294967295 has all 32 bits set, the two extremes for a ladder that goes bit by bit.
    for (uint32_t n : {2u, 3u, 4u, 5u, 6u, 8u, 12u, 97u, 256u, 1000u, 1001u, 65536u, 999983u,
                       4294967295u}) {
        start();
        ecm_ladder(X_, Z_, n);
        EXPECT_TRUE(is_multiple(n)) << "ladder " << n;
        start();
        ecm_point_multiply(X_, Z_, n);
        EXPECT_TRUE(is_multiple(n)) << "multiply " << n;
    }
    start();
    ecm_point_multiply(X_, Z_, 1);
    // Multiplying by 1 must leave the coordinates themselves alone, so they are compared directly;
    // an equal point scaled to (2X : 2Z) would fail here.
    EXPECT_EQ(fft_value(X_), fft_value(X0_));
    EXPECT_EQ(fft_value(Z_), fft_value(Z0_));
}

// A small sigma on a zero-padded length near its limit (80K for
// 1425207*2^817806+1): its coordinates are fractions with small denominators
// whose words repeat, and a square of them added up in step past the
// round-off margin. The chain's points match GMP and the round-off stays low.
TEST_F(EcmTest, SmallSigmaNearTheLengthLimitKeepsItsRoundOff) {
    setup_number(1425207.0, 817806, 1);
    // The case depends on this length: a longer transform would leave more room for round-off and
    // the limit below would prove little.
    ASSERT_EQ(fft_length, 81920);
    const mpz_class m = to_mpz(ecm_n);
    FftNumber X = fft_number_alloc(), Z = fft_number_alloc();
    ASSERT_EQ(ecm_curve_from_sigma(1425207.0, 2, 817806, 1, X, Z, 9.0), ECM_CURVE_READY);
    RefCurve ref = ref_curve(9.0, m);
    // The variant is switched and maxerr cleared after the curve set-up, so that the set-up's
    // products do not count in the maximum checked below.
    norm_variant_index = 1;
    maxerr = 0.0;
    // The first PRAC chain, whose add of 2P and P went wrong.
    ecm_point_multiply(X, Z, 3);
    ref_multiply(ref, 3, m, &ref.x, &ref.z);
    // Not same_x: its message would print numbers of 800,000 bits.
    EXPECT_TRUE((fft_value(X) * ref.z - ref.x * fft_value(Z)) % m == 0) << "3P differs from GMP's";
    // Rounding picks the wrong integer once an error passes 0.5, so 0.4 still leaves a margin.
    EXPECT_LT(maxerr, 0.4);
    EXPECT_EQ(fft_error_flags, 0);
    // The variant is a global, so it is put back for whatever runs next in the process.
    norm_variant_index = 0;
}

TEST(PracCost, EmptyChainCostsNothingAndStepsAreWeighed) {
    for (double r : ecm_prac_ratios) EXPECT_EQ(ecm_prac_cost(1, r), 0u);
    // n = 3 starts with d = e = 1: one start and one end.
    EXPECT_EQ(ecm_prac_cost(3, ecm_prac_ratios[0]), 24u);
    // The chosen ratio is never dearer than the golden ratio.
    for (uint32_t n = 3; n < 2000; n += 2)
        EXPECT_LE(ecm_prac_cost(n, ecm_best_ratio(n)), ecm_prac_cost(n, ecm_prac_ratios[0]));
}

// ---------------------------------------------------------------------------
// Inversions.

struct PoolCase {
    int32_t type;
    // Whether p and q are already forward transformed when they are handed to ecm_pool_add.
    bool transformed;
};

class PoolTest : public EcmTest, public ::testing::WithParamInterface<PoolCase> {};

TEST_P(PoolTest, PooledDivisionsEqualSingleOnes) {
    setup_number(1.0, 127, -1);
    const mpz_class m = mersenne(127);
    gmp_randclass rng(gmp_randinit_default);
    // Seeding from the parameters gives each case its own numbers, and the same ones on every run.
    rng.seed(GetParam().type * 10 + GetParam().transformed);
    constexpr int K = 9;
    std::vector<FftNumber> p(K), q(K), ps(K), qs(K);
    std::vector<mpz_class> pv(K), qv(K);
    ecm_pool_type = GetParam().type;
    for (int i = 0; i < K; ++i) {
        pv[i] = rng.get_z_range(m);
        // Gives 1 to m - 1. Zero has no inverse, and since 2^127-1 is prime every other value has
        // one.
        qv[i] = rng.get_z_range(m - 1) + 1;
        p[i] = fft_number_alloc();
        q[i] = fft_number_alloc();
        ps[i] = fft_number_alloc();
        qs[i] = fft_number_alloc();
        set_fft(p[i], pv[i]);
        set_fft(q[i], qv[i]);
        // The copies for the single divisions are taken before the transform and before the pool
        // overwrites p[i].
        fft_number_copy(p[i], ps[i]);
        fft_number_copy(q[i], qs[i]);
        if (GetParam().transformed) {
            fft_forward(p[i], p[i]);
            fft_forward(q[i], q[i]);
        }
        ecm_pool_add(p[i], q[i], GetParam().transformed);
    }
    ASSERT_EQ(ecm_pool_flush(), 1);
    ASSERT_EQ(ecm_factor, nullptr);
    EXPECT_EQ(fft_error_flags, 0);
    for (int i = 0; i < K; ++i) {
        // Leaves the quotient in ps[i] and the inverse in qs[i], so one call yields two results to
        // compare: the quotient with the pool's and the inverse with GMP's.
        ASSERT_EQ(ecm_modinv_mul(ps[i], qs[i]), 1);
        mpz_class inv;
        mpz_invert(inv.get_mpz_t(), qv[i].get_mpz_t(), m.get_mpz_t());
        EXPECT_EQ(fft_value(p[i]) % m, pv[i] * inv % m) << i;
        EXPECT_EQ(fft_value(ps[i]) % m, fft_value(p[i]) % m) << i;
        EXPECT_EQ(fft_value(qs[i]) % m, inv) << i;
    }
    EXPECT_EQ(ecm_pool_count, 0u);
}

TEST_P(PoolTest, ADivisorSharingAFactorRevealsIt) {
    // M67 = 193707721 * 761838257287.
    setup_number(1.0, 67, -1);
    const mpz_class m = mersenne(67), f = 193707721;
    ecm_pool_type = GetParam().type;
    std::vector<FftNumber> p(4), q(4);
    for (int i = 0; i < 4; ++i) {
        p[i] = fft_number_alloc();
        q[i] = fft_number_alloc();
        set_fft(p[i], 1000 + i);
        // Only entry 2 shares a prime with M67: 777, 779 and 783 do not. 12345 is not a multiple
        // of M67's other prime, so the common divisor is f itself and not all of M67.
        set_fft(q[i], i == 2 ? f * 12345 : mpz_class(777 + 2 * i));
        if (GetParam().transformed) {
            fft_forward(p[i], p[i]);
            fft_forward(q[i], q[i]);
        }
        ecm_pool_add(p[i], q[i], GetParam().transformed);
    }
    // Finding a factor is not a failure: the flush still returns 1, so a caller has to look at
    // ecm_factor as well.
    ASSERT_EQ(ecm_pool_flush(), 1);
    ASSERT_NE(ecm_factor, nullptr);
    EXPECT_EQ(to_mpz(ecm_factor), f);
}

INSTANTIATE_TEST_SUITE_P(Types, PoolTest,
                         ::testing::Values(PoolCase{ECM_POOL_SAVED, false},
                                           PoolCase{ECM_POOL_SAVED, true},
                                           PoolCase{ECM_POOL_SQUARED, false},
                                           PoolCase{ECM_POOL_SQUARED, true}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them distinct, so both fields go into the name.
                             return std::string(info.param.type == ECM_POOL_SAVED ? "saved"
                                                                                  : "squared") +
                                    (info.param.transformed ? "_transformed" : "_plain");
                         });

TEST_F(EcmTest, SingleInverseKeepsAValueThatIsNotInvertible) {
    setup_number(1.0, 67, -1);
    const mpz_class f = 761838257287;
    FftNumber x = fft_number_alloc();
    set_fft(x, f * 3);
    ASSERT_EQ(ecm_modinv(x), 1);
    ASSERT_NE(ecm_factor, nullptr);
    EXPECT_EQ(to_mpz(ecm_factor), f);
    // With no inverse to store, x must come back as it was, 2285514771861, even though the call
    // returned 1.
    EXPECT_EQ(fft_value(x), f * 3);
}

// ---------------------------------------------------------------------------
// Stage-2 stepping gives a*P, (a + 2D)*P, ... with and without batches.

class SteppingTest : public CurveTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SteppingTest, StepsWalkTheRowCentres) {
    const uint32_t e = GetParam();
    // These globals are filled in by hand, in place of a call to ecm_stage2_plan, and before the
    // allocation. D = 30 makes the step between rows 2D = 60.
    stage2_d = 30;
    stage2_e = e;
    ecm_stage2_normalised = e != 0;
    ecm_pool_type = ECM_POOL_SQUARED;
    ASSERT_TRUE(ecm_stage2_alloc());
    // Q = 1000*P, given as x(Q) and x(2DQ) with Z = 1.
    mpz_class qx, qz, dx, dz, inv;
    ref_multiply(ref_, 1000, m_, &qx, &qz);
    mpz_invert(inv.get_mpz_t(), qz.get_mpz_t(), m_.get_mpz_t());
    const mpz_class x1 = qx * inv % m_;
    // The same curve with Q as its base point, so n times q is 1000 * n times P.
    const RefCurve q{ref_.a24, x1, 1};
    ref_multiply(q, 60, m_, &dx, &dz);
    mpz_invert(inv.get_mpz_t(), dz.get_mpz_t(), m_.get_mpz_t());
    FftNumber fx1 = fft_number_alloc(), fx2d = fft_number_alloc();
    set_fft(fx1, x1);
    set_fft(fx2d, dx * inv % m_);
    // 150 is 5 * 30, and with steps of 60 the seven centres run 150, 210, and so on up to 510.
    const uint32_t a = 150;
    // Seven rows: with three a batch, the last batch holds one point.
    const uint32_t rows = 7;
    ecm_stage2_start(fx1, a, fx2d, rows);
    FftNumber one = fft_number_alloc();
    fft_from_double(1.0, one);
    for (uint32_t i = 0; i < rows; ++i) {
        FftNumber X, Z;
        ASSERT_EQ(ecm_stage2_next(&X, &Z), 1);
        ASSERT_EQ(ecm_factor, nullptr);
        FftNumber xn = fft_number_alloc(), zn = fft_number_alloc();
        // X and Z are handed out by the stepping in transformed form, so they are read through
        // separate numbers and are neither changed nor freed here.
        ecm_untransform(X, xn);
        // A null Z means the point is already normalised and X is x itself, so 1 stands in for Z.
        if (Z) ecm_untransform(Z, zn);
        else fft_number_copy(one, zn);
        mpz_class rx, rz;
        ref_multiply(q, a + 60 * i, m_, &rx, &rz);
        EXPECT_TRUE(same_x(xn, zn, rx, rz, m_)) << "step " << i;
        fft_number_free(xn);
        fft_number_free(zn);
    }
    EXPECT_EQ(fft_error_flags, 0);
    ecm_stage2_end();
}

// No batches, batches of one, and batches of three, which split the seven rows into 3 + 3 + 1.
INSTANTIATE_TEST_SUITE_P(Batches, SteppingTest, ::testing::Values(0u, 1u, 3u));

// ---------------------------------------------------------------------------

TEST(EcmHexText, UpperCaseWithoutLeadingZeros) {
    // 4294967296 is 2^32, whose low word is zero and must still print as eight digits, while 0
    // itself must keep one digit.
    const struct {
        const char* decimal;
        const char* hex;
    } cases[] = {{"35", "0x23"}, {"255", "0xFF"}, {"4294967296", "0x100000000"},
                 {"0", "0x0"}, {"3735928559", "0xDEADBEEF"}};
    for (const auto& c : cases) {
        BigInt* a = big_new(16);
        big_from_text(c.decimal, a);
        char text[64];
        ecm_hex_text(a, text, sizeof text);
        EXPECT_STREQ(text, c.hex);
        std::free(a);
    }
}

TEST_F(EcmTest, PlanDefaultsAndRestrictions) {
    setup_number(1.0, 127, -1);
    // B2 equal to B1 leaves stage 2 nothing to do, which the plan shows as D = 0.
    ecm_stage2_plan(1.0, 2, 127, -1, 1000, 1000, 64);
    EXPECT_EQ(stage2_d, 0u);
    // Memory for less than 28 numbers: D = 30, no batches, pool type 4.
    ecm_stage2_plan(1.0, 2, 127, -1, 100000, 10000000, 0);
    EXPECT_EQ(stage2_d, 30u);
    EXPECT_EQ(stage2_e, 0u);
    EXPECT_EQ(ecm_pool_type, ECM_POOL_SQUARED);
    EXPECT_FALSE(ecm_stage2_normalised);
    // Each plan when the QA restriction asks for it; D never above B1/4.
    const struct {
        int32_t plan, pool;
        bool normalised;
    } plans[] = {{1, ECM_POOL_SQUARED, false},
                 {2, ECM_POOL_SAVED, false},
                 {3, ECM_POOL_SQUARED, true},
                 {4, ECM_POOL_SAVED, true}};
    for (const auto& p : plans) {
        ecm_qa_plan = p.plan;
        ecm_stage2_plan(1.0, 2, 127, -1, 50000, 5000000, 64);
        EXPECT_EQ(ecm_pool_type, p.pool) << p.plan;
        EXPECT_EQ(ecm_stage2_normalised, p.normalised) << p.plan;
        // Batches and normalised points go together: stage2_e is nonzero for plans 3 and 4 and
        // zero for 1 and 2.
        EXPECT_EQ(stage2_e != 0, p.normalised) << p.plan;
        EXPECT_LE(4 * stage2_d, 50000u);
        EXPECT_EQ(ecm_residue_count(stage2_d) > 0, true);
    }
}

TEST_F(EcmTest, SaveFileRoundTripAndLayout) {
    setup_number(1.0, 127, -1);
    FftNumber x = fft_number_alloc(), z = fft_number_alloc();
    // Values this small take one 32-bit word each, which fixes the offsets used below.
    set_fft(x, 5);
    set_fft(z, 7);
    EcmSaveFields f;
    f.state = ECM_STATE_STAGE2;
    f.curve = 3;
    f.sigma = 123456789.0;
    f.b1 = 1000;
    f.stage1_prime = 1000;
    f.stage2_prime = 4999;
    f.done_b2 = 7000;
    ASSERT_EQ(ecm_save_write("e0000127", f, x, z), 1);
    const std::string bytes = read_file("e0000127");
    // Each number is a count word and a value word, so 40 + 8 + 8 + 4 = 60.
    ASSERT_EQ(bytes.size(), 60u);  // 40 fixed bytes, two one-word numbers, the sum
    uint32_t magic, version, done_b2, sum = 0, stored;
    std::memcpy(&magic, bytes.data(), 4);
    std::memcpy(&version, bytes.data() + 4, 4);
    std::memcpy(&done_b2, bytes.data() + 36, 4);
    EXPECT_EQ(magic, 0x1A2B3CD4u);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(done_b2, 7000u);
    // The sum leaves out the magic, the version and the sigma at bytes 16 to 23, and wraps modulo
    // 2^32 like the stored one.
    for (size_t off : {8, 12, 24, 28, 32, 36, 40, 44, 48, 52}) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + off, 4);
        sum += v;
    }
    std::memcpy(&stored, bytes.data() + 56, 4);
    EXPECT_EQ(stored, sum);
    // The file is written under a temporary name starting with y, which must be gone after a
    // successful write.
    EXPECT_FALSE(file_exists("y0000127"));

    EcmSaveFields g;
    FftNumber x2 = fft_number_alloc(), z2 = fft_number_alloc();
    ASSERT_EQ(ecm_save_read("e0000127", &g, x2, z2), 1);
    EXPECT_EQ(g.state, f.state);
    EXPECT_EQ(g.curve, f.curve);
    EXPECT_EQ(g.sigma, f.sigma);
    EXPECT_EQ(g.b1, f.b1);
    EXPECT_EQ(g.stage1_prime, f.stage1_prime);
    EXPECT_EQ(g.stage2_prime, f.stage2_prime);
    EXPECT_EQ(g.done_b2, f.done_b2);
    EXPECT_EQ(fft_value(x2), 5);
    EXPECT_EQ(fft_value(z2), 7);

    // Version 1, without the done B2, reads with B1 as it: stage 1 alone
    // is all it tells of the curves before.
    std::string v1 = bytes.substr(0, 36) + bytes.substr(40);
    v1[4] = 1;
    // Dropping the done B2 lowers the sum by just that word, 7000. The version is not summed, so
    // changing it needs no correction. The sum itself moves from byte 56 to byte 52.
    const uint32_t v1_sum = stored - done_b2;
    std::memcpy(v1.data() + 52, &v1_sum, 4);
    write_file("e0000127", v1);
    ASSERT_EQ(ecm_save_read("e0000127", &g, x2, z2), 1);
    EXPECT_EQ(g.curve, f.curve);
    EXPECT_EQ(g.stage2_prime, f.stage2_prime);
    EXPECT_EQ(g.done_b2, f.b1);
    EXPECT_EQ(fft_value(x2), 5);
    EXPECT_EQ(fft_value(z2), 7);
    // Puts the version 2 file back with the same contents, which the comparison with bytes after
    // the failed write relies on.
    ASSERT_EQ(ecm_save_write("e0000127", f, x, z), 1);

    // A zero number cannot be written; the old file stays.
    set_fft(z, 0);
    EXPECT_EQ(ecm_save_write("e0000127", f, x, z), 0);
    EXPECT_EQ(read_file("e0000127"), bytes);
    EXPECT_FALSE(file_exists("y0000127"));
}

TEST(EcmSigma, DrawsFiftyThreeBitValuesAboveFive) {
    bool high = false;
    double last = 0;
    for (int i = 0; i < 64; ++i) {
        const double s = ecm_random_sigma();
        // At sigma = 5, u = 5*5 - 5 and v = 4*5 are both 20, so v - u = 0 and there is no usable
        // curve.
        EXPECT_GT(s, 5.0);
        // Below 2^53 a double holds every whole number exactly, so a sigma survives being stored
        // as one.
        EXPECT_LT(s, 9007199254740992.0);
        EXPECT_EQ(s, std::floor(s));
        EXPECT_NE(s, last);
        // If draws are spread evenly below 2^53, half of them reach 2^52, and 64 in a row missing
        // it has a chance of 2^-64.
        if (s >= 4503599627370496.0) high = true;  // 2^52: the top bit is drawn too
        last = s;
    }
    EXPECT_TRUE(high);
}

}  // namespace
