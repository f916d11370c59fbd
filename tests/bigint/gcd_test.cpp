// GCD and modular inverse against GMP across the Lehmer / half-GCD boundary,
// their identities, and the stop callback.
#include <gtest/gtest.h>

#include "bigint/bigint_gcd.h"
#include "bigint/bigint_mul.h"
#include "bigint/bigint_temp.h"
#include "oracle.h"

namespace {

int stop_always() { return 1; }
int poll_count = 0;
int stop_after_three() { return ++poll_count > 3; }

class GcdTest : public ::testing::Test {
 protected:
  void SetUp() override { fallbacks_ = bigfft_fallbacks; }
  void TearDown() override {
    EXPECT_EQ(temp_stack_count, 0);
    // The shared-transform products must not need the safe path on their own.
    if (bigfft_rounding_limit >= 0.4) {
      EXPECT_EQ(bigfft_fallbacks, fallbacks_);
    }
    bigint_stop_callback = nullptr;
  }
  std::mt19937_64 rng{4242};
  int32_t fallbacks_ = 0;

  void check_gcd(const mpz_class& a, const mpz_class& b) {
    // b must hold the gcd, which is a when b is 0.
    Num A(a, 0), B(b, (int32_t)(mpz_sizeinbase(a.get_mpz_t(), 2) / 32 + 1));
    ASSERT_EQ(big_gcd(A, B), 1);
    ASSERT_EQ(to_mpz(B), gcd(a, b)) << a.get_str(16) << " " << b.get_str(16);
    ASSERT_TRUE(trimmed(B));
    ASSERT_EQ(to_mpz(A), a);
  }

  void check_invert(const mpz_class& m, const mpz_class& a) {
    Num M(m, 0), A(a, (int32_t)(mpz_sizeinbase(m.get_mpz_t(), 2) / 32 + 2));
    ASSERT_EQ(big_invert(M, A), 1);
    mpz_class g = gcd(a, m), got = to_mpz(A);
    if (g == 1) {
      ASSERT_GE(got, 0);
      ASSERT_LT(got, m);
      mpz_class prod = got * a;
      mpz_class r;
      mpz_fdiv_r(r.get_mpz_t(), prod.get_mpz_t(), m.get_mpz_t());
      ASSERT_EQ(r, m == 1 ? 0 : 1) << "m=" << m.get_str(16) << " a=" << a.get_str(16);
    } else {
      ASSERT_EQ(got, -g);
    }
  }
};

TEST_F(GcdTest, SmallCases) {
  check_gcd(12, 18);
  check_gcd(0, 5);
  check_gcd(5, 0);
  check_gcd(0, 0);
  check_gcd(mpz_class(1) << 6000, 0);
  check_gcd(1, 1);
  check_gcd(mpz_class(1) << 200, mpz_class(3) << 100);
  check_invert(7, 3);
  check_invert(10, 4);
  Num m(mpz_class(7), 0), a(mpz_class(-4), 1);
  big_invert(m, a);
  EXPECT_EQ(to_mpz(a), 5);
  Num m2(mpz_class(7), 0), a2(mpz_class(3), 1);
  big_invert(m2, a2);
  EXPECT_EQ(to_mpz(a2), 5);
  // A negative a far larger than m is reduced at once, not m at a time.
  check_invert(7, -((mpz_class(1) << 3000) + 5));
  check_invert(mpz_class(1) << 100, -((mpz_class(3) << 5000) + 1));
  Num m3(mpz_class(10), 0), a3(mpz_class(4), 1);
  big_invert(m3, a3);
  EXPECT_EQ(to_mpz(a3), -2);
}

// Sizes below, at and above the 150-word switch, with a common factor and
// without, on every shape.
TEST_F(GcdTest, AgreesWithGmpAroundTheSwitch) {
  const struct {
    int32_t na, nb;
  } cases[] = {{1, 1},     {2, 1},     {3, 3},     {10, 7},    {40, 40},  {149, 149},
               {150, 150}, {151, 150}, {151, 151}, {152, 140}, {160, 160}, {300, 299},
               {400, 100}, {700, 700}};
  for (const auto& c : cases)
    for (Shape sa : kAllShapes)
      for (Shape sb : {Shape::Random, Shape::AllOnes, Shape::PowerPlusOne}) {
        mpz_class a = make_operand(sa, c.na, rng), b = make_operand(sb, c.nb, rng);
        check_gcd(a, b);
        check_gcd(b, a);
        mpz_class g = make_operand(Shape::Random, 1 + c.nb / 4, rng);
        check_gcd(a * g, b * g);
      }
}

TEST_F(GcdTest, InverseAgreesAroundTheSwitch) {
  for (int32_t n : {1, 2, 5, 60, 149, 150, 151, 152, 200, 450})
    for (Shape s : {Shape::Random, Shape::PowerMinusOne, Shape::PowerPlusOne}) {
      mpz_class m = make_operand(s, n, rng) | 1;
      mpz_class a = make_operand(Shape::Random, n, rng) % m;
      check_invert(m, a);
      check_invert(m, -a);
      check_invert(m, a + m);  // unreduced
      mpz_class g = 3;
      check_invert(m * g, a * g);  // not invertible: the negated gcd
    }
}

mpz_class fib(unsigned n) {
  mpz_class f;
  mpz_fib_ui(f.get_mpz_t(), n);
  return f;
}

TEST_F(GcdTest, ConsecutiveFibonacciNumbers) {
  // F(6000) has about 130 words, F(9500) about 206: both sides of the switch.
  for (unsigned n : {6000u, 9500u}) {
    mpz_class a = fib(n), b = fib(n + 1);
    check_gcd(a, b);
    check_invert(b, a);
    check_invert(a, b);
  }
}

// With the FFT rounding limit forced down every shared-transform product of
// the half-GCD fails its check and the ordinary products take over.
TEST_F(GcdTest, HalfGcdSurvivesRoundingFallbacks) {
  double saved = bigfft_rounding_limit;
  bigfft_rounding_limit = -1.0;
  mpz_class a = make_operand(Shape::Random, 700, rng), b = make_operand(Shape::Random, 690, rng);
  check_gcd(a, b);
  check_invert(a | 1, b);
  bigfft_rounding_limit = saved;
  fallbacks_ = bigfft_fallbacks;
}

// The half-GCD's matrix products in their three-array form, on their own and
// with every one of them failing its rounding check.
TEST_F(GcdTest, HalfGcdWithLeanMatrixProducts) {
  bigfft_matvec_lean_length = 0;
  double saved = bigfft_rounding_limit;
  for (double limit : {saved, -1.0}) {
    bigfft_rounding_limit = limit;
    for (int32_t n : {300, 1500}) {
      mpz_class a = make_operand(Shape::Random, n, rng), b = make_operand(Shape::Random, n - 7, rng);
      mpz_class g = make_operand(Shape::Random, 40, rng);
      check_gcd(a * g, b * g);
      check_invert(a | 1, b);
    }
  }
  bigfft_rounding_limit = saved;
  bigfft_matvec_lean_length = BIG_FFT_MATVEC_LEAN_LENGTH;
  fallbacks_ = bigfft_fallbacks;
}

// b serves as the second number when it has the room and is copied when it
// has not; either way it ends in its own memory, also after a stop.
TEST_F(GcdTest, TheSecondNumberKeepsItsOwnMemory) {
  for (int32_t n : {20, 400, 2000})
    for (bool b_longer : {false, true})
      for (int32_t extra : {0, n + 4}) {
        mpz_class g = make_operand(Shape::Random, 3, rng);
        mpz_class a = make_operand(Shape::Random, b_longer ? n - 5 : n, rng) * g;
        mpz_class b = make_operand(Shape::Random, b_longer ? n : n - 5, rng) * g;
        Num A(a, 0), B(b, extra);
        const uint32_t* own = B->words;
        ASSERT_EQ(big_gcd(A, B), 1);
        EXPECT_EQ(B->words, own) << n << " " << b_longer << " " << extra;
        EXPECT_EQ(to_mpz(B), gcd(a, b)) << n << " " << b_longer << " " << extra;
        poll_count = 0;
        bigint_stop_callback = stop_after_three;
        Num C(b, extra);
        own = C->words;
        big_gcd_stoppable(A, C);
        EXPECT_EQ(C->words, own) << n << " " << b_longer << " " << extra;
        bigint_stop_callback = nullptr;
      }
}

TEST_F(GcdTest, LehmerStepOnOneWordNumbers) {
  uint32_t a = 1000, b = 10;
  ASSERT_EQ(big_lehmer_step(&a, &b, 1, 1), 1);
  Num x(mpz_class(1000), 1), y(mpz_class(10), 1);
  ASSERT_EQ(big_gcd_lehmer(x, y, nullptr), 1);
  EXPECT_EQ(to_mpz(x), 10);
  EXPECT_EQ(y->sign_len, 0);
}

// Every step taken maps the pair by its matrix, keeps both results
// non-negative and the matrix unimodular; the cofactor matrix follows.
TEST_F(GcdTest, LehmerStepsAreSound) {
  int taken = 0;
  for (int i = 0; i < 3000; ++i) {
    int32_t n = 1 + (int32_t)(rng() % 6);
    mpz_class a = make_operand(Shape::Random, n, rng);
    mpz_class b = i % 3 == 0 ? mpz_class(a - make_operand(Shape::Random, 1 + (int32_t)(rng() % n), rng))
                             : make_operand(Shape::Random, n, rng);
    if (b <= 0) continue;
    if (a < b) swap(a, b);
    Num x(a, 1), y(b, 1);
    int32_t nx = x->sign_len, ny = y->sign_len;
    if (!(nx == ny || (nx == ny + 1 && x->words[nx - 1] < y->words[ny - 1]))) continue;
    Num m00(mpz_class(1), 3), m01(mpz_class(0), 3), m10(mpz_class(0), 3), m11(mpz_class(1), 3);
    CofactorMatrix m{m00, m01, m10, m11};
    if (!big_gcd_lehmer(x, y, &m)) continue;
    ++taken;
    mpz_class M0 = lehmer_matrix[0], M1 = lehmer_matrix[1], M2 = lehmer_matrix[2],
              M3 = lehmer_matrix[3];
    mpz_class wx = lehmer_parity == 0 ? mpz_class(M0 * a - M1 * b) : mpz_class(M1 * b - M0 * a);
    mpz_class wy = lehmer_parity == 0 ? mpz_class(M3 * b - M2 * a) : mpz_class(M2 * a - M3 * b);
    ASSERT_EQ(to_mpz(x), wx);
    ASSERT_EQ(to_mpz(y), wy);
    ASSERT_GE(wx, 0);
    ASSERT_GE(wy, 0);
    mpz_class det = M0 * M3 - M1 * M2;
    ASSERT_TRUE(det == 1 || det == -1);
    ASSERT_EQ(to_mpz(m00) * a + to_mpz(m01) * b, wx);
    ASSERT_EQ(to_mpz(m10) * a + to_mpz(m11) * b, wy);
    ASSERT_EQ(gcd(wx, wy), gcd(a, b));
  }
  EXPECT_GT(taken, 1000);
}

TEST_F(GcdTest, AddShifted) {
  const struct {
    long h, e;
    int k;
  } cases[] = {{5, 3, 0}, {5, 3, 2}, {-5, 3, 0}, {-5, 3, 1}, {-7, 0, 1}, {0, 9, 3}, {-1, 1, 0}};
  for (const auto& c : cases) {
    mpz_class h = c.h, e = c.e;
    mpz_class big = make_operand(Shape::Random, 4, rng);
    for (mpz_class hv : {h, mpz_class(h * big), mpz_class(-(big << 64))}) {
      Num H(hv, c.k + 6), E(e, 0);
      big_add_shifted(c.k, E, H);
      ASSERT_EQ(to_mpz(H), hv + (e << (32 * c.k))) << hv.get_str() << " " << c.k;
      ASSERT_TRUE(trimmed(H));
    }
  }
}


TEST_F(GcdTest, StopLeavesTheTemporariesBalanced) {
  for (int32_t n : {20, 400}) {
    mpz_class a = make_operand(Shape::Random, n, rng), b = make_operand(Shape::Random, n, rng);
    for (auto cb : {stop_always, stop_after_three}) {
      bigint_stop_callback = cb;
      poll_count = 0;
      BigInt* outer = big_temp_get(3);  // a caller's temporary stays
      int32_t before = temp_stack_count;
      Num A(a, 0), B(b, 1);
      EXPECT_EQ(big_gcd_stoppable(A, B), 0) << n;
      EXPECT_EQ(temp_stack_count, before);
      Num M(a | 1, 0), X(b % (a | 1), n + 2);
      poll_count = 0;
      EXPECT_EQ(big_invert_stoppable(M, X), 0) << n;
      EXPECT_EQ(temp_stack_count, before);
      // The plain forms never poll.
      Num C(a, 0), D(b, 1);
      EXPECT_EQ(big_gcd(C, D), 1);
      EXPECT_EQ(to_mpz(D), gcd(a, b));
      (void)outer;
      big_temp_release(1);
    }
  }
  bigint_stop_callback = nullptr;
  mpz_class a = make_operand(Shape::Random, 300, rng), b = make_operand(Shape::Random, 300, rng);
  Num A(a, 0), B(b, 1);
  EXPECT_EQ(big_gcd_stoppable(A, B), 1);
  EXPECT_EQ(to_mpz(B), gcd(a, b));
}

}  // namespace
