// Runs the quarrion executable as a child in a folder of the test's own,
// with its output captured to a file, and waits for it with a time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>

std::string quarrion_binary();

// Every wait here only catches a hang: its bound is what a healthy run of
// the normal build never comes near. The sanitizers run the program five to
// ten times slower, so under them each bound widens by as much again (ctest's
// own time-outs widen alike), and no outcome rests on the machine's speed.
#if defined(__SANITIZE_ADDRESS__)
constexpr double WAIT_SCALE = 4;
#else
constexpr double WAIT_SCALE = 1;
#endif
constexpr double hang_seconds(double seconds) { return seconds * WAIT_SCALE; }

// A child started in dir; argv[0] is "quarrion" without a folder, so the
// program stays where it was started. Standard input is in_name in dir, or
// /dev/null so that menus and prompts never wait for the test's terminal.
struct Child {
    pid_t pid = -1;
    std::string out_path;
    // When set (the test runs as root), the program runs as this user and
    // group; the folder must be theirs to write in.
    int run_as = -1;
    // When set, standard output (and with errors_to_pipe standard error
    // too) goes to this descriptor instead of out_name, which then takes
    // standard error alone; the caller closes its copy after start.
    int out_pipe = -1;
    bool errors_to_pipe = false;
    // When set, this file is run instead of the build's program.
    std::string program;

    void start(const std::string& dir, const std::vector<std::string>& args,
               const std::string& out_name = "stdout.txt", const std::string& argv0 = "quarrion",
               const std::string& in_name = "");
    // Exit status, -1 on time-out (the child is then killed), 128+n for a
    // signal.
    int wait(double seconds);
    void signal(int sig);
    std::string output() const;
    ~Child();
};

// Waits until pred() holds; false after the time-out.
template <class Pred>
bool wait_for(Pred pred, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(hang_seconds(seconds));
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// A fresh folder per test (not entered), removed afterwards.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Runs to the end; returns the exit status and fills out.
    int run(const std::vector<std::string>& args, std::string* out, double seconds = 30);
    std::string dir;
};

// One torture test of size k (in K) in dir, through the executable: one
// vector of the slow machine's table (TortureTime=0), then a stop. Checks
// that the size passes within seconds, without an error or a set-up failure.
// extra_ini: more quarr.ini lines; extra_local: more local.ini lines (the
// processor, say).
void expect_one_torture_test_passes(const std::string& dir, uint32_t k, double seconds,
                                    const std::string& extra_ini = "", const std::string& extra_local = "");

// The first round of a torture run's output: its test lines, each followed
// by the pass of its own size, name at least want's sizes (in K), the first
// of them want exactly in want's order.
// A Lucas-Lehmer test of 2^p-1 in dir (local.ini is the caller's, with the
// length's self-test passed) run to iteration 33 and stopped: its interim
// residue at iteration 32 (after 30 squarings) is res64, and no error was
// printed. SoftCrossover=0: at a length's limit the program would first try
// 1000 squarings. while_running sees the child before it is stopped.
void expect_interim_residue_at_32(const std::string& dir, uint32_t p, const std::string& res64, double seconds,
                                  const std::function<void(const Child&)>& while_running = {});

// A number 2^n+1 with a known factor that P-1 with B1 = B2 = 30 finds in
// stage 1 (tools/pm1_pairs), and the FFT length it runs on.
struct Pm1Case {
    const char* length;  // as the program names it ("1536K")
    uint32_t n;          // a prime just below the length's all-complex limit
    const char* factor;  // q = 2kn+1 | 2^n+1 with 2k | the prime powers up to 30
};
inline void PrintTo(const Pm1Case& c, std::ostream* os) { *os << "2^" << c.n << "+1"; }

// That P-1 in dir (local.ini is the caller's): the factor, checked with GMP
// first to be a prime of 2^n+1, is found in stage 1 on the case's length,
// and the entry goes.
void expect_pm1_finds_the_known_factor(const std::string& dir, const Pm1Case& c, double seconds);

// any_order: the round's first sizes are want in some order.
void expect_torture_round(const std::string& out, const std::vector<std::string>& want, bool any_order = false);

// A whole Lucas-Lehmer test of the Mersenne prime 2^p-1 in dir through the
// executable (local_ini: local.ini's lines, none if empty): it must take the
// line off worktodo.ini within seconds, stop cleanly and report the prime.
void expect_mersenne_prime_found(const std::string& dir, uint32_t p, const std::string& local_ini,
                                 double seconds = 3400);

// Runs Test=p in dir (local_ini as local.ini) until the interim residues at
// it, it+1 and it+2 are out, stops the program (which saves), checks the
// first is want_res64 and that the save file begins with save_code (the
// length's code), then removes the results and save files for a next run.
void expect_interim_residue(const std::string& dir, uint32_t p, uint32_t it, const std::string& want_res64,
                            const std::string& local_ini, uint32_t save_code);
