// Multiplication and squaring against GMP on sizes that cross every method
// threshold, on every operand shape and sign.
#include <gtest/gtest.h>

#include "bigint/bigint_mul.h"
#include "bigint/bigint_temp.h"
#include "oracle.h"

namespace {

struct MulCase {
  int32_t na, nb;
};

// Pairs on both sides of the schoolbook, Karatsuba-window, split and FFT
// boundaries.
const MulCase kMulCases[] = {
    {1, 1},     {1, 5},     {2, 2},     {42, 42},   {42, 100},  {43, 43},
    {43, 46},   {45, 45},   {46, 46},   {47, 47},   {43, 100},  {44, 86},
    {50, 50},   {63, 63},   {64, 64},   {70, 70},   {73, 73},   {74, 74},
    {64, 73},   {80, 80},   {100, 30},  {30, 100},  {100, 43},  {96, 96},
    {257, 255}, {1000, 999}, {300, 2100}, {2100, 300}, {4096, 4096}};

const int32_t kSquareSizes[] = {1, 2, 3, 47, 48, 49, 60, 95, 96, 97, 128, 129, 500, 2048, 3001};

class MulTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(temp_stack_count, 0); }
  std::mt19937_64 rng{12345};
};

TEST_F(MulTest, ProductsAgreeWithGmp) {
  int32_t fallbacks = bigfft_fallbacks;
  for (const MulCase& c : kMulCases) {
    for (Shape sa : kAllShapes) {
      for (Shape sb : {Shape::Random, Shape::AllOnes, Shape::PowerMinusOne, Shape::Extreme}) {
        mpz_class a = make_operand(sa, c.na, rng);
        mpz_class b = make_operand(sb, c.nb, rng);
        for (int signs = 0; signs < 4; ++signs) {
          mpz_class x = (signs & 1) ? mpz_class(-a) : a;
          mpz_class y = (signs & 2) ? mpz_class(-b) : b;
          Num A(x, 0), B(y, c.na + 1);
          big_mul(A, B);
          ASSERT_EQ(to_mpz(B), x * y) << c.na << "x" << c.nb << " " << shape_name(sa)
                                      << " " << shape_name(sb) << " signs " << signs;
          ASSERT_TRUE(trimmed(B));
          ASSERT_EQ(to_mpz(A), x);  // the multiplier is left as it was
        }
      }
    }
  }
  // The FFT itself gave these products, not the safe path.
  EXPECT_EQ(bigfft_fallbacks, fallbacks);
}

TEST_F(MulTest, SquaresAgreeWithGmp) {
  int32_t fallbacks = bigfft_fallbacks;
  for (int32_t n : kSquareSizes) {
    for (Shape s : kAllShapes) {
      mpz_class a = make_operand(s, n, rng);
      for (bool neg : {false, true}) {
        mpz_class x = neg ? mpz_class(-a) : a;
        Num A(x, n + 1);
        big_square(A);
        ASSERT_EQ(to_mpz(A), x * x) << n << " " << shape_name(s);
        Num B(x, n + 1);
        big_mul(B, B);  // the same record twice squares
        ASSERT_EQ(to_mpz(B), x * x) << n << " " << shape_name(s);
      }
    }
  }
  EXPECT_EQ(bigfft_fallbacks, fallbacks);
}

// Each method on its own, also outside the sizes the automatic choice gives
// it, so a fault in one cannot hide behind another.
TEST_F(MulTest, EveryMethodAgreesOnItsOwn) {
  using Mul = void (*)(const BigInt*, BigInt*);
  using Sq = void (*)(BigInt*);
  const struct {
    const char* name;
    Mul mul;
    Sq sq;
  } methods[] = {{"schoolbook", big_mul_schoolbook, big_square_schoolbook},
                 {"karatsuba", big_mul_karatsuba, big_square_karatsuba},
                 {"fft", big_mul_fft, big_square_fft}};
  const int32_t sizes[] = {1, 7, 43, 46, 64, 73, 97, 150};
  for (const auto& m : methods) {
    for (int32_t na : sizes) {
      for (int32_t nb : sizes) {
        if (m.mul == big_mul_karatsuba && (na < 43 || nb < 43)) continue;
        for (Shape s : {Shape::Random, Shape::AllOnes, Shape::Extreme}) {
          mpz_class a = make_operand(s, na, rng), b = make_operand(Shape::Random, nb, rng);
          Num A(a, 0), B(b, na + 1);
          m.mul(A, B);
          ASSERT_EQ(to_mpz(B), a * b) << m.name << " " << na << "x" << nb;
          ASSERT_TRUE(trimmed(B));
        }
      }
      if (m.sq == big_square_karatsuba && na < 2) continue;
      mpz_class a = make_operand(Shape::Random, na, rng);
      Num A(a, na + 1);
      m.sq(A);
      ASSERT_EQ(to_mpz(A), a * a) << m.name << " square " << na;
    }
  }
}

TEST_F(MulTest, SmallFormsAndEdges) {
  Num a(mpz_class(-3), 4), b(mpz_class(5), 4);
  big_mul(a, b);
  EXPECT_EQ(to_mpz(b), -15);
  EXPECT_EQ(to_mpz(a), -3);
  Num c(mpz_class(-5), 4);
  big_mul(a, c);
  EXPECT_EQ(to_mpz(c), 15);
  Num z(mpz_class(0), 4);
  big_mul(a, z);
  EXPECT_EQ(z->sign_len, 0);
  big_mul(z, a);
  EXPECT_EQ(a->sign_len, 0);

  Num m(mpz_class(0xFFFFFFFFu), 2);
  big_square_schoolbook(m);
  ASSERT_EQ(m->sign_len, 2);
  EXPECT_EQ(m->words[0], 1u);
  EXPECT_EQ(m->words[1], 0xFFFFFFFEu);

  Num u(mpz_class(0), 2);
  big_mul_uint(10, u);
  EXPECT_EQ(u->sign_len, 0);
  mpz_class big = make_operand(Shape::AllOnes, 5, rng);
  Num v(big, 2);
  big_mul_uint(0xFFFFFFFFu, v);
  EXPECT_EQ(to_mpz(v), big * 0xFFFFFFFFu);
  big_mul_int(1, v);
  EXPECT_EQ(to_mpz(v), big * 0xFFFFFFFFu);
  big_mul_int(-7, v);
  EXPECT_EQ(to_mpz(v), big * 0xFFFFFFFFu * -7);
  big_mul_int(0, v);
  EXPECT_EQ(v->sign_len, 0);

  Num d(big, 3);
  big_mul_double(123456789012.9, d);
  EXPECT_EQ(to_mpz(d), big * mpz_class("123456789012"));
  big_mul_double(0.99, d);
  EXPECT_EQ(d->sign_len, 0);
}

TEST_F(MulTest, NextPow2) {
  EXPECT_EQ(big_next_pow2(0), 1);
  EXPECT_EQ(big_next_pow2(1), 1);
  EXPECT_EQ(big_next_pow2(2), 2);
  EXPECT_EQ(big_next_pow2(3), 4);
  EXPECT_EQ(big_next_pow2(256), 256);
  EXPECT_EQ(big_next_pow2(257), 512);
}

TEST_F(MulTest, FftTablesGrowOnlyForLongerTransforms) {
  big_release_caches();
  mpz_class a = make_operand(Shape::Random, 96, rng);
  Num A(a, 97);
  big_square_fft(A);  // 96 words: L = 2*256
  EXPECT_EQ(bigfft_table_length, 512);
  double* tables = bigfft_twiddles;
  mpz_class s = make_operand(Shape::Random, 30, rng), t = make_operand(Shape::Random, 100, rng);
  Num S(s, 0), T(t, 31);
  big_mul_fft(S, T);  // 130 words: L = 512 again
  EXPECT_EQ(to_mpz(T), s * t);
  EXPECT_EQ(bigfft_twiddles, tables);
  mpz_class u = make_operand(Shape::Random, 20, rng);
  Num U(u, 21);
  big_square_fft(U);  // smaller: the big tables serve
  EXPECT_EQ(to_mpz(U), u * u);
  EXPECT_EQ(bigfft_table_length, 512);
  mpz_class w = make_operand(Shape::Random, 300, rng);
  Num W(w, 301);
  big_square_fft(W);
  EXPECT_EQ(bigfft_table_length, 2 * 1024);
  EXPECT_EQ(to_mpz(W), w * w);
  big_release_caches();
  EXPECT_EQ(bigfft_table_length, 0);
}

// Balanced digits: 0x00018000 is -32768 and 2; a top word 0x80000000 keeps
// a non-negative top digit. Both must square exactly.
TEST_F(MulTest, FftDigitBoundaries) {
  for (uint32_t top : {0x00018000u, 0x80000000u, 0xFFFF8000u, 0x00008000u}) {
    std::vector<uint32_t> w(100, 0x8000u);
    w.back() = top;
    mpz_class a;
    mpz_import(a.get_mpz_t(), w.size(), -1, 4, 0, 0, w.data());
    Num A(a, 101);
    big_square_fft(A);
    EXPECT_EQ(to_mpz(A), a * a) << std::hex << top;
  }
  mpz_class ones = make_operand(Shape::AllOnes, 96, rng);
  Num F(ones, 97), G(ones, 97);
  big_square_fft(F);
  big_square_schoolbook(G);
  EXPECT_EQ(to_mpz(F), to_mpz(G));
}

// With the rounding limit forced down every FFT product takes the safe path;
// the products must still be exact and the temporaries balanced.
TEST_F(MulTest, RoundingFallbackGivesExactProducts) {
  double saved = bigfft_rounding_limit;
  bigfft_rounding_limit = -1.0;
  int32_t before = bigfft_fallbacks;
  for (const MulCase& c : {MulCase{200, 200}, MulCase{500, 130}, MulCase{97, 1000}}) {
    mpz_class a = make_operand(Shape::Extreme, c.na, rng), b = make_operand(Shape::Random, c.nb, rng);
    Num A(a, 0), B(b, c.na + 1);
    big_mul_fft(A, B);
    EXPECT_EQ(to_mpz(B), a * b);
    Num S(a, c.na + 1);
    big_square_fft(S);
    EXPECT_EQ(to_mpz(S), a * a);
  }
  bigfft_rounding_limit = saved;
  EXPECT_GT(bigfft_fallbacks, before);
}

// The half-GCD's matrix-vector product with shared transforms, in both its
// four-array and its three-array form: signed entries, exact results, a row
// that cancels to zero, and nothing written when the check fails.
TEST_F(MulTest, MatrixVectorProduct) {
  for (int32_t lean : {BIG_FFT_MATVEC_LEAN_LENGTH, 0}) {
    bigfft_matvec_lean_length = lean;
    for (int32_t n : {96, 150, 700}) {
      mpz_class m[4], x = make_operand(Shape::Random, n, rng), y = -make_operand(Shape::AllOnes, n / 2 + 50, rng);
      for (int i = 0; i < 4; ++i) m[i] = make_operand(i == 3 ? Shape::Extreme : Shape::Random, n - i, rng);
      m[1] = -m[1];
      Num M0(m[0], 0), M1(m[1], 0), M2(m[2], 0), M3(m[3], 0), X(x, n + 2), Y(y, 2 * n);
      const BigInt* e[4] = {M0, M1, M2, M3};
      ASSERT_TRUE(big_mul_fft_matvec(e, X, Y, X, Y));  // outputs over the inputs
      EXPECT_EQ(to_mpz(X), m[0] * x + m[1] * y) << n << " " << lean;
      EXPECT_EQ(to_mpz(Y), m[2] * x + m[3] * y) << n << " " << lean;
      EXPECT_TRUE(trimmed(X) && trimmed(Y));

      // (m0, -m0) times (x, x): the first row is zero, the second negative.
      Num N1(mpz_class(-m[0]), 0), Z(x, n + 2), W(x, n + 2), NM3(mpz_class(-m[3]), 0);
      const BigInt* c[4] = {M0, N1, M2, NM3};
      ASSERT_TRUE(big_mul_fft_matvec(c, Z, W, Z, W));
      EXPECT_EQ(Z->sign_len, 0) << n << " " << lean;
      EXPECT_EQ(to_mpz(W), (m[2] - m[3]) * x) << n << " " << lean;

      double saved = bigfft_rounding_limit;
      bigfft_rounding_limit = -1.0;
      Num P(x, n + 2), Q(y, 2 * n);
      EXPECT_FALSE(big_mul_fft_matvec(e, P, Q, P, Q));
      EXPECT_EQ(to_mpz(P), x);
      EXPECT_EQ(to_mpz(Q), y);
      bigfft_rounding_limit = saved;
    }
  }
  bigfft_matvec_lean_length = BIG_FFT_MATVEC_LEAN_LENGTH;
}

}  // namespace
