// The driver as the work loop calls it for Factor= lines: factors found and
// checked with GMP, factor-free ranges, save files, stop and resume.
#include <gtest/gtest.h>
#include <gmpxx.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/save_file_name.h"
#include "factor_test_support.h"
#include "factor/tf/tf_common.h"
#include "factor/tf/tf_driver.h"
#include "factor/tf/tf_engine.h"
#include "factor/tf/tf_services.h"
#include "support/fuzz_bytes.h"

namespace {

std::string g_screen, g_log;
std::map<std::string, int32_t> g_settings;
int32_t g_override = 99;
int g_stop_every = 0, g_stop_calls = 0, g_waits = 0, g_wait_result = 1;
struct DoneCall {
  uint32_t n;
  int32_t code, value;
};
std::vector<DoneCall> g_done;

int32_t test_setting(const char* key) {
  auto it = g_settings.find(key);
  return it != g_settings.end() ? it->second : tf_services_default.setting(key);
}
int32_t test_override() { return g_override; }
void test_screen(const char* t) { g_screen += t; }
void test_log(const char* t) { g_log += t; }
int test_stop() { return g_stop_every && ++g_stop_calls % g_stop_every == 0; }
int test_wait() {
  ++g_waits;
  return g_wait_result;
}
int never_verifies(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int test_done(double, uint32_t, uint32_t n, int32_t, int32_t code, int32_t value, const char*) {
  g_done.push_back({n, code, value});
  return 1;
}
void quiet_timer(int, int) {}

bool divides(uint32_t p, const std::string& q) { return factor_test::divides_mersenne(p, mpz_class(q)); }

struct DriverTest : testing::Test {
  std::string old_cwd, dir;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(factor_test::enter_temp_dir("/tmp/tf_driver_XXXXXX", &dir, &old_cwd));
    g_screen.clear();
    g_log.clear();
    g_settings.clear();
    g_done.clear();
    g_override = 99;
    g_stop_every = g_stop_calls = g_waits = 0;
    g_wait_result = 1;
    tf_services = tf_services_default;
    tf_services.setting = test_setting;
    tf_services.factor_override = test_override;
    tf_services.screen = test_screen;
    tf_services.log = test_log;
    tf_services.stop_check = test_stop;
    tf_services.wait_five_minutes = test_wait;
    tf_services.work_entry_done = test_done;
    tf_services.timer_print = quiet_timer;
  }
  void TearDown() override {
    tf_services = tf_services_default;
    factor_test::leave_temp_dir(dir, old_cwd);
  }

  static std::string results() { return factor_test::read_file("results.txt"); }
  static std::string save_name(uint32_t p) {
    char name[16];
    engine_save_file_name(name, p);
    return name;
  }
  // The work loop's way in: a save file of kind 2 is handed over open.
  static int32_t run(uint32_t p, uint32_t bits, int32_t* found) {
    FILE* f = nullptr;
    int16_t kind = 0;
    uint32_t counter = 0;
    if (engine_open_save_header(save_name(p).c_str(), &f, &kind, &counter)) {
      EXPECT_EQ(kind, SAVE_KIND_TRIAL_FACTORING);
    }
    return tf_factor_exponent(p, bits, found, 0, f);
  }
  static void write_bytes(const std::string& name, const std::vector<uint8_t>& b) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
};

void le16(std::vector<uint8_t>& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void le32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The older 22-byte layout: kind 2, the pass + 1, no found flag, the factor
// and end words below 2^64 (a word between them ignored).
std::vector<uint8_t> old_layout_file(int field, uint32_t factor_mid, uint32_t ignored, uint32_t end_mid) {
  std::vector<uint8_t> b;
  le16(b, 2);
  le32(b, 0);
  le16(b, field);
  le16(b, 0);
  le32(b, factor_mid);
  le32(b, ignored);
  le32(b, end_mid);
  return b;
}

// Factor= lines with known or GMP-checked factors in every band the kernels
// split at; FactorOverride sets the depth.
TEST_F(DriverTest, FactorLinesFindTheirFactors) {
  const struct {
    uint32_t p, bits;
    int32_t override;
    const char* factor;
  } cases[] = {
      {37, 0, 99, "223"},
      {67, 0, 99, "193707721"},
      {2000000087, 50, 55, "14765332642291943"},      // below 2^60, override mode
      {2000202059, 61, 62, "2876188150496579201"},    // 2^60 .. 2^62
      {2000510429, 62, 63, "6711544606459798321"},    // 2^62 .. 2^64
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.p);
    g_screen.clear();
    g_done.clear();
    g_override = c.override;
    std::filesystem::remove("results.txt");
    ASSERT_TRUE(divides(c.p, c.factor));
    int32_t found = -1;
    EXPECT_EQ(1, run(c.p, c.bits, &found));
    EXPECT_EQ(found, 1);
    const std::string line = "M" + std::to_string(c.p) + " has a factor: " + c.factor + "\n";
    EXPECT_NE(g_screen.find("Starting factoring M" + std::to_string(c.p)), std::string::npos);
    EXPECT_EQ(results(), line) << "one factor line and nothing else";
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].value, 0);
    EXPECT_FALSE(std::filesystem::exists(save_name(c.p)));
    EXPECT_EQ(tf_work_area, nullptr);
  }
}

TEST_F(DriverTest, FactorFreeRangeReportsNoFactor) {
  const uint32_t p = 2000000089;
  // GMP: no q = 2kp+1 below 2^50 divides 2^p-1
  const uint64_t kmax = (uint64_t{1} << 50) / (2ull * p);
  for (uint64_t k = 1; k <= kmax; ++k) {
    const uint64_t q = 2 * k * p + 1;
    if ((q & 7) != 1 && (q & 7) != 7) continue;
    if (q % 3 == 0 || q % 5 == 0 || q % 7 == 0 || q % 11 == 0 || q % 13 == 0) continue;
    ASSERT_FALSE(divides(p, std::to_string(q))) << q;
  }
  g_override = 50;
  int32_t found = -1;
  EXPECT_EQ(1, run(p, 0, &found));
  EXPECT_EQ(found, 0);
  const std::string res = results();
  EXPECT_EQ(res.rfind("M2000000089 no factor to 2^50, Wc7: ", 0), 0u) << res;
  EXPECT_EQ(res.size(), std::string("M2000000089 no factor to 2^50, Wc7: 12345678\n").size());
  ASSERT_EQ(g_done.size(), 1u);
  EXPECT_EQ(g_done[0].value, 50);

  // an override below 32 bits still searches everything below 2^32
  std::filesystem::remove("results.txt");
  g_override = 20;
  EXPECT_EQ(1, run(p, 0, &found));
  EXPECT_EQ(results().rfind("M2000000089 no factor to 2^32, Wc7: ", 0), 0u) << results();
}

TEST_F(DriverTest, StopAndResumeEndsWithTheSameResult) {
  const uint32_t p = 2000202059;
  g_override = 62;
  g_stop_every = 97;
  int32_t found = -1;
  int stops = 0;
  while (run(p, 61, &found) == 0) {
    ++stops;
    ASSERT_EQ(std::filesystem::file_size(save_name(p)), uint64_t{TF_SAVE_FILE_BYTES});
    ASSERT_LT(stops, 50);
  }
  EXPECT_GE(stops, 2);
  EXPECT_EQ(found, 1);
  EXPECT_NE(g_screen.find("Resuming factoring M2000202059 to 2^62\n"), std::string::npos);
  EXPECT_EQ(results(), "M2000202059 has a factor: 2876188150496579201\n");
  EXPECT_FALSE(std::filesystem::exists(save_name(p)));
}

TEST_F(DriverTest, ProgressLinesFollowTheCounters) {
  g_settings["OutputIterations"] = 1;
  g_settings["ResultsFileIterations"] = 1;
  g_override = 51;
  int32_t found = -1;
  run(2000000011, 50, &found);
  EXPECT_NE(g_screen.find("Factoring M2000000011 to 2^51 is 6.25% complete.  Time: "), std::string::npos);
  EXPECT_NE(results().find("Factoring M2000000011 to 2^51 is 100.00% complete.\n"), std::string::npos);
}

TEST_F(DriverTest, OldSaveLayoutIsRead) {
  // pass 3 (field 4) from 2^50, end 2^55: the level comes from the end
  const std::vector<uint8_t> b = old_layout_file(4, 1u << 18, 0xDEADBEEF, 1u << 23);
  ASSERT_EQ(b.size(), size_t{TF_OLD_SAVE_FILE_BYTES});
  write_bytes(save_name(2000000087), b);
  g_override = 55;
  int32_t found = -1;
  EXPECT_EQ(1, run(2000000087, 50, &found));
  EXPECT_EQ(found, 1);
  EXPECT_NE(g_screen.find("Resuming factoring M2000000087 to 2^55\n"), std::string::npos);
  EXPECT_EQ(results(), "M2000000087 has a factor: 14765332642291943\n");
}

TEST_F(DriverTest, OldLayoutWithAllBitsSetEndsAt2To64) {
  write_bytes(save_name(2000000011), old_layout_file(16, 0xFFFFFFFFu, 0, 0xFFFFFFFFu));  // pass 15
  g_override = 64;
  int32_t found = -1;
  EXPECT_EQ(1, run(2000000011, 63, &found));
  EXPECT_EQ(found, 0);
  EXPECT_EQ(results().rfind("M2000000011 no factor to 2^64, Wc7: ", 0), 0u) << results();
}

TEST_F(DriverTest, OldLayoutWithNoEndStillSearchesTheNextLevel) {
  // An end of 0 is a level of 31 bits: one slice a pass. The level after it
  // starts below 2^32, not past its end.
  const uint32_t p = 9437;
  const std::string factor = "2057433072649";  // its least, near 2^41
  ASSERT_TRUE(divides(p, factor));
  write_bytes(save_name(p), old_layout_file(1, 0, 0, 0));
  g_override = 42;
  int32_t found = -1;
  EXPECT_EQ(1, run(p, 0, &found));
  EXPECT_EQ(found, 1);
  EXPECT_EQ(results(), "M9437 has a factor: " + factor + "\n");
}

TEST_F(DriverTest, UnusableSaveFilesAreReportedNotTrusted) {
  auto file = [](int pass, int found, int bits, size_t keep) {
    std::vector<uint8_t> b;
    le16(b, 2);
    le32(b, 0);
    le16(b, 999);
    le16(b, found);
    le16(b, 0);
    le16(b, bits);
    le16(b, pass);
    for (int i = 0; i < 4; ++i) le32(b, 0);
    b.resize(keep);
    return b;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"truncated after the found flag", file(0, 0, 50, 10)},
      {"truncated in the end words", file(0, 0, 50, 30)},
      {"pass 16", file(16, 0, 50, 32)},
      {"negative pass", file(-1, 0, 50, 32)},
      {"found flag 7", file(0, 7, 50, 32)},
      {"level 200", file(0, 0, 200, 32)},
  };
  for (auto& c : cases) {
    write_bytes(save_name(2000000011), c.bytes);
    int32_t found = -1;
    EXPECT_EQ(1, run(2000000011, 0, &found)) << c.what;
    EXPECT_EQ(found, TF_SAVE_FILE_UNREADABLE) << c.what;
    EXPECT_TRUE(g_done.empty()) << c.what;
  }
  EXPECT_EQ(results(), "");
}

// End words past the level the file resumes: the pass would search beyond
// what the level records, or never end once the words overflow.
TEST_F(DriverTest, AnEndPastTheResumedLevelIsUnreadable) {
  g_override = 55;
  const struct {
    const char* what;
    TfSaveFile s;
    int usable;
  } cases[] = {
      {"the level's own end", {2, 0, 999, 0, 0, 50, 3, 0, 1u << 18, 0, 1u << 19}, 1},
      {"a found factor's end inside the level", {2, 0, 999, 1, 0, 50, 3, 0, 1u << 18, 0, (1u << 18) + 5}, 1},
      {"one past the level's end", {2, 0, 999, 0, 0, 50, 3, 0, 1u << 18, 0, (1u << 19) + 1}, 0},
      {"an end at 2^96", {2, 0, 999, 0, 0, 50, 3, 0, 1u << 18, 0xFFFFFFFFu, 0xFFFFFFFFu}, 0},
      {"a fixed end past the depth", {2, 0, 999, 0, 1, 50, 3, 0, 1u << 18, 0, 1u << 30}, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(tf_write_save_file(save_name(2000000011).c_str(), c.s));
    g_stop_every = 1;  // a usable file resumes and saves at the first slice
    int32_t found = -1;
    run(2000000011, 0, &found);
    EXPECT_EQ(found == TF_SAVE_FILE_UNREADABLE, !c.usable) << c.what;
    EXPECT_TRUE(g_done.empty()) << c.what;
  }
  // The old layout's end against the depth: 2^63 at depth 55.
  write_bytes(save_name(2000000087), old_layout_file(4, 1u << 18, 0, 1u << 31));
  int32_t found = -1;
  EXPECT_EQ(1, run(2000000087, 50, &found));
  EXPECT_EQ(found, TF_SAVE_FILE_UNREADABLE);
}

// A file written under one depth, resumed under another: a lowered depth
// brings the end down to the new level, a raised one keeps the file's end
// and takes the level from it; ends that no run writes are refused.
TEST(TfFitSavedEnd, TheFilesLevelMeetsTodaysDepth) {
  // end mid of the end 2^bits
  constexpr auto at = [](int bits) { return 1u << (bits - 32); };
  const struct {
    const char* what;
    int16_t found, end_known, bits_done;
    uint32_t end_mid;
    int32_t depth;
    int usable;
    int16_t want_end_known;
    uint32_t want_end_mid;
  } cases[] = {
      {"the same depth", 0, 0, 30, at(45), 45, 1, 0, at(45)},
      {"lowered below the level", 0, 0, 30, at(50), 45, 1, 0, at(45)},
      {"a factor's end lowered", 1, 0, 30, at(46) + 5, 45, 1, 0, at(45)},
      {"a factor's end under a raised depth", 1, 0, 30, at(42) + 5, 46, 1, 0, at(42) + 5},
      {"raised above the level", 0, 0, 30, at(45), 46, 1, 1, at(45)},
      {"raised from the least level", 0, 0, 0, 1, 40, 1, 1, 1},
      {"a raised file lowered again", 0, 1, 30, at(45), 40, 1, 1, at(40)},
      {"a level of 50 bits under a depth of 50", 0, 0, 49, at(50), 50, 1, 0, at(50)},
      {"past 2^50 below 50 bits done", 0, 0, 30, at(51), 60, 0, 0, 0},
      {"below the level, not a power of two", 0, 0, 30, at(45) + 1, 46, 0, 0, 0},
      {"no end", 0, 0, 30, 0, 46, 0, 0, 0},
      {"a level not above the bits done", 0, 0, 45, at(45), 48, 0, 0, 0},
      {"one bit above 50", 0, 0, 50, at(51), 55, 1, 0, at(51)},
      {"at 50 bits done, ending at 2^50", 0, 0, 50, at(50), 55, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TfSaveFile s{2, 0, 999, c.found, c.end_known, c.bits_done, 3, 0, 1, 0, c.end_mid};
    EXPECT_EQ(tf_fit_saved_end(&s, static_cast<uint32_t>(c.bits_done), c.depth), c.usable) << c.what;
    if (!c.usable) continue;
    EXPECT_EQ(s.end_known, c.want_end_known) << c.what;
    EXPECT_EQ(s.end_high, 0u) << c.what;
    EXPECT_EQ(s.end_mid, c.want_end_mid) << c.what;
  }
}

// A raised depth resumes the file's level with its end known; a factor
// found there ends the passes below it, and a stop after that must leave a
// file the next run takes.
TEST_F(DriverTest, AFactorFoundInAResumedLevelSurvivesTheNextStop) {
  const uint32_t p = 70237;  // its least factor lies in the last classes
  const std::string factor = "36510890649713";
  ASSERT_TRUE(divides(p, factor));
  g_override = 46;
  g_stop_every = 40;  // in the first passes of the level to 2^46
  int32_t found = -1;
  ASSERT_EQ(0, run(p, 0, &found));
  g_override = 47;
  g_stop_every = 7;  // also in the pass after the factor
  g_stop_calls = 0;
  int stops = 0;
  while (run(p, 0, &found) == 0) {
    ASSERT_LT(++stops, 400);
  }
  EXPECT_EQ(found, 1);
  EXPECT_EQ(results(), "M70237 has a factor: " + factor + "\n");
  ASSERT_EQ(g_done.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(save_name(p)));
}

// Random bytes and mutations of a real file: nothing may crash, and a file
// taken holds fields the driver can resume from.
TEST_F(DriverTest, FuzzedSaveFilesAreRejectedOrInRange) {
  const TfSaveFile real{2, 0, 999, 1, 0, 60, 7, 0, 1u << 29, 0, (1u << 29) + 99};
  ASSERT_TRUE(tf_write_save_file("fuzzed", real));
  const std::string good = factor_test::read_file("fuzzed");
  FuzzBytes fuzz(0x7F5A);
  int taken = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = fuzz.make_case(good, 64);
    const size_t size = bytes.size();
    bytes.push_back('\0');  // fmemopen wants room even for an empty case
    FILE* f = fmemopen(bytes.data(), size ? size : 1, "rb");
    ASSERT_NE(f, nullptr);
    SaveFileHeader h;
    if (!size || !engine_read_save_header(f, &h)) {
      std::fclose(f);
      continue;
    }
    TfSaveFile s{};
    int old_layout = 0;
    const uint32_t entry_bits = 40;
    const int32_t depth = 1 + static_cast<int32_t>(fuzz.below(TF_MAX_DEPTH));
    const int read = tf_read_save_fields(f, &s, &old_layout);
    std::fclose(f);
    const uint32_t bits = old_layout ? entry_bits : static_cast<uint32_t>(s.bits_done);
    if (!read || !tf_fit_saved_end(&s, bits, depth)) continue;
    ++taken;
    EXPECT_TRUE(s.pass >= 0 && s.pass <= 15) << i;
    EXPECT_TRUE(s.found == 0 || s.found == 1) << i;
    EXPECT_TRUE(s.end_known == 0 || s.end_known == 1) << i;
    EXPECT_TRUE(s.bits_done >= 0 && s.bits_done <= TF_MAX_DEPTH) << i;
    if (bits < static_cast<uint32_t>(depth)) {
      // the passes end within the depth asked for, so within the factor words
      const unsigned __int128 end = static_cast<unsigned __int128>(s.end_high) << 64 |
                                    static_cast<unsigned __int128>(s.end_mid) << 32;
      EXPECT_TRUE(end <= static_cast<unsigned __int128>(1) << depth) << i;
    }
  }
  EXPECT_GT(taken, 100);
}

TEST_F(DriverTest, NothingToDoUnlessASaveFileSaysSo) {
  g_override = 55;
  int32_t found = -1;
  EXPECT_EQ(1, run(2000000011, 55, &found));
  EXPECT_EQ(g_screen, "");
  EXPECT_FALSE(std::filesystem::exists("results.txt"));
  EXPECT_TRUE(g_done.empty());

  // a save file at the depth finishes: "no factor" for its level ...
  TfSaveFile s{2, 0, 999, 0, 0, 55, 15, 0, 1u << 23, 0, 1u << 23};
  ASSERT_TRUE(tf_write_save_file(save_name(2000000011).c_str(), s));
  EXPECT_EQ(1, run(2000000011, 40, &found));
  EXPECT_EQ(results().rfind("M2000000011 no factor to 2^55, Wc7: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(save_name(2000000011)));
  // ... or deletes the entry when it recorded a factor
  g_done.clear();
  s.found = 1;
  ASSERT_TRUE(tf_write_save_file(save_name(2000000011).c_str(), s));
  EXPECT_EQ(1, run(2000000011, 40, &found));
  EXPECT_EQ(found, 1);
  ASSERT_EQ(g_done.size(), 1u);
  EXPECT_EQ(g_done[0].value, 0);
}

TEST_F(DriverTest, AFactorThatNeverVerifiesStopsWithAnError) {
  tf_services.verify_factor = never_verifies;
  int32_t found = -1;
  EXPECT_EQ(0, run(37, 0, &found));
  EXPECT_EQ(g_waits, TF_FALSE_FACTOR_RETRIES);
  const std::string res = results();
  size_t errors = 0;
  for (size_t at = 0; (at = res.find("ERROR: Incorrect factor found.\n", at)) != std::string::npos; ++at) ++errors;
  EXPECT_EQ(errors, size_t{TF_FALSE_FACTOR_RETRIES + 1});
  EXPECT_NE(res.find("ERROR: Trial factoring of M37 stopped"), std::string::npos);
  EXPECT_NE(g_log.find("ERROR: Trial factoring of M37 stopped"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(save_name(37)));
  EXPECT_TRUE(g_done.empty());

  // a stop during the wait ends at once, with nothing saved
  std::filesystem::remove(save_name(37));
  g_wait_result = 0;
  EXPECT_EQ(0, run(37, 0, &found));
  EXPECT_FALSE(std::filesystem::exists(save_name(37)));
}

}  // namespace
