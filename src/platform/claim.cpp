#include "platform/claim.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/console_output.h"

const char* const FOLDER_CLAIMS_FILE = "quarrion.claims";

void (*folder_claim_notice)(const char* text) = nullptr;

namespace {

// FNV-1a: a thing's name too long for the socket name still names it, and
// it picks the thing's byte in the claims file.
uint64_t name_hash(const char* text)
{
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        h ^= *p;
        h *= 1099511628211ull;
    }
    return h;
}

// Each notice once per process, whatever asks for it again.
void say_once(const std::string& key, const char* text)
{
    static std::set<std::string> said;
    if (!said.insert(key).second) return;
    if (folder_claim_notice) {
        folder_claim_notice(text);
        return;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// The effective ids of a process, from its status file.
struct ProcessIds {
    bool known = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

ProcessIds process_ids(long pid)
{
    ProcessIds ids;
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return ids;
    char line[4096];
    bool uid = false, gid = false;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long real = 0, effective = 0;
        if (std::sscanf(line, "Uid: %lu %lu", &real, &effective) == 2) {
            ids.uid = uid_t(effective);
            uid = true;
        } else if (std::sscanf(line, "Gid: %lu %lu", &real, &effective) == 2) {
            ids.gid = gid_t(effective);
            gid = true;
        } else if (std::strncmp(line, "Groups:", 7) == 0) {
            const char* p = line + 7;
            char* end = nullptr;
            for (unsigned long g = std::strtoul(p, &end, 10); end != p; g = std::strtoul(p, &end, 10)) {
                ids.groups.push_back(gid_t(g));
                p = end;
            }
        }
    }
    std::fclose(f);
    ids.known = uid && gid;
    return ids;
}

// Whether the user of a process may write the folder: only such a user's
// holding of a claim counts.
bool may_write(const struct stat& folder, const ProcessIds& ids)
{
    if (ids.uid == 0 || ids.uid == geteuid()) return true;
    if (ids.uid == folder.st_uid) return (folder.st_mode & S_IWUSR) != 0;
    bool member = ids.gid == folder.st_gid;
    for (gid_t g : ids.groups) member = member || g == folder.st_gid;
    if (member) return (folder.st_mode & S_IWGRP) != 0;
    return (folder.st_mode & S_IWOTH) != 0;
}

// The ids of a user, from the user list: whose a file is.
ProcessIds user_ids(uid_t uid)
{
    ProcessIds ids;
    ids.uid = uid;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return ids;
    ids.gid = found->pw_gid;
    int count = 64;
    std::vector<gid_t> groups(64);
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0 && count > 64) {
        groups.resize(size_t(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) count = 0;
    }
    groups.resize(size_t(count));
    ids.groups = groups;
    ids.known = true;
    return ids;
}

// A lock file open to the folder's users alone: its group too where they
// share the folder.
mode_t private_mode(const struct stat& folder)
{
    return (folder.st_mode & S_IWGRP) ? 0660 : 0600;
}

// Whether someone who may not write the folder may open the file, and so
// hold its locks: its owner is no longer one of the folder's users, or its
// bits let in others or a group that is not the folder's.
bool open_to_others(const struct stat& file, const struct stat& folder)
{
    if (!may_write(folder, user_ids(file.st_uid))) return true;
    if ((file.st_mode & 0006) && !(folder.st_mode & S_IWOTH)) return true;
    return (file.st_mode & 0060) && (!(folder.st_mode & S_IWGRP) || file.st_gid != folder.st_gid);
}

// A fresh private file renamed over name, flocked first when asked: the
// old one (a link, a FIFO, a file others may hold) goes, never opened.
int fresh_private(const char* name, const struct stat& folder, bool flocked)
{
    const std::string fresh = std::string(name) + ".new-" + std::to_string(getpid());
    (void)::unlink(fresh.c_str());
    const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                          private_mode(folder));
    if (fd < 0) return -1;
    // Its group the folder's, or none: a group of the user's own may hold
    // others.
    struct stat st{};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0060) && st.st_gid != folder.st_gid &&
        ::fchown(fd, uid_t(-1), folder.st_gid) != 0)
        (void)::fchmod(fd, 0600);
    if ((flocked && ::flock(fd, LOCK_EX | LOCK_NB) != 0) || ::rename(fresh.c_str(), name) != 0) {
        const int why = errno;
        ::unlink(fresh.c_str());
        ::close(fd);
        errno = why;
        return -1;
    }
    return fd;
}

// The folder's private file name, open for reading and writing (reading
// alone, when asked, where it cannot be written): made when missing; a
// regular file that only the folder's users may open is kept; a link, a file
// of another kind or one that others may open (and hold locks on) is
// replaced by a fresh one. -1 with errno.
int open_private(const char* name, const struct stat& folder, bool reading_will_do)
{
    const int flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    for (int attempt = 0; attempt < 10; ++attempt) {
        struct stat st{};
        if (::lstat(name, &st) != 0) {
            if (errno != ENOENT) return -1;
            const int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | flags, private_mode(folder));
            if (fd >= 0 || errno != EEXIST) return fd;
            continue;
        }
        if (!S_ISREG(st.st_mode) || open_to_others(st, folder)) return fresh_private(name, folder, false);
        int fd = ::open(name, O_RDWR | flags);
        if (fd < 0 && reading_will_do && (errno == EACCES || errno == EROFS)) fd = ::open(name, O_RDONLY | flags);
        if (fd < 0) {
            if (errno == ENOENT || errno == ELOOP) continue;
            return -1;
        }
        // Another took the name between the look and the open.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !open_to_others(st, folder)) return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

void ignored_holder(const ProcessIds& ids, long pid, const char* thing)
{
    char text[400];
    if (ids.known)
        std::snprintf(text, sizeof text,
                      "User %lu (process %ld), who may not write this folder, holds quarrion's claim on %s: "
                      "it is ignored, and the private lock files keep other quarrions out.\n",
                      static_cast<unsigned long>(ids.uid), pid, thing);
    else
        std::snprintf(text, sizeof text,
                      "A process that does not answer holds quarrion's claim on %s in this folder: it is "
                      "ignored, and the private lock files keep other quarrions out.\n",
                      thing);
    say_once(ids.known ? "uid " + std::to_string(ids.uid) : std::string("silent"), text);
}

// Each connection of a start that asks whose a name is waits in the
// holder's backlog until it is accepted: a holder that never took them
// would, some thousands of starts later, look like one that does not
// answer. One thread of the holder takes them as they come. It waits on
// epoll, which keeps no closed socket alive: a released name is free at
// once.
struct Listeners {
    std::mutex mutex;
    std::vector<int> fds;
    int epoll = -1;
};

Listeners& listeners()
{
    // Never destroyed: the thread may still look at it while the process
    // ends.
    static Listeners* held = new Listeners;
    return *held;
}

void take_connections()
{
    Listeners& l = listeners();
    for (;;) {
        epoll_event ready[16];
        const int n = ::epoll_wait(l.epoll, ready, 16, -1);
        if (n < 0 && errno != EINTR) return;
        bool short_of_files = false;
        const std::lock_guard<std::mutex> guard(l.mutex);
        for (int i = 0; i < n; ++i) {
            // Only a name still held: a released one's number may be
            // another file's by now.
            const int fd = ready[i].data.fd;
            bool held = false;
            for (int h : l.fds) held = held || h == fd;
            if (!held) continue;
            int c;
            while ((c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) ::close(c);
            short_of_files = short_of_files || errno == EMFILE || errno == ENFILE;
        }
        if (short_of_files) {
            // The connection stays queued: tried again shortly, not in a
            // busy loop.
            const timespec pause{0, 100 * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
}

void listen_held(int fd)
{
    Listeners& l = listeners();
    static std::once_flag started;
    std::call_once(started, [&l] {
        l.epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (l.epoll < 0) return;
        // The program's signals stay with its own thread.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        std::thread(take_connections).detach();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    });
    if (l.epoll < 0) return;
    const std::lock_guard<std::mutex> guard(l.mutex);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(l.epoll, EPOLL_CTL_ADD, fd, &event) == 0) l.fds.push_back(fd);
}

// Dropped from the thread's list before it is closed: the thread never
// accepts on a number that is no longer the name.
void close_name(int fd)
{
    Listeners& l = listeners();
    {
        const std::lock_guard<std::mutex> guard(l.mutex);
        for (size_t i = 0; i < l.fds.size(); ++i)
            if (l.fds[i] == fd) {
                l.fds.erase(l.fds.begin() + long(i));
                (void)::epoll_ctl(l.epoll, EPOLL_CTL_DEL, fd, nullptr);
                break;
            }
    }
    ::close(fd);
}

enum class NameFate { held, ours_elsewhere, ignored, unavailable };

// The holder of a bound name, from the credentials of its listening
// socket. A process of the folder's users that binds its claim listens at
// once: one that never answers is no claim of ours.
NameFate name_holder(const sockaddr_un& address, socklen_t size, const struct stat& folder, const char* thing,
                     int* holder_pid)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return NameFate::unavailable;
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size);
        const int why = errno;
        ucred peer{};
        socklen_t length = sizeof peer;
        const bool got = rc == 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
        ::close(fd);
        if (got) {
            ProcessIds ids = process_ids(long(peer.pid));
            if (!ids.known) {
                ids.known = true;
                ids.uid = peer.uid;
                ids.gid = peer.gid;
            }
            if (may_write(folder, ids)) {
                *holder_pid = int(peer.pid);
                return NameFate::ours_elsewhere;
            }
            ignored_holder(ids, long(peer.pid), thing);
            return NameFate::ignored;
        }
        // Gone meanwhile: the name may be free now.
        if (rc != 0 && why == ENOENT) return NameFate::held;
        // Between a holder's bind and its listen: ask again shortly.
        const timespec pause{0, 5 * 1000000L};
        nanosleep(&pause, nullptr);
    }
    ignored_holder(ProcessIds{}, 0, thing);
    return NameFate::ignored;
}

// The claims file of the folder, open for locking; -1 with errno.
int open_claims_file(const struct stat& folder)
{
    return open_private(FOLDER_CLAIMS_FILE, folder, false);
}

// Locks the thing's byte of the claims file on an open file description of
// its own. 0, EAGAIN when another holds it, or why it cannot be had.
int lock_thing(const struct stat& folder, const char* thing, int* out)
{
    const off_t at = off_t(1 + (name_hash(thing) & ((uint64_t(1) << 40) - 1)));
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = open_claims_file(folder);
        if (fd < 0) return errno;
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = at;
        lock.l_len = 1;
        if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            const int why = errno == EACCES ? EAGAIN : errno;
            ::close(fd);
            return why;
        }
        // The file removed or replaced meanwhile: lock the one in place.
        struct stat mine{}, there{};
        if (::fstat(fd, &mine) == 0 && ::lstat(FOLDER_CLAIMS_FILE, &there) == 0 && mine.st_dev == there.st_dev &&
            mine.st_ino == there.st_ino) {
            *out = fd;
            return 0;
        }
        ::close(fd);
    }
    return EAGAIN;
}

FolderClaim take(const char* thing, bool ask_holder)
{
    FolderClaim claim;
    struct stat folder;
    if (::stat(".", &folder) != 0) {
        claim.error = errno;
        return claim;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace, no file in any folder.
    char* name = address.sun_path + 1;
    const size_t room = sizeof address.sun_path - 1;
    const auto dev = static_cast<unsigned long long>(folder.st_dev);
    const auto ino = static_cast<unsigned long long>(folder.st_ino);
    int length = std::snprintf(name, room, "quarrion:%llx:%llx:%s", dev, ino, thing);
    if (length < 0 || size_t(length) >= room)
        length = std::snprintf(name, room, "quarrion:%llx:%llx:#%016llx", dev, ino,
                               static_cast<unsigned long long>(name_hash(thing)));
    const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(length));

    int name_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int name_error = name_fd < 0 ? errno : 0;
    if (name_fd >= 0 && ::bind(name_fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        name_error = errno;
        ::close(name_fd);
        name_fd = -1;
    }
    if (name_fd >= 0) {
        // Listening, so that a start beside it can ask whose the name is.
        if (::listen(name_fd, SOMAXCONN) == 0) listen_held(name_fd);
    } else if (name_error == EADDRINUSE) {
        // A name found held by none of ours stays ignored: the lock decides.
        static std::set<std::string> ignored;
        const std::string key(name, size_t(length));
        NameFate fate = ignored.count(key) ? NameFate::ignored
                        : ask_holder       ? name_holder(address, size, folder, thing, &claim.holder_pid)
                                           : NameFate::ours_elsewhere;
        if (fate == NameFate::ignored) ignored.insert(key);
        if (fate == NameFate::ours_elsewhere || fate == NameFate::held) {
            claim.error = EADDRINUSE;
            claim.held_by_another = true;
            return claim;
        }
    } else {
        char text[300];
        std::snprintf(text, sizeof text,
                      "This system makes no Unix sockets here (%s): the folder's claims rest on the lock files "
                      "alone, which a removed or replaced %s no longer keeps.\n",
                      std::strerror(name_error), FOLDER_CLAIMS_FILE);
        say_once("no sockets", text);
    }

    int lock_fd = -1;
    const int locked = lock_thing(folder, thing, &lock_fd);
    if (locked == EAGAIN) {
        if (name_fd >= 0) close_name(name_fd);
        claim.error = EWOULDBLOCK;
        claim.held_by_another = true;
        return claim;
    }
    if (name_fd >= 0) {
        // A folder that takes no claims file leaves the name alone to hold.
        claim.fd = name_fd;
        claim.lock_fd = lock_fd;
        return claim;
    }
    if (locked != 0) {
        claim.error = locked;
        // A file system that makes no OFD locks, with no name held either
        // (none made, or another user's): as without sockets, nothing but
        // the worker's lock file can decide.
        if (locked == EINVAL || locked == ENOLCK || locked == EOPNOTSUPP) {
            claim.lock_file_decides = true;
            char text[300];
            std::snprintf(text, sizeof text,
                          "This folder's file system makes no OFD locks (%s): the worker's lock file alone keeps "
                          "other quarrions out.\n",
                          std::strerror(locked));
            say_once("no OFD locks", text);
        }
        return claim;
    }
    claim.fd = lock_fd;
    return claim;
}

// The process holding a flock on the open file, from the kernel's lock
// list; 0 when none is listed.
long flock_holder(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0) return 0;
    FILE* f = std::fopen("/proc/locks", "r");
    if (!f) return 0;
    char line[512];
    long holder = 0;
    while (holder == 0 && std::fgets(line, sizeof line, f)) {
        char kind[16] = "";
        long pid = 0;
        unsigned major_no = 0, minor_no = 0;
        unsigned long inode = 0;
        if (std::strstr(line, "->")) continue;
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major_no, &minor_no, &inode) != 5)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 && pid > 0 && major_no == major(st.st_dev) &&
            minor_no == minor(st.st_dev) && inode == st.st_ino)
            holder = pid;
    }
    std::fclose(f);
    return holder;
}

}  // namespace

FolderClaim folder_claim_take(const char* thing)
{
    return take(thing, true);
}

void folder_claim_release(FolderClaim* claim)
{
    if (claim->lock_fd >= 0) ::close(claim->lock_fd);
    if (claim->fd >= 0) close_name(claim->fd);
    claim->fd = -1;
    claim->lock_fd = -1;
}

namespace {

std::string write_thing(const char* file)
{
    return std::string("write ") + file;
}

}  // namespace

FolderClaim folder_write_claim(const char* file)
{
    const std::string thing = write_thing(file);
    bool told = false;
    for (int tries = 0;; ++tries) {
        // The holder's name is asked for once per wait: a write takes
        // milliseconds.
        FolderClaim claim = take(thing.c_str(), tries == 0);
        if (!claim.held_by_another) return claim;
        // A wait that has been said ends at a stop request (left set for
        // the program's own stop), and so does every later one while it
        // stands: the write goes on without the claim.
        static bool stopped = false;
        if ((told || stopped) && (stop_requested || exit_requested)) {
            stopped = true;
            return claim;
        }
        if (tries == 1000 && !told) {
            char text[300];
            if (claim.holder_pid > 0)
                std::snprintf(text, sizeof text, "Waiting for process %d, which is writing %s.\n",
                              claim.holder_pid, file);
            else
                std::snprintf(text, sizeof text, "Waiting for another quarrion, which is writing %s.\n", file);
            say_once(thing + " " + std::to_string(tries) + " " + std::to_string(std::time(nullptr)), text);
            told = true;
        }
        const timespec pause{0, 2 * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

namespace {

std::map<std::string, int>& writes_held()
{
    static std::map<std::string, int> held;
    return held;
}

}  // namespace

FolderClaim folder_write_try(const char* file)
{
    return take(write_thing(file).c_str(), true);
}

bool folder_write_held(const char* file)
{
    const auto& held = writes_held();
    const auto at = held.find(file);
    return at != held.end() && at->second > 0;
}

FolderWrite::FolderWrite(const char* name) : file(name)
{
    int& depth = writes_held()[file];
    outer = depth++ == 0;
    if (outer) claim = folder_write_claim(name);
}

FolderWrite::~FolderWrite()
{
    auto& held = writes_held();
    const auto at = held.find(file);
    if (at != held.end() && --at->second == 0) held.erase(at);
    folder_claim_release(&claim);
}

FolderClaim folder_lock_take(const char* name)
{
    FolderClaim lock;
    struct stat folder{};
    if (::stat(".", &folder) != 0) {
        lock.error = errno;
        return lock;
    }
    // Opened for reading where it cannot be written: a lock file that
    // another of the folder's users made, or one in a folder since made
    // read-only, still locks. Never removed, so every start locks the same
    // file; one left behind by a killed worker is just a file, and only a
    // held lock keeps a start out.
    int fd = open_private(name, folder, true);
    if (fd < 0) {
        lock.error = errno;
        return lock;
    }
    // Check and claim in one step that the kernel makes atomic.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        lock.held_by_another = errno == EWOULDBLOCK;
        lock.error = errno;
        const long holder = lock.held_by_another ? flock_holder(fd) : 0;
        ::close(fd);
        if (holder <= 0) return lock;
        const ProcessIds ids = process_ids(holder);
        if (!ids.known || may_write(folder, ids)) {
            lock.holder_pid = int(holder);
            return lock;
        }
        // A user who may not write the folder opened it while others could:
        // a fresh private file takes its name, and the old one goes.
        ignored_holder(ids, holder, name);
        fd = fresh_private(name, folder, true);
        if (fd < 0) {
            lock.held_by_another = false;
            lock.error = errno;
            return lock;
        }
        lock.held_by_another = false;
        lock.error = 0;
        break;
    }
    lock.fd = fd;
    return lock;
}
