// worktodo.ini lines that cannot run, judged alike by every reader through
// the executable: the worker reports and removes them and runs the line
// after them; the server conversation (against the loopback server) sends
// nothing for them, with the quit flag or the dates flag, and deletes none
// of them; the status report leaves them out.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/server/fake_server.h"
#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

struct Refused {
    std::string line;
    std::string exponent;  // what a reader that took the line would name
    std::string message;   // the worker's report, after "Error: Work-to-do file contained "
};

const std::vector<Refused> REFUSED = {
    {"Test=1.5", "1", "bad LL assignment: Test=1.5, n is not a whole number"},
    {"Test=10000019.5,64", "10000019", "bad LL assignment: Test=10000019.5,64, n is not a whole number"},
    {"Test=0,64,1", "0", "bad LL exponent: 0"},
    {"DoubleCheck=1,60,1", "1", "bad LL exponent: 1"},
    {"Test=10000017,64,1", "10000017", "composite exponent: 10000017"},
    {"Factor=101,60", "101", "bad factoring assignment: 101,60"},
    // Already factored beyond the depth the program factors 10000019 to.
    {"Factor=10000019,90", "10000019", "bad factoring assignment: 10000019,90"},
};

// The one line that can run, after the refused ones.
const std::string RUNNABLE = "Test=4423,70,1";

std::string fixture()
{
    std::string text;
    for (const Refused& r : REFUSED) text += r.line + "\n";
    return text + RUNNABLE + "\n";
}

std::string refused_lines()
{
    std::string text;
    for (const Refused& r : REFUSED) text += r.line + "\n";
    return text;
}

using RefusedLines = TempFolder;

TEST_F(RefusedLines, TheWorkerReportsAndRemovesThemAndRunsTheNext)
{
    write_file(path("quarr.ini"), "UseKestrova=0\nSkipTrialFactoring=1\n");
    write_file(path("worktodo.ini"), fixture());
    std::string out;
    ASSERT_EQ(run({}, &out, 120), 0) << out;
    const std::string log = read_text(path("quarr.log"));
    for (const Refused& r : REFUSED)
        EXPECT_EQ(count_of(log, "Error: Work-to-do file contained " + r.message + "\n"), 1) << r.line << "\n" << log;
    EXPECT_NE(read_text(path("results.txt")).find("M4423 is prime!"), std::string::npos) << out;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

struct ContactCase {
    const char* name;
    char spool_flags;               // the flag byte of quarr.spl
    std::string server_message;     // what the runnable line alone gets: "ar" or "cd"
    std::string left;               // worktodo.ini afterwards
};
void PrintTo(const ContactCase& c, std::ostream* os) { *os << c.name; }

class RefusedInTheConversation : public TempFolder, public ::testing::WithParamInterface<ContactCase> {};

// One contact: the runnable line alone is given back (quit) or gets its
// date (dates, answered with 17, which would delete a line after the
// first). The refused lines stay for the worker to report.
TEST_P(RefusedInTheConversation, NothingIsSentForThemAndNoneIsDeleted)
{
    const ContactCase& c = GetParam();
    FakeServer server;
    server.set_default("cd", fake_result(17));
    write_file(path("quarr.ini"), "UseKestrova=1\nUserID=tester\nUserPWD=secret\n");
    write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
    write_file(path("local.ini"), "ComputerID=box1\n");
    write_file(path("worktodo.ini"), fixture());
    write_file(path("quarr.spl"), std::string(1, c.spool_flags));

    Child child;
    child.start(dir, {"-c"});
    ASSERT_EQ(child.wait(60), 0) << child.output();

    std::vector<std::string> exponents;
    for (const FakeRequest& r : server.requests())
        if ((r.name == "ar" || r.name == "cd") && r.fields.size() > 9) {
            EXPECT_EQ(r.name, c.server_message) << r.raw;
            exponents.push_back(r.fields[9]);
        }
    EXPECT_EQ(exponents, std::vector<std::string>{"4423"}) << child.output();
    EXPECT_EQ(read_text(path("worktodo.ini")), c.left) << child.output();
}

INSTANTIATE_TEST_SUITE_P(
    Flags, RefusedInTheConversation,
    ::testing::Values(ContactCase{"quit", 0x10, "ar", refused_lines()},
                      ContactCase{"dates", 0x08, "cd", fixture()}),
    [](const ::testing::TestParamInfo<ContactCase>& i) { return std::string(i.param.name); });

TEST_F(RefusedLines, TheStatusReportLeavesThemOut)
{
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    write_file(path("worktodo.ini"), fixture());
    std::string screen;
    ASSERT_EQ(run({"-s"}, &screen), 0) << screen;
    // The display wraps long lines after a blank.
    std::erase(screen, '\n');
    for (const Refused& r : REFUSED)
        EXPECT_EQ(screen.find("M" + r.exponent + ","), std::string::npos) << r.line << "\n" << screen;
    EXPECT_EQ(count_of(screen, "M4423, Lucas-Lehmer test, "), 1) << screen;
    // (70 - 1) * 1.803 / 4423: the one test in the queue.
    EXPECT_NE(screen.find("The chance that the exponent you are testing will yield a Mersenne prime is about 1 in 35."),
              std::string::npos)
        << screen;
    EXPECT_EQ(read_text(path("worktodo.ini")), fixture());
}

}  // namespace
