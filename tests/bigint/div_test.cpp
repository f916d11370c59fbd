// Division, remainder, reciprocal and powers against GMP: q*d + r = b with
// the remainder taking b's sign, and mod in [0, m), on every division path.
#include <gtest/gtest.h>

#include "bigint/bigint_div.h"
#include "bigint/bigint_temp.h"
#include "oracle.h"

namespace {

// Compares division, remainder, reciprocal and powers with GMP over operand sizes and shapes
// chosen to reach the different division paths. Most division tests go through check, which runs
// one dividend and divisor through both big_div and big_mod; the result replaces the dividend. The
// reciprocal and its divisor are cached in globals that outlive a call, so the cache test releases
// them first. After every test the stack of temporaries must be empty.
class DivTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(temp_stack_count, 0); }
  std::mt19937_64 rng{777};

  // The divisor must be positive, since the remainder's magnitude is compared with d itself; b may
  // have either sign or be zero.
  void check(const mpz_class& b, const mpz_class& d) {
    // M gets room for the divisor's length because a short negative b grows: -1 mod d is d - 1, as
    // long as d.
    Num Q(b, 2), D(d, 0), M(b, (int32_t)(mpz_sizeinbase(d.get_mpz_t(), 2) / 32 + 2));
    big_div(D, Q);
    mpz_class q, r;
    // Truncating division: -7 by 2 gives -3 with remainder -1. The floor remainder used for
    // big_mod below gives 1.
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), b.get_mpz_t(), d.get_mpz_t());
    ASSERT_EQ(to_mpz(Q), q) << "b=" << b.get_str(16) << " d=" << d.get_str(16);
    ASSERT_TRUE(trimmed(Q));
    // q*d + r = b with r of b's sign (or zero) and |r| < d.
    mpz_class rr = b - to_mpz(Q) * d;
    ASSERT_TRUE(rr == 0 || sgn(rr) == sgn(b));
    ASSERT_LT(abs(rr), d);
    big_mod(D, M);
    mpz_class m;
    mpz_fdiv_r(m.get_mpz_t(), b.get_mpz_t(), d.get_mpz_t());
    ASSERT_EQ(to_mpz(M), m);
    ASSERT_TRUE(trimmed(M));
  }
};

struct DivCase {
  int32_t nb, nd;
};

// One-word quotients (float estimate), dividends up to twice the divisor
// (reciprocal, below and above the cache size) and longer ones (long
// division).
const DivCase kDivCases[] = {{1, 1},   {2, 1},   {2, 2},   {3, 2},   {3, 3},    {4, 3},
                             {5, 5},   {6, 5},   {10, 3},  {4, 1},   {7, 2},    {20, 10},
                             {21, 10}, {29, 29}, {58, 29}, {59, 29}, {30, 30},  {31, 30},
                             {60, 30}, {61, 30}, {100, 10}, {100, 40}, {81, 40}, {200, 99},
                             {400, 60}, {1000, 300}, {2000, 1000}, {3000, 45}};

TEST_F(DivTest, QuotientsAndRemaindersAgreeWithGmp) {
  for (const DivCase& c : kDivCases)
    for (Shape sb : kAllShapes)
      for (Shape sd : kAllShapes) {
        mpz_class b = make_operand(sb, c.nb, rng), d = make_operand(sd, c.nd, rng);
        check(b, d);
        check(-b, d);
      }
}

// Multiples of the divisor and values next to them put the float estimate
// within 2^-19 of an integer: the reciprocal path must still be exact.
TEST_F(DivTest, NearIntegerQuotients) {
  for (int32_t nd : {1, 2, 3, 5, 31, 64}) {
    mpz_class d = make_operand(Shape::Random, nd, rng);
    for (uint32_t q : {1u, 2u, 3u, 0xFFFFFFFEu, 0xFFFFFFFFu, 12345u}) {
      mpz_class b = d * q;
      check(b, d);
      check(b - 1, d);
      check(b + 1, d);
      // The largest remainder, d - 1, with the quotient still q: an estimate rounded up would give
      // q + 1.
      check(b + d - 1, d);
    }
    // The first quotient that needs two words; b - 1 below gives 2^32 - 1, the largest that fits
    // one.
    mpz_class b = d << 32;  // quotient 2^32 exactly
    check(b, d);
    check(b - 1, d);
  }
}

TEST_F(DivTest, SmallCases) {
  check(7, 2);
  check(-7, 2);
  check(0, 5);
  check(0, mpz_class(1) << 2000);
  Num m(mpz_class(-7), 1), two(mpz_class(2), 0);
  big_mod(two, m);
  EXPECT_EQ(to_mpz(m), 1);
  Num one(mpz_class(1), 0), b(mpz_class(-12345), 0);
  big_div(one, b);
  EXPECT_EQ(to_mpz(b), -12345);
  // The dividend is shorter than the divisor, so the quotient is zero and must be stored with
  // sign_len 0.
  Num s(mpz_class(5), 0), big(mpz_class(7) << 100, 0);
  big_div(big, s);
  EXPECT_EQ(s->sign_len, 0);
}

TEST_F(DivTest, ReciprocalIsFloorOfPowerOverDivisor) {
  for (int32_t nd : {1, 2, 10, 39, 40, 41, 100, 333}) {
    for (Shape s : kAllShapes) {
      mpz_class d = make_operand(s, nd, rng);
      Num D(d, 0), X(mpz_class(0), nd + 2);
      big_reciprocal(D, X);
      mpz_class dm1 = d - 1;
      // A is the bit length of d - 1, making 2^A the smallest power of two not below d: d = 5
      // gives A = 3 and want = 64 / 5 = 12. d = 1 is set apart because mpz_sizeinbase returns 1
      // for zero.
      size_t A = dm1 == 0 ? 0 : mpz_sizeinbase(dm1.get_mpz_t(), 2);
      mpz_class want = (mpz_class(1) << (2 * A)) / d;
      mpz_class got = to_mpz(X);
      ASSERT_LE(got, want) << nd << " " << shape_name(s);
      // The reciprocal may fall short by up to 2 but must never be too large.
      ASSERT_GE(got, want - 2) << nd << " " << shape_name(s);
    }
  }
  Num p(mpz_class(1) << 77, 0), x(mpz_class(0), 4);
  big_reciprocal(p, x);
  EXPECT_EQ(to_mpz(x), mpz_class(1) << 77);
}

TEST_F(DivTest, ReciprocalCacheFollowsTheDivisor) {
  big_release_caches();
  mpz_class d1 = make_operand(Shape::Random, 40, rng), d2 = make_operand(Shape::Random, 40, rng);
  mpz_class b = make_operand(Shape::Random, 70, rng);
  check(b, d1);
  ASSERT_NE(cached_reciprocal, nullptr);
  EXPECT_EQ(to_mpz(cached_divisor), d1);
  BigInt* first = cached_reciprocal;
  check(b + 1, d1);
  // The same pointer shows that a new dividend with the same divisor reuses the reciprocal.
  EXPECT_EQ(cached_reciprocal, first);
  check(b, d2);
  EXPECT_EQ(to_mpz(cached_divisor), d2);
  check(b, d1);
  big_release_caches();
  EXPECT_EQ(cached_reciprocal, nullptr);
  EXPECT_EQ(cached_divisor, nullptr);
}

TEST_F(DivTest, Powers) {
  Num two(mpz_class(2), 4);
  big_pow_int(two, 100);
  EXPECT_EQ(to_mpz(two), mpz_class(1) << 100);
  Num three(mpz_class(3), 1);
  big_pow_int(three, 5);
  EXPECT_EQ(to_mpz(three), 243);
  Num neg(mpz_class(-3), 2);
  big_pow_int(neg, 7);
  EXPECT_EQ(to_mpz(neg), -2187);
  mpz_class base = make_operand(Shape::Random, 3, rng);
  // The power is built in place, and a three-word base to the 37th can fill 111 words.
  Num bb(base, 3 * 37);
  big_pow_int(bb, 37);
  mpz_class want;
  mpz_pow_ui(want.get_mpz_t(), base.get_mpz_t(), 37);
  EXPECT_EQ(to_mpz(bb), want);

  Num m(mpz_class(1000), 0), b(mpz_class(2), 1);
  big_powmod_int(b, 10, m);
  EXPECT_EQ(to_mpz(b), 24);
  Num b1(mpz_class(123456), 0);
  big_powmod_int(b1, 1, m);
  EXPECT_EQ(to_mpz(b1), 123456);  // e = 1 returns the base unreduced

  for (int32_t nm : {1, 3, 35, 120}) {
    // Setting the low bit makes every modulus here odd.
    mpz_class mod = make_operand(Shape::Random, nm, rng) | 1;
    // The base is two words longer than the modulus, so big_powmod has to accept one that is not
    // reduced.
    mpz_class x = make_operand(Shape::Random, nm + 2, rng);
    mpz_class e = make_operand(Shape::Random, 2, rng);
    Num M(mod, 0), X(x, nm + 2), E(e, 0);
    big_powmod(X, E, M);
    mpz_class w;
    mpz_powm(w.get_mpz_t(), x.get_mpz_t(), e.get_mpz_t(), mod.get_mpz_t());
    ASSERT_EQ(to_mpz(X), w) << nm;
  }
}

}  // namespace
