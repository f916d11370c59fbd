// The menus through the program itself: quarrion -m, -s and the first-run
// chain with scripted standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

std::string read_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string out;
    for (char ch : s.str())
        if (ch != '\r') out += ch;
    return out;
}

std::string ini_value(const std::string& path, const std::string& key)
{
    std::istringstream in(read_text(path));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

class MenuExeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/quarrion_menu_exe_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        (void)std::system(cmd.c_str());
    }
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    std::string file(const std::string& name) { return dir_ + "/" + name; }

    // Starts quarrion with the switch and the script as standard input.
    pid_t start(const char* option, const std::string& script)
    {
        write("script.txt", script);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(120);
            const int in = open("script.txt", O_RDONLY);
            const int out = open("screen.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0) _exit(121);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            const std::string binary = std::string(QUARRION_BINARY_DIR) + "/quarrion";
            execl(binary.c_str(), "quarrion", option, static_cast<char*>(nullptr));
            _exit(122);
        }
        return pid;
    }
    // The exit status (-1 after 60 s, the child then killed) and the screen.
    int finish(pid_t pid, std::string* screen)
    {
        int status = -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        *screen = read_text(file("screen.txt"));
        return status < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    int run(const char* option, const std::string& script, std::string* screen)
    {
        return finish(start(option, script), screen);
    }
    std::string dir_;
};

TEST_F(MenuExeTest, MenuChangesSettings)
{
    write("quarr.ini", "UseKestrova=0\n");
    std::string screen;
    // Invalid choices, then Options/Preferences with new screen and disk
    // intervals, then Exit.
    ASSERT_EQ(run("-m", "0\n\n22\n17\n500\n\n60\n\n\n\n6\n", &screen), 0) << screen;
    EXPECT_EQ(count(screen, "\t     Invalid choice\n"), 3);
    EXPECT_EQ(ini_value(file("quarr.ini"), "OutputIterations"), "500");
    EXPECT_EQ(ini_value(file("quarr.ini"), "DiskWriteTime"), "60");
}

TEST_F(MenuExeTest, AdvancedTestBecomesTheFirstWorktodoLine)
{
    write("quarr.ini", "UseKestrova=0\n");
    write("worktodo.ini", "Factor=1000033,40\n");
    // A composite exponent is asked again; the accepted one starts the
    // worker, which the terminate signal ends together with the menu.
    const pid_t pid = start("-m", "7\n91\n\n1000003\n\n");
    std::string first;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        std::istringstream work(read_text(file("worktodo.ini")));
        std::getline(work, first);
        if (first.rfind("AdvancedTest", 0) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGTERM);
    std::string screen;
    ASSERT_NE(finish(pid, &screen), -1) << screen;
    EXPECT_EQ(count(screen, "This number is not prime, there is no need to test it.\n"), 1);
    EXPECT_EQ(first, "AdvancedTest=1000003");
    std::istringstream work(read_text(file("worktodo.ini")));
    std::string line;
    std::getline(work, line);
    std::getline(work, line);
    EXPECT_EQ(line, "Factor=1000033,40");  // the older work stays behind it
}

TEST_F(MenuExeTest, FirstRunDeclinedJoinSetsUpAStressTester)
{
    write("quarr.ini", "UseKestrova=1\n");
    std::string screen;
    ASSERT_EQ(run("-m", "n\n\n6\n", &screen), 0) << screen;
    const uint32_t m = uint32_t(os_physical_memory());
    const uint32_t expected = m > 499 ? m - 256 : m > 199 ? m / 2 : 8;
    EXPECT_NE(screen.find("Join Orbax? (Y=Yes, N=Just stress testing (Y): "), std::string::npos);
    EXPECT_EQ(ini_value(file("local.ini"), "DayMemory"), std::to_string(expected));
    EXPECT_EQ(ini_value(file("quarr.ini"), "StressTester"), "1");
    EXPECT_EQ(ini_value(file("quarr.ini"), "UseKestrova"), "0");
}

TEST_F(MenuExeTest, StatusDisplay)
{
    write("quarr.ini", "UseKestrova=0\n");
    std::string screen;
    ASSERT_EQ(run("-s", "", &screen), 0) << screen;
    EXPECT_NE(screen, "");
    EXPECT_EQ(screen.find("not available"), std::string::npos) << screen;
}

}  // namespace
