// Heavy checks: products at the largest transform lengths (where the
// rounding check matters) and long GCDs, against GMP.
#include <gtest/gtest.h>

#include "bigint/bigint_div.h"
#include "bigint/bigint_gcd.h"
#include "bigint/bigint_mul.h"
#include "bigint/bigint_temp.h"
#include "oracle.h"

namespace {

TEST(BigSlow, LargeProductsAreExact) {
  std::mt19937_64 rng(99);
  for (int32_t n : {1 << 18, 1 << 20})
    for (Shape s : {Shape::Random, Shape::Extreme, Shape::AllOnes}) {
      mpz_class a = make_operand(s, n, rng), b = make_operand(Shape::Extreme, n, rng);
      Num A(a, 0), B(b, n + 1);
      big_mul(A, B);
      ASSERT_EQ(to_mpz(B), a * b) << n << " " << shape_name(s) << " err " << bigfft_last_maxerr;
      Num S(a, n + 1);
      big_square(S);
      ASSERT_EQ(to_mpz(S), a * a) << n << " " << shape_name(s);
    }
  EXPECT_EQ(temp_stack_count, 0);
}

TEST(BigSlow, LargeDivisionAndGcd) {
  std::mt19937_64 rng(98);
  for (int32_t n : {5000, 40000}) {
    mpz_class d = make_operand(Shape::Random, n, rng), b = make_operand(Shape::Random, 2 * n, rng);
    Num D(d, 0), Q(b, 2);
    big_div(D, Q);
    ASSERT_EQ(to_mpz(Q), b / d);
    mpz_class x = make_operand(Shape::Random, n, rng), y = make_operand(Shape::Random, n, rng);
    mpz_class g = make_operand(Shape::Random, 50, rng);
    Num X(x * g, 0), Y(y * g, 1);
    big_gcd(X, Y);
    ASSERT_EQ(to_mpz(Y), gcd(x * g, y * g));
    mpz_class m = x | 1, a = y % m;
    Num M(m, 0), A(a, n + 2);
    big_invert(M, A);
    mpz_class want;
    if (mpz_invert(want.get_mpz_t(), a.get_mpz_t(), m.get_mpz_t()))
      ASSERT_EQ(to_mpz(A), want);
    else
      ASSERT_EQ(to_mpz(A), -gcd(a, m));
  }
  EXPECT_EQ(temp_stack_count, 0);
}

}  // namespace
