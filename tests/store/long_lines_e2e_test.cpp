// worktodo.ini lines longer than any fixed buffer, read alike by every
// reader through the executable: the server conversation (against the
// loopback server, with the completion-date flag) sends each its date and
// counts it in the queue exactly as the same line written short, the
// status report lists it, and an unreserve finds and removes it.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/server/fake_server.h"
#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

struct LongLine {
    const char* name;
    std::string line;        // as the file holds it
    std::string short_line;  // the same entry without the padding
    std::string exponent;
};

void PrintTo(const LongLine& c, std::ostream* os) { *os << c.name; }

// The line before it: one short test, too small to fill the queue.
const std::string OTHER = "Test=4423,70,1";

std::string work_file(const std::string& line) { return OTHER + "\n" + line + "\n"; }

// What the conversation asked: each date sent ("cd", exponent, days) and
// each request for work ("ga").
struct Asked {
    std::vector<std::string> dates;
    int work_requests = 0;
};

class LongLines : public TempFolder, public ::testing::WithParamInterface<LongLine> {
protected:
    // One contact with the dates flag set; the queue of one day is full
    // once the padded line's entry counts. The processor's speed is set,
    // so two runs estimate the work alike.
    Asked contact(const std::string& line)
    {
        FakeServer server;
        write_file(path("quarr.ini"), "UseKestrova=1\nUserID=tester\nUserPWD=secret\nDaysOfWork=1\n");
        write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
        write_file(path("local.ini"), "ComputerID=box1\nCpuOverride=1\nCpuSpeed=100\n");
        write_file(path("worktodo.ini"), work_file(line));
        write_file(path("quarr.spl"), std::string(1, '\x08'));
        Child child;
        child.start(dir, {"-c"});
        EXPECT_EQ(child.wait(60), 0) << child.output();
        EXPECT_EQ(read_text(path("worktodo.ini")), work_file(line)) << child.output();
        Asked asked;
        for (const FakeRequest& r : server.requests()) {
            if (r.name == "cd" && r.fields.size() > 10) asked.dates.push_back(r.fields[9] + " " + r.fields[10]);
            if (r.name == "ga") ++asked.work_requests;
        }
        return asked;
    }
};

TEST_P(LongLines, TheConversationDatesAndCountsIt)
{
    const LongLine& c = GetParam();
    const Asked want = contact(c.short_line);
    ASSERT_EQ(want.dates.size(), 2u);
    EXPECT_EQ(want.dates[1].substr(0, c.exponent.size() + 1), c.exponent + " ");
    EXPECT_EQ(want.work_requests, 0);
    const Asked got = contact(c.line);
    EXPECT_EQ(got.dates, want.dates);
    EXPECT_EQ(got.work_requests, want.work_requests);
}

TEST_P(LongLines, TheStatusReportListsIt)
{
    const LongLine& c = GetParam();
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    write_file(path("worktodo.ini"), work_file(c.line));
    std::string screen;
    ASSERT_EQ(run({"-s"}, &screen), 0) << screen;
    EXPECT_EQ(count_of(screen, "M" + c.exponent + ","), 1) << screen;
}

// Advanced/Unreserve Exponent from the menu, offline: the line goes, the
// other stays.
TEST_P(LongLines, AnUnreserveFindsIt)
{
    const LongLine& c = GetParam();
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    write_file(path("worktodo.ini"), work_file(c.line));
    write_file(path("script.txt"), "14\n" + c.exponent + "\n\n6\n");
    Child child;
    child.start(dir, {"-m"}, "screen.txt", "quarrion", "script.txt");
    ASSERT_EQ(child.wait(60), 0) << child.output();
    EXPECT_EQ(read_text(path("worktodo.ini")), OTHER + "\n") << child.output();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LongLines,
    ::testing::Values(
        LongLine{"test_after_250_zeros", "Test=" + std::string(250, '0') + "10000079,64,1", "Test=10000079,64,1",
                 "10000079"},
        LongLine{"double_check_after_251_blanks", "DoubleCheck=" + std::string(251, ' ') + "10000247,64,1",
                 "DoubleCheck=10000247,64,1", "10000247"},
        LongLine{"factor_after_252_zeros", "Factor=" + std::string(252, '0') + "10000261,50", "Factor=10000261,50",
                 "10000261"}),
    [](const ::testing::TestParamInfo<LongLine>& i) { return std::string(i.param.name); });

}  // namespace
