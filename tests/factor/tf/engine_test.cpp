// The engine: class starts, sieve positions, kernel choice, slices, the path
// below 2^32, and factors found in every kernel band.
#include <gtest/gtest.h>
#include <gmpxx.h>

#include <cstring>
#include <vector>

#include "factor_test_support.h"
#include "factor/tf/tf_common.h"
#include "factor/tf/tf_driver.h"
#include "factor/tf/tf_engine.h"

namespace {

using u128 = unsigned __int128;

mpz_class to_mpz(u128 v) { return factor_test::u128_to_mpz(v); }
u128 from_text(const char* s) { return factor_test::u128_from_text(s); }
bool divides(uint32_t p, u128 q) { return factor_test::divides_mersenne(p, to_mpz(q)); }

// Gives the pass number whose residue matches q mod 120, so a test can start the engine in the
// class that holds a known factor. The result is -1 when q lies in none of the 16 classes.
int class_index(u128 q) {
  for (int i = 0; i < 16; ++i)
    if (tf_class_residues[i] == static_cast<uint32_t>(q % 120)) return i;
  return -1;
}

uint32_t flags_value = 0x1F;
uint32_t test_flags() { return flags_value; }

struct EngineTest : testing::Test {
  // The source is replaced before a test calls tf_setup, so kernel choice depends on flags_value
  // and not on the CPU the tests run on.
  void SetUp() override { tf_cpu_flags_source = test_flags; flags_value = 0x1F; }
  void TearDown() override {
    tf_free_work_area();
    flags_value = 0x1F;
  }
  // The pass and the start words are globals, so they must be set before tf_setup. The low 32 bits
  // of start_value are dropped: the engine begins at the multiple of 2^32 at or below it.
  void start(uint32_t p, int pass, u128 start_value) {
    tf_pass = pass;
    tf_factor_high = static_cast<uint32_t>(start_value >> 64);
    tf_factor_mid = static_cast<uint32_t>(start_value >> 32);
    tf_setup(p);
  }
};

TEST_F(EngineTest, FirstCandidateIsTheSmallestOfItsClassAtOrAboveTheStart) {
  const uint32_t p = 10007;  // small enough to walk every number
  const u128 two_p = 2 * u128{p};
  // The three middle starts sit around a multiple of 2p: on it, on the number that is 1 mod 2p and
  // so may itself be the answer, and one past that. The last start needs more than 64 bits.
  const u128 starts[] = {u128{1} << 50, (u128{1} << 50) / two_p * two_p, (u128{1} << 50) / two_p * two_p + 1,
                         (u128{1} << 50) / two_p * two_p + 2, u128{1} << 70};
  for (u128 s : starts) {
    for (int c = 0; c < 16; ++c) {
      const u128 q = tf_first_candidate(s, p, tf_class_residues[c]);
      // Both conditions together repeat every lcm(2p, 120) = 120p = 1200840 numbers, so the walk
      // ends within that many steps.
      u128 want = s;
      while (want % two_p != 1 || want % 120 != tf_class_residues[c]) ++want;
      ASSERT_TRUE(q == want) << "class " << c;
    }
  }
}

TEST_F(EngineTest, SievePositionsPointAtTheFirstMultiple) {
  const u128 q = tf_first_candidate(u128{1} << 61, 2000202059, 17);
  for (uint32_t s : {7u, 11u, 13u, 17u, 19u, 4093u, 32771u, 95549u}) {
    // j counts candidates, not numbers: candidate j of the class is q + j * 120p. As s does not
    // divide 120p, exactly one j below s gives a multiple of s.
    const uint32_t j = tf_first_multiple(q, 2000202059, s);
    ASSERT_LT(j, s);
    EXPECT_EQ((q + u128{j} * 120 * 2000202059) % s, 0u) << s;
    for (uint32_t i = 0; i < j; ++i) ASSERT_NE((q + u128{i} * 120 * 2000202059) % s, 0u);
  }
}

TEST_F(EngineTest, PrimeTableEndsAtTheExponent) {
  start(727, 0, u128{1} << 40);
  ASSERT_EQ(2, tf_engine_slice());
  const TfSievePrime* end = tf_engine.end_record;
  EXPECT_EQ(end->step, 0u);
  // A stride of 719 candidates, one bit each, is 89 whole bytes and 7 bits, and step holds the 89.
  // The exponent itself has no place in the table: every candidate is 1 mod p, so p divides none.
  EXPECT_EQ(end[-1].step, 719u / 8);  // the prime before 727 still sieves
}

TEST_F(EngineTest, KernelChoiceFollowsSizeAndFeatures) {
  const uint32_t RDTSC = 0x01, CMOV = 0x02, SSE2 = 0x10;
  // H holds the bits from 64 up and M bits 32 to 63. H = 1024 therefore means 2^74 and M = 2^30
  // means 2^62, and rows stand on both sides of each. The two x87 kernels change over at M = 2^28
  // - 1, just under 2^60.
  const struct {
    uint32_t H, M, flags;
    TfKernelSlot want;
  } cases[] = {
      {1, 0, RDTSC | CMOV, TF_KERNEL_96},
      {1, 0, RDTSC | CMOV | SSE2, TF_KERNEL_SSE2_74},
      {1023, 0, SSE2, TF_KERNEL_SSE2_74},
      {1024, 0, SSE2, TF_KERNEL_SSE2_96},
      {0, 1u << 30, RDTSC | CMOV | SSE2, TF_KERNEL_64},
      {0, 1u << 30, 0, TF_KERNEL_64},
      {0, (1u << 30) - 1, CMOV, TF_KERNEL_CMOV},
      {0, (1u << 30) - 1, SSE2, TF_KERNEL_486},
      {0, (1u << 28) - 2, RDTSC, TF_KERNEL_X87_60},
      {0, (1u << 28) - 1, RDTSC, TF_KERNEL_X87_62},
  };
  for (auto& c : cases) EXPECT_EQ(tf_select_kernel(c.H, c.M, c.flags), c.want) << c.H << " " << c.M;
}

TEST_F(EngineTest, SliceAdvancesByItsCandidatesAndSwitchesKernelAt2To62) {
  const uint32_t p = 2000202059;
  // start so that the second slice's largest candidate reaches 2^62
  const u128 width = u128{TF_SLICE_CANDIDATES} * 120 * p;
  // Starting one and a half widths below 2^62 puts the end of the first slice half a width below
  // it and the end of the second half a width above.
  start(p, 2, (u128{1} << 62) - width - width / 2);
  const u128 first = tf_engine.current;  // set up by the first slice
  ASSERT_EQ(2, tf_engine_slice());
  EXPECT_EQ(tf_engine.kernel, TF_KERNEL_CMOV);
  EXPECT_TRUE(tf_engine.current - tf_first_candidate((u128{1} << 62) - width - width / 2, p, 17) == width);
  (void)first;
  ASSERT_EQ(2, tf_engine_slice());
  EXPECT_EQ(tf_engine.kernel, TF_KERNEL_64);
  // The slice also publishes its position in the factor words, so they follow current.
  EXPECT_EQ(tf_factor_mid, static_cast<uint32_t>(tf_engine.current >> 32));
  // the powering split of the slice: top part e <= L + 62, the tail
  // left-aligned with its count
  EXPECT_LE(tf_engine.e, 62u + 62u);
  // Puts the exponent together again from e and the top tail_count bits of tail. A count of 0 is
  // handled apart because shifting a 32-bit value by 32 is undefined.
  const uint64_t back = (uint64_t{tf_engine.e} << tf_engine.tail_count) |
                        (tf_engine.tail_count ? tf_engine.tail >> (32 - tf_engine.tail_count) : 0);
  EXPECT_EQ(back, p);
  // The last used tail bit is bit 0 of the exponent, which is 1 for an odd p. With a count of 24,
  // the tail fills bits 31 to 8 and bit 8 must be set.
  EXPECT_TRUE(tf_engine.tail_count == 0 || (tf_engine.tail & (1u << (32 - tf_engine.tail_count))));
}

// The first factor of each class, from the engine and from GMP over every
// candidate the slices cover, for ranges with and without factors.
TEST_F(EngineTest, FirstFactorOfEachClassMatchesBruteForce) {
  const struct {
    uint32_t p;
    u128 start;
  } cases[] = {{61357, u128{1} << 33}, {100003, u128{1} << 40}, {2000000087, u128{1} << 53}};
  // Counts the hits so that the test cannot pass on ranges that hold no factor at all.
  int factors = 0;
  for (auto& c : cases) {
    for (int pass = 0; pass < 16; ++pass) {
      start(c.p, pass, c.start);
      // Rounds the start down to a multiple of 2^32 as start() does, so that both searches begin
      // at the same candidate.
      const u128 from = tf_first_candidate((c.start >> 32) << 32, c.p, tf_class_residues[pass]);
      const int r = tf_engine_slice();
      // After a 2, current is the first candidate not yet covered and bounds the search. After a 1
      // there is no such bound, and the loop runs until it meets the first divisor.
      const u128 to = r == 2 ? tf_engine.current : ~u128{0};
      u128 want = 0;
      // 120p is a multiple of both 120 and 2p, so each step stays in the class and keeps q at 1
      // mod 2p.
      const u128 step = u128{120} * c.p;
      for (u128 q = from; q < to; q += step) {
        // Skipping these loses nothing: for a prime p, each prime factor of 2^p-1 is at least
        // 2p+1, so no divisor is a multiple of such a small prime. It saves a GMP powering.
        if (q % 3 == 0 || q % 5 == 0 || q % 7 == 0 || q % 11 == 0 || q % 13 == 0) continue;
        if (divides(c.p, q)) {
          want = q;
          break;
        }
      }
      if (r == 1) {
        ++factors;
        const u128 got = (u128{tf_factor_high} << 64) | (u128{tf_factor_mid} << 32) | tf_factor_low;
        EXPECT_TRUE(got == want) << "p=" << c.p << " pass " << pass;
      } else {
        EXPECT_TRUE(want == 0) << "missed a factor of p=" << c.p << " in pass " << pass;
      }
    }
  }
  EXPECT_GT(factors, 0);
}

TEST_F(EngineTest, SmallFactorPath) {
  // 223 is 2 * 3 * 37 + 1, and 193707721 below is 2 * 1445580 * 67 + 1. Both fit in the low word,
  // so the middle word must be 0.
  start(37, 0, 0);
  ASSERT_EQ(1, tf_engine_slice());
  EXPECT_EQ(tf_factor_low, 223u);
  EXPECT_EQ(tf_factor_mid, 0u);
  start(67, 0, 0);
  ASSERT_EQ(1, tf_engine_slice());
  EXPECT_EQ(tf_factor_low, 193707721u);
  // 2^2000000087-1 has no factor below 2^32 (4p+1 > 2^32 is the only other
  // candidate besides 2p+1)
  ASSERT_FALSE(divides(2000000087, 2 * u128{2000000087} + 1));
  start(2000000087, 0, 0);
  ASSERT_EQ(2, tf_engine_slice());
  // With nothing found, the position moves on to 2^32, where the ordinary slices take over.
  EXPECT_EQ(tf_factor_mid, 1u);
}

// Known factors in every kernel band, found from a start below them under
// each feature mask the choice looks at.
TEST_F(EngineTest, KnownFactorsInEveryBandUnderEveryFeatureMask) {
  const struct {
    uint32_t p;
    const char* q;
    TfKernelSlot slot[4];  // flags 0, RDTSC, RDTSC|CMOV, all
  } cases[] = {
      {101, "341117531003194129", {TF_KERNEL_486, TF_KERNEL_X87_60, TF_KERNEL_CMOV, TF_KERNEL_CMOV}},
      {2000202059, "2876188150496579201", {TF_KERNEL_486, TF_KERNEL_X87_62, TF_KERNEL_CMOV, TF_KERNEL_CMOV}},
      {2000510429, "6711544606459798321", {TF_KERNEL_64, TF_KERNEL_64, TF_KERNEL_64, TF_KERNEL_64}},
      {137, "32032215596496435569", {TF_KERNEL_96, TF_KERNEL_96, TF_KERNEL_96, TF_KERNEL_SSE2_74}},
      {103, "3976656429941438590393", {TF_KERNEL_96, TF_KERNEL_96, TF_KERNEL_96, TF_KERNEL_SSE2_74}},
      {109, "870035986098720987332873", {TF_KERNEL_96, TF_KERNEL_96, TF_KERNEL_96, TF_KERNEL_SSE2_96}},
  };
  // Mask m belongs to column m of slot, so the two lists must keep the same order.
  const uint32_t masks[4] = {0, 0x01, 0x03, 0x1F};
  for (auto& c : cases) {
    const u128 q = from_text(c.q);
    ASSERT_TRUE(divides(c.p, q)) << c.q;
    for (int m = 0; m < 4; ++m) {
      flags_value = masks[m];
      // a few segments below the factor, so the sieve runs first
      start(c.p, class_index(q), q - u128{70000} * 120 * c.p);
      int r = 2;
      for (int i = 0; i < 3 && r == 2; ++i) r = tf_engine_slice();
      ASSERT_EQ(r, 1) << c.q << " mask " << masks[m];
      EXPECT_EQ(tf_engine.kernel, c.slot[m]) << c.q << " mask " << masks[m];
      const u128 got = (u128{tf_factor_high} << 64) | (u128{tf_factor_mid} << 32) | tf_factor_low;
      EXPECT_TRUE(got == q) << c.q;
    }
  }
}

// Whatever the batch width of a kernel, a factor that is the last survivor
// of its segment (after 1 to 9 others) is tested and reported.
TEST_F(EngineTest, EveryKernelTestsTheLastSurvivorOfASegment) {
  const struct {
    uint32_t p;
    const char* q;
  } cases[] = {{2000510429, "6711544606459798321"}, {109, "870035986098720987332873"}};
  for (auto& c : cases) {
    const u128 q = from_text(c.q);
    start(c.p, class_index(q), q - u128{TF_SLICE_CANDIDATES} * 120 * c.p);
    ASSERT_EQ(2, tf_engine_slice());  // sets the powering split for this size
    const bool wide = (q >> 64) != 0;
    for (int slot = 0; slot < TF_KERNEL_SLOTS; ++slot) {
      // Slots up to TF_KERNEL_SSE2_96 get the 80-bit factor and the later ones the 63-bit factor,
      // whatever size the kernel choice would give them.
      if (wide != (slot <= TF_KERNEL_SSE2_96)) continue;
      for (uint32_t others = 0; others <= 9; ++others) {
        // The other survivors take bits 100 to 124 at most, so the factor's bit, at 1000 or above,
        // comes last.
        const uint32_t idx = 1000 + 3 * others;
        std::memset(tf_engine.segment, 0, TF_SEGMENT_BYTES);
        for (uint32_t i = 0; i < others; ++i) tf_engine.segment[(100 + 3 * i) / 8] |= 1u << ((100 + 3 * i) % 8);
        tf_engine.segment[idx / 8] |= 1u << (idx % 8);
        // Bit 0 of the segment stands for current, so setting current idx steps below q makes bit
        // idx stand for q.
        tf_engine.current = q - u128{idx} * 120 * c.p;
        // Cleared so that words left by an earlier kernel cannot pass for this one's result.
        tf_factor_high = tf_factor_mid = tf_factor_low = 0;
        ASSERT_EQ(1, tf_kernel_table[slot].run()) << tf_kernel_table[slot].name << " others " << others;
        const u128 got = (u128{tf_factor_high} << 64) | (u128{tf_factor_mid} << 32) | tf_factor_low;
        EXPECT_TRUE(got == q) << tf_kernel_table[slot].name;
        // Without the factor's bit the same segment must give 0, which shows that the others were
        // not what was reported. With no others this is the empty segment.
        tf_engine.segment[idx / 8] = 0;
        EXPECT_EQ(0, tf_kernel_table[slot].run()) << tf_kernel_table[slot].name;
      }
    }
  }
}

}  // namespace
