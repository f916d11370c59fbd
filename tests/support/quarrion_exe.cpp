/*
 * Starts the program in a test's folder and judges it by its exit status and the text it leaves.
 * Child holds one process: start forks it, wait reaps it, and output reads its capture file, even
 * while it runs. The expect_ helpers that start a child write its settings first, since the
 * program runs on them, and then wait for a sign of progress or for the exit. Those that stop it
 * by a signal also check that it ends with status 0. Child's option fields must be set before
 * start, which reads them.
 */
#include <filesystem>
#include <sys/stat.h>
#include "support/quarrion_exe.h"

#include <algorithm>
#include <csignal>
#include <regex>

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/files.h"
#include "support/lucas.h"
#include "support/temp_dir.h"

std::string quarrion_binary()
{
    return std::string(QUARRION_BINARY_DIR) + "/quarrion";
}

void Child::start(const std::string& dir, const std::vector<std::string>& args,
                  const std::string& out_name, const std::string& argv0, const std::string& in_name)
{
    out_path = dir + "/" + out_name;
    // Another user may not reach the build tree: that child runs a copy of
    // the program in its own folder.
    std::string binary = program.empty() ? quarrion_binary() : program;
    if (run_as >= 0) {
        const std::string copy = dir + "/.quarrion-" + std::to_string(run_as);
        std::error_code ec;
        // skip_existing lets a second run in the same folder reuse the copy without an error. If a
        // step fails, binary keeps its first path.
        std::filesystem::copy_file(binary, copy, std::filesystem::copy_options::skip_existing, ec);
        if (!ec && chown(copy.c_str(), uid_t(run_as), gid_t(run_as)) == 0 && chmod(copy.c_str(), 0755) == 0)
            binary = copy;
    }
    // Emptied before the fork: a test that reads the output of a run that
    // reuses a file name never sees the last run's text.
    const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Taken before the fork, so that the child can compare it with getppid: a parent that died
    // before prctl took effect would never trigger the death signal.
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
        // A failed set-up ends the child with a code from 120 to 124, which wait returns like a
        // status of the program itself.
        if (chdir(dir.c_str()) != 0) _exit(120);
        // Opened after chdir, so a relative in_name is looked up in dir.
        const int in = open(in_name.empty() ? "/dev/null" : in_name.c_str(), O_RDONLY);
        if (fd < 0 || (in < 0 && !in_name.empty())) _exit(121);
        // The copies dup2 makes on 1 and 2 stay open across execv, while fd itself closes there.
        // With out_pipe set and errors_to_pipe false, 1 is the pipe and 2 the file.
        dup2(out_pipe >= 0 ? out_pipe : fd, 1);
        dup2(out_pipe >= 0 && errors_to_pipe ? out_pipe : fd, 2);
        if (in >= 0) dup2(in, 0);
        // Groups go first and the user last: once setuid has given up root, the process may no
        // longer change its groups.
        if (run_as >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(run_as)) != 0 ||
                            setuid(uid_t(run_as)) != 0))
            _exit(123);
        // A test process that is killed takes its program with it: an
        // orphaned run would hold its memory until it ends by itself. Set
        // after the change of user, which clears it.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(124);
        // execv takes pointers to writable, null-terminated strings; name and copy own that text
        // and have to live until the call.
        std::vector<char*> argv;
        std::string name = argv0;
        argv.push_back(name.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(122);
    }
    if (fd >= 0) close(fd);
}

// Polls every 20 ms rather than blocking, so that the bound can be enforced. The child is asked
// before the clock, so one that ended during the last sleep still gives its real status.
int Child::wait(double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(hang_seconds(seconds));
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // The child is reaped and its number may be given to another process, so the
            // destructor must not signal it any more.
            pid = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // A child killed by SIGKILL (9) gives 137, which stays distinct from the -1 of a
            // time-out.
            return 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // Blocks only briefly after SIGKILL, and reaps the child so that no zombie stays
            // behind.
            waitpid(pid, &status, 0);
            pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Child::signal(int sig)
{
    // For use between start and the wait that reaps the child: pid is -1 outside that span, and
    // kill takes -1 as every process it may reach.
    kill(pid, sig);
}

std::string Child::output() const
{
    return read_text(out_path);
}

Child::~Child()
{
    // A test that leaves early, by a failed ASSERT say, still ends its child here.
    if (pid > 0) {
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
    }
}

void TempFolder::SetUp()
{
    ASSERT_TRUE(make_temp_dir("console", &dir));
}

void TempFolder::TearDown()
{
    if (!remove_temp_dir(dir)) ADD_FAILURE() << "cannot remove " << dir;
}

int TempFolder::run(const std::vector<std::string>& args, std::string* out, double seconds)
{
    Child c;
    c.start(dir, args);
    // The output is read after the wait, so it is filled on a time-out too, with what the program
    // had written by then.
    const int status = c.wait(seconds);
    *out = c.output();
    return status;
}

void expect_one_torture_test_passes(const std::string& dir, uint32_t k, double seconds,
                                    const std::string& extra_ini, const std::string& extra_local)
{
    const std::string ks = std::to_string(k);
    // Equal minimum and maximum leave k as the only size to test.
    write_file(dir + "/quarr.ini",
               "UseKestrova=0\nMinTortureFFT=" + ks + "\nMaxTortureFFT=" + ks + "\nTortureTime=0\n" + extra_ini);
    write_file(dir + "/local.ini", "CpuOverride=1\nCpuSpeed=500\n" + extra_local);
    Child t;
    t.start(dir, {"-t"});
    const std::string passed = "Self-test " + ks + "K passed!\n";
    // EXPECT rather than ASSERT: after a time-out the run is still stopped and its output checked.
    EXPECT_TRUE(wait_for([&] { return t.output().find(passed) != std::string::npos; }, seconds)) << t.output();
    t.signal(SIGINT);
    EXPECT_EQ(t.wait(seconds / 2), 0);
    const std::string out = t.output();
    EXPECT_NE(out.find("Lucas-Lehmer iterations of M"), std::string::npos) << out;
    EXPECT_NE(out.find(" using " + ks + "K FFT length.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
    EXPECT_EQ(out.find("Cannot initialize"), std::string::npos) << out;
}

void expect_interim_residue_at_32(const std::string& dir, uint32_t p, const std::string& res64, double seconds,
                                  const std::function<void(const Child&)>& while_running)
{
    write_file(dir + "/quarr.ini", "UseKestrova=0\nOutputIterations=1000000\nInterimResidues=32\nSoftCrossover=0\n");
    // Factored deep enough that no trial factoring comes first.
    write_file(dir + "/worktodo.ini", "Test=" + std::to_string(p) + ",99,1\n");
    Child c;
    c.start(dir, {"-d"});
    const auto results = [&] { return read_text(dir + "/results.txt"); };
    // Waiting for the line of iteration 33 makes sure that the line of 32, the one compared, is
    // already written in full.
    EXPECT_TRUE(wait_for([&] { return results().find(" at iteration 33") != std::string::npos; }, seconds))
        << p << "\n" << c.output();
    if (while_running) while_running(c);
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(120), 0);
    const std::string want = "M" + std::to_string(p) + " interim Wc7 residue " + res64 + " at iteration 32\n";
    EXPECT_NE(results().find(want), std::string::npos) << results();
    EXPECT_EQ(c.output().find("ERROR"), std::string::npos) << c.output();
}

void expect_pm1_finds_the_known_factor(const std::string& dir, const Pm1Case& k, double seconds)
{
    const uint32_t n = k.n;
    const std::string ns = std::to_string(n), factor = k.factor, length = k.length;
    // Stops before the run when the case itself is wrong, so a later failure points to the program
    // and not to the table.
    ASSERT_TRUE(prime_factor_of_2n_plus_1(n, mpz_class(factor))) << factor;
    write_file(dir + "/quarr.ini", "UseKestrova=0\n");
    write_file(dir + "/worktodo.ini", "Pminus1=1,2," + ns + ",1,30,30\n");
    Child c;
    c.start(dir, {"-d"});
    // No signal is sent: the run has to finish its one entry and exit by itself within the bound.
    ASSERT_EQ(c.wait(seconds), 0) << c.output();
    const std::string out = c.output();
    EXPECT_NE(out.find("Using FFT length " + length + "\n"), std::string::npos) << out;
    const std::string results = read_text(dir + "/results.txt");
    EXPECT_NE(results.find("P-1 found a factor in stage #1, B1=30.\n"), std::string::npos) << results;
    EXPECT_NE(results.find("2^" + ns + "+1 has a factor: " + factor + "\n"), std::string::npos) << results;
    EXPECT_EQ(results.find("ERROR"), std::string::npos) << results;
    EXPECT_EQ(read_text(dir + "/worktodo.ini"), "");
}

void expect_torture_round(const std::string& out, const std::vector<std::string>& want, bool any_order)
{
    // The two lines must be adjacent to match; the groups hold the size announced and the size
    // passed, compared below.
    const std::regex line("Test 1, [0-9]+ Lucas-Lehmer iterations of M[0-9]+ using ([0-9]+)K FFT length\\.\n"
                          "Self-test ([0-9]+)K passed!\n");
    std::vector<std::string> sizes;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1].str(), (*it)[2].str()) << out;
        sizes.push_back((*it)[1].str());
    }
    // Must come before resize, which would pad a short list with empty strings.
    ASSERT_GE(sizes.size(), want.size()) << out;
    // Cut before sorting, so later tests cannot slip in: sizes 8, 10, 12 with want 10, 8 become 8,
    // 10 and match only with any_order.
    sizes.resize(want.size());
    std::vector<std::string> wanted = want;
    if (any_order) {
        // Text order puts "10" before "8", which does no harm as both lists are sorted alike.
        std::sort(sizes.begin(), sizes.end());
        std::sort(wanted.begin(), wanted.end());
    }
    EXPECT_EQ(sizes, wanted) << out;
}

void expect_mersenne_prime_found(const std::string& dir, uint32_t p, const std::string& local_ini, double seconds)
{
    const std::string ps = std::to_string(p);
    // With local_ini empty, a local.ini already in the folder stays in force.
    if (!local_ini.empty()) write_file(dir + "/local.ini", local_ini);
    write_file(dir + "/quarr.ini", "UseKestrova=0\nOutputIterations=100000\n");
    write_file(dir + "/worktodo.ini", "Test=" + ps + ",70,1\n");
    Child c;
    c.start(dir, {"-d"});
    // The emptied work list is the sign that the test is over; the results are read only after the
    // program has stopped.
    EXPECT_TRUE(wait_for([&] { return read_text(dir + "/worktodo.ini").empty(); }, seconds)) << c.output();
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(60), 0);
    const std::string results = read_text(dir + "/results.txt");
    EXPECT_NE(results.find("M" + ps + " is prime!"), std::string::npos) << results;
}

void expect_interim_residue(const std::string& dir, uint32_t p, uint32_t it, const std::string& want_res64,
                            const std::string& local_ini, uint32_t save_code)
{
    write_file(dir + "/local.ini", local_ini);
    write_file(dir + "/quarr.ini",
               "UseKestrova=0\nOutputIterations=1000000\nInterimResidues=" + std::to_string(it) + "\n");
    write_file(dir + "/worktodo.ini", "Test=" + std::to_string(p) + ",70,1\n");
    const std::string want =
        "M" + std::to_string(p) + " interim Wc7 residue " + want_res64 + " at iteration " + std::to_string(it);
    const std::string last = " at iteration " + std::to_string(it + 2);
    const std::string results = dir + "/results.txt";
    Child c;
    c.start(dir, {"-d"});
    EXPECT_TRUE(wait_for([&] { return read_text(results).find(last) != std::string::npos; }, 120)) << c.output();
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(60), 0);
    EXPECT_NE(read_text(results).find(want), std::string::npos) << read_text(results);
    std::string save;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // A save file is known by its name: eight characters, the first a 'p'.
        if (name.size() == 8 && name[0] == 'p') save = read_text(e.path().string());
    }
    ASSERT_GE(save.size(), 2u);
    // The code is stored low byte first: bytes 34 12 (hex) read as 0x1234. The casts keep bytes
    // from 0x80 up from being sign-extended.
    EXPECT_EQ(static_cast<uint32_t>(static_cast<uint8_t>(save[0]) | static_cast<uint8_t>(save[1]) << 8), save_code);
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // An old results.txt would satisfy the next run's wait at once.
        if (name == "results.txt" || name[0] == 'p' || name[0] == 'q') std::filesystem::remove(e.path());
    }
}
