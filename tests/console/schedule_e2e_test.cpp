// Time= run windows through the executable: a setting under a closed window
// stays asleep whatever the start writes on the way, and hours far beyond a
// week give a window, not a stop and resume at every look.
#include <csignal>
#include <ctime>
#include <regex>
#include <thread>
#include <string>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

// A one-minute window two days from today: closed whenever the test runs.
std::string closed_window()
{
    const time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    const int today = lt.tm_wday == 0 ? 7 : lt.tm_wday;  // Monday 1 ... Sunday 7
    return "Time=" + std::to_string((today + 1) % 7 + 1) + "/0:00-0:01\n";
}

const std::string OFFLINE = "UseKestrova=0\nSkipTrialFactoring=1\nUserID=t\n";

struct ClosedWindowCase {
    const char* name;
    std::string quarr_ini;  // TimeStamp=0 is added under a closed window
};

void PrintTo(const ClosedWindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClosedWindow : public TempFolder, public ::testing::WithParamInterface<ClosedWindowCase> {};

// The Affinity move writes quarr.ini while the settings are read; the
// TimeStamp=0 read after it stays asleep, so every progress line keeps its
// time stamp, and the line itself is kept.
TEST_P(ClosedWindow, ASettingBelowItStaysAsleepAcrossTheAffinityMove)
{
    const ClosedWindowCase& c = GetParam();
    write_file(path("quarr.ini"), OFFLINE + "OutputIterations=1000\n" + c.quarr_ini + closed_window() +
                                      "TimeStamp=0\n");
    write_file(path("worktodo.ini"), "Test=4423,64,1\n");
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0) << out;
    EXPECT_EQ(ini_value(path("local.ini"), "Affinity"), "0");
    EXPECT_NE(read_text(path("results.txt")).find("UID: t, M4423 is prime!"), std::string::npos) << out;
    const std::regex progress("Iteration: [0-9]+ / 4423");
    const std::regex stamped("\\[[A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9]\\] Iteration: [0-9]+ / 4423.*");
    int lines = 0;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (!std::regex_search(line, progress)) continue;
        ++lines;
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    }
    EXPECT_EQ(lines, 4) << out;
    EXPECT_NE(read_text(path("quarr.ini")).find("\nTimeStamp=0\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ClosedWindow,
    ::testing::Values(
        // Above every Time line: the move deletes the line, rewriting the file.
        ClosedWindowCase{"affinity_deleted", "Affinity=0\nTime=0:00-24:00\n"},
        // Under an open window: the move copies it, reloading the file.
        ClosedWindowCase{"affinity_under_open_window", "Time=0:00-24:00\nAffinity=0\n"}),
    [](const ::testing::TestParamInfo<ClosedWindowCase>& i) { return std::string(i.param.name); });

struct HugeHourCase {
    const char* name;
    const char* time;
};

void PrintTo(const HugeHourCase& c, std::ostream* os)
{
    *os << c.time;
}

class HugeHour : public TempFolder, public ::testing::WithParamInterface<HugeHourCase> {};

// The window lasts past the end of the run: the test runs through without a
// stop, and the item is no bad one.
TEST_P(HugeHour, TheWindowOutlastsTheWork)
{
    const HugeHourCase& c = GetParam();
    write_file(path("quarr.ini"), OFFLINE + "Time=" + c.time + "\n");
    write_file(path("worktodo.ini"), "Test=4423,64,1\n");
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0) << out;
    const std::string results = read_text(path("results.txt"));
    EXPECT_NE(results.find("UID: t, M4423 is prime!"), std::string::npos) << results;
    EXPECT_EQ(count_of(out, "Resuming"), 0) << out;
    EXPECT_EQ((out + results).find("Ignoring bad item"), std::string::npos) << out << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

INSTANTIATE_TEST_SUITE_P(Items, HugeHour,
                         ::testing::Values(HugeHourCase{"million_hours", "0-1000000"},
                                           // Beyond 32 bits once in minutes.
                                           HugeHourCase{"product_beyond_32_bits", "0-99999999999"},
                                           HugeHourCase{"days_and_minutes", "1-7/0:00-1000000:30"}),
                         [](const ::testing::TestParamInfo<HugeHourCase>& i) { return std::string(i.param.name); });

// A window that opens beyond the clock's range: the worker sleeps once
// until then and does not spin.
using FarWindow = TempFolder;

TEST_F(FarWindow, AStartBeyondTheClockSleepsOnce)
{
    write_file(path("quarr.ini"), OFFLINE + "Time=1000000-2000000\n");
    write_file(path("worktodo.ini"), "Test=4423,64,1\n");
    Child c;
    c.start(dir, {"-d"});
    ASSERT_TRUE(wait_for([&] { return c.output().find("Sleeping until") != std::string::npos; }, 60)) << c.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    c.signal(SIGINT);
    EXPECT_EQ(c.wait(60), 0);
    EXPECT_EQ(count_of(c.output(), "Sleeping until"), 1) << c.output();
    EXPECT_EQ(read_text(path("worktodo.ini")), "Test=4423,64,1\n");
}

}  // namespace
