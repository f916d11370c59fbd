// Runs the quarrion executable as a child in a folder of the test's own,
// with its output captured to a file, and waits for it with a time-out.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

inline std::string quarrion_binary()
{
    return std::string(QUARRION_BINARY_DIR) + "/quarrion";
}

inline std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string out;
    for (char c : s.str())
        if (c != '\r') out += c;
    return out;
}

inline void spit(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// A child started in dir; argv[0] is "quarrion" without a folder, so the
// program stays where it was started.
struct Child {
    pid_t pid = -1;
    std::string out_path;

    void start(const std::string& dir, const std::vector<std::string>& args,
               const std::string& out_name = "stdout.txt", const std::string& argv0 = "quarrion")
    {
        out_path = dir + "/" + out_name;
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(120);
            const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) _exit(121);
            dup2(fd, 1);
            dup2(fd, 2);
            // Menus and prompts must not wait for the test's terminal.
            const int none = open("/dev/null", O_RDONLY);
            if (none >= 0) dup2(none, 0);
            std::vector<char*> argv;
            std::string name = argv0;
            argv.push_back(name.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(quarrion_binary().c_str(), argv.data());
            _exit(122);
        }
    }
    // Exit status, -1 on time-out (the child is then killed), 128+n for a
    // signal.
    int wait(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                return 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void signal(int sig) { kill(pid, sig); }
    std::string output() const { return slurp(out_path); }
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status;
            waitpid(pid, &status, 0);
        }
    }
};

// Waits until pred() holds; false after the time-out.
template <class Pred>
bool wait_for(Pred pred, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// A fresh folder per test, removed afterwards.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/quarrion_console_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        const std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Runs to the end; returns the exit status and fills out.
    int run(const std::vector<std::string>& args, std::string* out, double seconds = 30)
    {
        Child c;
        c.start(dir, args);
        const int status = c.wait(seconds);
        *out = c.output();
        return status;
    }
    std::string dir;
};
