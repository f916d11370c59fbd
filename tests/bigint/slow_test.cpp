// Heavy checks: products at the largest transform lengths (where the
// rounding check matters) and long GCDs, against GMP.
#include <gtest/gtest.h>

#include "bigint/bigint_div.h"
#include "bigint/bigint_gcd.h"
#include "bigint/bigint_mul.h"
#include "bigint/bigint_temp.h"
#include "oracle.h"

namespace {

// a^-1 mod m, or the negated gcd when there is none, as GMP has it.
void check_invert(const mpz_class& m, const mpz_class& a) {
  Num M(m, 0), A(a, (int32_t)(mpz_sizeinbase(m.get_mpz_t(), 2) / 32 + 2));
  ASSERT_EQ(big_invert(M, A), 1);
  mpz_class want;
  if (mpz_invert(want.get_mpz_t(), a.get_mpz_t(), m.get_mpz_t()))
    ASSERT_EQ(to_mpz(A), want);
  else
    ASSERT_EQ(to_mpz(A), -gcd(a, m));
}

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
    mpz_class m = x | 1;
    check_invert(m, y % m);
  }
  EXPECT_EQ(temp_stack_count, 0);
}

// GCDs and an inverse of millions of bits, where the half-GCD's products
// take their largest transforms; a GCD that had to build long FFT tables
// drops them at its end, and every temporary is given back.
TEST(BigSlow, GcdAndInverseOfMillionsOfBits) {
  std::mt19937_64 rng(97);
  for (int32_t n : {100000, 900000}) {
    mpz_class g = make_operand(Shape::Random, 1000, rng);
    mpz_class x = make_operand(Shape::Random, n, rng) * g, y = make_operand(Shape::Random, n - 3, rng) * g;
    big_release_caches();
    Num X(x, 0), Y(y, 4);
    ASSERT_EQ(big_gcd(X, Y), 1);
    ASSERT_EQ(to_mpz(Y), gcd(x, y)) << n;
    EXPECT_EQ(to_mpz(X), x);
    if (n > 500000) EXPECT_EQ(bigfft_table_length, 0) << "long tables stayed";
    else EXPECT_GT(bigfft_table_length, 0) << "short tables are kept";
    EXPECT_EQ(temp_stack_count, 0);
  }
  const int32_t n = 100000;
  mpz_class m = make_operand(Shape::Random, n, rng) | 1;
  check_invert(m, make_operand(Shape::Random, n, rng) % m);
  EXPECT_EQ(temp_stack_count, 0);
}

}  // namespace
