// The folder's claims through the executable: another user's process that
// binds every claim's name and flocks every file it can open keeps no
// worker or contact from going; where the system makes no Unix sockets the
// lock file alone keeps a second worker out; the temp files of killed
// torture tests go with the next one's end, and those of killed writes with
// the next start; two processes that write one file at once (their renames
// held by strace) undo nothing of each other.
// With made users (root only): names a member of the folder's group
// planted (links, FIFOs, a file open to all) are never followed or opened;
// a holder outside the worker's pid namespace, a claims file held by one
// who may no longer write the folder, or a file system without OFD locks
// keep no worker out; a wait for a write claim ends at a SIGTERM.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/server/fake_server.h"
#include "support/files.h"
#include "support/quarrion_exe.h"
#include "support/temp_dir.h"

namespace {

// A child that runs the program under strace with one tampering (argv[0]
// stays "quarrion", so the program stays in its folder). The leak check of
// a sanitizer build cannot run under ptrace: the traced program leaves it
// to the untraced runs.
void start_traced(Child& c, const std::string& dir, const std::string& tamper, const std::vector<std::string>& args,
                  const std::string& out_name)
{
    c.program = find_program("strace");
    std::vector<std::string> all = {"-f", "-qq", "-o", "/dev/null", "-e", "inject=" + tamper, "--", find_program("bash"),
                                    "-c",
                                    "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" exec -a quarrion \"$0\" \"$@\"",
                                    quarrion_binary()};
    all.insert(all.end(), args.begin(), args.end());
    c.start(dir, all, out_name, "strace");
}

std::vector<std::string> folder_names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

class FolderClaims : public TempFolder {
protected:
    void online(const FakeServer& server, const std::string& extra_ini = "")
    {
        write_file(path("quarr.ini"), "UseKestrova=1\nUserID=tester\nUserPWD=secret\nOutputIterations=100000\n" +
                                          extra_ini);
        write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
        write_file(path("local.ini"), "ComputerID=box1\nCpuOverride=1\nCpuSpeed=1000\n");
    }
    void need_strace()
    {
        if (find_program("strace").empty() || find_program("bash").empty())
            GTEST_SKIP() << "strace (and bash) are needed to tamper with the program's system calls";
    }
};

// ---- Another user holds the claims ----------------------------------------------------

// A user who may not write the test's folder, made when missing.
bool other_user(uid_t* uid, gid_t* gid, std::string* why)
{
    const passwd* pw = getpwnam("quarrion-test");
    if (!pw) {
        const std::string useradd = find_program("useradd");
        if (useradd.empty()) {
            *why = "no useradd to make a test user";
            return false;
        }
        std::system((useradd + " -r -M -s /usr/sbin/nologin quarrion-test >/dev/null 2>&1").c_str());
        pw = getpwnam("quarrion-test");
    }
    if (!pw) {
        *why = "the test user quarrion-test cannot be made";
        return false;
    }
    *uid = pw->pw_uid;
    *gid = pw->pw_gid;
    return true;
}

// The abstract names bound for the folder, as the kernel lists them.
std::vector<std::string> quarrion_names(const std::string& dir)
{
    std::vector<std::string> names;
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0) return names;
    char prefix[80];
    std::snprintf(prefix, sizeof prefix, "quarrion:%llx:%llx:", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    FILE* f = std::fopen("/proc/net/unix", "r");
    if (!f) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        const char* at = std::strstr(line, " @quarrion:");
        if (!at) continue;
        std::string name(at + 2);
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        bool known = name.rfind(prefix, 0) != 0;
        for (const std::string& n : names) known = known || n == name;
        if (!known) names.push_back(name);
    }
    std::fclose(f);
    return names;
}

// A process of another user that binds the names (listening on them, or
// not answering) and flocks the folder and every file of it that it can
// open, until killed.
struct Squatter {
    pid_t pid = -1;
    int names_bound = 0;
    int files_locked = 0;
    bool start(const std::string& dir, const std::vector<std::string>& names, bool listens, uid_t uid, gid_t gid)
    {
        std::vector<sockaddr_un> addresses(names.size());
        std::vector<socklen_t> sizes(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            addresses[i] = {};
            addresses[i].sun_family = AF_UNIX;
            std::memcpy(addresses[i].sun_path + 1, names[i].data(), names[i].size());
            sizes[i] = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + names[i].size());
        }
        std::vector<std::string> files = {dir};
        for (const std::string& n : folder_names(dir)) files.push_back(dir + "/" + n);
        int report[2];
        if (pipe(report) != 0) return false;
        pid = fork();
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(1);
            int counts[2] = {0, 0};
            for (size_t i = 0; i < addresses.size(); ++i) {
                const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&addresses[i]), sizes[i]) == 0) {
                    if (listens) listen(fd, 16);
                    ++counts[0];
                }
            }
            for (const std::string& f : files) {
                const int fd = open(f.c_str(), O_RDONLY | O_NONBLOCK);
                if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ++counts[1];
            }
            if (write(report[1], counts, sizeof counts) != sizeof counts) _exit(2);
            for (;;) pause();
        }
        close(report[1]);
        int counts[2] = {0, 0};
        const bool got = read(report[0], counts, sizeof counts) == sizeof counts;
        close(report[0]);
        names_bound = counts[0];
        files_locked = counts[1];
        return got;
    }
    ~Squatter()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct SquatCase {
    const char* name;
    bool listens;         // its sockets answer, so that their user is known
    const char* told;     // what the worker says of it, once
};
void PrintTo(const SquatCase& c, std::ostream* os) { *os << c.name; }

class AnotherUser : public FolderClaims, public ::testing::WithParamInterface<SquatCase> {};

// The names of a worker that talks to the server, read from the kernel's
// list, bound by another user who also flocks the folder and each file of
// it that is open to others (the lock file among them, as an older program
// left it): the worker starts and proves M86243 prime, the holder said once
// by its user, and a -c reports the result.
TEST_P(AnotherUser, HoldsNoClaim)
{
    const SquatCase& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
    uid_t uid = 0;
    gid_t gid = 0;
    std::string why;
    if (!other_user(&uid, &gid, &why)) GTEST_SKIP() << why;
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);

    FakeServer server;
    std::atomic<bool> talking{false}, names_read{false};
    server.set_handler([&](const FakeRequest& r) {
        talking = true;
        wait_for([&] { return names_read.load(); }, 30);
        return fake_no_work(r);
    });
    online(server, "MaxExponents=0\n");
    std::vector<std::string> names;
    {
        Child first;
        first.start(dir, {"-d"}, "first.txt");
        ASSERT_TRUE(wait_for([&] { return talking.load(); }, 60)) << first.output();
        names = quarrion_names(dir);
        names_read = true;
        first.signal(SIGTERM);
        EXPECT_EQ(first.wait(60), 0) << first.output();
    }
    const auto named = [&](const std::string& thing) {
        for (const std::string& n : names)
            if (n.size() > thing.size() && n.compare(n.size() - thing.size(), thing.size(), thing) == 0 &&
                n[n.size() - thing.size() - 1] == ':')
                return true;
        return false;
    };
    ASSERT_TRUE(named("quarrion.lock") && named("quarr.spl")) << testing::PrintToString(names);

    write_file(path("worktodo.ini"), "Test=86243,70,1\n");
    ASSERT_EQ(chmod(path("quarrion.lock").c_str(), 0644), 0);
    Squatter squatter;
    ASSERT_TRUE(squatter.start(dir, names, c.listens, uid, gid));
    ASSERT_EQ(squatter.names_bound, int(names.size()));
    ASSERT_GE(squatter.files_locked, 3);  // the folder, the lock file, worktodo.ini at least

    Child worker;
    worker.start(dir, {"-d"}, "worker.txt");
    EXPECT_TRUE(wait_for([&] { return read_text(path("worktodo.ini")).empty(); }, 60)) << worker.output();
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.wait(60), 0) << worker.output();
    const std::string out = worker.output();
    EXPECT_NE(read_text(path("results.txt")).find("M86243 is prime!"), std::string::npos) << out;
    EXPECT_EQ(out.find("Another quarrion is"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, c.told), 1) << out;
    EXPECT_NE(read_text(path("quarr.log")).find(c.told), std::string::npos) << read_text(path("quarr.log"));

    std::string contact;
    EXPECT_EQ(run({"-c"}, &contact, 60), 0) << contact;
    EXPECT_EQ(contact.find("Another quarrion is"), std::string::npos) << contact;
    EXPECT_EQ(fake_results_for(server, "86243"), 1) << out << "\n--\n" << contact << fake_asked(server);
}

INSTANTIATE_TEST_SUITE_P(
    Claims, AnotherUser,
    ::testing::Values(// Its user told by the credentials of its sockets.
                      SquatCase{"answering", true, "who may not write this folder, holds quarrion's claim on "},
                      SquatCase{"silent", false, "A process that does not answer holds quarrion's claim on "}),
    [](const ::testing::TestParamInfo<SquatCase>& i) { return std::string(i.param.name); });

// ---- No Unix sockets --------------------------------------------------------------------

constexpr const char* NO_SOCKETS = "socket:error=EAFNOSUPPORT";
constexpr const char* WITHOUT_SOCKETS_SAID = "This system makes no Unix sockets here (Address family not supported";

// Where socket() fails, the worker runs on the lock file alone, says so
// once, and a second start beside it is refused; alone it proves M86243.
TEST_F(FolderClaims, WithoutUnixSocketsTheLockFileDecides)
{
    need_strace();
    write_file(path("quarr.ini"), "UseKestrova=0\nOutputIterations=100000\n");
    write_file(path("local.ini"), "CpuOverride=1\nCpuSpeed=1000\n");
    write_file(path("worktodo.ini"), "Test=1000003,60,1\n");
    const auto started = [](const Child& x, const char* p) {
        return x.output().find(std::string("Starting primality test of M") + p) != std::string::npos;
    };
    Child first;
    start_traced(first, dir, NO_SOCKETS, {"-d"}, "first.txt");
    ASSERT_TRUE(wait_for([&] { return started(first, "1000003"); }, 60)) << first.output();
    {
        Child second;
        start_traced(second, dir, NO_SOCKETS, {"-d"}, "second.txt");
        EXPECT_TRUE(wait_for(
            [&] { return second.output().find("Another quarrion is already running!\n") != std::string::npos; }, 15))
            << second.output();
        EXPECT_EQ(second.wait(60), 0) << second.output();
        EXPECT_FALSE(started(second, "1000003")) << second.output();
    }
    const std::string pid = ini_value(path("local.ini"), "Pid");
    ASSERT_FALSE(pid.empty());
    kill(pid_t(std::stol(pid)), SIGTERM);
    EXPECT_EQ(first.wait(60), 0) << first.output();
    EXPECT_EQ(count_of(first.output(), WITHOUT_SOCKETS_SAID), 1) << first.output();

    write_file(path("worktodo.ini"), "Test=86243,70,1\n");
    Child alone;
    start_traced(alone, dir, NO_SOCKETS, {"-d"}, "alone.txt");
    EXPECT_TRUE(wait_for([&] { return read_text(path("worktodo.ini")).empty(); }, 60)) << alone.output();
    const std::string alone_pid = ini_value(path("local.ini"), "Pid");
    if (!alone_pid.empty() && alone_pid != "0") kill(pid_t(std::stol(alone_pid)), SIGTERM);
    EXPECT_EQ(alone.wait(60), 0) << alone.output();
    EXPECT_NE(read_text(path("results.txt")).find("M86243 is prime!"), std::string::npos) << alone.output();
    EXPECT_EQ(count_of(alone.output(), WITHOUT_SOCKETS_SAID), 1) << alone.output();
}

// ---- Killed torture tests -----------------------------------------------------------

bool is_temp_file(const std::string& name)
{
    return name.rfind("ptemp", 0) == 0 || name.rfind("rtemp", 0) == 0 || name.find(".tmp-") != std::string::npos;
}

// Three torture tests beside a fourth, each killed while its round trip
// writes its temp file (strace slows every write to 0.2 s): the files stay
// no longer than the fourth, and none of them is left when all have ended.
TEST_F(FolderClaims, KilledTortureTestsLeaveNoTempFile)
{
    need_strace();
    const std::string work = path("work");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    write_file(work + "/quarr.ini", "UseKestrova=0\nMinTortureFFT=8\nMaxTortureFFT=8\nTortureTime=0\n");
    write_file(work + "/local.ini", "CpuOverride=1\nCpuSpeed=500\n");
    Child fourth;
    fourth.start(work, {"-t"}, "../fourth.txt");
    ASSERT_TRUE(wait_for([&] { return count_of(fourth.output(), " passed!\n") >= 1; }, 60)) << fourth.output();
    std::vector<std::string> left;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("killed " + std::to_string(i));
        Child victim;
        start_traced(victim, work, "write:delay_enter=200000", {"-t"}, "../victim" + std::to_string(i) + ".txt");
        std::string temp;
        ASSERT_TRUE(wait_for(
            [&] {
                for (const std::string& n : folder_names(work))
                    if (n.rfind("rtemp.", 0) == 0 &&
                        std::find(left.begin(), left.end(), n) == left.end())
                        temp = n;
                return !temp.empty();
            },
            60))
            << victim.output();
        ASSERT_EQ(kill(pid_t(std::stol(temp.substr(6))), SIGKILL), 0);
        victim.wait(60);
        EXPECT_TRUE(file_exists(work + "/" + temp));
        left.push_back(temp);
    }
    fourth.signal(SIGINT);
    EXPECT_EQ(fourth.wait(60), 0) << fourth.output();
    for (const std::string& n : folder_names(work)) EXPECT_FALSE(is_temp_file(n)) << n << "\n" << fourth.output();
}

// ---- A write killed inside ----------------------------------------------------------------

constexpr const char* HOLD_RENAMES_1_5_S = "rename:delay_enter=1500000";
constexpr const char* HOLD_RENAMES_2_S = "rename:delay_enter=2000000";

struct KilledWrite {
    const char* name;
    const char* temp;  // the temporary at whose sight the -c is killed
};
void PrintTo(const KilledWrite& k, std::ostream* os) { *os << k.name; }

class KilledWrites : public FolderClaims, public ::testing::WithParamInterface<KilledWrite> {};

// A -c killed (SIGKILL) while its renames are held 2 s, once the temporary
// of the row's file is there: no temporary of a write is left once the
// next -c and a worker have run. One named by a process that still runs
// (the test's own) stays.
TEST_P(KilledWrites, LeaveNoTempFile)
{
    need_strace();
    // Two texts: the one refused stays, so the spool is written anew.
    FakeServer server;
    server.set_handler([&](const FakeRequest& r) {
        const bool refused = r.name == "rm" && r.fields.size() > 9 && r.fields[9].find("stays") != std::string::npos;
        return refused ? fake_result(87) : fake_no_work(r);
    });
    online(server, "MaxExponents=1\n");
    std::string spool = "\x01";
    for (const char* line : {"goes\n", "stays\n"}) {
        std::string image(248, '\0');
        image.replace(47, std::strlen(line), line);
        spool += std::string("\x03\x00\xf8\x00", 4) + image;
    }
    write_file(path("quarr.spl"), spool);
    write_file(path("worktodo.ini"), "");
    const std::string prefix = GetParam().temp;
    Child c;
    start_traced(c, dir, HOLD_RENAMES_2_S, {"-c"}, "contact.txt");
    // A temporary still there 0.2 s on waits for its held rename; the probe
    // of whether worktodo.ini can be written, which renames nothing, has
    // removed its own by then.
    std::string temp;
    ASSERT_TRUE(wait_for(
        [&] {
            for (const std::string& n : folder_names(dir))
                if (n.rfind(prefix, 0) == 0) temp = n;
            if (temp.empty()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (file_exists(path(temp))) return true;
            temp.clear();
            return false;
        },
        120))
        << c.output();
    ASSERT_EQ(kill(pid_t(std::stol(temp.substr(prefix.size()))), SIGKILL), 0);
    c.wait(60);
    ASSERT_TRUE(file_exists(path(temp))) << c.output();
    const std::string live = "local.ini.tmp-" + std::to_string(getpid());
    write_file(path(live), "");

    std::string out;
    EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
    write_file(path("worktodo.ini"), "Test=1061,60,1\n");
    Child worker;
    worker.start(dir, {"-d"}, "worker.txt");
    EXPECT_TRUE(wait_for([&] { return read_text(path("results.txt")).find("M1061 is not prime") != std::string::npos; },
                         60))
        << worker.output();
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.wait(60), 0) << worker.output();
    for (const std::string& n : folder_names(dir)) {
        if (n == live) continue;
        EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n << "\n" << out << worker.output();
    }
    EXPECT_TRUE(file_exists(path(live)));
}

INSTANTIATE_TEST_SUITE_P(Writes, KilledWrites,
                         ::testing::Values(KilledWrite{"local_ini", "local.ini.tmp-"},
                                           KilledWrite{"quarr_spl", "quarr.spl.tmp-"},
                                           KilledWrite{"worktodo_ini", "worktodo.ini.tmp-"}),
                         [](const ::testing::TestParamInfo<KilledWrite>& i) { return std::string(i.param.name); });

// ---- Two writers of one file ------------------------------------------------------------

struct Assigned {
    int exponent;
    const char* factor;  // 2kp+1 below 2^21, found as soon as factoring starts at 2^20
};
const Assigned ASSIGNED[] = {{1000151, "2000303"}, {1000211, "2000423"}};

// Who is assigned the two lines: the -c, while the worker waits for work,
// or the worker, with the -c contacting the server beside it.
struct AssignedTo {
    const char* name;
    bool worker;
};
void PrintTo(const AssignedTo& a, std::ostream* os) { *os << a.name; }

class TwoWriters : public FolderClaims, public ::testing::WithParamInterface<AssignedTo> {};

// Two assignments stored beside a running worker, every rename of the -c
// held 1.5 s: the worker factors each line once, and no write of the -c
// (its rewrite of worktodo.ini, or the check that it can be rewritten)
// puts back a line the worker has finished.
TEST_P(TwoWriters, AssignmentsAreDoneOnce)
{
    need_strace();
    const bool to_worker = GetParam().worker;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("try " + std::to_string(round));
        const std::string work = path("try" + std::to_string(round));
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        FakeServer server;
        std::atomic<bool> contact{false};
        std::atomic<int> given{0};
        server.set_handler([&](const FakeRequest& r) {
            if (r.name == "ga" && (to_worker || contact.load()) && given.load() < 2) {
                const Assigned& a = ASSIGNED[given++];
                return fake_assignment(1, a.exponent, "20");
            }
            return fake_no_work(r);
        });
        write_file(work + "/quarr.ini", "UseKestrova=1\nUserID=tester\nUserPWD=secret\nMaxExponents=2\n");
        write_file(work + "/kestrova.ini", "ProxyHost=" + server.address() + "\n");
        write_file(work + "/local.ini", "ComputerID=box1\nCpuOverride=1\nCpuSpeed=1000\n");
        write_file(work + "/worktodo.ini", "");
        Child worker;
        worker.start(work, {"-d"}, "worker.txt");
        // The -c comes into the worker's conversation; or, the worker refused
        // work, it puts its next contact off, and what is assigned now goes
        // to the -c alone.
        if (to_worker)
            ASSERT_TRUE(wait_for([&] { return server.count() > 0; }, 60)) << worker.output();
        else
            ASSERT_TRUE(wait_for(
                [&] { return worker.output().find("Will try contacting server again") != std::string::npos; }, 60))
                << worker.output();
        contact = true;
        Child c;
        start_traced(c, work, HOLD_RENAMES_1_5_S, {"-c"}, "contact.txt");
        EXPECT_EQ(c.wait(120), 0) << c.output();
        EXPECT_EQ(given.load(), 2) << c.output() << fake_asked(server);
        const auto results = [&] { return read_text(work + "/results.txt"); };
        EXPECT_TRUE(wait_for(
            [&] {
                return read_text(work + "/worktodo.ini").empty() &&
                       results().find(ASSIGNED[0].factor) != std::string::npos &&
                       results().find(ASSIGNED[1].factor) != std::string::npos;
            },
            60))
            << worker.output() << "\n--\n" << c.output();
        worker.signal(SIGTERM);
        EXPECT_EQ(worker.wait(60), 0) << worker.output();
        for (const Assigned& a : ASSIGNED)
            EXPECT_EQ(count_of(results(), std::string("has a factor: ") + a.factor), 1)
                << results() << "\n--\n" << worker.output() << "\n--\n" << c.output();
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, TwoWriters,
                         ::testing::Values(AssignedTo{"to_the_contact", false}, AssignedTo{"to_the_worker", true}),
                         [](const ::testing::TestParamInfo<AssignedTo>& i) { return std::string(i.param.name); });

// A -c whose renames are held 2 s, while a worker starts beside its write
// of local.ini: the worker's Pid stays in local.ini.
TEST_F(FolderClaims, AWorkerStartingBesideAContactKeepsItsPid)
{
    need_strace();
    FakeServer server;
    server.set_handler([&](const FakeRequest& r) { return fake_no_work(r); });
    online(server, "MaxExponents=0\n");
    write_file(path("worktodo.ini"), "Test=1000003,60,1\n");
    Child c;
    start_traced(c, dir, HOLD_RENAMES_2_S, {"-c"}, "contact.txt");
    ASSERT_TRUE(wait_for(
        [&] {
            for (const std::string& n : folder_names(dir))
                if (n.rfind("local.ini.tmp-", 0) == 0) return true;
            return false;
        },
        60))
        << c.output();
    Child worker;
    worker.start(dir, {"-d"}, "worker.txt");
    EXPECT_EQ(c.wait(120), 0) << c.output();
    EXPECT_TRUE(wait_for([&] { return worker.output().find("Starting primality test") != std::string::npos; }, 60))
        << worker.output();
    EXPECT_EQ(ini_value(path("local.ini"), "Pid"), std::to_string(worker.pid))
        << read_text(path("local.ini")) << "\n--\n" << c.output() << "\n--\n" << worker.output();
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.wait(60), 0) << worker.output();
}

// ---- Names another user planted -----------------------------------------------------------

// A made user (a system user without a home), in group when given (made
// too); false with why when it cannot be made.
bool made_user(const char* name, const char* group, uid_t* uid, gid_t* gid, std::string* why)
{
    const std::string useradd = find_program("useradd"), groupadd = find_program("groupadd");
    if (useradd.empty() || (group && groupadd.empty())) {
        *why = "no useradd or groupadd to make a test user";
        return false;
    }
    if (group && !getgrnam(group)) std::system((groupadd + " -r " + group + " >/dev/null 2>&1").c_str());
    if (!getpwnam(name))
        std::system((useradd + " -r -M -s /usr/sbin/nologin " + (group ? std::string("-G ") + group + " " : "") +
                     name + " >/dev/null 2>&1")
                        .c_str());
    const passwd* pw = getpwnam(name);
    if (!pw || (group && !getgrnam(group))) {
        *why = std::string("the test user ") + name + " cannot be made";
        return false;
    }
    *uid = pw->pw_uid;
    *gid = pw->pw_gid;
    return true;
}

// The folder's owner, a member of its group (who may write it too) and a
// third user who may not.
struct Team {
    uid_t owner = 0, member = 0, third = 0;
    gid_t owner_gid = 0, member_gid = 0, third_gid = 0, group = 0;
};

bool made_team(Team* t, std::string* why)
{
    if (!made_user("quarrion-owner", nullptr, &t->owner, &t->owner_gid, why) ||
        !made_user("quarrion-member", "quarrion-team", &t->member, &t->member_gid, why) ||
        !other_user(&t->third, &t->third_gid, why))
        return false;
    t->group = getgrnam("quarrion-team")->gr_gid;
    return true;
}

// Skips the test where the team cannot be made (check IsSkipped after).
void need_team(Team* t)
{
    if (geteuid() != 0) GTEST_SKIP() << "the folder's users need root to be made";
    std::string why;
    if (!made_team(t, &why)) GTEST_SKIP() << why;
}

// A worker's files that run work offline: M86243 by default, proved in a
// second or two.
void offline_work(const std::string& dir, const char* work = "Test=86243,70,1\n")
{
    write_file(dir + "/quarr.ini", "UseKestrova=0\nOutputIterations=100000\n");
    write_file(dir + "/local.ini", "CpuOverride=1\nCpuSpeed=1000\n");
    write_file(dir + "/worktodo.ini", work);
}

// A file's identity and state, to tell that nothing touched it.
struct FileState {
    bool exists = false;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    std::string bytes;
    bool operator==(const FileState& o) const
    {
        return exists == o.exists && inode == o.inode && mode == o.mode && uid == o.uid && bytes == o.bytes;
    }
};
std::ostream& operator<<(std::ostream& os, const FileState& f)
{
    return os << (f.exists ? "" : "missing ") << "inode " << f.inode << " mode " << std::oct << f.mode << std::dec
              << " uid " << f.uid << " bytes '" << f.bytes << "'";
}
FileState file_state(const std::string& path)
{
    FileState f;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return f;
    f.exists = true;
    f.inode = st.st_ino;
    f.mode = st.st_mode;
    f.uid = st.st_uid;
    f.bytes = read_file(path);
    return f;
}

// Files of the folder, given to the owner and the folder's group, open to
// both.
void give_to(const std::string& dir, uid_t uid, gid_t gid, mode_t folder_mode, mode_t file_mode)
{
    for (const std::string& n : folder_names(dir)) {
        const std::string f = dir + "/" + n;
        ASSERT_EQ(lchown(f.c_str(), uid, gid), 0) << f;
        ASSERT_EQ(chmod(f.c_str(), file_mode), 0) << f;
    }
    ASSERT_EQ(chown(dir.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(dir.c_str(), folder_mode), 0);
}

constexpr const char* PRIME_86243 = "M86243 is prime!";
constexpr const char* FOLDER_CLAIMS = "quarrion.claims";
constexpr const char* NO_MORE_WORK = "There are no more exponents to test.";

// How a name of the folder was planted before the owner's worker starts.
enum class Plant { members_link, members_dangling_link, members_fifo, members_wide_file, owners_link };

struct PlantCase {
    const char* name;
    const char* planted;  // the name in the folder
    Plant how;
    const char* refused;  // what the start says, naming it; nullptr: the worker runs
};
void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

class Planted : public FolderClaims, public ::testing::WithParamInterface<PlantCase> {};

// In the owner's 2770 folder, a member of its group planted a name: a link
// to the owner's file elsewhere (as ~/.bashrc), a dangling link, a FIFO, a
// settings file of the member's open to all; or the owner made results.txt
// a link to a file of theirs elsewhere. The worker, as the owner, never
// reads, writes, creates or changes anything through the member's names:
// the file elsewhere keeps its inode, mode and bytes and no file appears
// beside it; it refuses a planted settings or results file, naming it,
// replaces a planted lock file by its own, rewrites a planted settings
// file as a file of its own no wider than a new one, and ends at a
// SIGTERM. The owner's own link takes the result.
TEST_P(Planted, NamesAreNotFollowedOrOpened)
{
    const PlantCase& c = GetParam();
    Team t;
    need_team(&t);
    if (IsSkipped()) return;
    std::string outside;
    ASSERT_TRUE(make_temp_dir("outside", &outside));
    struct Gone {
        std::string dir;
        ~Gone() { remove_temp_dir(dir); }
    } gone{outside};
    const std::string bashrc = outside + "/bashrc";
    write_file(bashrc, "alias ll='ls -l'\n");
    ASSERT_EQ(chown(outside.c_str(), t.owner, t.owner_gid), 0);
    ASSERT_EQ(chown(bashrc.c_str(), t.owner, t.owner_gid), 0);
    ASSERT_EQ(chmod(bashrc.c_str(), 0644), 0);

    offline_work(dir);
    ASSERT_NO_FATAL_FAILURE(give_to(dir, t.owner, t.group, 02770, 0660));
    const std::string planted = path(c.planted);
    std::string results = path("results.txt");
    unlink(planted.c_str());
    switch (c.how) {
    case Plant::members_link:
        ASSERT_EQ(symlink(bashrc.c_str(), planted.c_str()), 0);
        break;
    case Plant::members_dangling_link:
        ASSERT_EQ(symlink((outside + "/made").c_str(), planted.c_str()), 0);
        break;
    case Plant::members_fifo:
        ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0);
        break;
    case Plant::members_wide_file:
        write_file(planted, "CpuOverride=1\nCpuSpeed=1000\n");
        ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
        break;
    case Plant::owners_link:
        results = outside + "/results.txt";
        write_file(results, "");
        ASSERT_EQ(chown(results.c_str(), t.owner, t.owner_gid), 0);
        ASSERT_EQ(symlink(results.c_str(), planted.c_str()), 0);
        break;
    }
    const bool owners = c.how == Plant::owners_link;
    ASSERT_EQ(lchown(planted.c_str(), owners ? t.owner : t.member, t.group), 0);
    const FileState before = file_state(bashrc);

    Child worker;
    worker.run_as = int(t.owner);
    worker.start(dir, {"-d"}, "worker.txt");
    wait_for(
        [&] {
            const std::string out = worker.output();
            return out.find("does not start") != std::string::npos || out.find(NO_MORE_WORK) != std::string::npos;
        },
        60);
    worker.signal(SIGTERM);
    const int status = worker.wait(10);
    const std::string out = worker.output();
    EXPECT_NE(status, -1) << "the start did not end at SIGTERM\n" << out;
    EXPECT_EQ(file_state(bashrc), before) << out;
    std::vector<std::string> beside = folder_names(outside);
    std::sort(beside.begin(), beside.end());
    const std::vector<std::string> made = owners ? std::vector<std::string>{"bashrc", "results.txt"}
                                                 : std::vector<std::string>{"bashrc"};
    EXPECT_EQ(beside, made) << out;
    if (c.refused) {
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(c.refused), std::string::npos) << out;
        return;
    }
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(read_text(results).find(PRIME_86243), std::string::npos) << out;
    // What the program made of a planted name is its own, and private.
    const FileState now = file_state(planted);
    if (!owners) {
        EXPECT_TRUE(S_ISREG(now.mode)) << now;
        EXPECT_EQ(now.uid, t.owner) << now;
        EXPECT_EQ(now.mode & 0007, 0u) << now;
    }
    if (c.how == Plant::members_wide_file) {
        EXPECT_EQ(now.mode & 0077, 0u) << now;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folder, Planted,
    ::testing::Values(
        PlantCase{"lock_file_link", "quarrion.lock", Plant::members_link, nullptr},
        PlantCase{"lock_file_dangling_link", "quarrion.lock", Plant::members_dangling_link, nullptr},
        PlantCase{"claims_file_link", "quarrion.claims", Plant::members_link, nullptr},
        PlantCase{"results_link", "results.txt", Plant::members_link,
                  "results.txt cannot be written: It is a link that another user made"},
        PlantCase{"local_ini_link", "local.ini", Plant::members_link,
                  "local.ini cannot be read: It is a link that another user made"},
        PlantCase{"local_ini_fifo", "local.ini", Plant::members_fifo, "local.ini cannot be read: Not a regular file"},
        PlantCase{"local_ini_open_to_all", "local.ini", Plant::members_wide_file, nullptr},
        PlantCase{"owners_results_link", "results.txt", Plant::owners_link, nullptr}),
    [](const ::testing::TestParamInfo<PlantCase>& i) { return std::string(i.param.name); });

// ---- Holders the program cannot see ---------------------------------------------------------

// Where the owner's worker runs, with the arguments that start the owner's
// command after them.
struct UnseenCase {
    const char* name;
    std::vector<std::string> wrapper;
};
void PrintTo(const UnseenCase& c, std::ostream* os) { *os << c.name; }

class UnseenHolder : public FolderClaims, public ::testing::WithParamInterface<UnseenCase> {};

// The owner's worker where it cannot see who holds a lock: in a pid
// namespace of its own (a container sharing the folder), where the kernel
// names no holder outside it, or under a /proc mounted hidepid=2 (a
// hardened system), where other users' processes cannot be read. A third
// user flocks the lock file an older program left open to all. The worker
// replaces it and proves M86243.
TEST_P(UnseenHolder, KeepsNoWorkerOut)
{
    if (geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
    const std::string unshare = find_program("unshare"), setpriv = find_program("setpriv"),
                      bash = find_program("bash");
    if (unshare.empty() || setpriv.empty() || bash.empty()) GTEST_SKIP() << "unshare, setpriv and bash are needed";
    Team t;
    need_team(&t);
    if (IsSkipped()) return;
    offline_work(dir);
    write_file(path("quarrion.lock"), "");
    const std::string copy = path(".quarrion-owner");
    std::filesystem::copy_file(quarrion_binary(), copy);
    ASSERT_NO_FATAL_FAILURE(give_to(dir, t.owner, t.owner_gid, 0755, 0644));
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    Squatter holder;
    ASSERT_TRUE(holder.start(dir, {}, false, t.third, t.third_gid));
    ASSERT_GE(holder.files_locked, 2);  // the folder, the lock file at least

    Child worker;
    worker.program = unshare;
    std::vector<std::string> args = GetParam().wrapper;
    const std::vector<std::string> owners = {setpriv, "--reuid", std::to_string(t.owner), "--regid",
                                             std::to_string(t.owner_gid), "--clear-groups", bash, "-c",
                                             "exec -a quarrion \"$0\" \"$@\"", copy, "-d"};
    args.insert(args.end(), owners.begin(), owners.end());
    worker.start(dir, args, "worker.txt", "unshare");
    EXPECT_TRUE(wait_for([&] { return worker.output().find(NO_MORE_WORK) != std::string::npos; }, 60))
        << worker.output();
    EXPECT_EQ(worker.wait(60), 0) << worker.output();
    const std::string out = worker.output();
    EXPECT_NE(read_text(path("results.txt")).find(PRIME_86243), std::string::npos) << out;
    EXPECT_EQ(out.find("Another quarrion is"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Claims, UnseenHolder,
    ::testing::Values(UnseenCase{"pid_namespace", {"-p", "-f", "--kill-child", "--mount-proc"}},
                      UnseenCase{"proc_hidepid",
                                 {"-m", "--propagation", "private", "--", "bash", "-c",
                                  "mount -t proc -o hidepid=2 proc /proc && exec \"$@\"", "hidden"}}),
    [](const ::testing::TestParamInfo<UnseenCase>& i) { return std::string(i.param.name); });

// Where the file system makes no OFD locks (every fcntl fails, as the
// program makes no other), another user binds the name of the worker's
// claim: the worker says so once, runs on its lock file alone and proves
// M86243.
TEST_F(FolderClaims, WithoutOfdLocksTheLockFileDecides)
{
    if (geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
    need_strace();
    uid_t uid = 0;
    gid_t gid = 0;
    std::string why;
    if (!other_user(&uid, &gid, &why)) GTEST_SKIP() << why;
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    offline_work(dir);
    struct stat st{};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    char name[120];
    std::snprintf(name, sizeof name, "quarrion:%llx:%llx:quarrion.lock", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    Squatter squatter;
    ASSERT_TRUE(squatter.start(dir, {name}, true, uid, gid));
    ASSERT_EQ(squatter.names_bound, 1);

    Child worker;
    start_traced(worker, dir, "fcntl:error=EINVAL", {"-d"}, "worker.txt");
    EXPECT_TRUE(wait_for([&] { return worker.output().find(NO_MORE_WORK) != std::string::npos; }, 60))
        << worker.output();
    EXPECT_EQ(worker.wait(60), 0) << worker.output();
    const std::string out = worker.output();
    EXPECT_NE(read_text(path("results.txt")).find(PRIME_86243), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "This folder's file system makes no OFD locks (Invalid argument)"), 1) << out;
    EXPECT_EQ(out.find("Cannot claim"), std::string::npos) << out;
}

// ---- Claims files others may hold -------------------------------------------------------------

// A process that holds an OFD lock on a file (the whole of it, or length
// bytes at start), as a user with groups, until killed.
struct OfdHolder {
    pid_t pid = -1;
    bool start(const std::string& file, bool writes, uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
               off_t at = 0, off_t length = 0)
    {
        int report[2];
        if (pipe(report) != 0) return false;
        pid = fork();
        if (pid == 0) {
            if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(1);
            const int fd = open(file.c_str(), writes ? O_RDWR : O_RDONLY);
            struct flock lock{};
            lock.l_type = short(writes ? F_WRLCK : F_RDLCK);
            lock.l_whence = SEEK_SET;
            lock.l_start = at;
            lock.l_len = length;
            const char held = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 1 : 0;
            if (write(report[1], &held, 1) != 1) _exit(2);
            for (;;) pause();
        }
        close(report[1]);
        char held = 0;
        const bool got = read(report[0], &held, 1) == 1;
        close(report[0]);
        return got && held == 1;
    }
    ~OfdHolder()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct HeldClaimsCase {
    const char* name;
    bool by_member;  // else the third user, who reads it
    mode_t folder_then, folder_now;
    mode_t claims_mode;
};
void PrintTo(const HeldClaimsCase& c, std::ostream* os) { *os << c.name; }

class HeldClaims : public FolderClaims, public ::testing::WithParamInterface<HeldClaimsCase> {};

// The claims file is held whole by a user who may no longer write the
// folder: a member, after the owner took away the group's write, or a
// third user, after the owner made the file readable. The owner's worker
// replaces it and proves M86243, neither waiting nor refused.
TEST_P(HeldClaims, ByOneWhoMayNotWriteTheFolderStopNoWorker)
{
    const HeldClaimsCase& c = GetParam();
    Team t;
    need_team(&t);
    if (IsSkipped()) return;
    offline_work(dir);
    write_file(path(FOLDER_CLAIMS), "");
    ASSERT_NO_FATAL_FAILURE(give_to(dir, t.owner, t.group, c.folder_then, 0660));
    ASSERT_EQ(chmod(path(FOLDER_CLAIMS).c_str(), c.claims_mode), 0);
    OfdHolder holder;
    ASSERT_TRUE(c.by_member ? holder.start(path(FOLDER_CLAIMS), true, t.member, t.member_gid, {t.group})
                            : holder.start(path(FOLDER_CLAIMS), false, t.third, t.third_gid, {}));
    ASSERT_EQ(chmod(dir.c_str(), c.folder_now), 0);

    Child worker;
    worker.run_as = int(t.owner);
    worker.start(dir, {"-d"}, "worker.txt");
    EXPECT_TRUE(wait_for([&] { return worker.output().find(NO_MORE_WORK) != std::string::npos; }, 60))
        << worker.output();
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.wait(10), 0) << worker.output();
    const std::string out = worker.output();
    EXPECT_NE(read_text(path("results.txt")).find(PRIME_86243), std::string::npos) << out;
    EXPECT_EQ(out.find("Another quarrion"), std::string::npos) << out;
    EXPECT_EQ(out.find("Waiting for"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Claims, HeldClaims,
    ::testing::Values(HeldClaimsCase{"group_write_taken_away", true, 02770, 02750, 0660},
                      HeldClaimsCase{"made_readable", false, 0755, 0755, 0644}),
    [](const ::testing::TestParamInfo<HeldClaimsCase>& i) { return std::string(i.param.name); });

// The FNV-1a hash that picks a thing's byte of the claims file.
off_t claim_byte(const std::string& thing)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char ch : thing) {
        h ^= ch;
        h *= 1099511628211ull;
    }
    return off_t(1 + (h & ((uint64_t(1) << 40) - 1)));
}

// A member of the folder's group, who may write it, holds the write claim
// of local.ini and never lets it go: the owner's worker waits for it,
// says so, and ends at a SIGTERM.
TEST_F(FolderClaims, AWaitForAWriteClaimEndsAtAStop)
{
    Team t;
    need_team(&t);
    if (IsSkipped()) return;
    offline_work(dir, "Test=1000003,60,1\n");
    write_file(path(FOLDER_CLAIMS), "");
    ASSERT_NO_FATAL_FAILURE(give_to(dir, t.owner, t.group, 02770, 0660));
    OfdHolder holder;
    ASSERT_TRUE(holder.start(path(FOLDER_CLAIMS), true, t.member, t.member_gid, {t.group},
                             claim_byte("write local.ini"), 1));

    Child worker;
    worker.run_as = int(t.owner);
    worker.start(dir, {"-d"}, "worker.txt");
    ASSERT_TRUE(wait_for(
        [&] {
            return worker.output().find("Waiting for another quarrion, which is writing local.ini.") !=
                   std::string::npos;
        },
        60))
        << worker.output();
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.wait(10), 0) << worker.output();
}

}  // namespace
