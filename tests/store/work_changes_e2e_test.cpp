// Every change of worktodo.ini is made in the file as it is on disk when it
// is written, through the executable: a skip is kept and waited for as a
// finish, a stop in that wait stops the work, a noted edit goes to disk
// only with its note's removal, a kept finish waits for a file moved aside,
// and a line the user adds while the server conversation waits for a reply
// stays.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/server/fake_server.h"
#include "support/files.h"
#include "support/quarrion_exe.h"
#include "store/work_disk_folder.h"

namespace {

const std::string SETTINGS = "UseKestrova=0\nSkipTrialFactoring=1\nOutputIterations=100\n";
constexpr const char* TOLD = "cannot be rewritten without it (";
constexpr const char* KEPT = "the entry is kept as finished";
constexpr const char* REWRITTEN = "worktodo.ini is now rewritten.";
constexpr const char* NO_MORE = "There are no more exponents to test.";

class WorkChanges : public WorkDiskFolder {
protected:
    std::string results() { return read_text(path("results.txt")); }
};

// ---- Skips and ranges on a full disk ---------------------------------------

struct SkipCase {
    const char* name;
    const char* first;    // the line that needs no run, or a range
    const char* said;     // what results.txt says of it, once
    const char* prepare;  // a line run beforehand to leave its save file ("" none)
    bool stop;            // a stop in the wait, then a new start
    // worktodo.ini made immutable while the server holds the first reply
    // of the worker's contact, before any entry runs; else the disk is
    // full from the start.
    bool immutable = false;
};
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

const SkipCase SKIP_CASES[] = {
    {"pfactor_needs_none", "Pfactor=1,2,20011,-1,60,2", "M20011 does not need P-1 factoring.", "", false},
    {"pfactor_needs_none_then_stop", "Pfactor=1,2,20011,-1,60,2", "M20011 does not need P-1 factoring.", "",
     true},
    // The save file of the same bounds' run says they are done.
    {"pminus1_done_already", "Pminus1=1,2,20011,-1,5000,50000", "M20011 already tested to B1=5000 and B2=50000",
     "Pminus1=1,2,20011,-1,5000,50000", false},
    {"pminus1_done_already_then_stop", "Pminus1=1,2,20011,-1,5000,50000",
     "M20011 already tested to B1=5000 and B2=50000", "Pminus1=1,2,20011,-1,5000,50000", true},
    {"pfactor_needs_none_immutable", "Pfactor=1,2,20011,-1,60,2", "M20011 does not need P-1 factoring.", "",
     false, true},
    {"pminus1_done_already_immutable", "Pminus1=1,2,20011,-1,5000,50000",
     "M20011 already tested to B1=5000 and B2=50000", "Pminus1=1,2,20011,-1,5000,50000", false, true},
    // A stop in the wait after an advanced-factoring range stops the work.
    {"advanced_range_then_stop", "AdvancedFactor=20011,20100,30,40", "M20011 no factor from 2^29 to 2^40", "",
     true},
};

class KeptSkips : public WorkChanges, public ::testing::WithParamInterface<SkipCase> {};

// The first line's change cannot be written. Nothing after it runs until
// the file has the change; a line appended meanwhile is work, and no start
// makes the first line's change (or its report) again.
TEST_P(KeptSkips, WaitForTheFileAsAFinishDoes)
{
    const SkipCase& c = GetParam();
    if (c.immutable) {
        work = path("worktodo.ini");
    } else {
        on_small_disk();
        if (HasFatalFailure() || IsSkipped()) return;
    }
    const std::string settings = SETTINGS + (c.immutable ? "" : "worktodo.ini=disk/worktodo.ini\n");
    write_file(path("quarr.ini"), settings);
    std::string out;
    if (*c.prepare) {
        write_file(work, std::string(c.prepare) + "\n");
        ASSERT_EQ(run({"-d"}, &out, hang_seconds(300)), 0) << out;
        ASSERT_EQ(read_text(work), "") << out;
    }
    write_file(work, std::string(c.first) + "\nTest=1061,60,1\n");
    FakeServer server;
    std::atomic<int> asked{0};
    std::atomic<bool> locked_now{false};
    if (c.immutable) {
        // The first reply is held until the file is locked.
        server.set_handler([&](const FakeRequest& r) {
            if (asked++ == 0) wait_for([&] { return locked_now.load(); }, 60);
            return fake_no_work(r);
        });
        write_file(path("quarr.ini"), "UseKestrova=1\nUserID=tester\nUserPWD=secret\nMaxExponents=2\n" +
                                          settings.substr(settings.find('\n') + 1));
        write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
        write_file(path("local.ini"), "ComputerID=box1\nCpuOverride=1\nCpuSpeed=1000\n");
    } else {
        ASSERT_TRUE(disk.fill());
    }
    Child w;
    w.start(dir, {"-d"}, "kept.txt");
    if (c.immutable) {
        ASSERT_TRUE(wait_for([&] { return asked > 0; }, 60)) << w.output();
        lock(work, true);
        locked_now = true;
    }
    // Or the end of the work, which a worker that goes on with its copy of
    // the file reaches.
    ASSERT_TRUE(wait_for(
        [&] { return w.output().find(TOLD) != std::string::npos || w.output().find(NO_MORE) != std::string::npos; },
        300))
        << w.output();
    ASSERT_NE(w.output().find(TOLD), std::string::npos) << w.output();
    const auto undo_fault = [&] {
        if (c.immutable) lock(work, false);
        else disk.free_space();
    };
    if (c.stop) {
        w.signal(SIGTERM);
        // A stop, not a wait for a second one.
        ASSERT_EQ(w.wait(60), 0) << w.output();
        EXPECT_NE(w.output().find(KEPT), std::string::npos) << w.output();
        EXPECT_EQ(count_of(results(), "M1061"), 0) << results();
        undo_fault();
        write_file(work, read_text(work) + "Test=1069,60,1\n");
        out = w.output();
        std::string more;
        EXPECT_EQ(run({"-d"}, &more, hang_seconds(300)), 0) << more;
        out += more;
    } else {
        // Edited under the file's write claim: an edit that lands between
        // the worker's read of the file and its rename would be a race of
        // two writers, not the worker's fault.
        {
            const auto held = hold_work_write();
            ASSERT_GE(held->claim.fd, 0);
            undo_fault();
            write_file(work, read_text(work) + "Test=1069,60,1\n");
        }
        if (c.immutable) {
            // A worker of the server runs on: stopped once the work is done.
            ASSERT_TRUE(wait_for([&] { return count_of(results(), "M1069 is not prime") > 0; }, 300)) << w.output();
            w.signal(SIGTERM);
        }
        // The contact that met the locked file makes the status 1.
        ASSERT_EQ(w.wait(300), c.immutable ? 1 : 0) << w.output();
        out = w.output();
        // The next entry starts only once the file has the change.
        const size_t rewritten = out.find(REWRITTEN), next = out.find("Starting primality test of M1061");
        EXPECT_NE(rewritten, std::string::npos) << out;
        EXPECT_LT(rewritten, next) << out;
    }
    const std::string r = results();
    EXPECT_EQ(count_of(r, c.said), 1) << r;
    EXPECT_EQ(count_of(r, "M1061 is not prime"), 1) << r;
    EXPECT_EQ(count_of(r, "M1069 is not prime"), 1) << r;
    EXPECT_EQ(read_text(work), "") << out;
    EXPECT_EQ(ini_value(path("local.ini"), "FinishedWork"), "");
}

INSTANTIATE_TEST_SUITE_P(Work, KeptSkips, ::testing::ValuesIn(SKIP_CASES),
                         [](const ::testing::TestParamInfo<SkipCase>& i) { return std::string(i.param.name); });

// ---- A kept finish while worktodo.ini is away --------------------------------

// M86243's finish is kept in local.ini while worktodo.ini is immutable; then
// the user clears the flag and moves the file aside for 7 s (longer than
// the 5 s between the tries), and moves it back with a line appended. A
// try that finds no file drops nothing: the finished line never runs
// again, the appended one runs once, and no note is left. A worker that
// ended meanwhile is started again.
TEST_F(WorkChanges, AKeptFinishWaitsForAFileMovedAside)
{
    work = path("worktodo.ini");
    write_file(work, "");
    std::string why;
    if (!set_immutable(work, true, &why)) GTEST_SKIP() << why;
    set_immutable(work, false, &why);
    write_file(path("quarr.ini"), SETTINGS);
    write_file(work, "Test=86243,60,1\n");
    Child w;
    w.start(dir, {"-d"}, "kept.txt");
    ASSERT_TRUE(wait_for([&] { return w.output().find("Iteration: 100 / 86243") != std::string::npos; }, 60))
        << w.output();
    // Held still while the flag is set, so the finish cannot slip in first.
    w.signal(SIGSTOP);
    lock(work, true);
    w.signal(SIGCONT);
    ASSERT_TRUE(wait_for([&] { return w.output().find(TOLD) != std::string::npos; }, 300)) << w.output();
    // The note is stored right after the screen says so.
    ASSERT_TRUE(wait_for([&] { return !ini_value(path("local.ini"), "FinishedWork").empty(); }, 60)) << w.output();

    // Moved under the file's write claim: a move that lands between the
    // worker's look at the file and its rename would be a race of two
    // writers, not the worker's fault.
    const std::string away = path("worktodo.away");
    {
        const auto held = hold_work_write();
        ASSERT_GE(held->claim.fd, 0);
        lock(work, false);
        ASSERT_EQ(std::rename(work.c_str(), away.c_str()), 0);
    }
    std::this_thread::sleep_for(std::chrono::seconds(7));
    write_file(away, read_text(away) + "Test=1061,60,1\n");
    {
        const auto held = hold_work_write();
        ASSERT_GE(held->claim.fd, 0);
        ASSERT_EQ(std::rename(away.c_str(), work.c_str()), 0);
    }

    ASSERT_EQ(w.wait(300), 0) << w.output();
    std::string out = w.output();
    if (count_of(results(), "M1061 is not prime") == 0) {
        std::string more;
        EXPECT_EQ(run({"-d"}, &more, hang_seconds(300)), 0) << more;
        out += more;
    }
    const std::string r = results();
    EXPECT_EQ(count_of(r, "M86243 is prime!"), 1) << r << out;
    EXPECT_EQ(count_of(r, "M1061 is not prime"), 1) << r << out;
    EXPECT_EQ(read_text(work), "") << out;
    EXPECT_EQ(ini_value(path("local.ini"), "FinishedWork"), "") << out;
}

// ---- A note and its edit go together ---------------------------------------

// A kept finish of the first of two identical lines, noted in local.ini.
// While local.ini refuses writes, no reader writes the edit to worktodo.ini
// (the note would then be made a second time, on the other line); once it
// takes them, the note and its edit go together, and the other line runs.
TEST_F(WorkChanges, ANoteStaysWithItsLineWhileLocalIniRefusesWrites)
{
    work = path("worktodo.ini");
    const std::string ecm = "ECM2=1,2,2203,-1,5000,500000,2";
    const std::string lines = ecm + "\n" + ecm + "\nTest=1061,60,1\n";
    const std::string note = "FinishedWork=" + std::to_string(ecm.size()) + "," + ecm;
    write_file(path("quarr.ini"), SETTINGS);
    write_file(work, lines);
    write_file(path("local.ini"), note + "\n");
    std::string why;
    if (!set_immutable(path("local.ini"), true, &why)) GTEST_SKIP() << why;
    locked.push_back(path("local.ini"));

    std::string out;
    EXPECT_EQ(run({"-s"}, &out, hang_seconds(60)), 0) << out;
    EXPECT_EQ(read_text(work), lines) << out;
    lock(path("local.ini"), false);
    EXPECT_EQ(ini_value(path("local.ini"), "FinishedWork"), note.substr(note.find('=') + 1)) << out;

    EXPECT_EQ(run({"-d"}, &out, hang_seconds(300)), 0) << out;
    const std::string r = results();
    EXPECT_EQ(count_of(r, "M2203 completed 2 ECM curves"), 1) << r;
    EXPECT_EQ(count_of(r, "M1061 is not prime"), 1) << r;
    EXPECT_EQ(read_text(work), "") << out;
    EXPECT_EQ(ini_value(path("local.ini"), "FinishedWork"), "");
}

// A note held back at the read because local.ini refused writes stays
// when local.ini takes writes again before worktodo.ini is written: that
// write does not hold the note's edit, so the note must not go without it.
TEST_F(WorkChanges, ANoteHeldBackStaysThroughALaterWrite)
{
    work = path("worktodo.ini");
    const std::string ecm = "ECM2=1,2,2203,-1,5000,500000,2";
    const std::string note = std::to_string(ecm.size()) + "," + ecm;
    FakeServer server;
    FakeReply held = fake_assignment(2, 5000011, "60");
    held.delay_ms = 2000;
    server.push("ga", held);
    write_file(path("quarr.ini"), "UseKestrova=1\nUserID=tester\nUserPWD=secret\nSkipTrialFactoring=1\n"
                                  "MaxExponents=1\nDaysOfWork=60\n");
    write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
    write_file(path("local.ini"), "ComputerID=box1\nCpuOverride=1\nCpuSpeed=1000\nFinishedWork=" + note + "\n");
    write_file(work, ecm + "\n");
    lock(path("local.ini"), true);

    Child child;
    child.start(dir, {"-c"});
    ASSERT_TRUE(wait_for([&] { return server.count() > 0 && server.names().back() == "ga"; }, 60))
        << child.output();
    lock(path("local.ini"), false);
    child.wait(60);
    const std::string lines = read_text(work);
    ASSERT_NE(lines.find("Test=5000011,60,0"), std::string::npos) << child.output();
    // The edit and its note change together: both, or neither.
    const bool line_there = lines.find(ecm + "\n") != std::string::npos;
    EXPECT_EQ(ini_value(path("local.ini"), "FinishedWork"), line_there ? note : "") << lines << child.output();
}

// ---- The server conversation ------------------------------------------------

struct HeldCase {
    const char* name;
    const char* held;         // the message whose reply the server holds
    std::string extra_ini;    // quarr.ini lines of the queue
    std::string work;         // worktodo.ini before the contact
    std::string added;        // appended while the reply is held
    std::vector<std::string> after;  // worktodo.ini's lines after the contact
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

const std::string A20M = "Test=20000047,66,1", B20M = "Test=20000059,66,1", C20M = "Test=20000063,66,1";

const HeldCase HELD_CASES[] = {
    // Two assignments, the first one's date held: the second is written
    // into the file as it is then.
    {"completion_date", "cd", "MaxExponents=5\nDaysOfWork=60\n", "", "Test=5000101,60,1",
     {"Test=5000011,60,0", "Test=5000077,60,0", "Test=5000101,60,1"}},
    // Two lines beyond the queue, given back one after the other; the
    // added line is no server work, so no give-back takes it.
    {"give_back", "ar", "DaysOfWork=1\nUnreserveDays=1\n", A20M + "\n" + B20M + "\n" + C20M + "\n",
     "ECM2=1,2,1277,-1,1000,100000,1", {A20M, "ECM2=1,2,1277,-1,1000,100000,1"}},
};

class HeldReplies : public WorkChanges, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldReplies, KeepALineAddedMeanwhile)
{
    const HeldCase& c = GetParam();
    work = path("worktodo.ini");
    FakeServer server;
    server.push("ga", fake_assignment(2, 5000011, "60"));
    server.push("ga", fake_assignment(2, 5000077, "60"));
    FakeReply held = fake_result(0);
    held.delay_ms = 2000;
    server.push(c.held, held);
    write_file(path("quarr.ini"),
               "UseKestrova=1\nUserID=tester\nUserPWD=secret\nSkipTrialFactoring=1\n" + c.extra_ini);
    write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
    write_file(path("local.ini"), "ComputerID=box1\nCpuOverride=1\nCpuSpeed=1000\n");
    write_file(work, c.work);

    Child child;
    child.start(dir, {"-c"});
    ASSERT_TRUE(wait_for([&] { return server.count() > 0 && server.names().back() == c.held; }, 60))
        << child.output();
    write_file(work, read_text(work) + c.added + "\n");
    child.wait(60);
    EXPECT_EQ(result_lines(read_text(work)), c.after) << child.output();
}

INSTANTIATE_TEST_SUITE_P(Server, HeldReplies, ::testing::ValuesIn(HELD_CASES),
                         [](const ::testing::TestParamInfo<HeldCase>& i) { return std::string(i.param.name); });

}  // namespace
