// Depth table, decimal text, level percentage, save-file names and header.
#include <gtest/gtest.h>
#include <gmpxx.h>

#include <cstdio>
#include <random>

#include "engine/save_file_name.h"
#include "factor/tf/tf_depth.h"
#include "factor/tf/tf_common.h"
#include "factor/tf/tf_driver.h"
#include "factor/tf/tf_engine.h"
#include "factor/tf/tf_services.h"

namespace {

int32_t g_override = 99, g_kestrova = 0;
int32_t test_override() { return g_override; }
// Answers only the one key itself and passes every other key on to the default services.
int32_t test_setting(const char* key) {
  return std::string(key) == "UseKestrova" ? g_kestrova : tf_services_default.setting(key);
}

TEST(TfDepth, TableBoundsAndAdjustments) {
  // Starts from a full copy of the defaults and then replaces two entries. The table is global, so
  // it is put back at the end for the tests that follow.
  tf_services = tf_services_default;
  tf_services.factor_override = test_override;
  tf_services.setting = test_setting;
  const struct {
    uint32_t p;
    int32_t type, override, kestrova, want;
  } cases[] = {
      {1000000, 1, 99, 0, 40},     {1000001, 1, 99, 0, 56},  {8250000, 1, 99, 0, 63},
      {8250001, 1, 99, 0, 64},     {516000000, 1, 99, 0, 79}, {516000001, 1, 99, 0, 80},
      {4294967295u, 1, 99, 0, 80}, {10000000, 3, 99, 0, 63}, {10000000, 1, 99, 0, 64},
      {10000000, 0, 70, 0, 70},    {10000, 0, 70, 0, 70},    {10000000, 0, 99, 0, 64},
      {10000000, 0, 70, 1, 64},    {10000000, 0, 0, 0, 0},   {10000000, 0, -5, 0, -5},
      {10000000, 3, 70, 0, 63},
  };
  for (auto& c : cases) {
    g_override = c.override;
    g_kestrova = c.kestrova;
    EXPECT_EQ(tf_depth_for_exponent(c.p, c.type), c.want) << c.p << " type " << c.type;
  }
  tf_services = tf_services_default;
}

TEST(TfDecimal, MatchesGmpAcross96Bits) {
  std::mt19937 rng(3);
  char text[96];
  // Zero gives an empty text, not "0".
  tf_factor_to_decimal(0, 0, 0, text);
  EXPECT_STREQ(text, "");
  tf_factor_to_decimal(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, text);
  EXPECT_STREQ(text, "79228162514264337593543950335");
  for (int i = 0; i < 200; ++i) {
    // Every third value has a zero high word, so numbers below 2^64 are covered as well.
    const uint32_t h = i % 3 ? rng() : 0, m = rng(), l = rng();
    mpz_class v(h);
    v = (v << 32) + m;
    v = (v << 32) + l;
    tf_factor_to_decimal(h, m, l, text);
    ASSERT_EQ(v.get_str(), text);
  }
}

TEST(TfPercent, LevelFractionPlusPasses) {
  tf_factor_high = 0;
  // In units of 2^32 the level runs from 2^18 to 2^19, and 3 * 2^17 is midway. Each of the 16
  // passes is worth 6.25%, so half of pass 0 is 3.125 and half of pass 15 is 96.875.
  tf_factor_mid = 3u << 17;  // halfway through 2^50 .. 2^51
  EXPECT_DOUBLE_EQ(tf_percent_done(0, 50, 0, 1u << 19), 50.0 / 16);
  EXPECT_DOUBLE_EQ(tf_percent_done(15, 50, 0, 1u << 19), (15.5) * 6.25);
  tf_factor_mid = 1u << 25;  // past the end: capped
  EXPECT_DOUBLE_EQ(tf_percent_done(3, 50, 0, 1u << 19), 4 * 6.25);
  // the first level starts below its nominal start
  tf_factor_mid = 0;
  // A position below the level's start gives a negative share, which is not raised to 0.
  EXPECT_LT(tf_percent_done(0, 40, 0, 1u << 18), 0.0);
  // a level that ends where it starts is complete, not 0/0
  EXPECT_DOUBLE_EQ(tf_percent_done(0, 0, 0, 1), 6.25);
  tf_factor_mid = 0;
}

TEST(SaveFileName, EveryRangeOfTheScheme) {
  // From 10000000 a letter replaces the first two digits: 12 gives C. From 35 million, p / 100000
  // - 350 gives a digit and a character: 671 leaves 321, so 1 and 'A' + 32 = 'a'. In the 70
  // millions, p / 10000 - 6000 gives two digits and a letter: 7123 leaves 1123, so 23 and 'A' + 11
  // = 'L'. From 80 million the number is written out.
  const struct {
    uint32_t p;
    const char* want;
  } cases[] = {
      {1, "p0000001"},          {9999999, "p9999999"},   {10000000, "pA000000"},
      {12345678, "pC345678"},   {34999999, "pY999999"},  {35123456, "p1A23456"},
      {62000000, "p0\\00000"},  {66000000, "p0`00000"},  {67123456, "p1a23456"},
      {69999999, "p9c99999"},   {71234567, "p23L4567"},  {79999999, "p99T9999"},
      {80000000, "p80000000"},  {4294967295u, "p4294967295"},
  };
  char name[16];
  for (auto& c : cases) {
    engine_save_file_name(name, c.p);
    EXPECT_STREQ(name, c.want) << c.p;
  }
  engine_save_file_name(name, 0);
  EXPECT_STREQ(name, "p0000000");
}

TEST(SaveFileHeader, ProbeReadsKindAndCounterLittleEndian) {
  char path[] = "/tmp/tf_header_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  FILE* f = std::fopen(path, "wb");
  // The four counter bytes all differ, so a writer and reader that disagreed on byte order would
  // show.
  ASSERT_TRUE(engine_write_save_header(f, SaveFileHeader{7169, 0x01020304u}));
  std::fputc(0x55, f);
  std::fclose(f);
  FILE* h = nullptr;
  int16_t kind = 0;
  uint32_t counter = 0;
  ASSERT_EQ(1, engine_open_save_header(path, &h, &kind, &counter));
  EXPECT_EQ(kind, 7169);
  EXPECT_EQ(counter, 0x01020304u);
  // The marker byte comes next, so the open leaves the file just past the header.
  EXPECT_EQ(std::fgetc(h), 0x55);
  std::fclose(h);
  f = std::fopen(path, "wb");
  std::fputs("abc", f);
  std::fclose(f);
  // Three bytes are too few for a header. The call then returns 0 with a null handle, and there is
  // nothing to close.
  EXPECT_EQ(0, engine_open_save_header(path, &h, &kind, &counter));
  EXPECT_EQ(h, nullptr);
  std::remove(path);
  EXPECT_EQ(0, engine_file_exists(path));
}

TEST(TfSetup, Sse2PoweringFieldsForTheStart) {
  tf_pass = 0;
  tf_factor_high = 1;  // 2^64: L = 65
  tf_factor_mid = 0;
  tf_setup(2000000087);
  // Repeats the split by hand with the limit 65 + 59 = 124: 24 shifts bring the exponent down to
  // 119.
  uint32_t e = 2000000087, count = 0;
  while (e > 65 + 59) e >>= 1, ++count;
  EXPECT_EQ(tf_params.sse2_exp_bit_count, int32_t(count));
  uint32_t back = e;
  // The bits are read from the highest index down, so entry 0 is the lowest bit of the exponent.
  for (int i = tf_params.sse2_exp_bit_count - 1; i >= 0; --i) back = back * 2 + tf_params.sse2_exp_bits[i];
  EXPECT_EQ(back, 2000000087u);
  EXPECT_EQ(tf_params.sse2_shift_fold, 7);
  EXPECT_EQ(tf_params.sse2_shift_quot, 4);
  // With e = 119 this is 62 - 54 = 8.
  EXPECT_EQ(tf_params.sse2_shift_start, 62 - (int32_t(e) - 65));
  EXPECT_DOUBLE_EQ(tf_params.sse2_recip_scale, 0x1p127);
  // As e is 119, not below 90, the expected starting power is 0.
  EXPECT_DOUBLE_EQ(tf_params.sse2_start_power[0], e < 90 ? std::ldexp(1.0, int(e) - 60) : 0.0);
  tf_free_work_area();
}

}  // namespace

namespace {

TEST(TfVerifyFactor, BothChecksAgreeWithGmp) {
  // Beside true factors there are two that are off by 2, the largest 96-bit number, and a 2p+1
  // that no longer fits 32 bits.
  const struct {
    uint32_t p;
    const char* q;
  } cases[] = {
      {37, "223"}, {67, "193707721"}, {2000510429, "6711544606459798321"}, {137, "32032215596496435569"},
      {109, "870035986098720987332873"}, {109, "870035986098720987332875"}, {4294967291u, "79228162514264337593543950335"},
      {2000202059, "2876188150496579203"}, {3000000019u, "6000000039"},
  };
  for (auto& c : cases) {
    mpz_class q(c.q), x, two(2);
    mpz_powm_ui(x.get_mpz_t(), two.get_mpz_t(), c.p, q.get_mpz_t());
    const uint32_t low = static_cast<uint32_t>(mpz_class(q & 0xFFFFFFFFu).get_ui());
    const uint32_t mid = static_cast<uint32_t>(mpz_class((q >> 32) & 0xFFFFFFFFu).get_ui());
    const uint32_t high = static_cast<uint32_t>(mpz_class(q >> 64).get_ui());
    // Both checks must return exactly 1 or 0, and GMP's power decides which, so no row states its
    // own answer.
    EXPECT_EQ(tf_verify_factor_bigint(c.p, high, mid, low), x == 1 ? 1 : 0) << c.q;
    EXPECT_EQ(tf_verify_factor_plain(c.p, high, mid, low), x == 1 ? 1 : 0) << c.q;
  }
}

}  // namespace
