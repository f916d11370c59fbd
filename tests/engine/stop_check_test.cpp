// The stop check's reasons and clock pacing, the day/night memory schedule,
// the restart wait and the percentage shown.
#include <cstdlib>
#include <ctime>

#include "engine/stop_check.h"
#include "worker_fixture.h"

namespace {

// The stop check's time comes from a variable that the tests set by hand, so reaching or passing a
// deadline takes an assignment and no waiting. The fixture installs that clock and fixes the time
// zone; each test then arms global deadlines or settings, calls the engine and reads back the
// globals it changed. Those globals outlive a test, so what one leaves armed can stop another.
uint32_t fake_now = 0;
uint32_t fake_clock() { return fake_now; }

class StopCheck : public WorkerDir {
protected:
    void SetUp() override
    {
        WorkerDir::SetUp();
        // Day and night times are compared with local time, so the zone is fixed to make the
        // expected minutes the same on every machine.
        setenv("TZ", "UTC", 1);
        tzset();
        settings("");
        store_clock_source = fake_clock;
        fake_now = 1700000000;
        schedule_window_end = 0;
    }
    void TearDown() override
    {
        schedule_window_end = 0;
        schedule_next_start = 0;
        WorkerDir::TearDown();
    }
};

TEST_F(StopCheck, StopRequestIsSeenAtOnceAndCleared)
{
    // No counting is needed here: the first call sees the request and clears it, so the second
    // call returns 0.
    stop_requested = 1;
    EXPECT_EQ(engine_stop_check(), 1);
    EXPECT_EQ(stop_reason, STOP_REQUESTED);
    EXPECT_EQ(stop_requested, 0);
    EXPECT_EQ(engine_stop_check(), 0);
}

TEST_F(StopCheck, ClockReasonsOnlyOnEvery101stCall)
{
    // Each case points at the global deadline it arms, so both reasons go through the same steps.
    struct Case {
        const char* what;
        uint32_t* armed;
        int32_t reason;
    } cases[] = {{"window end", &schedule_window_end, STOP_WINDOW_END},
                 {"memory change", &memory_change_time, STOP_MEMORY_CHANGE}};
    for (const Case& c : cases) {
        // Restarts the count of calls, so that the deadline, already a second past, goes unnoticed
        // for exactly STOP_CHECK_CLOCK_EVERY calls and stops the next one.
        engine_stop_check_reset();
        *c.armed = fake_now - 1;
        for (int i = 0; i < STOP_CHECK_CLOCK_EVERY; ++i) ASSERT_EQ(engine_stop_check(), 0) << c.what << i;
        stop_reason = 0;
        EXPECT_EQ(engine_stop_check(), 1) << c.what;
        EXPECT_EQ(stop_reason, c.reason) << c.what;
        // A time not yet reached does not stop.
        *c.armed = fake_now + 10;
        // One call more than the interval, so the clock is read at least once in the loop wherever
        // the count stands.
        for (int i = 0; i <= STOP_CHECK_CLOCK_EVERY; ++i) EXPECT_EQ(engine_stop_check(), 0) << c.what;
        *c.armed = 0;
    }
}

// Start and end are minutes after midnight: 450 is 07:30 and 1410 is 23:30. At 23:40, minute 1420,
// the change is 20 + 450 = 470 minutes away.
struct MemoryCase {
    int32_t day_start, day_end, hour, minute;
    bool day;
    uint32_t minutes_to_change;
};

TEST_F(StopCheck, DayNightMemoryAndNextChange)
{
    DayMemory = 500;
    NightMemory = 100;
    const MemoryCase cases[] = {
        {450, 1410, 23, 40, false, 470},  // to 07:30 tomorrow
        {450, 1410, 5, 0, false, 150},    // to 07:30 today
        {450, 1410, 12, 0, true, 690},    // to 23:30
        {1320, 420, 23, 0, true, 480},    // day over midnight, to 07:00 tomorrow
        {1320, 420, 3, 0, true, 240},     // to 07:00
        {1320, 420, 12, 0, false, 600},   // to 22:00
    };
    for (const MemoryCase& c : cases) {
        DayStartTime = c.day_start;
        DayEndTime = c.day_end;
        // A day at midnight UTC plus the time; 17 seconds into the minute.
        fake_now = 1700006400 - 1700006400 % 86400 + uint32_t(c.hour * 3600 + c.minute * 60) + 17;
        memory_step_active = 0;
        EXPECT_EQ(engine_memory_now(), c.day ? 500u : 100u) << c.day_start << " " << c.hour;
        EXPECT_EQ(memory_step_active, 1);
        // The 17 seconds carry over: the change is armed a whole number of minutes from now, not
        // on the minute itself.
        EXPECT_EQ(memory_change_time, fake_now + c.minutes_to_change * 60) << c.day_start << " " << c.hour;
    }
}

TEST_F(StopCheck, EqualAmountsArmNothing)
{
    DayMemory = NightMemory = 256;
    // A leftover deadline, to show that the call clears it when day and night amounts are equal.
    memory_change_time = 5;
    EXPECT_EQ(engine_memory_now(), 256u);
    EXPECT_EQ(memory_change_time, 0u);
    EXPECT_EQ(engine_max_memory(), 256u);
}

TEST_F(StopCheck, ChangedMemorySettingsRestartAStepThatAsked)
{
    memory_step_active = 0;
    memory_change_time = 0;
    engine_memory_settings_changed();
    EXPECT_EQ(memory_change_time, 0u);
    memory_step_active = 1;
    engine_memory_settings_changed();
    // Zero means unarmed, so 1 serves as a time long past: the next look at the clock stops the
    // step.
    EXPECT_EQ(memory_change_time, 1u);
    engine_stop_check_reset();
    for (int i = 0; i < STOP_CHECK_CLOCK_EVERY; ++i) engine_stop_check();
    EXPECT_EQ(engine_stop_check(), 1);
    EXPECT_EQ(stop_reason, STOP_MEMORY_CHANGE);
}

TEST_F(StopCheck, DisplayPercent)
{
    PercentPrecision = 2;
    // Half a unit of the last shown digit is taken off, 99.999 - 0.005 = 99.994, so that printing
    // rounds to 99.99 and not 100.00. Values above 100 are capped first, and results below zero
    // become 0.
    EXPECT_NEAR(engine_display_percent(99.999), 99.994, 1e-9);
    EXPECT_NEAR(engine_display_percent(150.0), 99.995, 1e-9);
    EXPECT_EQ(engine_display_percent(0.001), 0.0);
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", engine_display_percent(99.999));
    EXPECT_STREQ(text, "99.99");
}

TEST_F(StopCheck, RestartWaitEndsOnAStopRequest)
{
    // Shortens the wait to a few milliseconds; the default's total of 300000 ms is checked by
    // arithmetic alone.
    engine_restart_wait = {1, 3, 1};
    EXPECT_EQ(engine_wait_five_minutes(), 1);
    stop_requested = 1;
    EXPECT_EQ(engine_wait_five_minutes(), 0);
    EXPECT_EQ(ENGINE_RESTART_WAIT_DEFAULT.first_ms + ENGINE_RESTART_WAIT_DEFAULT.steps *
                                                        ENGINE_RESTART_WAIT_DEFAULT.step_ms,
              300000u);
}

TEST_F(StopCheck, VacationCountsDownThenClears)
{
    VacationEnd = int32_t(fake_now + 100);
    EXPECT_EQ(engine_vacation_seconds_left(), 100u);
    fake_now += 200;
    EXPECT_EQ(engine_vacation_seconds_left(), 0u);
    EXPECT_EQ(VacationEnd, 0);
    // The default of -1 tells a stored 0 from a missing key.
    EXPECT_EQ(ini_get_int(local_ini_name, "VacationEnd", -1), 0);
}

}  // namespace

namespace {

TEST_F(StopCheck, TimestampIsMonthDayHoursMinutes)
{
    TimeStamp = 1;
    verbose_output = 1;
    fake_now = 1700000000;  // Tue Nov 14 22:13:20 2023 UTC
    testing::internal::CaptureStdout();
    engine_print_timestamp();
    // With the setting off the second call must print nothing, so the captured text holds a single
    // stamp.
    TimeStamp = 0;
    engine_print_timestamp();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Nov 14 22:13] ");
}

}  // namespace
