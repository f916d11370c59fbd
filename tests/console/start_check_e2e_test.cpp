// The worker's start through the executable in folders that cannot take its
// files: a read-only mount, results.txt immutable or a directory, an
// unreadable worktodo.ini, a folder that takes no new file, and a full disk
// where the Pid of the single-instance check cannot be stored. Each stops
// before any work with the system's reason and status 1. Also: a disk that
// fills during the run reports a local.ini it cannot write once, not at
// every result.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

// What a fault left to undo before the folder can be removed.
struct Undo {
    std::string mount;      // a bind mount to detach
    std::string immutable;  // a file to make mutable again
};

bool set_immutable(const std::string& path, bool on, std::string* why)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!ok) *why = "cannot make " + path + " immutable (" + std::strerror(errno) + ")";
    if (fd >= 0) close(fd);
    return ok;
}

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

// The files are the worker's to write, the folder is not: no save file can
// be made there. Root may write anywhere, so the program runs as nobody.
bool closed_folder(const std::string& work, Undo*, std::string* why)
{
    if (geteuid() != 0) {
        *why = "needs root to run the program as another user";
        return false;
    }
    write_file(work + "/results.txt", "");
    for (const char* name : {"quarr.ini", "worktodo.ini", "results.txt", "local.ini"}) {
        write_file(work + "/" + name, read_file(work + "/" + name));
        if (chown((work + "/" + name).c_str(), NOBODY, NOBODY) != 0) {
            *why = std::strerror(errno);
            return false;
        }
    }
    // The test's own folder is root's alone: nobody must reach the program.
    const std::string parent = work.substr(0, work.rfind('/'));
    return chmod(parent.c_str(), 0755) == 0 && chmod(work.c_str(), 0755) == 0;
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

// Without room for local.ini no start can record its Pid, so none would see
// the other: each stops before any work instead of both running the test.
TEST_F(FullDiskStart, NoStartRunsWithoutItsPidStored)
{
    write_file(path("disk/quarr.ini"), OFFLINE);
    write_file(path("disk/worktodo.ini"), WORK);
    ASSERT_TRUE(disk.fill());
    // The second without -d: the reason is shown in the quiet mode too.
    Child first, second;
    first.start(path("disk"), {"-d"}, "../first.txt");
    second.start(path("disk"), {}, "../second.txt");
    for (Child* c : {&first, &second}) {
        const int status = c->wait(120);
        const std::string out = c->output();
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("Cannot store Pid in local.ini (No space left on device)"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("Iteration"), std::string::npos) << out;
    }
    EXPECT_EQ(read_text(path("disk/worktodo.ini")), WORK);
    EXPECT_FALSE(file_exists(path("disk/") + SAVE_FILE));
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
