// The menu on a real terminal: a pseudo-terminal drives the main menu and
// the user information dialog, and the screen shows the typed answers but
// never the password.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <csignal>

#include "console/menu.h"
#include "console/os_services.h"
#include "menu_fixture.h"

using namespace menu_test;

namespace {

// Reads the terminal until text has appeared; false after 10 s without it.
bool expect(int master, std::string* screen, const std::string& text)
{
    while (screen->find(text) == std::string::npos) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        char buf[512];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;
        screen->append(buf, size_t(n));
    }
    return true;
}

void type(int master, const std::string& text)
{
    ASSERT_EQ(write(master, text.data(), text.size()), ssize_t(text.size()));
}

// Runs the main menu in a child whose standard streams are a new terminal;
// the child's pid, or -1 when no terminal could be made.
pid_t menu_on_terminal(int* master, bool signal_handlers)
{
    const pid_t pid = forkpty(master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (!std::freopen("/dev/tty", "r", stdin) || !std::freopen("/dev/tty", "w", stdout))
            _exit(2);
        if (signal_handlers) os_install_signal_handlers();
        menu_main();
        std::fflush(stdout);
        _exit(0);
    }
    return pid;
}

TEST_F(MenuTest, PasswordIsNotEchoedOnATerminal) {
    int master = -1;
    const pid_t pid = menu_on_terminal(&master, false);
    ASSERT_GE(pid, 0);
    std::string screen;
    const struct Step {
        const char* prompt;
        const char* answer;
    } steps[] = {
        {"Your choice: ", "2\n"},
        {"Your name: ", "Pat Smith\n"},
        {"Your email address: ", "\n"},
        {"from the Kestrova server (N): ", "\n"},
        {"Your user ID: ", "patsmith\n"},
        {"Your password: ", "hunter2\n"},
        {"Your computer ID: ", "\n"},
        {"unauthorized changes (N): ", "\n"},
        {"Accept the answers above? (Y): ", "\n"},
        {"Your choice: ", "6\n"},
    };
    size_t seen = 0;
    for (const Step& s : steps) {
        std::string rest = screen.substr(seen);
        ASSERT_TRUE(expect(master, &rest, s.prompt)) << screen + rest;
        screen = screen.substr(0, seen) + rest;
        seen = screen.find(s.prompt, seen) + std::string(s.prompt).size();
        type(master, s.answer);
    }
    int status = 0;
    // Drain what is left until the child has gone.
    std::string tail;
    expect(master, &tail, "\x01never");
    screen += tail;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(screen.find("Pat Smith"), std::string::npos);  // echoed by the terminal
    EXPECT_NE(screen.find("patsmith"), std::string::npos);
    EXPECT_EQ(screen.find("hunter2"), std::string::npos) << screen;
    EXPECT_EQ(ini_value("quarr.ini", "UserPWD"), "hunter2");
    EXPECT_EQ(ini_value("quarr.ini", "UserName"), "Pat Smith");
}

// An interrupt at the prompt (no SA_RESTART) is no end of input: the menu
// reads the answer again.
TEST_F(MenuTest, InterruptAtThePromptKeepsTheMenu) {
    int master = -1;
    const pid_t pid = menu_on_terminal(&master, true);
    ASSERT_GE(pid, 0);
    std::string screen;
    ASSERT_TRUE(expect(master, &screen, "Your choice: "));
    // Give the child time to block in its read, and the read time to see
    // the signal before the answer arrives.
    usleep(100000);
    kill(pid, SIGINT);
    usleep(100000);  // the read sees the signal before any input
    type(master, "20\n");
    std::string rest;
    EXPECT_TRUE(expect(master, &rest, "Rezideza Vaviz Azedid - Version 24.13.7")) << rest;
    ASSERT_TRUE(expect(master, &rest, "Hit enter to continue: "));
    type(master, "\n");
    ASSERT_TRUE(expect(master, &rest, "Your choice: "));
    type(master, "6\n");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
