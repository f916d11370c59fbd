// The folder's claims through the executable: another user's process that
// binds every claim's name and flocks every file it can open keeps no
// worker or contact from going; where the system makes no Unix sockets the
// lock file alone keeps a second worker out; the temp files of killed
// torture tests go with the next one's end; two processes that write one
// file at once (their renames held by strace) undo nothing of each other.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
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

// ---- Two writers of one file ------------------------------------------------------------

constexpr const char* HOLD_RENAMES_1_5_S = "rename:delay_enter=1500000";
constexpr const char* HOLD_RENAMES_2_S = "rename:delay_enter=2000000";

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

}  // namespace
