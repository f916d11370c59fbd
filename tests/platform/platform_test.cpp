// The OS stand-ins: priority mapping, memory size, sleeping with a stop
// check, and the single-instance check against real processes and locks.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

TEST(OsPriority, MapsClassAndDeltaToNice)
{
    const struct {
        int32_t priority;
        int nice;
    } cases[] = {{1, 19}, {2, 18}, {3, 17}, {4, 16}, {5, 15}, {6, 10}, {7, 8},
                 {8, 5},  {9, 2},  {10, 0}, {0, 15}, {11, 0}, {-1, 0}, {1000, 0}};
    for (auto c : cases)
        EXPECT_EQ(os_priority_nice(c.priority), c.nice) << c.priority;
}

TEST(OsPriority, AppliesToTheProcess)
{
    // In a child, so the test process keeps its own priority.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int start = getpriority(PRIO_PROCESS, 0);
        os_set_priority(3);
        const int nice = getpriority(PRIO_PROCESS, 0);
        // Raising it again is refused without privileges and must not fail.
        os_set_priority(10);
        // A process started nicer than 17 may not be allowed back up.
        _exit(nice == 17 || (start > 17 && nice == start) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

class OsMemory : public ::testing::Test {
protected:
    std::string path = std::string(QUARRION_BINARY_DIR) + "/platform_meminfo_" +
                       std::to_string(getpid());

    void write(const std::string& text) { std::ofstream(path) << text; }
    void TearDown() override { unlink(path.c_str()); }
};

TEST_F(OsMemory, MemTotalIsInKilobytes)
{
    write("MemTotal:         262144 kB\nMemFree:          1000 kB\n");
    EXPECT_EQ(os_physical_memory_from(path.c_str()), 256);
    write("MemTotal:       16331900 kB\n");
    EXPECT_EQ(os_physical_memory_from(path.c_str()), 15949);
}

TEST_F(OsMemory, MissingFileOrFigureGives1024)
{
    EXPECT_EQ(os_physical_memory_from(path.c_str()), 1024);
    write("MemFree:          1000 kB\nSwapTotal: 4 kB\n");
    EXPECT_EQ(os_physical_memory_from(path.c_str()), 1024);
    write("");
    EXPECT_EQ(os_physical_memory_from(path.c_str()), 1024);
}

TEST_F(OsMemory, ThisMachineAgreesWithTheKernel)
{
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    ASSERT_GT(pages, 0);
    const int64_t mb = (int64_t(pages) * page) >> 20;
    EXPECT_EQ(os_physical_memory(), mb);
}

int stop_calls = 0;
int count_calls()
{
    ++stop_calls;
    return 0;
}

TEST(OsSleep, StopCheckRunsAfterEveryStepAndEndsTheWait)
{
    EXPECT_EQ(os_sleep(0, count_calls), 0);
    EXPECT_EQ(stop_calls, 0);
    // One full step and the rest.
    EXPECT_EQ(os_sleep(OS_SLEEP_STEP_MS + 20, count_calls), 0);
    EXPECT_EQ(stop_calls, 2);
    // The first nonzero answer ends the wait and is passed on.
    stop_calls = 0;
    EXPECT_EQ(os_sleep(OS_SLEEP_STEP_MS * 60, [] { return ++stop_calls == 2 ? 7 : 0; }), 7);
    EXPECT_EQ(stop_calls, 2);
}

volatile sig_atomic_t alarm_seen = 0;
void on_alarm(int)
{
    alarm_seen = 1;
}

TEST(OsSleep, ASignalLetsTheStopCheckLookAtOnce)
{
    struct sigaction sa{}, old{};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no restart: the signal cuts the step short
    sigaction(SIGALRM, &sa, &old);
    struct itimerval t{};
    t.it_value.tv_usec = 20000;
    setitimer(ITIMER_REAL, &t, nullptr);
    // The first check after the signal sees it, inside the first step.
    static int checks;
    checks = 0;
    int why = os_sleep(60000, [] {
        ++checks;
        return alarm_seen ? 1 : 0;
    });
    EXPECT_EQ(why, 1);
    EXPECT_EQ(checks, 1);
    sigaction(SIGALRM, &old, nullptr);
}

// ---- Single instance ---------------------------------------------------------

// A child of this test program that waits until it is killed; with a
// directory it first moves there.
pid_t spawn_waiting_child(const char* dir = nullptr)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        if (dir && chdir(dir) != 0)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        for (;;)
            pause();
    }
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    close(ready[1]);
    return child;
}

void end_child(pid_t child)
{
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(OsInstance, SameProgramSameDirectoryIsAnotherInstance)
{
    EXPECT_EQ(os_same_program_running(int32_t(getpid())), 1);
    pid_t child = spawn_waiting_child();
    ASSERT_GT(child, 0);
    EXPECT_EQ(os_same_program_running(child), 1);
    end_child(child);
}

TEST(OsInstance, AnotherDirectoryOrProgramOrNoProcessIsNot)
{
    pid_t elsewhere = spawn_waiting_child("/");
    ASSERT_GT(elsewhere, 0);
    EXPECT_EQ(os_same_program_running(elsewhere), 0);
    end_child(elsewhere);
    // Reaped: the id is free now.
    EXPECT_EQ(os_same_program_running(elsewhere), 0);

    pid_t other = fork();
    if (other == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(1);
    }
    ASSERT_GT(other, 0);
    // Wait until the child has become the other program.
    const std::string exe = "/proc/" + std::to_string(other) + "/exe";
    for (int i = 0; i < 1000; ++i) {
        char buf[256];
        ssize_t n = readlink(exe.c_str(), buf, sizeof buf - 1);
        if (n > 0 && std::string(buf, size_t(n)).find("sleep") != std::string::npos)
            break;
        usleep(1000);
    }
    EXPECT_EQ(os_same_program_running(other), 0);
    end_child(other);

    // Ids that would address process groups.
    EXPECT_EQ(os_same_program_running(0), 0);
    EXPECT_EQ(os_same_program_running(-1), 0);
    EXPECT_EQ(os_same_program_running(-int32_t(getpid())), 0);
}

TEST(OsInstance, AnotherUsersProcessIsNot)
{
    if (geteuid() != 0) {
        struct stat st{};
        if (stat("/proc/1", &st) != 0 || st.st_uid == geteuid())
            GTEST_SKIP() << "process 1 is ours";
        // Alive, but not ours to signal, and its executable is hidden from us.
        EXPECT_EQ(os_same_program_running(1), 0);
        return;
    }
    constexpr uid_t nobody = 65534;
    // This same program in this same folder, but another user's: from
    // root's side ...
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t theirs = fork();
    if (theirs == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        for (;;)
            pause();
    }
    ASSERT_GT(theirs, 0);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(os_same_program_running(theirs), 0);
    end_child(theirs);

    // ... and from the other user's side, who may neither signal this
    // process nor read its executable.
    const pid_t me = getpid();
    pid_t viewer = fork();
    if (viewer == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(2);
        _exit(os_same_program_running(int32_t(me)) ? 1 : 0);
    }
    ASSERT_GT(viewer, 0);
    int status = 0;
    ASSERT_EQ(waitpid(viewer, &status, 0), viewer);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct InstanceLog {
    int32_t stored_pid = 0;
    std::vector<int32_t> writes;
    int loops = 0;
};
InstanceLog* instance_log = nullptr;

class OsRunSingleInstance : public ::testing::Test {
protected:
    InstanceLog log;
    OsInstanceHooks saved{};

    void SetUp() override
    {
        saved = os_instance_hooks;
        instance_log = &log;
        os_instance_hooks.pid_load = [] { return instance_log->stored_pid; };
        os_instance_hooks.pid_store = [](int32_t pid) {
            instance_log->stored_pid = pid;
            instance_log->writes.push_back(pid);
            return 1;
        };
        os_instance_hooks.work_loop = [] { ++instance_log->loops; };
    }
    void TearDown() override { os_instance_hooks = saved; }
};

TEST_F(OsRunSingleInstance, RunsWhenNoneOrItselfOrAGoneProcessIsRecorded)
{
    const int32_t me = int32_t(getpid());
    pid_t gone = spawn_waiting_child();
    end_child(gone);
    for (int32_t recorded : {0, me, int32_t(gone)}) {
        log = InstanceLog{};
        log.stored_pid = recorded;
        os_run_single_instance("another\n");
        EXPECT_EQ(log.loops, 1) << recorded;
        EXPECT_EQ(log.writes, (std::vector<int32_t>{me, 0})) << recorded;
    }
}

TEST_F(OsRunSingleInstance, RefusesWhileTheRecordedInstanceLives)
{
    pid_t child = spawn_waiting_child();
    log.stored_pid = child;
    testing::internal::CaptureStdout();
    os_run_single_instance("Another quarrion is already running!\n");
    std::string out = testing::internal::GetCapturedStdout();
    end_child(child);
    EXPECT_EQ(out, "Another quarrion is already running!\n");
    EXPECT_EQ(log.loops, 0);
    EXPECT_TRUE(log.writes.empty());
    EXPECT_EQ(log.stored_pid, child);
}

// A child that holds the lock of the named file until it is killed.
pid_t spawn_lock_holder(const std::string& name)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        const int fd = open(name.c_str(), O_RDONLY | O_CREAT, 0666);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        for (;;)
            pause();
    }
    char c = 0;
    const bool held = child > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    close(ready[1]);
    if (!held && child > 0) {
        end_child(child);
        return -1;
    }
    return child;
}

std::string lock_path;

// Whether another open of the lock file could take its lock now.
bool lock_free()
{
    const int fd = open(lock_path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// Only a lock held by a live process keeps a start out: a missing lock file
// is made, one left behind (as a killed worker leaves it) is taken, and the
// lock is held while the work loop runs and let go after the Pid is cleared.
TEST_F(OsRunSingleInstance, OnlyAHeldLockKeepsAStartOut)
{
    lock_path = std::string(QUARRION_BINARY_DIR) + "/platform_lock_" + std::to_string(getpid());
    unlink(lock_path.c_str());
    os_instance_hooks.lock_file_name = [](char* buffer, size_t size) {
        std::snprintf(buffer, size, "%s", lock_path.c_str());
    };
    static bool held_in_loop;
    os_instance_hooks.work_loop = [] {
        ++instance_log->loops;
        held_in_loop = !lock_free();
    };
    const int32_t me = int32_t(getpid());
    const auto expect_runs = [&](const char* when) {
        log = InstanceLog{};
        held_in_loop = false;
        os_run_single_instance("another\n");
        EXPECT_EQ(log.loops, 1) << when;
        EXPECT_TRUE(held_in_loop) << when;
        EXPECT_EQ(log.writes, (std::vector<int32_t>{me, 0})) << when;
        EXPECT_TRUE(lock_free()) << when;
    };
    expect_runs("no lock file");
    expect_runs("a lock file left behind");

    const pid_t holder = spawn_lock_holder(lock_path);
    ASSERT_GT(holder, 0);
    log = InstanceLog{};
    testing::internal::CaptureStdout();
    os_run_single_instance("another\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "another\n");
    EXPECT_EQ(log.loops, 0);
    EXPECT_TRUE(log.writes.empty());
    end_child(holder);
    expect_runs("the holder killed");
    unlink(lock_path.c_str());
}

} // namespace
