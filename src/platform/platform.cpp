// Linux stand-ins for the OS services: clocks, sleep, priority, memory size
// and the single-instance check.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/claim.h"
#include "platform/console_output.h"

// ---- Clocks ---------------------------------------------------------------

uint64_t os_hires_now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

double os_hires_frequency()
{
    return 1e9;
}

double os_clock_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Whole milliseconds, like the run-time library's seconds-and-millis clock.
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec / 1000000);
}

// ---- Sleep ----------------------------------------------------------------

int os_sleep(uint32_t ms, OsStopCheck stop_check)
{
    uint32_t left = ms;
    while (left > 0) {
        uint32_t step = left < OS_SLEEP_STEP_MS ? left : OS_SLEEP_STEP_MS;
        timespec want{time_t(step / 1000), long(step % 1000) * 1000000L};
        timespec rest{};
        if (nanosleep(&want, &rest) != 0 && errno == EINTR) {
            // A signal (normally the stop request) cut the step short: let the
            // stop check look at once, then sleep the rest of the step.
            uint32_t done = step - uint32_t(rest.tv_sec * 1000 + rest.tv_nsec / 1000000);
            left -= done;
        } else {
            left -= step;
        }
        if (stop_check) {
            int why = stop_check();
            if (why)
                return why;
        }
    }
    return 0;
}

// ---- Priority -------------------------------------------------------------

int os_priority_nice(int32_t priority)
{
    // Idle class deltas -31, -10, 0, +10, +31 and the regular class likewise.
    static const int idle_nice[5] = {19, 18, 17, 16, 15};
    static const int regular_nice[5] = {10, 8, 5, 2, 0};
    if (priority >= 1 && priority <= 10)
        return priority <= 5 ? idle_nice[priority - 1] : regular_nice[priority - 6];
    // Out of range: class by unsigned compare, delta +31.
    return uint32_t(priority) < 6u ? idle_nice[4] : regular_nice[4];
}

void os_set_priority(int32_t priority)
{
    // Raising the priority again needs privileges; like the original service
    // call, a refusal is not an error.
    (void)setpriority(PRIO_PROCESS, 0, os_priority_nice(priority));
}

// ---- Memory ---------------------------------------------------------------

int32_t os_physical_memory_from(const char* path)
{
    FILE* f = std::fopen(path, "r");
    if (!f)
        return 1024;
    char line[256];
    int32_t mb = 1024;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "MemTotal: %llu", &kb) == 1) {
            unsigned long long m = kb >> 10;
            mb = m > 0x7FFFFFFFull ? 0x7FFFFFFF : int32_t(m);
            break;
        }
    }
    std::fclose(f);
    return mb;
}

int32_t os_physical_memory()
{
    return os_physical_memory_from("/proc/meminfo");
}

// ---- Single instance ------------------------------------------------------

namespace {

// The target of a /proc link without the " (deleted)" mark that a replaced
// executable gets.
bool link_target(const std::string& path, std::string& out)
{
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0)
        return false;
    out.assign(buf, size_t(n));
    static const char mark[] = " (deleted)";
    const size_t m = sizeof mark - 1;
    if (out.size() > m && out.compare(out.size() - m, m, mark) == 0)
        out.resize(out.size() - m);
    return true;
}

enum class Same { yes, no, unknown };

// Whether the /proc link theirs leads to the same file as ours. Our own link
// is always readable while /proc works, so a failure there is "unknown"; what
// a link of theirs that cannot be read means is the caller's to say.
Same same_file(const std::string& theirs, const char* ours, Same unreadable)
{
    struct stat a{}, b{};
    if (stat(ours, &b) != 0)
        return Same::unknown;
    if (stat(theirs.c_str(), &a) != 0)
        // Kernel threads and zombies have no executable or directory.
        return errno == ENOENT ? Same::no : unreadable;
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return Same::yes;
    // A rebuilt program keeps running from its old, deleted file: compare the
    // paths as well.
    std::string t, o;
    if (!link_target(ours, o))
        return Same::unknown;
    if (!link_target(theirs, t))
        return unreadable;
    return t == o ? Same::yes : Same::no;
}

// The effective user id of the process whose /proc folder is dir, from its
// status file; false when it cannot be read.
bool process_uid(const std::string& dir, uid_t* uid)
{
    FILE* f = std::fopen((dir + "/status").c_str(), "r");
    if (!f)
        return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
        unsigned long real = 0, effective = 0;
        if (std::sscanf(line, "Uid: %lu %lu", &real, &effective) == 2) {
            *uid = uid_t(effective);
            found = true;
        }
    }
    std::fclose(f);
    return found;
}

} // namespace

int os_same_program_running(int32_t pid)
{
    // 0 and negative ids would address process groups, never one process.
    if (pid <= 0)
        return 0;
    // ESRCH: gone. EPERM: another user's process, which we may not signal; an
    // instance of ours always may be. Such an id is often a stale Pid that a
    // system daemon got after a reboot.
    if (kill(pid_t(pid), 0) != 0 && (errno == ESRCH || errno == EPERM))
        return 0;
    const std::string dir = "/proc/" + std::to_string(pid);
    struct stat st{};
    // Without a process list the question has no answer: assume the worst.
    if (stat("/proc/self", &st) != 0)
        return 1;
    // Root may signal anyone; the process's user still tells another user's
    // process. Our own processes' folders are always there for us to read.
    uid_t uid = 0;
    if (!process_uid(dir, &uid) || uid != geteuid())
        return 0;
    // We can read the executable of every process of ours: one we cannot
    // read is not an instance.
    Same exe = same_file(dir + "/exe", "/proc/self/exe", Same::no);
    if (exe == Same::unknown)
        return 1;
    if (exe == Same::no)
        return 0;
    // The same program: in doubt about the folder, another instance.
    Same cwd = same_file(dir + "/cwd", "/proc/self/cwd", Same::unknown);
    return cwd == Same::no ? 0 : 1;
}

OsInstanceHooks os_instance_hooks{};

void os_run_single_instance(const char* message)
{
    char lock_name[4096] = "";
    if (os_instance_hooks.lock_file_name)
        os_instance_hooks.lock_file_name(lock_name, sizeof lock_name);
    // The claim holds whatever becomes of the lock file (removed, or another
    // renamed over it); the lock still keeps out a start that knows no claim.
    FolderClaim claim;
    FolderClaim lock;
    if (lock_name[0]) {
        claim = folder_claim_take(lock_name);
        if (!claim.held_by_another) lock = folder_lock_take(lock_name);
    }
    const auto release = [&] {
        folder_claim_release(&lock);
        folder_claim_release(&claim);
    };
    if (claim.held_by_another || lock.held_by_another) {
        if (message)
            os_show(message);
        release();
        return;
    }
    const int32_t me = int32_t(getpid());
    const int32_t old = os_instance_hooks.pid_load ? os_instance_hooks.pid_load() : 0;
    if (old != 0 && old != me && os_same_program_running(old)) {
        if (message)
            os_show(message);
        release();
        return;
    }
    // After the instance check: beside a running worker its files are its
    // own, and their state is none of this start's business.
    if (os_instance_hooks.folder_check && !os_instance_hooks.folder_check()) {
        exit_failure = 1;
        release();
        return;
    }
    // A folder that takes the worker's files takes the lock file too; when
    // it still cannot be had, a second start could not see this one.
    if (lock_name[0] && (lock.fd < 0 || (claim.fd < 0 && !claim.lock_file_decides))) {
        if (lock.fd < 0)
            os_showf("Cannot lock %s (%s): another quarrion could not see this one, so it does not start.\n",
                     lock_name, std::strerror(lock.error));
        else
            os_showf("Cannot claim this folder for %s (%s): another quarrion could not see this one, so it "
                     "does not start.\n",
                     lock_name, std::strerror(claim.error));
        exit_failure = 1;
        release();
        return;
    }
    if (os_instance_hooks.pid_store) {
        const int stored = os_instance_hooks.pid_store(me);
        if (stored == 0) exit_failure = 1;
        if (stored <= 0) {
            release();
            return;
        }
    }
    if (os_instance_hooks.work_loop)
        os_instance_hooks.work_loop();
    if (os_instance_hooks.pid_store)
        os_instance_hooks.pid_store(0);
    // Only now: a start that takes the lock next stores its own Pid after
    // this one's 0.
    release();
}
