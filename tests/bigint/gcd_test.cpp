// GCD and modular inverse against GMP across the Lehmer / half-GCD boundary,
// their identities, and the stop callback.
#include <gtest/gtest.h>

#include "bigint/bigint_gcd.h"
#include "bigint/bigint_temp.h"
#include "oracle.h"

namespace {

class GcdTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(temp_stack_count, 0);
    bigint_stop_callback = nullptr;
  }
  std::mt19937_64 rng{4242};

  void check_gcd(const mpz_class& a, const mpz_class& b) {
    Num A(a, 0), B(b, 1);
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

int stop_always() { return 1; }
int poll_count = 0;
int stop_after_three() { return ++poll_count > 3; }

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
