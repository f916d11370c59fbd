// Start-up through the executable: the switch table, the file sets, the
// program's folder, the broadcast message and the single-instance check.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "console/os_services.h"
#include "store/text_io.h"
#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

// Launches quarrion as a child process in the fixture's folder and judges it by its exit status,
// its captured output and the files it leaves. A test first writes the ini files it needs, then
// either calls run, which waits for the end, or starts a Child. Tests that need a live process
// poll its files or screen for a marker, and only then signal it and wait for its exit. Results
// are read after that wait, so they show what the finished process left behind. PrintableText is
// the exception and calls text_printable directly.
const std::string USAGE =
    "Usage: quarrion [-cdhmstv] [-aN] [-b[N]] [-wDIR]\n"
    "-c\tContact the Kestrova server, then exit.\n"
    "-d\tPrint detailed information to stdout.\n"
    "-h\tPrint this.\n"
    "-m\tMenu to configure quarrion.\n"
    "-s\tDisplay status.\n"
    "-t\tRun the torture test.\n"
    "-v\tPrint the version number.\n"
    "-aN\tUse an alternate set of INI and output files.\n"
    "-bN\tRun in the background.  N is number of CPUs.\n"
    "-wDIR\tRun from a different working directory.\n"
    "\n";
const std::string VERSION = "Mersenne Prime Test Program, Version 24.13.7\n";
// With UseKestrova=0 and no work file the program reports this and exits with 0. The tests use it
// as proof that start-up got through, and the file it lands in shows which folder or file set was
// used.
const std::string NO_MORE = "There are no more exponents to test.\n";

using Startup = TempFolder;

// The user the program runs as in the tests of other users' processes, when
// the tests run as root and can switch to it.
constexpr int NOBODY = 65534;

// Gives the folder and all in it to user and group id.
void give_folder(const std::string& dir, int id)
{
    namespace fs = std::filesystem;
    // The recursive iterator yields only what is inside the folder, so the folder itself is
    // changed separately. A failed ASSERT returns from this function only, which is why callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(chown(dir.c_str(), uid_t(id), gid_t(id)), 0);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        ASSERT_EQ(chown(e.path().c_str(), uid_t(id), gid_t(id)), 0) << e.path();
}

// One run of the program and its expected outcome. The name becomes part of the test's name, so it
// has to be unique and made of letters, digits and underscores.
struct SwitchCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string output;  // exact standard output
};

class SwitchTable : public TempFolder, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTable, ExitStatusAndText)
{
    std::string out;
    EXPECT_EQ(run(GetParam().args, &out), GetParam().status);
    EXPECT_EQ(out, GetParam().output);
}

// Help shares status 1 with an invalid switch; the line before the usage text tells them apart.
// The order matters in the last case: -x alone gives 1, but after -v it is never reached and the
// status is 0.
INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchTable,
    ::testing::Values(SwitchCase{"version", {"-v"}, 0, VERSION}, SwitchCase{"upper_case", {"-V"}, 0, VERSION},
                      SwitchCase{"help", {"-h"}, 1, USAGE}, SwitchCase{"question", {"-?"}, 1, USAGE},
                      SwitchCase{"invalid", {"-x"}, 1, "Invalid switch\n" + USAGE},
                      SwitchCase{"background_ignored", {"-b", "-b4", "-v"}, 0, VERSION},
                      SwitchCase{"version_stops_parsing", {"-v", "-x"}, 0, VERSION}),
    [](const ::testing::TestParamInfo<SwitchCase>& i) { return std::string(i.param.name); });

TEST_F(Startup, ArgumentsAfterANonSwitchAreIgnored)
{
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    std::string out;
    // If parsing went on past "file", -x would print "Invalid switch" and end with 1. The -d makes
    // the closing message appear on standard output, where it can be checked.
    EXPECT_EQ(run({"-d", "file", "-x"}, &out), 0);
    EXPECT_EQ(out.find("Invalid switch"), std::string::npos) << out;
    EXPECT_NE(out.find(NO_MORE), std::string::npos) << out;
}

TEST_F(Startup, QuietByDefaultVerboseWithD)
{
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    std::string out;
    EXPECT_EQ(run({}, &out), 0);
    EXPECT_EQ(out, "");
    // Read before the -d run starts, so the message in the file can only come from the quiet run.
    EXPECT_NE(read_text(path("results.txt")).find(NO_MORE), std::string::npos);
    EXPECT_EQ(run({"-d"}, &out), 0);
    EXPECT_NE(out.find("Mersenne number primality test program version 24.13\n"), std::string::npos) << out;
    EXPECT_NE(out.find(NO_MORE), std::string::npos) << out;
}

TEST_F(Startup, InstanceNumberSelectsTheFileSet)
{
    // The number is padded to four digits: 3 gives 0003, and a missing number gives 0000. "-a 12"
    // is a single argument with a space inside, and still gives 0012.
    struct Case {
        std::vector<std::string> args;
        const char* ini;
        const char* results;
    } cases[] = {{{"-a3"}, "quar0003.ini", "resu0003.txt"},
                 {{"-a 12"}, "quar0012.ini", "resu0012.txt"},
                 {{"-a"}, "quar0000.ini", "resu0000.txt"}};
    for (const Case& c : cases) {
        write_file(path(c.ini), "UseKestrova=0\n");
        std::string out;
        EXPECT_EQ(run(c.args, &out), 0) << c.ini;
        EXPECT_NE(read_text(path(c.results)).find(NO_MORE), std::string::npos) << c.results;
    }
    // All three runs share this folder, so the absence of results.txt shows that none of them fell
    // back to the default set.
    EXPECT_FALSE(std::ifstream(path("results.txt")).good());
}

TEST_F(Startup, MovesToTheProgramsFolderThenToW)
{
    ASSERT_EQ(system(("mkdir -p '" + path("prog") + "' '" + path("work") + "'").c_str()), 0);
    write_file(path("prog/quarr.ini"), "UseKestrova=0\n");
    write_file(path("work/quarr.ini"), "UseKestrova=0\n");
    Child c;
    // No quarr.ini is written to dir itself, only to the two subfolders. Results in prog therefore
    // show a move to the folder of the executable's path.
    c.start(dir, {}, "out1.txt", path("prog") + "/quarrion");
    EXPECT_EQ(c.wait(30), 0);
    EXPECT_NE(read_text(path("prog/results.txt")).find(NO_MORE), std::string::npos);
    Child w;
    // Same executable path, but -w is applied last, so the results belong in work.
    w.start(dir, {"-w" + path("work")}, "out2.txt", path("prog") + "/quarrion");
    EXPECT_EQ(w.wait(30), 0);
    EXPECT_NE(read_text(path("work/results.txt")).find(NO_MORE), std::string::npos);
}

TEST_F(Startup, FailedDirectoryChangeExitsWithOne)
{
    std::string out;
    EXPECT_EQ(run({"-w" + path("missing")}, &out), 1);
    EXPECT_NE(out.find("Cannot change to the working directory"), std::string::npos) << out;
}

TEST_F(Startup, BroadcastIsShownWithoutControlCharacters)
{
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    // Only the control bytes go: of the escape sequence "[2J" stays as plain text, and the CR
    // before the line feed is dropped.
    write_file(path("bcastmsg"), "Server\x1b[2J news\x07 today\r\nline two\n");
    std::string out;
    EXPECT_EQ(run({}, &out), 0);
    EXPECT_EQ(out, "Important Message from Kestrova Server:\nServer[2J news today\nline two\n");
    // The file stays for the next start.
    EXPECT_TRUE(std::ifstream(path("bcastmsg")).good());
}

TEST(PrintableText, KeepsLineEndsAndTabsOnly)
{
    const char text[] = "a\tb\x1b\x07\x7f\x01\nc";
    // The length leaves out the literal's closing NUL, which would otherwise be part of the input.
    EXPECT_EQ(text_printable(std::string_view(text, sizeof text - 1), TEXT_KEEP_LINES), "a\tb\nc");
}

TEST_F(Startup, SecondInstanceRefusesAndPidIsCleared)
{
    // Server mode without automatic contacts: with nothing to do the worker
    // keeps waiting for work.
    write_file(path("quarr.ini"), "UseKestrova=1\nManualComm=1\nUserID=tester\n");
    Child first;
    first.start(dir, {}, "first.txt");
    const std::string pid_line = "Pid=" + std::to_string(first.pid);
    // The second start has to wait for this line: until the first process has recorded its id,
    // there is nothing for the check to find.
    ASSERT_TRUE(wait_for([&] { return read_text(path("local.ini")).find(pid_line) != std::string::npos; }, 20))
        << read_text(path("local.ini"));
    std::string out;
    // Being refused is not an error to the caller: the status is 0 and only the message tells.
    EXPECT_EQ(run({}, &out), 0);
    EXPECT_EQ(out, "Another quarrion is already running!\n");
    first.signal(SIGINT);
    EXPECT_EQ(first.wait(20), 0);
    EXPECT_NE(read_text(path("local.ini")).find("Pid=0"), std::string::npos) << read_text(path("local.ini"));
}

TEST_F(Startup, StressTesterFlagIsClearedWhenThereIsWork)
{
    // Two things count as work: a line in worktodo.ini, or server mode with a user even when that
    // file is empty. M127 is tested so quickly that its Pid may be cleared before a poll sees it,
    // so the result line is accepted as well.
    struct Case {
        const char* ini;
        const char* work;
    } cases[] = {{"UseKestrova=0\nStressTester=1\n", "Test=127,70,1\n"},
                 {"UseKestrova=1\nManualComm=1\nUserID=tester\nStressTester=1\n", ""}};
    for (const Case& c : cases) {
        write_file(path("quarr.ini"), c.ini);
        write_file(path("worktodo.ini"), c.work);
        Child w;
        w.start(dir, {});
        ASSERT_TRUE(wait_for([&] { return read_text(path("quarr.ini")).find("StressTester=0") != std::string::npos; }, 20))
            << read_text(path("quarr.ini"));
        // The worker, not the menu, runs.
        ASSERT_TRUE(wait_for([&] { return read_text(path("local.ini")).find("Pid=" + std::to_string(w.pid)) !=
                                          std::string::npos ||
                                      read_text(path("results.txt")).find("M127 is prime!") != std::string::npos; },
                             20));
        w.signal(SIGTERM);
        EXPECT_EQ(w.wait(20), 0);
        EXPECT_EQ(w.output().find("menu"), std::string::npos) << w.output();
    }
}

TEST_F(Startup, ContactOnceDoesNoWork)
{
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    write_file(path("worktodo.ini"), "Test=127,70,1\n");
    std::string out;
    EXPECT_EQ(run({"-c"}, &out), 0);
    // A finished test would remove its line and file a result for M127, so both are checked.
    EXPECT_EQ(read_text(path("worktodo.ini")), "Test=127,70,1\n");
    EXPECT_EQ(read_text(path("results.txt")).find("M127"), std::string::npos);
}

TEST_F(Startup, TortureTestRunsBeforeTheFirstRunSetUp)
{
    // Server mode without a user: the first-run chain would start, but -t
    // goes straight to the torture test.
    write_file(path("quarr.ini"), "UseKestrova=1\n");
    Child t;
    t.start(dir, {"-t"});
    ASSERT_TRUE(wait_for([&] { return t.output().find("Beginning a continuous self-test") != std::string::npos; }, 30))
        << t.output();
    t.signal(SIGINT);
    EXPECT_EQ(t.wait(60), 0);
    EXPECT_EQ(t.output().find("Welcome"), std::string::npos) << t.output();
}

TEST_F(Startup, StalePidDoesNotBlock)
{
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    // The test relies on no process having this id.
    write_file(path("local.ini"), "Pid=999999\n");
    std::string out;
    EXPECT_EQ(run({"-d"}, &out), 0);
    EXPECT_NE(out.find(NO_MORE), std::string::npos) << out;
    EXPECT_NE(read_text(path("local.ini")).find("Pid=0"), std::string::npos);
}

TEST_F(Startup, AnotherUsersLiveProcessDoesNotBlock)
{
    // After a crash and a reboot the recorded id often belongs to a system
    // daemon, whose executable an ordinary user may not even look at. Here
    // it is a live process of root's: these tests when they run as root
    // (the program then runs as nobody), else process 1.
    int run_as = -1;
    // Process 1 serves only when the tests do not run as root; it is skipped when it cannot be
    // examined or belongs to the same user, since it would then not be another user's process.
    pid_t other = 1;
    if (geteuid() == 0) {
        run_as = NOBODY;
        other = getpid();
    } else {
        struct stat st{};
        if (stat("/proc/1", &st) != 0 || st.st_uid == geteuid()) GTEST_SKIP() << "process 1 is ours";
    }
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    write_file(path("local.ini"), "Pid=" + std::to_string(other) + "\n");
    // Done after both ini files are written, because root created them and the program, running as
    // nobody, has to rewrite local.ini.
    if (run_as >= 0) {
        ASSERT_NO_FATAL_FAILURE(give_folder(dir, run_as));
    }
    Child c;
    c.run_as = run_as;
    c.start(dir, {"-d"});
    ASSERT_EQ(c.wait(30), 0);
    const std::string out = c.output();
    EXPECT_EQ(out.find("Another quarrion"), std::string::npos) << out;
    EXPECT_NE(out.find(NO_MORE), std::string::npos) << out;
    // Pid=0 shows that the program took over the entry holding the foreign id and cleared it on
    // exit.
    EXPECT_NE(read_text(path("local.ini")).find("Pid=0"), std::string::npos) << read_text(path("local.ini"));
}

TEST_F(Startup, AnInstanceOfAnOrdinaryUserStillBlocksTheSameUser)
{
    // The counterpart of the test above: ignoring other users' processes must not let a second
    // instance of the same user through. Switching users needs root, hence the skip.
    if (geteuid() != 0) GTEST_SKIP() << "SecondInstanceRefusesAndPidIsCleared runs as this user";
    write_file(path("quarr.ini"), "UseKestrova=1\nManualComm=1\nUserID=tester\n");
    ASSERT_NO_FATAL_FAILURE(give_folder(dir, NOBODY));
    Child first;
    first.run_as = NOBODY;
    first.start(dir, {}, "first.txt");
    const std::string pid_line = "Pid=" + std::to_string(first.pid);
    ASSERT_TRUE(wait_for([&] { return read_text(path("local.ini")).find(pid_line) != std::string::npos; }, 20))
        << read_text(path("local.ini"));
    Child second;
    second.run_as = NOBODY;
    second.start(dir, {}, "second.txt");
    EXPECT_EQ(second.wait(30), 0);
    EXPECT_EQ(second.output(), "Another quarrion is already running!\n");
    first.signal(SIGINT);
    EXPECT_EQ(first.wait(20), 0);
}

}  // namespace
