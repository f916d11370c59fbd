// Advanced factoring of exponent ranges (both directions, level ranges,
// stop and resume through the save file) and the factor-list check, with
// every factor checked against GMP.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_hooks.h"
#include "engine/save_file_name.h"
#include "factor_test_support.h"
#include "factor/tf/tf_advanced.h"
#include "factor/tf/tf_engine.h"
#include "factor/tf/tf_services.h"

namespace {

std::string g_screen;
std::vector<std::string> g_spooled;
int g_quiet = 0;
int64_t g_stop_at = 0, g_slices = 0;
int g_done_calls = 0;
uint32_t g_done_n = 1;
uint32_t g_flags = 0x10;

int32_t test_setting(const char* key)
{
    if (std::string(key) == "quiet_mode") return g_quiet;
    if (std::string(key) == "ResultsFileIterations") return 999999999;
    if (std::string(key) == "OutputIterations") return 1000000;
    return tf_services_default.setting(key);
}
void test_screen(const char* t) { g_screen += t; }
int test_spool_text(const char* t) {
  g_spooled.push_back(t);
  return 1;
}
// Called once after every slice without a factor.
int test_stop() { return ++g_slices == g_stop_at; }
int test_done(double, uint32_t, uint32_t n, int32_t, int32_t, int32_t, const char*)
{
    ++g_done_calls;
    g_done_n = n;
    return 1;
}
void quiet_timer(int, int) {}
uint32_t test_flags() { return g_flags; }

// The smallest factor of 2^p-1 below 2^bits, or 0.
mpz_class smallest_factor(uint32_t p, int bits)
{
    const mpz_class limit = mpz_class(1) << bits, two = 2;
    for (mpz_class q = 2 * mpz_class(p) + 1; q < limit; q += 2 * p) {
        const unsigned r = mpz_fdiv_ui(q.get_mpz_t(), 8);
        if (r != 1 && r != 7) continue;
        mpz_class x;
        mpz_powm_ui(x.get_mpz_t(), two.get_mpz_t(), p, q.get_mpz_t());
        if (x == 1) return q;
    }
    return 0;
}

bool divides(uint32_t p, const std::string& q) { return factor_test::divides_mersenne(p, mpz_class(q)); }

std::vector<uint32_t> primes_between(uint32_t a, uint32_t b)
{
    std::vector<uint32_t> out;
    for (uint32_t p = a; p <= b; ++p)
        if (mpz_probab_prime_p(mpz_class(p).get_mpz_t(), 25)) out.push_back(p);
    return out;
}

struct AdvancedTest : testing::Test {
    std::string old_cwd, dir;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(factor_test::enter_temp_dir("/tmp/tf_advanced_XXXXXX", &dir, &old_cwd));
        g_screen.clear();
        g_spooled.clear();
        g_quiet = 0;
        g_stop_at = g_slices = 0;
        g_done_calls = 0;
        g_done_n = 1;
        g_flags = 0x10;
        tf_services = tf_services_default;
        tf_services.setting = test_setting;
        tf_services.screen = test_screen;
        tf_services.spool_text = test_spool_text;
        tf_services.stop_check = test_stop;
        tf_services.work_entry_done = test_done;
        tf_services.timer_print = quiet_timer;
        tf_cpu_flags_source = test_flags;
    }
    void TearDown() override
    {
        tf_services = tf_services_default;
        factor_test::leave_temp_dir(dir, old_cwd);
    }

    // The program's results file ends lines in CR LF.
    static std::string results() { return factor_test::read_text("results.txt"); }
    static std::string save_name()
    {
        char name[16];
        engine_save_file_name(name, 0);
        return name;
    }
    // The work loop's way in: a save file of kind 4 is handed over open.
    static int32_t run(uint32_t first, uint32_t last, uint32_t low, uint32_t high)
    {
        FILE* f = nullptr;
        int16_t kind = 0;
        uint32_t counter = 0;
        if (engine_open_save_header(save_name().c_str(), &f, &kind, &counter)) {
            EXPECT_EQ(kind, SAVE_KIND_ADVANCED_FACTORING);
        }
        return tf_advanced_factor(first, last, low, high, f);
    }
    // The exponents of the result lines, in order, and the factors named.
    static std::vector<uint32_t> line_exponents(std::vector<std::string>* factors = nullptr)
    {
        std::vector<uint32_t> out;
        std::istringstream in(results());
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] != 'M') continue;
            out.push_back(uint32_t(std::stoul(line.substr(1))));
            const size_t at = line.find("has a factor: ");
            if (factors) factors->push_back(at == std::string::npos ? "" : line.substr(at + 14));
        }
        return out;
    }
};

TEST_F(AdvancedTest, RangesRunUpwardsAndDownwards)
{
    const std::vector<uint32_t> primes = primes_between(100000, 100060);
    for (const bool up : {true, false}) {
        std::filesystem::remove("results.txt");
        g_done_calls = 0;
        EXPECT_EQ(up ? run(100000, 100060, 1, 34) : run(100060, 100000, 1, 34), 1);
        std::vector<std::string> factors;
        std::vector<uint32_t> seen = line_exponents(&factors);
        std::vector<uint32_t> expected = primes;
        if (!up) std::reverse(expected.begin(), expected.end());
        ASSERT_EQ(seen, expected);
        for (size_t i = 0; i < seen.size(); ++i) {
            const mpz_class q = smallest_factor(seen[i], 34);
            if (q == 0) {
                EXPECT_EQ(factors[i], "") << seen[i];
            } else {
                EXPECT_EQ(factors[i], q.get_str()) << seen[i];
                EXPECT_TRUE(divides(seen[i], q.get_str()));
            }
        }
        EXPECT_EQ(g_done_calls, 1);
        EXPECT_EQ(g_done_n, 0u);
        EXPECT_FALSE(std::filesystem::exists(save_name()));
    }
}

TEST_F(AdvancedTest, LevelsAndTheNoFactorLine)
{
    // M1000081 has no factor from 2^35 to 2^38: 3 levels of 16 passes, one
    // slice each at this size.
    ASSERT_EQ(smallest_factor(1000081, 38), mpz_class("26154118313"));
    EXPECT_EQ(run(1000081, 1000081, 36, 38), 1);
    EXPECT_EQ(g_slices, 48);
    const std::string r = results();
    EXPECT_NE(r.find("M1000081 no factor from 2^35 to 2^38, Wc7: "), std::string::npos) << r;
    ASSERT_EQ(g_spooled.size(), 1u);
    EXPECT_EQ(g_spooled[0].rfind("M1000081 no factor from 2^35 to 2^38, Wc7: ", 0), 0u);

    // A factor at level 37 ends the exponent: no further levels, no
    // no-factor line.
    std::filesystem::remove("results.txt");
    g_slices = 0;
    EXPECT_EQ(run(1000253, 1000253, 36, 38), 1);
    EXPECT_NE(results().find("M1000253 has a factor: 132975634327\n"), std::string::npos);
    EXPECT_EQ(results().find("no factor"), std::string::npos);
    EXPECT_LT(g_slices, 32);
    EXPECT_TRUE(divides(1000253, "132975634327"));
}

TEST_F(AdvancedTest, TheNoFactorLineNamesTheLevelsRun)
{
    // Below 2^32 one level covers every candidate: the line ends at 2^32.
    EXPECT_EQ(run(1000003, 1000003, 20, 31), 1);
    EXPECT_NE(results().find("M1000003 no factor from 2^19 to 2^32, Wc7: "), std::string::npos) << results();
    // Levels past the factor words run nothing and claim nothing (the work
    // file refuses such lines).
    std::filesystem::remove("results.txt");
    g_spooled.clear();
    EXPECT_EQ(run(1000003, 1000003, 96, 100), 1);
    EXPECT_EQ(results().find("no factor"), std::string::npos) << results();
    EXPECT_TRUE(g_spooled.empty());
}

TEST_F(AdvancedTest, StopAndResumeFromTheSaveFile)
{
    // One run without a stop for comparison.
    EXPECT_EQ(run(1000081, 1000120, 36, 37), 1);
    const std::vector<uint32_t> whole = line_exponents();
    const std::string whole_results = results();
    std::filesystem::remove("results.txt");

    g_slices = 0;
    g_stop_at = 40;  // in the second exponent
    EXPECT_EQ(run(1000081, 1000120, 36, 37), 0);
    std::ifstream f(save_name(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), size_t(TF_ADVANCED_SAVE_BYTES));
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(u32(2), whole[1]);
    EXPECT_EQ(u32(6), whole[1]);
    const int level = uint8_t(bytes[12]);
    EXPECT_TRUE(level == 36 || level == 37);

    g_stop_at = 0;
    EXPECT_EQ(run(1000081, 1000120, 36, 37), 1);
    EXPECT_EQ(line_exponents(), whole);
    EXPECT_EQ(results(), whole_results);

    // A save file whose fields do not fit the entry is not used.
    const TfAdvancedState wrong[] = {
        {7, 3, 36, 0, 0},         // exponent outside the range
        {1000080, 3, 36, 0, 0},   // not a prime
        {1000081, 16, 36, 0, 0},  // no such pass
        {1000081, 3, 40, 0, 0},   // level outside the entry
    };
    for (const TfAdvancedState& w : wrong) {
        ASSERT_EQ(tf_advanced_write_save(save_name().c_str(), w), 1);
        std::filesystem::remove("results.txt");
        g_screen.clear();
        EXPECT_EQ(run(1000081, 1000081, 36, 37), 1);
        EXPECT_NE(g_screen.find("Ignoring the unusable advanced factoring save file"),
                  std::string::npos);
        EXPECT_NE(results().find("M1000081 no factor from 2^35 to 2^37"), std::string::npos);
    }
    // A short file too.
    std::ofstream(save_name(), std::ios::binary) << std::string("\x04\0\x51\x42\x0f\0", 6);
    g_screen.clear();
    EXPECT_EQ(run(1000081, 1000081, 36, 37), 1);
    EXPECT_NE(g_screen.find("Ignoring the unusable"), std::string::npos);
}

TEST_F(AdvancedTest, SmallExponentsAreRefused)
{
    EXPECT_EQ(run(20, 31, 1, 20), 1);
    const std::string r = results();
    for (const char* p : {"M23", "M29", "M31"})
        EXPECT_NE(r.find(std::string("Advanced factoring skips ") + p), std::string::npos) << p;
    EXPECT_EQ(r.find("has a factor"), std::string::npos);
    EXPECT_EQ(g_done_calls, 1);
}

TEST_F(AdvancedTest, Exponent8888ChecksTheFactorsFile)
{
    std::ofstream("worktodo.ini") << "AdvancedFactor=8888,8888,1,2\n";
    std::ofstream("factors") << "100043,200087\n";
    EXPECT_EQ(run(8888, 8888, 1, 2), 0);
    EXPECT_EQ(g_screen, "100043,200087 factored OK.\n");
    EXPECT_EQ(g_done_calls, 0);
}

struct ListCase {
    const char* entry;
    const char* line;
};

TEST_F(AdvancedTest, FactorListCheck)
{
    // A factor of the class, not a factor: q0 + 240p stays in q0's class.
    const std::string near = mpz_class(mpz_class("26154118313") + 240 * 1000081).get_str();
    ASSERT_FALSE(divides(1000081, near));
    const ListCase cases[] = {
        {"100043 200087", "100043200087 factored OK.\n"},          // below 2^32, smallest
        {"100003,6400193", "100003,6400193 factored OK.\n"},
        {"1000273,13747752113", "1000273,13747752113 factored OK.\n"},
        {"1000081,26154118313", "1000081,26154118313 factored OK.\n"},
        {"100019,6400193", "100019,6400193 factor not found.\n"},  // smaller factor 1800343
        {"1000081,26154118315", "1000081,26154118315 factor not found.\n"},  // divisible by 5
        {"1000081,26154118311", "1000081,26154118311 factor not found.\n"},  // not 2kp+1
        {"1000001,12345", "1000001 not a prime.\n"},
        {"1000003,77371252455336267181195264", "1000003,77371252455336267181195264 factor too big.\n"},
        {"1000003,75557863725914323419136", "1000003,75557863725914323419136 factor not found.\n"},
    };
    std::string file;
    for (const ListCase& c : cases) file += std::string(c.entry) + "\n";
    file += "1000081," + near + "\n";
    file += "0,5\n100043,200087\n";
    std::ofstream("factors") << file;
    tf_check_factors_file();
    std::string expected;
    for (const ListCase& c : cases) expected += c.line;
    expected += "1000081," + near + " factor not found.\n";
    EXPECT_EQ(g_screen, expected);
    // Failures also reach the results file; successes only the screen.
    const std::string r = results();
    EXPECT_EQ(r.find("factored OK"), std::string::npos);
    EXPECT_NE(r.find("100019,6400193 factor not found.\n"), std::string::npos);
    EXPECT_NE(r.find("1000001 not a prime.\n"), std::string::npos);
    for (const ListCase& c : cases) {
        const std::string line = c.line;
        if (line.find("factored OK") == std::string::npos) continue;
        std::string entry = c.entry;
        const size_t sep = entry.find_first_of(", ");
        EXPECT_TRUE(divides(uint32_t(std::stoul(entry.substr(0, sep))), entry.substr(sep + 1)));
    }
    EXPECT_EQ(tf_work_area, nullptr);
}

TEST_F(AdvancedTest, FactorSizeLimitFollowsSse2)
{
    // 2^76 is too big without SSE2; with it the even number fails its class.
    std::ofstream("factors") << "1000003,75557863725914323419136\n";
    for (const uint32_t flags : {0x10u, 0x00u}) {
        g_flags = flags;
        g_screen.clear();
        tf_check_factors_file();
        EXPECT_EQ(g_screen, flags ? "1000003,75557863725914323419136 factor not found.\n"
                                  : "1000003,75557863725914323419136 factor too big.\n");
    }
    // Without SSE2 the engine's other kernels still find factors.
    std::ofstream("factors") << "1000273,13747752113\n";
    g_screen.clear();
    g_quiet = 1;
    tf_check_factors_file();
    EXPECT_EQ(g_screen, "");
    EXPECT_NE(results().find("1000273,13747752113 factored OK.\n"), std::string::npos);
}

TEST_F(AdvancedTest, MissingFactorsFileEndsTheCheck)
{
    EXPECT_EQ(tf_check_factors_file(), 0);
    EXPECT_EQ(g_screen, "File named 'factors' could not be opened.\n");
    // The work loop keeps the line and goes on with the others.
    EXPECT_EQ(run(8888, 8888, 1, 2), ENGINE_WORK_SKIPPED);
    EXPECT_EQ(g_done_calls, 0);
}

}  // namespace
