#include "store/ini.h"
#include "store/settings.h"
#include "store_fixture.h"

using ScheduleTest = StoreTest;

TEST_F(ScheduleTest, ItemGrammar)
{
    struct Case {
        const char* text;
        int ok;
        int32_t d1, d2;
        int64_t start, end;
        const char* rest;
    };
    const Case cases[] = {
        {"1-5/8:00-17:00,x", 1, 1, 5, 480, 1020, "x"},
        {"8:00-17:00", 1, 1, 7, 480, 1020, ""},
        {"3/8-9", 1, 3, 3, 480, 540, ""},
        {"0:00-24:00", 1, 1, 7, 0, 1440, ""},
        {"7/22:00-24:00,1/0:00-6:00", 1, 7, 7, 1320, 1440, "1/0:00-6:00"},
        {"1/8:00-17:00 ,2/1-2", 1, 1, 1, 480, 1020, "2/1-2"},
        {"1/9:30-10:15", 1, 1, 1, 570, 615, ""},
        {"22:00-6:00", 0, 0, 0, 0, 0, ""},       // end not after start
        {"1/12:00-12:00", 0, 0, 0, 0, 0, ""},
        {"0/1:00-2:00", 0, 0, 0, 0, 0, ""},      // no day 0
        {"5-3/1:00-2:00", 0, 0, 0, 0, 0, ""},    // days out of order
        {"1/8:00-9:00x,2/1-2", 0, 0, 0, 0, 0, "2/1-2"},
        {"1/10:00-", 0, 0, 0, 0, 0, ""},
        {"junk,1/1:00-2:00", 0, 0, 0, 0, 0, "1/1:00-2:00"},
        {",1/1-2", 0, 0, 0, 0, 0, "1/1-2"},
        // Hours have no upper limit: the minutes do not overflow.
        {"0-1000000", 1, 1, 7, 0, 60000000, ""},
        {"0-99999999999", 1, 1, 7, 0, 59999999940, ""},
        {"40000000-99999999999:99999999999", 1, 1, 7, 2400000000, 60999999939, ""},
    };
    for (const Case& c : cases) {
        const char* p = c.text;
        ScheduleItem it;
        EXPECT_EQ(ini_parse_schedule_item(&p, &it), c.ok) << c.text;
        EXPECT_STREQ(p, c.rest) << c.text;
        if (c.ok) {
            EXPECT_EQ(it.day_first, c.d1) << c.text;
            EXPECT_EQ(it.day_last, c.d2) << c.text;
            EXPECT_EQ(it.start_minute, c.start) << c.text;
            EXPECT_EQ(it.end_minute, c.end) << c.text;
        }
    }
}

TEST_F(ScheduleTest, Windows)
{
    struct Case {
        const char* value;
        uint32_t now;
        int inside;
        uint32_t window_end;
        uint32_t next_start;
    };
    // Day 0 is Monday 2026-12-21.
    const Case cases[] = {
        {"1-5/8:00-17:00", monday(2, 12, 0), 1, monday(2, 17, 0), 0},
        {"1-5/8:00-17:00", monday(5, 12, 0), 0, 0, monday(7, 8, 0)},
        {"1-5/8:00-17:00", monday(2, 7, 0), 0, 0, monday(2, 8, 0)},
        // All day every day: joined through the week to the Tuesday after.
        {"0:00-24:00", monday(0, 10, 0), 1, monday(8, 0, 0), 0},
        // Across the end of the week, joined with Monday morning.
        {"7/22:00-24:00,1/0:00-6:00", monday(6, 23, 0), 1, monday(7, 6, 0), 0},
        {"1/8:00-9:00", monday(6, 23, 0), 0, 0, monday(7, 8, 0)},
        {"1/8:00-9:00", monday(0, 9, 0), 0, 0, monday(7, 8, 0)},  // end excluded
        {"1/8:00-9:00", monday(0, 8, 0), 1, monday(0, 9, 0), 0},
        {"8:00-17:00", monday(6, 12, 0), 1, monday(6, 17, 0), 0},
        {"1/8-17", monday(0, 12, 0), 1, monday(0, 17, 0), 0},
        {" 1/8:00-17:00, 2/8:00-17:00", monday(1, 9, 0), 1, monday(1, 17, 0), 0},
        // The bad last item would keep the joining going for ever.
        {"1/10:00-12:00,1/12:00-14:00,1/14:00-12:00", monday(0, 11, 0), 1,
         monday(0, 14, 0), 0},
        {"22:00-6:00", monday(0, 23, 0), 0, 0, 0},
        {"abc,2/9:00-10:00", monday(0, 12, 0), 0, 0, monday(1, 9, 0)},
        {"", monday(0, 12, 0), 0, 0, 0},
        // Ends and starts beyond the clock's range hold at its last second
        // rather than wrap into the past.
        {"0-1000000", monday(0, 12, 0), 1, UINT32_MAX, 0},
        {"0-99999999999", monday(3, 12, 0), 1, UINT32_MAX, 0},
        {"1/0:00-1000000,2/0:00-1:00", monday(0, 12, 0), 1, UINT32_MAX, 0},
        {"1000000-2000000", monday(0, 12, 0), 0, 0, UINT32_MAX},
        // A start far off does not hide a near one.
        {"1000000-2000000,2/8:00-9:00", monday(0, 12, 0), 0, 0, monday(1, 8, 0)},
    };
    for (const Case& c : cases) {
        schedule_window_end = 0;
        schedule_next_start = 0;
        EXPECT_EQ(ini_schedule_window(c.value, c.now), c.inside) << c.value;
        if (c.inside) {
            EXPECT_EQ(schedule_window_end, c.window_end) << c.value;
        } else {
            EXPECT_EQ(schedule_next_start, c.next_start) << c.value;
        }
    }
    EXPECT_EQ(results_count("Ignoring bad item in Time= line: 1/14:00-12:00\r\n"), 1);
    EXPECT_EQ(results_count("Ignoring bad item in Time= line: 22:00-6:00\r\n"), 1);
    EXPECT_EQ(results_count("Ignoring bad item in Time= line: abc\r\n"), 1);
}

TEST_F(ScheduleTest, TimeLinesGovernTheLinesBelowThem)
{
    write_bytes(quarr_ini_name,
                "a=1\r\nTime=1-5/8:00-17:00\r\nb=2\r\nTime=6-7/0:00-24:00\r\nc=3\r\n"
                "a=shadow\r\n");
    struct Case {
        uint32_t now;
        const char* b;
        const char* c;
        uint32_t window_end;
        uint32_t next_start;
    };
    const Case cases[] = {
        {monday(2, 12, 0), "2", "-", monday(2, 17, 0), 0},
        {monday(5, 12, 0), "-", "3", monday(7, 0, 0), 0},
        {monday(2, 20, 0), "-", "-", 0, monday(3, 8, 0)},
    };
    for (const Case& c : cases) {
        set_now(c.now);
        ini_apply_schedule(quarr_ini_name);
        EXPECT_EQ(ini_get_string(quarr_ini_name, "a", "-"), "1");
        EXPECT_EQ(ini_get_string(quarr_ini_name, "b", "-"), c.b);
        EXPECT_EQ(ini_get_string(quarr_ini_name, "c", "-"), c.c);
        EXPECT_EQ(schedule_window_end, c.window_end);
        EXPECT_EQ(schedule_next_start, c.next_start);
    }
}

// A write while settings are read reloads the file: the lines of a closed
// window stay asleep, the globals stay as the reading found them.
TEST_F(ScheduleTest, AReloadKeepsTheMarksOfTheLastReading)
{
    write_bytes(quarr_ini_name, "a=1\r\nTime=1-5/8:00-17:00\r\nb=2\r\nTime=6-7/0:00-24:00\r\nc=3\r\n");
    set_now(monday(2, 12, 0));
    ini_apply_schedule(quarr_ini_name);
    schedule_next_start = 42;  // as if the work loop had changed it since
    set_now(monday(5, 12, 0));  // the reload happens later, on a Saturday
    ASSERT_EQ(ini_set_string(quarr_ini_name, "a", "new"), 1);
    EXPECT_EQ(read_bytes(quarr_ini_name),
              "a=new\r\nTime=1-5/8:00-17:00\r\nb=2\r\nTime=6-7/0:00-24:00\r\nc=3\r\n");
    EXPECT_EQ(ini_get_string(quarr_ini_name, "b", "-"), "2");
    EXPECT_EQ(ini_get_string(quarr_ini_name, "c", "-"), "-");
    EXPECT_EQ(schedule_window_end, monday(2, 17, 0));
    EXPECT_EQ(schedule_next_start, 42u);
    // The next reading marks them anew.
    ini_apply_schedule(quarr_ini_name);
    EXPECT_EQ(ini_get_string(quarr_ini_name, "b", "-"), "-");
    EXPECT_EQ(ini_get_string(quarr_ini_name, "c", "-"), "3");
}
