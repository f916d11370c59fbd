// The worker's start through the executable in folders that cannot take its
// files: a read-only mount, results.txt immutable, a directory, a FIFO or
// write-only, an unreadable worktodo.ini, one linked into a closed folder, a
// folder that takes no new file and a lock file that cannot be locked. Each stops before any work with the
// system's reason and status 1; folders the work can use (a read-only
// worktodo.ini in an open folder, links) pass, and all the work is stored.
// A full disk where the Pid of the single-instance check cannot be stored
// is waited out before any work, and a stop ends that wait.
// A second start beside a running worker names the worker and touches none
// of its files; so does one at the same instant, a menu's Test/Continue and
// a copy of the program elsewhere, and of two starts on a full disk one
// waits, the other is refused. A worker keeps its folder when its lock file
// is removed or replaced, and a kill lets it go. Also: a disk that fills during the run reports a local.ini
// it cannot write once, not at every result.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"
#include "support/small_disk.h"

namespace {

const std::string OFFLINE = "UseKestrova=0\nSkipTrialFactoring=1\n";
// A test of some seconds: a start that lets it begin shows progress lines.
const std::string WORK = "Test=100003,60,1\n";
constexpr const char* SAVE_FILE = "p0100003";
constexpr int NOBODY = 65534;
// What a start says when its Pid waits for room on a full disk.
constexpr const char* PID_WAITS = "): the worker starts once it is stored, tried again every 5 seconds.\n";

// What a fault left to undo before the folder can be removed.
struct Undo {
    std::string mount;      // a bind mount to detach
    std::string immutable;  // a file to make mutable again
};

// Each makes its fault in the folder work, which holds the settings and the
// work; false with why when this machine cannot.
bool read_only_mount(const std::string& work, Undo* undo, std::string* why)
{
    if (mount(work.c_str(), work.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        *why = std::string("cannot bind-mount the folder (") + std::strerror(errno) + "); it needs root";
        return false;
    }
    undo->mount = work;
    if (mount(nullptr, work.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        *why = std::string("cannot remount the folder read-only (") + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

bool results_directory(const std::string& work, Undo*, std::string* why)
{
    if (mkdir((work + "/results.txt").c_str(), 0755) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

bool results_immutable(const std::string& work, Undo* undo, std::string* why)
{
    write_file(work + "/results.txt", "M11 earlier line\r\n");
    if (!set_immutable(work + "/results.txt", true, why)) return false;
    undo->immutable = work + "/results.txt";
    return true;
}

bool worktodo_directory(const std::string& work, Undo*, std::string* why)
{
    unlink((work + "/worktodo.ini").c_str());
    if (mkdir((work + "/worktodo.ini").c_str(), 0755) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

// The lock that keeps a second worker out cannot be taken.
bool lock_file_directory(const std::string& work, Undo*, std::string* why)
{
    if (mkdir((work + "/quarrion.lock").c_str(), 0755) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

bool results_fifo(const std::string& work, Undo*, std::string* why)
{
    if (mkfifo((work + "/results.txt").c_str(), 0644) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

bool worktodo_fifo(const std::string& work, Undo*, std::string* why)
{
    unlink((work + "/worktodo.ini").c_str());
    if (mkfifo((work + "/worktodo.ini").c_str(), 0644) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

// Root may write anywhere, so these folders are for nobody, who runs the
// program: the named files (made when missing) become nobody's, and so does
// the folder when open. The test's own folder is root's alone: nobody must
// reach the program.
bool for_nobody(const std::string& folder, const std::vector<std::string>& names, bool open, std::string* why)
{
    if (geteuid() != 0) {
        *why = "needs root to run the program as another user";
        return false;
    }
    for (const std::string& name : names) {
        const std::string file = folder + "/" + name;
        if (!file_exists(file)) write_file(file, "");
        if (chown(file.c_str(), NOBODY, NOBODY) != 0) {
            *why = std::strerror(errno);
            return false;
        }
    }
    const std::string parent = folder.substr(0, folder.rfind('/'));
    if (chmod(parent.c_str(), 0755) != 0 || chmod(folder.c_str(), 0755) != 0 ||
        (open && chown(folder.c_str(), NOBODY, NOBODY) != 0)) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

const std::vector<std::string> WORK_FILES = {"quarr.ini", "worktodo.ini", "results.txt", "local.ini"};

// worktodo.ini moved to a folder of its own and linked to from work.
bool link_worktodo(const std::string& work, bool open, std::string* why)
{
    const std::string todo = work + "/../todo";
    if (mkdir(todo.c_str(), 0755) != 0 || rename((work + "/worktodo.ini").c_str(), (todo + "/worktodo.ini").c_str()) != 0 ||
        symlink("../todo/worktodo.ini", (work + "/worktodo.ini").c_str()) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return for_nobody(todo, {"worktodo.ini"}, open, why);
}

// The files are the worker's to write, the folder is not: no save file can
// be made there. worktodo.ini is rewritten where its link points.
bool closed_folder(const std::string& work, Undo*, std::string* why)
{
    return link_worktodo(work, true, why) && for_nobody(work, {"quarr.ini", "results.txt", "local.ini"}, false, why);
}

// Nor can worktodo.ini be rewritten there: its new copy has no room.
bool closed_folder_for_worktodo(const std::string& work, Undo*, std::string* why)
{
    return for_nobody(work, WORK_FILES, false, why);
}

// The link's target is nobody's, its folder is not.
bool worktodo_linked_into_closed_folder(const std::string& work, Undo*, std::string* why)
{
    return link_worktodo(work, false, why) && for_nobody(work, WORK_FILES, true, why);
}

// The results are appended with their file opened for reading too.
bool results_write_only(const std::string& work, Undo*, std::string* why)
{
    if (!for_nobody(work, WORK_FILES, true, why)) return false;
    write_file(work + "/results.txt", "M11 earlier line\r\n");
    return chmod((work + "/results.txt").c_str(), 0200) == 0;
}

struct FolderCase {
    const char* name;
    bool (*make)(const std::string& work, Undo* undo, std::string* why);
    std::vector<std::string> said;  // on the screen: what refused, the system's reason
    int run_as;           // -1: as the test's user
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

const FolderCase FOLDER_CASES[] = {
    {"read_only_mount", read_only_mount, {"worktodo.ini cannot be written: Read-only file system."}, -1},
    {"results_is_a_directory", results_directory, {"results.txt cannot be written: Is a directory."}, -1},
    {"results_immutable", results_immutable, {"results.txt cannot be written: Operation not permitted."}, -1},
    {"worktodo_is_a_directory", worktodo_directory, {"worktodo.ini cannot be read: Is a directory."}, -1},
    {"folder_takes_no_new_file",
     closed_folder,
     {"Save files cannot be created in ", ": Permission denied. The worker does not start."},
     NOBODY},
    // Opened, a FIFO without a reader would hold the start for good.
    {"results_is_a_fifo", results_fifo, {"results.txt cannot be written: Not a regular file."}, -1},
    {"worktodo_is_a_fifo", worktodo_fifo, {"worktodo.ini cannot be read: Not a regular file."}, -1},
    {"folder_takes_no_new_worktodo",
     closed_folder_for_worktodo,
     {"worktodo.ini cannot be written: Permission denied."},
     NOBODY},
    {"worktodo_linked_into_closed_folder",
     worktodo_linked_into_closed_folder,
     {"worktodo.ini cannot be written: Permission denied."},
     NOBODY},
    {"results_write_only", results_write_only, {"results.txt cannot be written: Permission denied."}, NOBODY},
    {"lock_file_is_a_directory",
     lock_file_directory,
     {"Cannot lock quarrion.lock (Is a directory): another quarrion could not see this one, so it does not start."},
     -1},
};

class UnwritableFolder : public TempFolder, public ::testing::WithParamInterface<FolderCase> {
protected:
    void TearDown() override
    {
        std::string why;
        if (!undo.immutable.empty()) set_immutable(undo.immutable, false, &why);
        if (!undo.mount.empty()) umount2(undo.mount.c_str(), MNT_DETACH);
        TempFolder::TearDown();
    }
    Undo undo;
};

// The start stops before any work: no progress, no save file, the work
// file as it was, the cause named and status 1.
TEST_P(UnwritableFolder, StopsBeforeAnyWork)
{
    const FolderCase& c = GetParam();
    const std::string work = path("work");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    write_file(work + "/quarr.ini", OFFLINE);
    write_file(work + "/worktodo.ini", WORK);
    std::string why;
    if (!c.make(work, &undo, &why)) GTEST_SKIP() << c.name << ": " << why;

    Child child;
    child.run_as = c.run_as;
    child.start(work, {"-d"}, "../out.txt");
    const int status = child.wait(120);
    const std::string out = child.output();
    EXPECT_EQ(status, 1) << out;
    for (const std::string& text : c.said) EXPECT_NE(out.find(text), std::string::npos) << out;
    EXPECT_EQ(out.find("Iteration"), std::string::npos) << out;
    EXPECT_EQ(out.find("There are no more exponents"), std::string::npos) << out;
    EXPECT_FALSE(file_exists(work + "/" + SAVE_FILE));
    struct stat st;
    if (stat((work + "/worktodo.ini").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        EXPECT_EQ(read_text(work + "/worktodo.ini"), WORK);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, UnwritableFolder, ::testing::ValuesIn(FOLDER_CASES),
                         [](const ::testing::TestParamInfo<FolderCase>& i) { return std::string(i.param.name); });

// Folders whose oddities the work copes with.
bool worktodo_read_only(const std::string& work, Undo*, std::string* why)
{
    return for_nobody(work, WORK_FILES, true, why) && chmod((work + "/worktodo.ini").c_str(), 0444) == 0;
}

bool worktodo_linked_into_open_folder(const std::string& work, Undo*, std::string* why)
{
    return link_worktodo(work, true, why) && for_nobody(work, {"quarr.ini", "local.ini"}, true, why);
}

// Where results.txt points there is no file yet.
bool results_dangling_link(const std::string& work, Undo*, std::string* why)
{
    if (symlink("kept/results.txt", (work + "/results.txt").c_str()) != 0 || mkdir((work + "/kept").c_str(), 0755) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return for_nobody(work + "/kept", {}, true, why) && for_nobody(work, {"quarr.ini", "worktodo.ini", "local.ini"}, true, why);
}

// A crash tore the last line of results.txt: after all of it, or between
// the CR and the LF of its end.
bool results_torn(const std::string& work, Undo*, std::string* why)
{
    write_file(work + "/results.txt", "M11 earlier line\r\nM13 torn lin");
    return for_nobody(work, WORK_FILES, true, why);
}

bool results_torn_after_cr(const std::string& work, Undo*, std::string* why)
{
    write_file(work + "/results.txt", "M11 earlier line\r\nM13 torn line\r");
    return for_nobody(work, WORK_FILES, true, why);
}

const FolderCase WORKING_CASES[] = {
    {"results_torn", results_torn, {}, NOBODY},
    {"results_torn_after_cr", results_torn_after_cr, {}, NOBODY},
    // The rewrite is a rename in a folder that takes it.
    {"worktodo_read_only", worktodo_read_only, {}, NOBODY},
    {"worktodo_linked_into_open_folder", worktodo_linked_into_open_folder, {}, NOBODY},
    {"results_dangling_link", results_dangling_link, {}, NOBODY},
};

using WorkableFolder = UnwritableFolder;

// The start checks nothing the work does not do: the test runs, its result
// is stored where results.txt leads, on a line of its own, and its line
// leaves worktodo.ini. Every line of results.txt ends in one CR LF.
TEST_P(WorkableFolder, DoesAllTheWork)
{
    const FolderCase& c = GetParam();
    const std::string work = path("work");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    write_file(work + "/quarr.ini", OFFLINE);
    write_file(work + "/worktodo.ini", "Test=30011,60,1\n");
    std::string why;
    if (!c.make(work, &undo, &why)) GTEST_SKIP() << c.name << ": " << why;

    Child child;
    child.run_as = c.run_as;
    child.start(work, {"-d"}, "../out.txt");
    EXPECT_EQ(child.wait(120), 0) << child.output();
    EXPECT_NE(read_text(work + "/results.txt").find("M30011 is not prime. Res64: 4E48E5888CB73BA9."), std::string::npos)
        << child.output();
    EXPECT_EQ(read_text(work + "/worktodo.ini"), "") << child.output();
    const std::string results = read_file(work + "/results.txt");
    for (size_t at = results.find('\n'); at != std::string::npos; at = results.find('\n', at + 1)) {
        EXPECT_TRUE(at >= 2 && results[at - 1] == '\r' && results[at - 2] != '\r') << results;
    }
    for (const std::string& line : result_lines(read_text(work + "/results.txt"))) {
        if (line.find("M30011") == std::string::npos) continue;
        EXPECT_EQ(line.rfind("M30011 is not prime.", 0), 0u) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Oddities, WorkableFolder, ::testing::ValuesIn(WORKING_CASES),
                         [](const ::testing::TestParamInfo<FolderCase>& i) { return std::string(i.param.name); });

// The names of the folder's entries made or removed since the last call.
std::vector<std::string> changed_names(int watch)
{
    std::vector<std::string> names;
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = read(watch, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (e->len) names.emplace_back(e->name);
            p += sizeof(inotify_event) + e->len;
        }
    return names;
}

bool has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

using RunningWorker = UnwritableFolder;

// Beside a running worker, whose first result is yet to come (no
// results.txt), a second start and a contact make no file of the worker's
// nor remove one; later, with results.txt refusing the worker's result, a
// second start still names the worker, not the file.
TEST_F(RunningWorker, ASecondStartLeavesItsFilesAlone)
{
    write_file(path("quarr.ini"), OFFLINE);
    write_file(path("worktodo.ini"), "Test=1000003,60,1\n");
    Child first;
    first.start(dir, {"-d"}, "first.txt");
    ASSERT_TRUE(wait_for([&] { return first.output().find("Starting primality test of M1000003") != std::string::npos; },
                         60))
        << first.output();
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO), 0);

    std::string out;
    EXPECT_EQ(run({"-d"}, &out), 0) << out;
    EXPECT_NE(out.find("Another quarrion is already running!"), std::string::npos) << out;
    std::vector<std::string> changed = changed_names(watch);
    EXPECT_FALSE(has(changed, "results.txt"));
    EXPECT_FALSE(has(changed, "worktodo.ini"));
    EXPECT_EQ(run({"-c"}, &out), 0) << out;
    changed = changed_names(watch);
    EXPECT_FALSE(has(changed, "results.txt") && !file_exists(path("results.txt")));
    close(watch);

    write_file(path("results.txt"), "M11 earlier line\r\n");
    std::string why;
    if (!set_immutable(path("results.txt"), true, &why)) GTEST_SKIP() << why;
    undo.immutable = path("results.txt");
    EXPECT_EQ(run({"-d"}, &out), 0) << out;
    EXPECT_NE(out.find("Another quarrion is already running!"), std::string::npos) << out;
    EXPECT_EQ(out.find("cannot be written"), std::string::npos) << out;
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(60), 0) << first.output();
}

// A start beside a worker started at the same instant, in the same folder.
struct RaceCase {
    const char* name;
    std::vector<std::string> args;
    std::string script;   // its standard input; empty: none
    const char* refusal;  // what it says when the worker has the folder
};
void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

const RaceCase RACE_CASES[] = {
    {"worker", {"-d"}, "", "Another quarrion is already running!\n"},
    // Test/Continue, then Enter and Exit once the worker is done or refused.
    {"menu_test_continue", {"-m"}, "5\n\n6\n", "Another quarrion is running.\n"},
};
// Pairs per case: starts a few milliseconds apart were told apart already,
// so most pairs must truly race.
constexpr int RACE_PAIRS = 30;

class StartsAtOneInstant : public TempFolder, public ::testing::WithParamInterface<RaceCase> {};

// Of two starts at one instant exactly one works, whichever it is: the other
// says so and ends without touching the work. The worker's test takes
// minutes, so the one that lost cannot have come after it; a stop ends it.
TEST_P(StartsAtOneInstant, OnlyOneWorks)
{
    const RaceCase& c = GetParam();
    for (int pair = 0; pair < RACE_PAIRS; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        const std::string work = path("pair" + std::to_string(pair));
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        write_file(work + "/quarr.ini", OFFLINE);
        write_file(work + "/worktodo.ini", "Test=1000003,60,1\n");
        if (!c.script.empty()) write_file(work + "/script.txt", c.script);
        Child a, b;
        a.start(work, {"-d"}, "a.txt");
        b.start(work, c.args, "b.txt", "quarrion", c.script.empty() ? "" : "script.txt");
        const auto started = [](const Child& x) {
            return x.output().find("Starting primality test of M1000003") != std::string::npos;
        };
        const auto a_refused = [&] { return a.output().find("Another quarrion is already running!\n") != std::string::npos; };
        const auto b_refused = [&] { return b.output().find(c.refusal) != std::string::npos; };
        ASSERT_TRUE(wait_for([&] { return a_refused() || b_refused() || (started(a) && started(b)); }, 60))
            << a.output() << "\n--\n" << b.output();
        ASSERT_NE(a_refused(), b_refused()) << a.output() << "\n--\n" << b.output();
        Child& winner = a_refused() ? b : a;
        Child& loser = a_refused() ? a : b;
        ASSERT_TRUE(wait_for([&] { return started(winner); }, 60)) << winner.output();
        EXPECT_EQ(loser.wait(60), 0) << loser.output();
        EXPECT_FALSE(started(loser)) << loser.output();
        winner.signal(SIGTERM);
        EXPECT_EQ(winner.wait(60), 0) << winner.output();
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, StartsAtOneInstant, ::testing::ValuesIn(RACE_CASES),
                         [](const ::testing::TestParamInfo<RaceCase>& i) { return std::string(i.param.name); });

// A copy of the program as "quarrion" in a new folder; false when it
// cannot be made.
bool copy_program(const std::string& folder)
{
    std::error_code ec;
    return mkdir(folder.c_str(), 0755) == 0 &&
           std::filesystem::copy_file(quarrion_binary(), folder + "/quarrion", ec) && !ec &&
           chmod((folder + "/quarrion").c_str(), 0755) == 0;
}

// A copy of the program in another folder, pointed at the worker's folder
// with -w: the folder decides, not the program's path.
TEST_F(RunningWorker, ACopyElsewhereIsRefused)
{
    write_file(path("quarr.ini"), OFFLINE);
    write_file(path("worktodo.ini"), "Test=1000003,60,1\n");
    Child first;
    first.start(dir, {"-d"}, "first.txt");
    const auto started = [](const Child& x) {
        return x.output().find("Starting primality test of M1000003") != std::string::npos;
    };
    ASSERT_TRUE(wait_for([&] { return started(first); }, 60)) << first.output();
    const std::string elsewhere = path("elsewhere");
    ASSERT_TRUE(copy_program(elsewhere));

    Child copy;
    copy.program = elsewhere + "/quarrion";
    copy.start(elsewhere, {"-w" + dir, "-d"}, "copy.txt");
    const auto refused = [&] { return copy.output().find("Another quarrion is already running!\n") != std::string::npos; };
    ASSERT_TRUE(wait_for([&] { return refused() || started(copy); }, 60)) << copy.output();
    ASSERT_TRUE(refused()) << copy.output();
    EXPECT_EQ(copy.wait(60), 0) << copy.output();
    EXPECT_FALSE(started(copy)) << copy.output();
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(60), 0) << first.output();
}

// What a user does to the lock file of a running worker, step by step: a
// copy of the program elsewhere starts after each.
struct LockFileFate {
    const char* name;
    std::vector<bool> replaced;  // true: a new file renamed over it; false: removed
    int asked = 0;               // starts that asked whose the folder is, beforehand
};
void PrintTo(const LockFileFate& f, std::ostream* os) { *os << f.name; }

const LockFileFate LOCK_FILE_FATES[] = {
    {"removed", {false}},
    {"replaced", {true}},
    {"replaced_then_removed", {true, false}},
    // More than a listening socket's backlog holds.
    {"replaced_after_many_starts", {true}, 6000},
};

// What a start beside the worker does first: it connects to the worker's
// claim on the folder to learn whose it is, and goes. False when the claim
// does not answer.
bool ask_worker_claim(const std::string& dir)
{
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1,
                                     "quarrion:%llx:%llx:quarrion.lock",
                                     static_cast<unsigned long long>(st.st_dev),
                                     static_cast<unsigned long long>(st.st_ino));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address),
                                  socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(length))) == 0;
    close(fd);
    return answered;
}

class LockFileGone : public TempFolder, public ::testing::WithParamInterface<LockFileFate> {};

// The worker keeps its folder whatever becomes of the lock file, against a
// copy of the program that the Pid check cannot tell for the same; a kill
// lets the folder go.
TEST_P(LockFileGone, NoSecondWorkerStarts)
{
    write_file(path("quarr.ini"), OFFLINE);
    write_file(path("worktodo.ini"), "Test=216091,60,1\n");
    const std::string elsewhere = path("elsewhere");
    ASSERT_TRUE(copy_program(elsewhere));
    const auto started = [](const Child& x) {
        return x.output().find("Starting primality test of M216091") != std::string::npos;
    };
    Child first;
    first.start(dir, {"-d"}, "first.txt");
    ASSERT_TRUE(wait_for([&] { return ini_value(path("local.ini"), "Pid") == std::to_string(first.pid); }, 60))
        << first.output();
    // Each answered, though a busy holder may take a moment.
    for (int i = 0; i < GetParam().asked; ++i)
        if (!wait_for([&] { return ask_worker_claim(dir); }, 10)) {
            ADD_FAILURE() << "start " << i << " was not answered";
            break;
        }
    int step = 0;
    for (const bool replaced : GetParam().replaced) {
        SCOPED_TRACE("step " + std::to_string(step++));
        if (replaced) {
            write_file(path("new.lock"), "");
            ASSERT_EQ(rename(path("new.lock").c_str(), path("quarrion.lock").c_str()), 0);
        } else {
            ASSERT_EQ(unlink(path("quarrion.lock").c_str()), 0);
        }
        Child copy;
        copy.program = elsewhere + "/quarrion";
        copy.start(elsewhere, {"-w" + dir, "-d"}, "copy.txt");
        const auto refused = [&] {
            return copy.output().find("Another quarrion is already running!\n") != std::string::npos;
        };
        ASSERT_TRUE(wait_for([&] { return refused() || started(copy); }, 60)) << copy.output();
        ASSERT_TRUE(refused()) << copy.output();
        EXPECT_EQ(copy.wait(60), 0) << copy.output();
        EXPECT_FALSE(started(copy)) << copy.output();
        // The worker's claim answered it as every other.
        EXPECT_EQ(copy.output().find("does not answer"), std::string::npos) << copy.output();
    }
    first.signal(SIGKILL);
    EXPECT_EQ(first.wait(60), 128 + SIGKILL);
    Child after;
    after.program = elsewhere + "/quarrion";
    after.start(elsewhere, {"-w" + dir, "-d"}, "after.txt");
    EXPECT_TRUE(wait_for([&] { return started(after); }, 60)) << after.output();
    after.signal(SIGTERM);
    EXPECT_EQ(after.wait(60), 0) << after.output();
}

INSTANTIATE_TEST_SUITE_P(Fates, LockFileGone, ::testing::ValuesIn(LOCK_FILE_FATES),
                         [](const ::testing::TestParamInfo<LockFileFate>& i) { return std::string(i.param.name); });

class FullDiskStart : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        ASSERT_EQ(mkdir(path("disk").c_str(), 0755), 0);
        std::string why;
        if (!disk.mount(path("disk"), 512 * 1024, &why)) GTEST_SKIP() << why;
    }
    void TearDown() override
    {
        disk.unmount();
        TempFolder::TearDown();
    }
    SmallDisk disk;
};

// Whether a start has told that its Pid waits for room, or that it does not
// start at all.
bool told_waiting(const std::string& out)
{
    return out.find(PID_WAITS) != std::string::npos || out.find("so it does not start.") != std::string::npos;
}

// How the wait for room of the start that holds the lock ends.
struct WaitEnd {
    const char* name;
    int stop;  // the signal that ends it; 0: room is made
};
void PrintTo(const WaitEnd& e, std::ostream* os) { *os << e.name; }

class TwoStartsOnAFullDisk : public FullDiskStart, public ::testing::WithParamInterface<WaitEnd> {};

// Two starts on a disk without room for local.ini: one holds the folder and
// waits for room to store its Pid before any work, the other is refused at
// once, whichever came first. A stop (interrupt or terminate) ends the wait
// without work; room lets the one that waited do all the work, once.
TEST_P(TwoStartsOnAFullDisk, OneWaitsTheOtherIsRefused)
{
    const WaitEnd& end = GetParam();
    const std::string work = end.stop ? WORK : "Test=20011,60,1\n";
    write_file(path("disk/quarr.ini"), OFFLINE);
    write_file(path("disk/worktodo.ini"), work);
    ASSERT_TRUE(disk.fill());
    // The second without -d: the reason is shown in the quiet mode too.
    Child first, second;
    first.start(path("disk"), {"-d"}, "../first.txt");
    second.start(path("disk"), {}, "../second.txt");
    const auto refused = [](const Child& c) {
        return c.output().find("Another quarrion is already running!\n") != std::string::npos;
    };
    ASSERT_TRUE(wait_for([&] { return told_waiting(first.output()) ? told_waiting(second.output()) || refused(second)
                                                                    : told_waiting(second.output()) && refused(first); },
                         60))
        << first.output() << "\n--\n" << second.output();
    ASSERT_NE(refused(first), refused(second)) << first.output() << "\n--\n" << second.output();
    Child& waiting = refused(first) ? second : first;
    Child& other = refused(first) ? first : second;
    EXPECT_EQ(other.wait(60), 0) << other.output();
    EXPECT_EQ(other.output().find("Cannot store Pid"), std::string::npos) << other.output();
    ASSERT_NE(waiting.output().find(PID_WAITS), std::string::npos) << waiting.output();
    EXPECT_EQ(read_text(path("disk/worktodo.ini")), work);

    if (end.stop) waiting.signal(end.stop);
    else disk.free_space();
    const int status = waiting.wait(120);
    const std::string out = waiting.output();
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(count_of(out, "Cannot store Pid in local.ini (No space left on device)"), 1) << out;
    if (end.stop) {
        EXPECT_NE(out.find("The worker stops before it started: its Pid is not stored in local.ini.\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Iteration"), std::string::npos) << out;
        EXPECT_EQ(read_text(path("disk/worktodo.ini")), work);
        EXPECT_FALSE(file_exists(path("disk/") + SAVE_FILE));
    } else {
        EXPECT_NE(out.find("The Pid is now stored in local.ini: the worker starts.\n"), std::string::npos) << out;
        EXPECT_EQ(count_of(read_text(path("disk/results.txt")), "M20011 is not prime."), 1) << out;
        EXPECT_EQ(read_text(path("disk/worktodo.ini")), "");
    }
    EXPECT_EQ(other.output().find("Iteration"), std::string::npos) << other.output();
}

const WaitEnd WAIT_ENDS[] = {{"interrupt", SIGINT}, {"terminate", SIGTERM}, {"room", 0}};
INSTANTIATE_TEST_SUITE_P(Ends, TwoStartsOnAFullDisk, ::testing::ValuesIn(WAIT_ENDS),
                         [](const ::testing::TestParamInfo<WaitEnd>& i) { return std::string(i.param.name); });

// A disk that is full at the start only for a while: the worker says so
// once, waits, and starts as soon as its Pid is stored; it does all the
// work and clears the Pid at the end.
TEST_F(FullDiskStart, StartsOnceThePidIsStored)
{
    const std::string work = "Test=20011,60,1\n";
    write_file(path("disk/quarr.ini"), OFFLINE);
    write_file(path("disk/worktodo.ini"), work);
    ASSERT_TRUE(disk.fill());
    Child c;
    c.start(path("disk"), {"-d"}, "../out.txt");
    ASSERT_TRUE(wait_for([&] { return told_waiting(c.output()); }, 60)) << c.output();
    ASSERT_NE(c.output().find(PID_WAITS), std::string::npos) << c.output();
    EXPECT_EQ(read_text(path("disk/worktodo.ini")), work);
    EXPECT_FALSE(file_exists(path("disk/p0020011")));
    disk.free_space();
    EXPECT_EQ(c.wait(120), 0) << c.output();
    const std::string out = c.output();
    EXPECT_EQ(count_of(out, "Cannot store Pid in local.ini (No space left on device)"), 1) << out;
    const size_t stored = out.find("The Pid is now stored in local.ini: the worker starts.\n");
    ASSERT_NE(stored, std::string::npos) << out;
    EXPECT_LT(stored, out.find("Iteration")) << out;
    EXPECT_NE(read_text(path("disk/results.txt")).find("M20011 is not prime."), std::string::npos) << out;
    EXPECT_EQ(read_text(path("disk/worktodo.ini")), "");
    EXPECT_EQ(ini_value(path("disk/local.ini"), "Pid"), "0");
}

// The disk that holds local.ini fills once the worker has started: every
// result then fails to update local.ini, which is reported once, and the
// work goes on (its other files have room).
TEST_F(FullDiskStart, AnUnwritableLocalIniIsReportedOnce)
{
    write_file(path("quarr.ini"), OFFLINE + "local.ini=disk/local.ini\n");
    // The first test gives time to fill the disk.
    write_file(path("worktodo.ini"), "Test=50021,60,1\nTest=30011,60,1\nTest=30013,60,1\n");
    Child c;
    c.start(dir, {"-d"}, "out.txt");
    // Filled while the first test runs, between two writes of local.ini:
    // its start has stored the Pid and the rolling start time.
    ASSERT_TRUE(wait_for([&] { return c.output().find("Starting primality test of M50021") != std::string::npos; },
                         60))
        << c.output();
    ASSERT_TRUE(disk.fill());
    EXPECT_EQ(c.wait(120), 0) << c.output();
    const std::string out = c.output();
    EXPECT_EQ(count_of(out, "Error writing file disk/local.ini: No space left on device\n"), 1) << out;
    const std::string results = read_text(path("results.txt"));
    for (const char* line : {"M50021 is not prime.", "M30011 is not prime.", "M30013 is not prime."})
        EXPECT_NE(results.find(line), std::string::npos) << line << "\n" << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

}  // namespace
