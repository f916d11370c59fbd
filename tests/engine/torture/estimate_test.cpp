// Estimates, the rolling average, fractions done and the status report.
#include <cstring>

#include "engine/estimate.h"
#include "engine/save_file_name.h"
#include "engine/status.h"
#include "engine/stop_check.h"
#include "fft/fft_query.h"
#include "store/is_prime.h"
#include "torture_fixture.h"

using Estimates = EngineDir;

namespace {

// Seconds since 1970, and not const because StatusReportCases moves it to test late dates. The
// tests here cast it to int32_t, so it has to stay below 2^31.
uint32_t fixed_now = 1700000000;
uint32_t fixed_clock() { return fixed_now; }

// The string grows one char at a time, so zero bytes stay in it, and values above 127 such as 0xE7
// can be given as plain ints.
void write_bytes(const char* name, std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes) s += char(b);
    write_file(name, s);
}

// A constant target depth for every exponent, so that the expected factoring figures can be worked
// out by hand.
int32_t depth_40(uint32_t, int32_t) { return 40; }

}  // namespace

// With these 1000-second stretches the expected values fit a harmonic blend of nine parts old
// average and one part clamped ratio: 1/(0.9/1000 + 0.1/500) = 909 and 1/(0.9/1000 + 0.1/2000) =
// 1053.
TEST_F(Estimates, RollingAverageBlendsClampsAndIgnores)
{
    store_clock_source = fixed_clock;
    struct Case {
        int32_t before;
        uint32_t elapsed;
        double estimate;
        int32_t after;
    } cases[] = {
        {1000, 1000, 60000.0, 1000},  // ratio 60000: ignored
        {1000, 1000, 100.0, 909},     // 100 clamped to 500, blended
        {1000, 1000, 1000.0, 1000},
        {1000, 1000, 5000.0, 1053},   // 5000 clamped to 2000
        {21, 1000, 0.0, 20},          // never below 20
        {4000, 1000, 40000.0, 4000},  // never above 4000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.estimate);
        RollingAverage = c.before;
        ini_set_int(local_ini_name, "RollingStartTime", int32_t(fixed_now - c.elapsed));
        estimate_rolling_update(c.estimate);
        EXPECT_EQ(RollingAverage, c.after);
        // Only the ignored ratio leaves the key unwritten and reads back the default 0. The ratio
        // of 1000 also leaves the average as it was, but has to store it.
        EXPECT_EQ(ini_get_int(local_ini_name, "RollingAverage", 0),
                  c.after == c.before && c.estimate == 60000.0 ? 0 : c.after);
        // Otherwise a case that writes nothing could read the value stored by the case before it.
        ini_set_string(local_ini_name, "RollingAverage", nullptr);
    }
    // No stretch, or one that starts now: nothing happens.
    RollingAverage = 1000;
    // A start of 0 is what a reset leaves behind. A start equal to the clock gives 0 elapsed
    // seconds, from which no ratio can be formed.
    for (int32_t start : {0, int32_t(fixed_now)}) {
        ini_set_int(local_ini_name, "RollingStartTime", start);
        estimate_rolling_update(100.0);
        EXPECT_EQ(RollingAverage, 1000);
    }
    estimate_rolling_start();
    EXPECT_EQ(ini_get_int(local_ini_name, "RollingStartTime", 0), int32_t(fixed_now));
    estimate_rolling_reset();
    // The default of 1 tells a stored 0 from a missing key.
    EXPECT_EQ(ini_get_int(local_ini_name, "RollingStartTime", 1), 0);
}

TEST_F(Estimates, SecondsPerKindOfWork)
{
    engine_hooks.tf_depth_for_exponent = depth_40;
    WorkEntry e;
    e.n = 100003;
    e.work_type = WORK_FACTOR;
    e.bits = 40;
    EXPECT_EQ(engine_estimate_seconds(&e), 0.0) << "already at the target depth";
    e.bits = 39;
    const double half = engine_estimate_seconds(&e);
    e.bits = 30;
    // Ten missing levels cost exactly twice as much as one. Summing work that doubles per level
    // would give (2^40 - 2^30) / (2^40 - 2^39), about 1.998, so the estimate is no such sum.
    EXPECT_DOUBLE_EQ(engine_estimate_seconds(&e), half * 2.0);
    for (int32_t type : {WORK_ECM, WORK_PMINUS1, WORK_ADVANCEDFACTOR}) {
        e.work_type = type;
        EXPECT_EQ(engine_estimate_seconds(&e), 86400.0);
    }
    e.work_type = WORK_TEST;
    // This is raw computing time, one iteration per unit of the exponent, without the CPUHours and
    // RollingAverage scaling that the status report adds.
    EXPECT_DOUBLE_EQ(engine_estimate_seconds(&e),
                     fft_time_per_iteration(1.0, 2, e.n, -1, cpu_type) * e.n);
}

TEST_F(Estimates, FractionDoneFromProgressAndSaveFiles)
{
    engine_hooks.tf_depth_for_exponent = depth_40;
    int32_t count = -1;
    current_work_exponent = 100003;
    current_work_kind = 0;
    current_work_fraction = 0.25;
    EXPECT_DOUBLE_EQ(engine_fraction_done(WORK_TEST, 100003, &count), 0.25);
    // The count is cut, not rounded: 0.25 * 100003 = 25000.75.
    EXPECT_EQ(count, 25000);
    current_work_fraction = 999.0;
    EXPECT_DOUBLE_EQ(engine_fraction_done(WORK_FACTOR, 100003, &count), 0.999);
    // The count becomes the whole exponent, not 0.999 of it, which would be 99902.
    EXPECT_EQ(count, 100003);
    current_work_kind = 1;
    current_work_fraction = 0.5;
    EXPECT_DOUBLE_EQ(engine_fraction_done(WORK_FACTOR, 100003, &count), 0.5);
    // With kind 1 the count is a pass, not an iteration. The 9 fits a one-based pass out of 16:
    // 0.5 * 16 + 1.
    EXPECT_EQ(count, 9);
    // Clears the progress held in the globals, so the answers below have to come from the save
    // files.
    current_work_exponent = 0;

    char name[16];
    engine_save_file_name(name, 100019);
    EXPECT_EQ(engine_fraction_done(WORK_TEST, 100019, &count), 0.0) << "no save file";
    EXPECT_EQ(count, 0);
    write_bytes(name, {9, 32, 0x10, 0x27, 0, 0});  // LL file, iteration 10000
    EXPECT_DOUBLE_EQ(engine_fraction_done(WORK_TEST, 100019, &count), 10000.0 / 100019);
    EXPECT_EQ(count, 10000);
    // The largest length's code, 0x8000, is an LL file too.
    engine_save_file_name(name, 530000039);
    // Low byte first, so the code is 0x8000, which a signed 16-bit read would turn into -32768.
    // The iteration is 0x2710 = 10000.
    write_bytes(name, {0, 0x80, 0x10, 0x27, 0, 0});
    EXPECT_DOUBLE_EQ(engine_fraction_done(WORK_TEST, 530000039, &count), 10000.0 / 530000039);
    EXPECT_EQ(count, 10000);
    engine_save_file_name(name, 100019);
    // Trial-factoring file: format 999, no factor, end unknown, level 38, pass 8.
    write_bytes(name, {2, 0, 0, 0, 0, 0, 0xE7, 3, 0, 0, 0, 0, 38, 0, 8, 0});
    // For an LL test a factoring file means begun, but with no iteration done, hence the token
    // fraction and a count of 1.
    EXPECT_DOUBLE_EQ(engine_fraction_done(WORK_TEST, 100019, &count), 0.001);
    EXPECT_EQ(count, 1);
    // Work doubles per level, so finishing level 38 of 40 is 2^-2 = 0.25 of it. Pass 8 of 16 adds
    // half of the next level, which is as large again: 0.25 + 0.125 = 0.375.
    EXPECT_DOUBLE_EQ(engine_fraction_done(WORK_FACTOR, 100019, &count), 0.25 * 1.5);
    EXPECT_EQ(count, 8);
    write_bytes(name, {2, 0, 0, 0, 0, 0, 0xE6, 3, 0, 0});  // wrong format mark, short
    // The mark reads 0x3E6 = 998 instead of 999. The result is then the marker 999.0, not a
    // fraction.
    EXPECT_EQ(engine_fraction_done(WORK_FACTOR, 100019, &count), 999.0);
    EXPECT_EQ(count, 1);
}

TEST_F(Estimates, StatusReportCases)
{
    store_clock_source = fixed_clock;
    char buf[STATUS_BUFFER_BYTES];
    settings("", "\n");
    engine_status_report(buf, sizeof buf);
    EXPECT_STREQ(buf, "You have no work queued up.");

    // A date without its weekday, or the 2038 line when it lies beyond.
    settings("", "Test=100003,40,1\n");
    // Computing time stretched to calendar time: 12 hours a day and a rolling average of 500 would
    // each double it.
    const double est = fft_time_per_iteration(1.0, 2, 100003, -1, cpu_type) * 100003 * 24.0 /
                       CPUHours * 1000.0 / RollingAverage;
    char when[64];
    engine_time_text(fixed_now + uint32_t(est), when, sizeof when);
    engine_status_report(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find(std::string("M100003, Lucas-Lehmer test, ") + (when + 3)),
              std::string::npos)
        << buf;
    EXPECT_EQ(when[3], ' ');
    // Seven seconds before the largest signed 32-bit time, so the estimated finish falls beyond
    // it.
    fixed_now = 2147483640u;
    engine_status_report(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("M100003, Lucas-Lehmer test, after Jan 1 2038\n"),
              std::string::npos)
        << buf;
    // The clock is shared by all tests of this file, so it must be put back. The checks above are
    // EXPECTs, which do not return early.
    fixed_now = 1700000000;

    // ECM and P-1 show their bounds; the dates after them are unknown.
    settings("", "ECM=1000003,50000,5000000,25\nPminus1=1000033,100000,1000000,0\n"
                 "Test=100003,40,1\n");
    engine_status_report(buf, sizeof buf);
    const std::string two = buf;
    EXPECT_NE(two.find(", ECM, 25 curves with B1=50000\n"), std::string::npos) << two;
    EXPECT_NE(two.find(", P-1, B1=100000\n"), std::string::npos) << two;
    EXPECT_NE(two.find("M100003, Lucas-Lehmer test, unknown completion date\n"), std::string::npos)
        << two;
    // The singular wording goes with one LL test; the ECM and P-1 entries do not turn it into the
    // plural.
    EXPECT_NE(two.find("The chance that the exponent you are testing will yield a Mersenne prime "
                       "is about 1 in "),
              std::string::npos);

    // A long queue stops listing at 1800 characters; the sentence still fits.
    // Prime exponents: a line of a composite one is no work queued.
    std::string queue;
    for (uint32_t p = 100003, lines = 0; lines < 200; p += 2)
        if (store_is_prime(p)) {
            queue += "DoubleCheck=" + std::to_string(p) + ",40,1\n";
            ++lines;
        }
    settings("", queue);
    engine_status_report(buf, sizeof buf);
    const std::string many = buf;
    const size_t sentence = many.find("The chance that one of the ");
    ASSERT_NE(sentence, std::string::npos) << many;
    // The limit is checked against text already listed, so the list may run past it by part of a
    // line, but does not stop short of it.
    EXPECT_GE(sentence, STATUS_LIST_LIMIT);
    EXPECT_LT(count_of(many, "Double-checking"), 200);
    EXPECT_LT(many.size(), sizeof buf);
    // The sentence ends in a space, so finding one last shows that its end was not cut off.
    EXPECT_EQ(many.back(), ' ');
}
