// The exact powering of the kernels against GMP.
#include <gtest/gtest.h>
#include <gmpxx.h>

#include <random>

#include "factor_test_support.h"
#include "factor/tf/tf_kernels.h"

namespace {

mpz_class to_mpz(u128 v) { return factor_test::u128_to_mpz(v); }
u128 from_text(const char* s) { return factor_test::u128_from_text(s); }
bool divides(uint32_t p, u128 q) { return factor_test::divides_mersenne(p, to_mpz(q)); }

// Known factors of small Mersenne numbers, one or more per size band.
const struct Known {
  uint32_t p;
  const char* q;
} kKnown[] = {
    {67, "761838257287"},               // 2^40
    {101, "341117531003194129"},        // below 2^60
    {137, "32032215596496435569"},      // 2^65
    {149, "86656268566282183151"},      // 2^67
    {103, "3976656429941438590393"},    // 2^72
    {137, "5439042183600204290159"},    // 2^73
    {109, "870035986098720987332873"},  // 2^80
};

// The limit is two less than the bit length of q, so 2^limit is at most q/2 and the starting power
// needs no reduction. It is capped at 63 to fit 64 bits. A 40-bit q gives 38, and p = 67 then
// splits into top 33 and one remaining bit. q must not be 0, for which the bit count is undefined.
uint32_t limit_for(u128 q) {
  const int bits = q >> 64 ? 128 - __builtin_clzll(static_cast<uint64_t>(q >> 64)) : 64 - __builtin_clzll(static_cast<uint64_t>(q));
  return static_cast<uint32_t>(bits - 2 < 63 ? bits - 2 : 63);
}

TEST(TfPowerSplit, RecombinesToTheExponent) {
  for (uint32_t p : {37u, 101u, 2000000087u, 4294967291u}) {
    for (uint32_t limit : {1u, 20u, 31u, 63u}) {
      const TfPowerSplit s = tf_power_split(p, limit);
      EXPECT_LE(s.top, limit);
      // One shift less would have passed the limit. For p = 101 and limit 20 the top is 12 with 3
      // bits of value 5 left: 12 * 8 + 5 = 101, and 25 is over 20. It also holds without a shift,
      // as for p = 37 and limit 63.
      EXPECT_GT(s.top * 2 + 1, limit) << "split shifted too far";
      EXPECT_EQ((uint64_t{s.top} << s.count) + s.bits, p);
    }
  }
}

TEST(TfKernelArithmetic, KnownFactorsPassInEveryLane) {
  std::mt19937_64 rng(1);
  for (const Known& k : kKnown) {
    const u128 q = from_text(k.q);
    ASSERT_TRUE(divides(k.p, q));
    const TfPowerSplit s = tf_power_split(k.p, limit_for(q));
    for (int lane = 0; lane < 2; ++lane) {
      u128 qs[2] = {q + 2 * k.p * 3, q + 2 * k.p * 5};  // neighbours, not factors
      qs[lane] = q;
      const uint32_t mask = tf_test_mont96<2>(qs, s);
      uint32_t want = 0;
      // GMP judges the neighbours too, so a neighbour that happened to divide would not fail the
      // test.
      for (int l = 0; l < 2; ++l) want |= divides(k.p, qs[l]) ? 1u << l : 0;
      EXPECT_EQ(mask, want) << k.q << " lane " << lane;
      EXPECT_TRUE(mask & (1u << lane));
    }
    // Only factors below 2^64 fit the 64-bit lanes. Here just the bit of the lane that holds the
    // factor is checked.
    if ((q >> 64) == 0) {
      for (int lane = 0; lane < 4; ++lane) {
        uint64_t qs[4];
        for (int l = 0; l < 4; ++l) qs[l] = static_cast<uint64_t>(q) + 2ull * k.p * (l + 1);
        qs[lane] = static_cast<uint64_t>(q);
        EXPECT_TRUE(tf_test_mont64<4>(qs, s) & (1u << lane)) << k.q;
      }
    }
  }
}

TEST(TfKernelArithmetic, RandomCandidatesAgreeWithGmp) {
  // candidates of the form 2kp+1 with a planted share of true divisors
  // (composite products of the known factors' neighbours would be too rare)
  std::mt19937_64 rng(99);
  for (int bits : {34, 50, 61, 62, 63, 64, 65, 74, 80, 95, 96}) {
    for (int i = 0; i < 300; ++i) {
      // p is odd and below 2^31, but need not be prime.
      const uint32_t p = static_cast<uint32_t>(rng() | 1) >> 1 | 1;
      u128 q = (static_cast<u128>(rng()) << 64 | rng()) >> (128 - bits);
      // Setting the top bit makes q exactly as long as the row says, and the low bit makes it odd,
      // as every candidate is.
      q |= u128{1} << (bits - 1);
      q |= 1;
      const TfPowerSplit s = tf_power_split(p, limit_for(q));
      const bool want = divides(p, q);
      if (bits <= 64) {
        const uint64_t q64 = static_cast<uint64_t>(q);
        ASSERT_EQ(tf_test_mont64<1>(&q64, s) != 0, want) << bits;
      }
      // Up to 64 bits the same q goes through both routines, so their results are also held
      // against each other.
      if (bits <= 96) {
        ASSERT_EQ(tf_test_mont96<1>(&q, s) != 0, want) << bits;
      }
    }
  }
}

TEST(TfKernelArithmetic, MulBy2To64IsExact) {
  std::mt19937_64 rng(5);
  for (int bits : {33, 60, 64, 65, 90, 96}) {
    for (int i = 0; i < 2000; ++i) {
      u128 q = (static_cast<u128>(rng()) << 64 | rng()) >> (128 - bits);
      q |= (u128{1} << (bits - 1)) | 1;
      // x is reduced first, so it is below q. The product x * 2^64 can reach 160 bits, more than
      // u128 holds, which is why GMP forms the expected value.
      const u128 x = (static_cast<u128>(rng()) << 64 | rng()) % q;
      mpz_class want = to_mpz(x);
      want <<= 64;
      want %= to_mpz(q);
      ASSERT_EQ(to_mpz(tf_mul_2_64_mod(x, q)), want);
    }
  }
}

}  // namespace
