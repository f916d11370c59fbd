// The sieve's tables and clearing routines against brute force.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "factor/tf/tf_sieve.h"

namespace {

// Bounds are inclusive at both ends. The inner loop stops at the first divisor because prime is
// part of its condition, and n = 0 or 1 is rejected before any division.
std::vector<uint32_t> primes_by_trial_division(uint32_t from, uint32_t to) {
  std::vector<uint32_t> out;
  for (uint32_t n = from; n <= to; ++n) {
    bool prime = n > 1;
    for (uint32_t d = 2; d * d <= n && prime; ++d) prime = n % d != 0;
    if (prime) out.push_back(n);
  }
  return out;
}

TEST(TfPrimeTable, DecodesTheOddPrimesFrom7To95549) {
  // One slot more than there are primes, for the record with step 0 that ends the table.
  std::vector<TfSievePrime> recs(TF_SIEVE_PRIME_COUNT + 1);
  tf_decode_prime_table(recs.data());
  const auto want = primes_by_trial_division(7, TF_LARGEST_SIEVE_PRIME);
  ASSERT_EQ(want.size(), size_t{TF_SIEVE_PRIME_COUNT});
  for (int i = 0; i < TF_SIEVE_PRIME_COUNT; ++i) ASSERT_EQ(recs[i].step, want[i]) << i;
  EXPECT_EQ(recs[TF_SIEVE_PRIME_COUNT].step, 0u);
  // 7, 11, 13 and 17 are cleared by the pattern, so the chained records start at the fifth prime,
  // 19.
  EXPECT_EQ(recs[TF_FIRST_CHAINED_RECORD].step, 19u);
}

TEST(TfPattern, ClearsExactlyTheMultiplesOf7To17AndIndexFindsEveryPhase) {
  // The index starts as all ones, so an entry the builder leaves unwritten fails the range check
  // on d below.
  std::vector<uint32_t> pattern(TF_PATTERN_WORDS), index(TF_PATTERN_WORDS, 0xFFFFFFFFu);
  tf_build_pattern(pattern.data());
  for (uint32_t b = 0; b < TF_PATTERN_WORDS * 32u; ++b) {
    const bool clear = b % 7 == 0 || b % 11 == 0 || b % 13 == 0 || b % 17 == 0;
    ASSERT_EQ(((pattern[b / 32] >> (b % 32)) & 1u) == 0, clear) << b;
  }
  tf_build_pattern_index(index.data());
  // There are 7*11*13*17 = 17017 phases. 32 has no factor in common with that product, so two
  // different phases can't share a word.
  std::vector<bool> seen(TF_PATTERN_WORDS);
  for (uint32_t r7 = 0; r7 < 7; ++r7)
    for (uint32_t r11 = 0; r11 < 11; ++r11)
      for (uint32_t r13 = 0; r13 < 13; ++r13)
        for (uint32_t r17 = 0; r17 < 17; ++r17) {
          const uint32_t d = index[tf_pattern_code(r7, r11, r13, r17)];
          ASSERT_LT(d, uint32_t(TF_PATTERN_WORDS));
          seen[d] = true;
          const uint32_t r[4] = {r7, r11, r13, r17}, s[4] = {7, 11, 13, 17};
          // Each r is the distance in bits from the start of word d to the next multiple of its
          // prime. With r7 = 3, word 1 fits, since 32 + 3 = 35 is a multiple of 7.
          for (int i = 0; i < 4; ++i) ASSERT_EQ((32u * d + r[i]) % s[i], 0u);
        }
  for (bool b : seen) ASSERT_TRUE(b);
}

TEST(TfSieveClear, SizeClassesSwitchAtTheByteStepBounds) {
  // Primes on either side of each bound. In whole bytes, s / 8 goes from 511 to 512, from 2047 to
  // 2051 and from 4093 to 4096.
  const struct {
    uint32_t s;
    int c;
  } cases[] = {{19, 0}, {4093, 0}, {4099, 1}, {16381, 1}, {16411, 2}, {32749, 2}, {32771, 3}, {95549, 3}};
  for (auto& k : cases) EXPECT_EQ(tf_sieve_size_class(k.s), k.c) << k.s;
}

// Runs a prime through several segments the way the engine does (overrun
// half moved up, fresh half behind it) and compares every segment with the
// candidates j + k*s.
void check_prime(uint32_t s, uint32_t j, int segments) {
  uint8_t buf[TF_BUFFER_BYTES + 64];
  // The 64 bytes past the buffer are filled with ones too, so a clear that strays into them shows
  // up as a byte other than 0xFF.
  uint8_t* const guard = buf + TF_BUFFER_BYTES;
  std::memset(buf, 0xFF, sizeof buf);
  // The record holds the step and the start in whole bytes, and the routine is picked from s and
  // the start's bit within its byte. For s = 19, j = 13 that gives 2, 1 and the routine for bit 5.
  // The zero record ends the chain.
  TfSievePrime rec[2] = {{s / 8, j / 8, tf_sieve_routine_for(s, j % 8)}, {0, 0, nullptr}};
  for (int seg = 0; seg < segments; ++seg) {
    // The same record goes into each segment without being reset, so the routines have to carry
    // their position forward in it.
    tf_sieve_run_chain(rec, buf);
    for (int g = 0; g < 64; ++g) ASSERT_EQ(guard[g], 0xFF) << "wrote past the buffer, s=" << s;
    // want: both halves as they must look after this segment's clearing,
    // where the overrun half may hold some multiples (checked next round)
    const uint64_t base = uint64_t{TF_SEGMENT_BITS} * seg;
    uint8_t want[TF_SEGMENT_BYTES];
    std::memset(want, 0xFF, sizeof want);
    // First multiple relative to this segment's start; adding s keeps the unsigned difference from
    // wrapping. With s = 19, j = 5 and base % s = 12 it is 12. j must be below s.
    const uint64_t first = (j + s - base % s) % s;
    for (uint64_t b = first; b < TF_SEGMENT_BITS; b += s) want[b / 8] &= ~(1u << (b % 8));
    ASSERT_EQ(0, std::memcmp(want, buf, TF_SEGMENT_BYTES)) << "s=" << s << " j=" << j << " segment " << seg;
    for (uint32_t b = 0; b < TF_SEGMENT_BYTES; ++b) {
      const uint8_t cleared = static_cast<uint8_t>(~buf[TF_SEGMENT_BYTES + b]);
      if (!cleared) continue;
      for (int k = 0; k < 8; ++k) {
        if ((cleared >> k) & 1) {
          // A cleared overrun bit must lie on a multiple. One not yet cleared is no error here,
          // because the comparison after the move decides that.
          ASSERT_EQ((base + TF_SEGMENT_BITS + 8 * b + k) % s, j) << "s=" << s << " overrun";
        }
      }
    }
    std::memmove(buf, buf + TF_SEGMENT_BYTES, TF_SEGMENT_BYTES);
    std::memset(buf + TF_SEGMENT_BYTES, 0xFF, TF_SEGMENT_BYTES);
  }
}

TEST(TfSieveClear, EverySievePrimeClearsExactlyItsMultiples) {
  std::vector<TfSievePrime> recs(TF_SIEVE_PRIME_COUNT + 1);
  tf_decode_prime_table(recs.data());
  std::mt19937 rng(12345);
  for (int i = TF_FIRST_CHAINED_RECORD; i < TF_SIEVE_PRIME_COUNT; ++i) {
    const uint32_t s = recs[i].step;
    // classes 3 need more segments to see their multiple come round
    const int segments = s >= 32768 ? 7 : 4;
    check_prime(s, std::uniform_int_distribution<uint32_t>(0, s - 1)(rng), segments);
    // A fatal assertion only returns from check_prime, so the caller has to stop the loop itself.
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(TfSieveClear, EdgeStartsAtTheClassBoundsAndTheSegmentEnd) {
  // first multiples at the very start, the end of the first segment and the
  // furthest ahead a prime's first multiple can lie
  for (uint32_t s : {19u, 23u, 509u, 4091u, 4093u, 4099u, 16381u, 16411u, 32749u, 32771u, 95549u}) {
    // For s = 4093 the starts s - 1 and (s - 1) & ~7u are 4092 and 4088, the latter being bit 0 of
    // its byte. The min keeps j below s when the segment is longer than the prime.
    for (uint32_t j : {0u, s - 1, s / 2, (s - 1) & ~7u, std::min(s - 1, TF_SEGMENT_BITS - 1),
                       std::min(s - 1, TF_SEGMENT_BITS - 8)}) {
      check_prime(s, j, s >= 32768 ? 8 : 4);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
  // every start of some small primes: all eight entry bits of each residue
  for (uint32_t s : {19u, 29u, 31u, 37u}) {
    for (uint32_t j = 0; j < s; ++j) check_prime(s, j, 3);
  }
}

TEST(TfSieveClear, TheChainClearsTheUnionOfAllPrimes) {
  std::vector<TfSievePrime> recs(TF_SIEVE_PRIME_COUNT + 1);
  tf_decode_prime_table(recs.data());
  std::mt19937 rng(7);
  std::vector<uint32_t> s(TF_SIEVE_PRIME_COUNT), j(TF_SIEVE_PRIME_COUNT);
  for (int i = TF_FIRST_CHAINED_RECORD; i < TF_SIEVE_PRIME_COUNT; ++i) {
    // The prime is saved first, since the record is then overwritten with s / 8 and the expected
    // bits still need the full value.
    s[i] = recs[i].step;
    j[i] = std::uniform_int_distribution<uint32_t>(0, s[i] - 1)(rng);
    recs[i] = TfSievePrime{s[i] / 8, j[i] / 8, tf_sieve_routine_for(s[i], j[i] % 8)};
  }
  std::vector<uint8_t> buf(TF_BUFFER_BYTES, 0xFF);
  for (int seg = 0; seg < 4; ++seg) {
    tf_sieve_run_chain(recs.data() + TF_FIRST_CHAINED_RECORD, buf.data());
    std::vector<uint8_t> want(TF_SEGMENT_BYTES, 0xFF);
    const uint64_t base = uint64_t{TF_SEGMENT_BITS} * seg;
    for (int i = TF_FIRST_CHAINED_RECORD; i < TF_SIEVE_PRIME_COUNT; ++i) {
      uint64_t first = j[i] >= base % s[i] ? j[i] - base % s[i] : j[i] + s[i] - base % s[i];
      // Clearing by AND makes the order of the primes irrelevant, and a bit hit by several of them
      // just stays clear.
      for (uint64_t b = first; b < TF_SEGMENT_BITS; b += s[i]) want[b / 8] &= ~(1u << (b % 8));
    }
    ASSERT_EQ(0, std::memcmp(want.data(), buf.data(), TF_SEGMENT_BYTES)) << "segment " << seg;
    // Move before refilling: clears that already ran into the next segment would otherwise be
    // lost.
    std::memmove(buf.data(), buf.data() + TF_SEGMENT_BYTES, TF_SEGMENT_BYTES);
    std::memset(buf.data() + TF_SEGMENT_BYTES, 0xFF, TF_SEGMENT_BYTES);
  }
}

}  // namespace
