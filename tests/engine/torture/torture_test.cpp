// Torture test and self-test: vectors checked against GMP, failures
// reported with their FATAL lines, the size range, working copies, the
// pass marks and the summary after a stop.
#include <cstdio>
#include <vector>

#include "engine/torture.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "kernels/kernels.h"
#include "torture_fixture.h"

namespace {

int size_index(uint32_t k)
{
    for (int i = 0; i < TORTURE_SIZE_COUNT; ++i)
        if (torture_sizes_k[i] == k) return i;
    return -1;
}

// A small table whose expected values GMP computes.
std::vector<SelfTestVector> gmp_table(std::initializer_list<std::pair<uint32_t, uint32_t>> rows)
{
    std::vector<SelfTestVector> t;
    for (auto [p, it] : rows) t.push_back({p, it, gmp_bits_32_63(gmp_ll_after(p, it))});
    return t;
}

// A clock that stands still for the first calls and is step seconds later
// from then on.
uint32_t clock_base = 0, clock_step = 0, clock_calls = 0, clock_still = 0;
int clock_stop_at = -1;
uint32_t stepping_clock()
{
    const uint32_t n = clock_calls++;
    if (int(n) == clock_stop_at) stop_requested = 1;
    return clock_base + (n < clock_still ? 0 : clock_step);
}

void use_clock(uint32_t step, uint32_t still, int stop_at = -1)
{
    clock_base = 1700000000;
    clock_step = step;
    clock_calls = 0;
    clock_still = still;
    clock_stop_at = stop_at;
    store_clock_source = stepping_clock;
}

}  // namespace

using SelfTest = EngineDir;

TEST_F(SelfTest, PassesOnEveryOnePassSizeWithTableA)
{
    // The one-pass sizes here; every two-pass size to 3.5M runs in the slow
    // suite (from 4M they have a suite of their own).
    EXPECT_GE(pass_built_sizes(500, 8192), 1);
}

TEST_F(SelfTest, WrongExpectedValueIsFatal)
{
    std::vector<SelfTestVector> t = gmp_table({{150001, 300}});
    t[0].expected ^= 0x10;
    selftest_table_override = t.data();
    selftest_table_override_count = int(t.size());
    settings("MinTortureFFT=8\nMaxTortureFFT=8\n");
    capture();
    EXPECT_EQ(torture_run(1), 0);
    const std::string out = captured();
    char line[120];
    std::snprintf(line, sizeof line, "FATAL ERROR: Final result was %08X, expected: %08X.\n",
                  t[0].expected ^ 0x10, t[0].expected);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(results().find(line), std::string::npos);
    EXPECT_NE(results().find("Hardware failure detected, consult stress.txt file.\n"),
              std::string::npos);
    EXPECT_NE(out.find("Torture Test ran 0 minutes - 1 errors, 0 warnings.\n"), std::string::npos)
        << out;
    EXPECT_EQ(torture_errors, 1);
    EXPECT_EQ(ini_get_int(local_ini_name, "SelfTest8Passed", 0), 0);
}

TEST_F(SelfTest, VectorChoiceFitsTheLengthAndWraps)
{
    // Only rows with 10*N <= p <= the length's limit run; the search starts
    // at the size's position and wraps.
    const uint32_t pmax = fft_max_exponent(8192);
    ASSERT_GT(pmax, 0u);
    std::vector<SelfTestVector> t = gmp_table({{120001, 200}, {81919, 100}, {pmax + 2, 100}});
    selftest_table_override = t.data();
    selftest_table_override_count = int(t.size());
    const int idx = size_index(8);
    torture_positions[idx] = 2;
    capture();
    EXPECT_EQ(selftest_one_size(8192, 0, idx, 0, nullptr), 1);
    const std::string out = captured();
    EXPECT_NE(out.find("Test 1, 200 Lucas-Lehmer iterations of M120001 using 8K FFT length.\n"),
              std::string::npos)
        << out;
    // The next run of the size starts past the vector used.
    EXPECT_EQ(torture_positions[idx], 1);
}

TEST_F(SelfTest, EachTestOfASizeTakesTheNextFittingVector)
{
    // The clock stands still for the first tests, so one call runs several;
    // rows that do not fit 8K lie between those that do.
    const uint32_t pmax = fft_max_exponent(8192);
    std::vector<SelfTestVector> t =
        gmp_table({{150001, 100}, {81919, 100}, {140001, 100}, {pmax + 2, 100}, {130001, 100}});
    selftest_table_override = t.data();
    selftest_table_override_count = int(t.size());
    use_clock(60, 5);
    capture();
    EXPECT_EQ(selftest_one_size(8192, 1, size_index(8), 0, nullptr), 1);
    const std::string out = captured();
    const char* want[] = {"Test 1, 100 Lucas-Lehmer iterations of M150001", "Test 2, 100 Lucas-Lehmer iterations of M140001",
                          "Test 3, 100 Lucas-Lehmer iterations of M130001", "Test 4, 100 Lucas-Lehmer iterations of M150001"};
    size_t at = 0;
    for (const char* w : want) {
        at = out.find(w, at);
        ASSERT_NE(at, std::string::npos) << w << "\n" << out;
    }
}

TEST_F(SelfTest, RangeLimitsTheSizesAndWorkingCopiesSpreadOverTheBlock)
{
    std::vector<SelfTestVector> t = gmp_table({{160001, 400}, {140001, 300}});
    selftest_table_override = t.data();
    selftest_table_override_count = int(t.size());
    settings("MinTortureFFT=8\nMaxTortureFFT=9\nTortureMem=16\n");
    use_clock(3600, 2);  // every size's hour is over after its first vector
    capture();
    EXPECT_EQ(torture_run(0), 1);
    const std::string out = captured();
    EXPECT_EQ(count_of(out, "Lucas-Lehmer iterations of"), 1) << out;
    EXPECT_NE(out.find("This will take about 29 hours.\n"), std::string::npos);
    EXPECT_NE(out.find("Self-test 8K passed!\n"), std::string::npos);
    EXPECT_EQ(pool_next, nullptr) << "the pool is cleared at the end";
    EXPECT_FALSE(std::ifstream("ptemp").good()) << "the round-trip file is deleted";
}

TEST_F(SelfTest, StopAfterNinetyMinutesPrintsOneSummaryLine)
{
    std::vector<SelfTestVector> t = gmp_table({{150001, 300}});
    selftest_table_override = t.data();
    selftest_table_override_count = int(t.size());
    settings("MinTortureFFT=8\nMaxTortureFFT=8\nTortureTime=1000\n");
    // Start of the run and of the size at the base time, 90 minutes from the
    // first check after a vector on; the stop arrives during the second vector.
    use_clock(5400, 2, 2);
    capture();
    EXPECT_EQ(torture_run(1), 0);
    const std::string out = captured();
    EXPECT_NE(out.find("Torture Test ran 1 hours, 30 minutes - 0 errors, 0 warnings.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(count_of(out, "Torture Test ran"), 1);
    EXPECT_EQ(results().find("Torture Test"), std::string::npos) << "the summary is screen only";
}

TEST_F(SelfTest, RangeWithoutSizesEndsAtOnce)
{
    settings("MinTortureFFT=64\nMaxTortureFFT=32\n");
    capture();
    EXPECT_EQ(torture_run(1), 1);
    const std::string out = captured();
    EXPECT_EQ(count_of(out, "Lucas-Lehmer iterations of"), 0);
    EXPECT_NE(out.find("No FFT size lies between MinTortureFFT=64 and MaxTortureFFT=32; the sizes run from 8K to "
                       "32768K.\n"),
              std::string::npos)
        << out;
}

TEST_F(SelfTest, SizeWithoutImplementationFails)
{
    // A size the tables hold no record of (10K, taken out of them here):
    // the run reports the set-up error instead of searching forever.
    const std::vector<const DispatchRecord*> minus = fft_dispatch_table(TABLE_SSE2_MINUS).records;
    std::vector<DispatchRecord> others;
    for (const DispatchRecord* r : minus)
        if (r && r->fft_length != 10240) others.push_back(*r);
    {
        // The kernels' own records come back also when an assertion ends
        // the test early.
        struct Reregister {
            ~Reregister()
            {
                fft_table_clear(TABLE_SSE2_MINUS);
                kernels_register();
            }
        } reregister;
        fft_table_clear(TABLE_SSE2_MINUS);
        ASSERT_TRUE(fft_table_append_run(TABLE_SSE2_MINUS, others.data(), others.size(), 0));
        ASSERT_EQ(fft_max_exponent(10240), 0u);
        ASSERT_NE(fft_max_exponent(8192), 0u);
        settings("MinTortureFFT=10\nMaxTortureFFT=10\n");
        capture();
        EXPECT_EQ(torture_run(1), 0);
        const std::string out = captured();
        EXPECT_NE(out.find("Cannot initialize FFT code, errcode=1002\n"), std::string::npos) << out;
        EXPECT_EQ(count_of(out, "Lucas-Lehmer iterations of"), 0) << out;
    }
    EXPECT_EQ(fft_dispatch_table(TABLE_SSE2_MINUS).records, minus);
}

TEST_F(SelfTest, SizeWithoutAFittingVectorIsSkipped)
{
    // 8K has an implementation but no vector of the table fits it: the size
    // is skipped with a message and the next one runs; a round of nothing
    // but skipped sizes ends the run instead of repeating it.
    const uint32_t pmax = fft_max_exponent(8192);
    ASSERT_GT(pmax, 0u);
    std::vector<SelfTestVector> t = gmp_table({{pmax + 2, 50}, {81919, 50}});
    selftest_table_override = t.data();
    selftest_table_override_count = int(t.size());
    settings("MinTortureFFT=8\nMaxTortureFFT=8\n");
    capture();
    EXPECT_EQ(torture_run(1), 0);
    const std::string out = captured();
    EXPECT_NE(out.find("No self-test vector fits the 8K FFT length; skipping it.\n"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "Lucas-Lehmer iterations of"), 0) << out;
}

TEST_F(SelfTest, WorkLoopSelfTestOnlyFromSixtyFourK)
{
    // Below 64K (here the one-pass lengths) nothing runs and nothing is
    // printed.
    for (uint32_t p : {86243u, 150001u}) {
        SCOPED_TRACE(p);
        capture();
        EXPECT_EQ(torture_run(p), 1);
        EXPECT_EQ(captured(), "");
    }
}

namespace {

// Faults injected after the squaring of one iteration.
struct Fault {
    uint32_t at;     // iteration
    int flags;       // fft_error_flags bits to raise
    double roundoff; // maxerr to leave, 0: none
    int times;       // how many passes over the iteration see it; -1 always
};
Fault fault{};
int fault_seen = 0;

void faulty_square(FftNumber x, uint32_t i, uint32_t*)
{
    fft_square(x);
    if (i != fault.at || (fault.times >= 0 && fault_seen >= fault.times)) return;
    ++fault_seen;
    fft_error_flags |= fault.flags;
    if (fault.roundoff > 0.0) maxerr = fault.roundoff;
}

}  // namespace

TEST_F(SelfTest, FaultsGiveTheirMessagesAndCounts)
{
    struct Case {
        Fault fault;
        int32_t result;
        int32_t errors;
        int32_t warnings;
        const char* line;
    } cases[] = {
        {{50, FFT_ILLEGAL_SUMOUT, 0.0, 1}, 1, 0, 1,
         "Possible hardware failure, consult readme.txt file, restarting test.\n"},
        {{0, FFT_ILLEGAL_SUMOUT, 0.0, -1}, 0, 0, 100, "Maximum number of warnings exceeded.\n"},
        {{70, FFT_SUMOUT_MISMATCH, 0.0, 1}, 0, 1, 0, "FATAL ERROR: Resulting sum was "},
        {{90, 0, 0.4501, 1}, 0, 1, 0,
         "FATAL ERROR: Rounding was 0.4501, expected less than 0.4\n"},
        {{90, 0, 0.45, 1}, 1, 0, 0, "Self-test 8K passed!\n"},
    };
    std::vector<SelfTestVector> t = gmp_table({{150001, 200}});
    selftest_table_override = t.data();
    selftest_table_override_count = int(t.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        torture_errors = torture_warnings = 0;
        fault = c.fault;
        fault_seen = 0;
        ll_test_hooks.square = faulty_square;
        std::remove("results.txt");
        capture();
        EXPECT_EQ(selftest_one_size(8192, 0, size_index(8), 0, nullptr), c.result);
        const std::string out = captured();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_NE(results().find(c.line), std::string::npos);
        EXPECT_EQ(torture_errors, c.errors);
        EXPECT_EQ(torture_warnings, c.warnings);
        if (c.errors) {
            EXPECT_NE(out.find("Hardware failure detected, consult stress.txt file.\n"),
                      std::string::npos);
        }
        EXPECT_EQ(fft_length, 0) << "the set-up is ended";
    }
}
