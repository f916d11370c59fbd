// The interval timers on each clock, their conversion to seconds and the
// printed formats.
#include <string>

#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "fake_machine.h"

namespace {

class Timer : public FakeCpuTest {
protected:
    FakeCpu cpu = FakeCpu{}.vendor("GenuineIntel", 1).leaf(1, 0x0F27, 0, 0, 0xBFEBFBFF);

    void SetUp() override
    {
        FakeCpuTest::SetUp();
        use(cpu);
        cpu_identify();
        // Set after cpu_identify so that no speed it stored remains; it must equal world.mhz for
        // counts to convert back to the true seconds.
        cpu_speed_mhz = 2000.0;
        world.mhz = 2000.0;
        world.step_ns = 0; // the clocks move only when the test says
        timer_clear_all();
    }

    // Runs timer 0 over dt seconds of every clock.
    void time(double dt)
    {
        timer_start(0);
        world.ns += uint64_t(dt * 1e9);
        world.ms_clock += dt * 1000.0;
        timer_stop(0);
    }
};

TEST_F(Timer, EachClockConvertsToSeconds)
{
    for (int32_t setting : {0, 1, 9, 10, 11, 12, 20}) {
        world.rdtsc_timing = setting;
        timer_clear_all();
        time(0.25);
        time(0.5); // timers accumulate
        EXPECT_NEAR(timer_seconds(0), 0.75, 1e-9) << setting;
    }
}

TEST_F(Timer, UnitsFollowTheSetting)
{
    // Half a second is 0.5e9 ticks of the 1 GHz OS timer, 500 on the millisecond clock and 0.5 x
    // 2000e6 = 1e9 time-stamp counts. Setting 11 without the counter falls back to milliseconds.
    struct {
        int32_t setting;
        bool tsc;
        double raw; // after 0.5 s
    } cases[] = {{1, true, 0.5e9}, {10, true, 500.0}, {11, true, 1e9}, {11, false, 500.0}};
    for (auto c : cases) {
        world.rdtsc_timing = c.setting;
        cpu_flags = c.tsc ? cpu_flags | CPU_RDTSC : cpu_flags & ~CPU_RDTSC;
        timer_clear_all();
        time(0.5);
        EXPECT_NEAR(timers[0], c.raw, 1e-6) << c.setting;
    }
}

TEST_F(Timer, ARunningTimerIsNegativeAndPrintsUnknown)
{
    // The clock must stand above zero, or the started timer could not show as negative. Printing
    // also zeroes it, although no clear flag is passed.
    world.ns = 5'000'000'000;
    timer_start(3);
    EXPECT_LT(timers[3], 0.0);
    timer_print(3, TIMER_NL);
    EXPECT_EQ(world.printed, "Unknown\n");
    EXPECT_EQ(timers[3], 0.0);
}

struct Format {
    int32_t timing_output;
    uint32_t flags;
    double seconds;
    const char* text;
};

class TimerFormat : public Timer, public ::testing::WithParamInterface<Format> {};

TEST_P(TimerFormat, FollowsTimingOutput)
{
    world.quarr_ini["TimingOutput"] = GetParam().timing_output;
    time(GetParam().seconds);
    timer_print(0, GetParam().flags);
    EXPECT_EQ(world.printed, GetParam().text);
}

// Value 0 prints seconds unless TIMER_MS is set, and 1 prints seconds even then; 2 and 3 give
// milliseconds with one and two decimals, 7 and -1 with three.
INSTANTIATE_TEST_SUITE_P(Cpu, TimerFormat,
                         ::testing::Values(Format{0, 0, 1.5, "1.500 sec."},
                                           Format{0, TIMER_MS, 0.01234, "12.340 ms."},
                                           Format{1, TIMER_MS, 1.5, "1.500 sec."},
                                           Format{2, 0, 0.01234, "12.3 ms."},
                                           Format{3, TIMER_NL, 0.01234, "12.34 ms.\n"},
                                           Format{7, 0, 0.01234, "12.340 ms."},
                                           Format{-1, TIMER_NL, 2.0, "2000.000 ms.\n"}));

TEST_F(Timer, ClockCountOnlyWithSetting12AndACounter)
{
    world.rdtsc_timing = 12;
    time(0.001);
    timer_print(0, TIMER_NL);
    EXPECT_EQ(world.printed, "0.001 sec. (2000000 clocks)\n");

    world.printed.clear();
    // Settings 11 and 12 both hold time-stamp counts, so the 2,000,000 already gathered still read
    // as 0.001 s.
    world.rdtsc_timing = 11;
    timer_print(0, 0);
    EXPECT_EQ(world.printed, "0.001 sec.");
}

TEST_F(Timer, ResetFlagsAndCumulativeTiming)
{
    time(1.0);
    timer_print(0, 0);
    EXPECT_NEAR(timer_seconds(0), 1.0, 1e-9);

    // With cumulative timing on, TIMER_OPT_CLR keeps the time, so the next second adds up to
    // 2.000; TIMER_CLR clears regardless.
    world.cumulative_timing = 1;
    timer_print(0, TIMER_OPT_CLR);
    EXPECT_NEAR(timer_seconds(0), 1.0, 1e-9); // kept for the next print
    time(1.0);
    timer_print(0, TIMER_OPT_CLR);
    EXPECT_EQ(world.printed, "1.000 sec.1.000 sec.2.000 sec.");

    world.cumulative_timing = 0;
    timer_print(0, TIMER_OPT_CLR);
    EXPECT_EQ(timers[0], 0.0);

    time(1.0);
    world.cumulative_timing = 1;
    timer_print(0, TIMER_CLR);
    EXPECT_EQ(timers[0], 0.0);
}

TEST_F(Timer, ResultsFileOnlyWithItsFlag)
{
    time(0.5);
    timer_print(0, TIMER_NL);
    EXPECT_EQ(world.results, "");
    timer_print(0, TIMER_NL | TIMER_TO_RESULTS);
    EXPECT_EQ(world.results, "0.500 sec.\n");
    EXPECT_EQ(world.printed, "0.500 sec.\n0.500 sec.\n");
}

// Plain TEST, without the fixture, so the real OS timer is read.
TEST(TimerHires, TheOsClockRunsForward)
{
    EXPECT_EQ(timer_hires_available(), 1);
    EXPECT_EQ(timer_hires_frequency(), 1e9);
    const double a = timer_hires_now();
    const double b = timer_hires_now();
    EXPECT_GE(b, a);
    EXPECT_GT(a, 0.0);
}

} // namespace
