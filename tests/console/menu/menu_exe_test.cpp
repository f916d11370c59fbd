// The menus through the program itself: quarrion -m, -s and the first-run
// chain with scripted standard input, or on a terminal.
#include <csignal>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "store/server/fake_server.h"
#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

class MenuExeTest : public TempFolder {
protected:
    void write(const std::string& name, const std::string& text) { write_file(path(name), text); }
    std::string file(const std::string& name) { return path(name); }

    // Starts quarrion with the switch and the script as standard input.
    void start(Child* c, const char* option, const std::string& script)
    {
        write("script.txt", script);
        c->start(dir, {option}, "screen.txt", "quarrion", "script.txt");
    }
    // The exit status (-1 after 60 s, the child then killed) and the screen.
    int finish(Child* c, std::string* screen)
    {
        const int status = c->wait(60);
        *screen = c->output();
        return status;
    }
    int run(const char* option, const std::string& script, std::string* screen)
    {
        Child c;
        start(&c, option, script);
        return finish(&c, screen);
    }
};

TEST_F(MenuExeTest, MenuChangesSettings)
{
    write("quarr.ini", "UseKestrova=0\n");
    std::string screen;
    // Invalid choices, then Options/Preferences with new screen and disk
    // intervals, then Exit.
    ASSERT_EQ(run("-m", "0\n\n22\n17\n500\n\n60\n\n\n\n6\n", &screen), 0) << screen;
    EXPECT_EQ(count_of(screen, "\t     Invalid choice\n"), 3);
    EXPECT_EQ(ini_value(file("quarr.ini"), "OutputIterations"), "500");
    EXPECT_EQ(ini_value(file("quarr.ini"), "DiskWriteTime"), "60");
}

TEST_F(MenuExeTest, AdvancedTestBecomesTheFirstWorktodoLine)
{
    write("quarr.ini", "UseKestrova=0\n");
    write("worktodo.ini", "Factor=1000033,40\n");
    // A composite exponent is asked again; the accepted one starts the
    // worker, which the terminate signal ends together with the menu.
    Child c;
    start(&c, "-m", "7\n91\n\n1000003\n\n");
    std::string first;
    wait_for(
        [&] {
            std::istringstream work(read_text(file("worktodo.ini")));
            std::getline(work, first);
            return first.rfind("AdvancedTest", 0) == 0;
        },
        30);
    c.signal(SIGTERM);
    std::string screen;
    ASSERT_NE(finish(&c, &screen), -1) << screen;
    EXPECT_EQ(count_of(screen, "This number is not prime, there is no need to test it.\n"), 1);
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

// Advanced/Time of 9991 replays qa_ecm. M73 = 439 * 2298041 *
// 9361973132609; the curve of sigma 7 reaches 439 in stage 1 and 2298041
// only in stage 2 (at the prime 3547). The GCD before stage 2 reports 439
// and divides it out, and stage 2 then finds the factor the case expects.
TEST_F(MenuExeTest, EcmQaDividesOutTheStageOneFactorAndRunsStageTwo)
{
    write("quarr.ini", "UseKestrova=0\n");
    write("qa_ecm", "1,2,73,-1,7,1000,0,50000,2298041\n");
    std::string screen;
    ASSERT_EQ(run("-m", "8\n9991\n1\n\n\n6\n", &screen), 0) << screen;
    const size_t first = screen.find("M73 has a factor: 439\n");
    const size_t stage2 = screen.find("Stage 2 complete.");
    const size_t second = screen.find("M73 has a factor: 2298041\n");
    ASSERT_NE(first, std::string::npos) << screen;
    ASSERT_NE(stage2, std::string::npos) << screen;
    ASSERT_NE(second, std::string::npos) << screen;
    EXPECT_LT(first, stage2);
    EXPECT_LT(stage2, second);
    const std::string results = read_text(file("results.txt"));
    EXPECT_NE(results.find("ECM found a factor in curve #1, stage #2\n"), std::string::npos) << results;
    EXPECT_EQ(results.find("ERROR"), std::string::npos) << results;
}

TEST_F(MenuExeTest, TerminateSignalLeavesEveryDialog)
{
    struct Case {
        const char* choice;
        const char* prompt;
    } cases[] = {
        {"2", "Your name: "},
        {"9", "Exponent: "},
        {"16", "Hours per day this program will run (24): "},
        {"17", "Iterations between screen outputs (10000): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        write("quarr.ini", "UseKestrova=0\n");
        write("local.ini", "");
        // Standard input stays open, as a user's terminal would: the dialog
        // waits at its prompt.
        const std::string fifo = file("input.fifo");
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Child m;
        m.start(dir, {"-m"}, std::string("screen") + c.choice + ".txt", "quarrion", "input.fifo");
        const int in = open(fifo.c_str(), O_WRONLY);  // meets the program's open
        ASSERT_GE(in, 0);
        const std::string answer = std::string(c.choice) + "\n";
        ASSERT_EQ(::write(in, answer.data(), answer.size()), ssize_t(answer.size()));
        const bool asked = wait_for([&] { return m.output().find(c.prompt) != std::string::npos; }, 30);
        m.signal(SIGTERM);
        const int status = m.wait(20);
        close(in);
        const std::string screen = m.output();
        ASSERT_TRUE(asked) << screen;
        EXPECT_EQ(status, 0) << screen;
        // No answer was asked for after the signal, the menu did not come
        // back, and nothing was changed.
        const std::string after = screen.substr(screen.find(c.prompt) + std::string(c.prompt).size());
        for (const char* question : {"): ", "Accept the answers above?", "Your choice: "})
            EXPECT_EQ(after.find(question), std::string::npos) << question << "\n" << screen;
        EXPECT_EQ(read_text(file("quarr.ini")), "UseKestrova=0\n");
    }
}

// An interrupt at the menu prompt has nothing to stop: the action chosen
// next runs, and is not ended at once by it.
TEST_F(MenuExeTest, InterruptAtThePromptDoesNotEndTheNextAction)
{
    struct Case {
        const char* name;
        const char* choice;
        std::string ini, local, work;
        const char* ran;  // on the screen once the action has run
        bool stopped;     // the action runs until it is stopped
    } cases[] = {
        {"test_continue", "5", "UseKestrova=0\nSkipTrialFactoring=1\n", "", "Test=20011,60,1\n",
         "M20011 is not prime.", false},
        {"torture", "18", "UseKestrova=0\nMinTortureFFT=8\nMaxTortureFFT=8\nTortureTime=0\n",
         "CpuOverride=1\nCpuSpeed=500\n", "", "Self-test 8K passed!\n", true},
    };
    constexpr const char* HIT_ENTER = "Hit enter to continue: ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("quarr.ini", c.ini);
        write("local.ini", c.local);
        write("worktodo.ini", c.work);
        const std::string fifo = file("input.fifo");
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Child m;
        m.start(dir, {"-m"}, std::string("screen_") + c.name + ".txt", "quarrion", "input.fifo");
        const int in = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(in, 0);
        auto type = [&](const std::string& text) {
            ASSERT_EQ(::write(in, text.data(), text.size()), ssize_t(text.size()));
        };
        ASSERT_TRUE(wait_for([&] { return m.output().find("Your choice: ") != std::string::npos; }, 30))
            << m.output();
        // The signal is sent before the answer, so the prompt meets it first.
        m.signal(SIGINT);
        type(std::string(c.choice) + "\n");
        const auto shown = [&](const char* text) { return m.output().find(text) != std::string::npos; };
        EXPECT_TRUE(wait_for([&] { return shown(c.ran) || shown(HIT_ENTER); }, 60)) << m.output();
        EXPECT_TRUE(shown(c.ran)) << m.output();
        if (c.stopped) m.signal(SIGINT);
        EXPECT_TRUE(wait_for([&] { return shown(HIT_ENTER); }, 60)) << m.output();
        type("\n6\n");
        EXPECT_EQ(m.wait(60), 0) << m.output();
        close(in);
    }
}

TEST_F(MenuExeTest, AboutTheServerShowsTheThreeTextsOfTheReply)
{
    const std::string texts = "\r\nt2=Kestrova test server\r\nt3=admin@example.org\r\n";
    const std::string shown = "\nServer Name: Kestrova test server\nEmail Addr: admin@example.org\n";
    struct Case {
        std::string fields;  // after the result code
        std::string lines;
    } cases[] = {
        {"v=24\r\nt1=ServerVersion-24.13" + texts, "Version: ServerVersion-24.13" + shown},
        {"v=24\r\nt1=24.13" + texts, "Version: 24.13" + shown},
        // The broadcast form (a first value from 0x7F00 on) has no such texts.
        {"v=32516\r\nid=0\r\nflags=0\r\ntext=Hello\r\n", "Version: \nServer Name: \nEmail Addr: \n"},
        // Each text on its own line, printable: its line feed, line
        // separator and escape would show what follows as the program's.
        {"v=24\r\nt1=A\nFAKE LINE\r\nt2=B\xe2\x80\xa8" "FAKE SERVER\r\nt3=c@example.org\x1b[2J\r\n",
         "Version: A FAKE LINE\nServer Name: B FAKE SERVER\nEmail Addr: c@example.org[2J\n"},
    };
    FakeServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        server.push("ps", fake_ok("kvResult=0\r\n" + c.fields));
        write("quarr.ini", "UseKestrova=0\n");
        // The fake server on 127.0.0.1 stands in as the proxy.
        write("kestrova.ini", "ProxyHost=" + server.address() + "\n");
        std::string screen;
        ASSERT_EQ(run("-m", "21\n\n6\n", &screen), 0) << screen;
        EXPECT_NE(screen.find(c.lines), std::string::npos) << screen;
        EXPECT_FALSE(has_unprintable(screen)) << screen;
    }
    EXPECT_EQ(server.names(), (std::vector<std::string>{"ps", "ps", "ps", "ps"}));
}

// quarrion -m with a new terminal as its standard streams: what it shows
// is read from the terminal, and answers are typed into it.
struct MenuTerminal {
    Child child;
    int master = -1;
    std::string screen;

    bool start(const std::string& dir)
    {
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
        child.out_pipe = slave;
        child.errors_to_pipe = true;
        child.start(dir, {"-m"}, "errors.txt", "quarrion", ptsname(master));
        close(slave);
        return true;
    }
    // Reads the terminal until text has appeared since from; false when it
    // does not within the wait, which only catches a hang.
    bool shows(const std::string& text, size_t from = 0, double seconds = 60)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(hang_seconds(seconds));
        while (screen.find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return false;
            screen.append(buf, size_t(n));
        }
        return true;
    }
    void type(const std::string& text)
    {
        ASSERT_EQ(::write(master, text.data(), text.size()), ssize_t(text.size()));
    }
    ~MenuTerminal()
    {
        if (master >= 0) close(master);
    }
};

// What the quit's wait says while the server does not take it.
constexpr const char* QUIT_WAITS =
    "The quit is tried again every 5 seconds until the server takes it (Ctrl-C stops trying; the quit stays "
    "queued).";

// A menu of a computer whose server is at proxy, with one Factor line, in
// the quit at once (15, then "n": the work is given back).
void quit_at_once(MenuTerminal& m, const std::string& dir, const std::string& proxy)
{
    write_file(dir + "/quarr.ini", "UseKestrova=1\nUserID=tester\nUserPWD=secret\n");
    write_file(dir + "/local.ini", "ComputerID=box1\n");
    write_file(dir + "/kestrova.ini", "ProxyHost=" + proxy + "\n");
    write_file(dir + "/worktodo.ini", "Factor=1400017,55\n");
    ASSERT_TRUE(m.start(dir));
    ASSERT_TRUE(m.shows("Your choice: ")) << m.screen;
    m.type("15\n");
    ASSERT_TRUE(m.shows("C=Cancel (C): ")) << m.screen;
    m.type("n\n");
}

// Quitting at once while the server refuses the give-back: the give-back is
// tried again within seconds, not at the next contact time, until it goes;
// then the quit is done and the menu comes back.
TEST_F(MenuExeTest, QuitAtOnceTriesTheGiveBackAgainUntilItGoes)
{
    FakeServer server;
    server.push("ar", fake_status(500));
    const auto give_backs = [&] {
        int n = 0;
        for (const FakeRequest& r : server.requests())
            n += fake_is_result_for(r, "1400017") && r.fields[10] == "4" ? 1 : 0;
        return n;
    };

    MenuTerminal m;
    quit_at_once(m, dir, server.address());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(m.shows("Quitting Orbax immediately.")) << m.screen;
    EXPECT_TRUE(m.shows(QUIT_WAITS)) << m.screen;
    EXPECT_TRUE(wait_for([&] { return give_backs() >= 2; }, 60)) << m.screen;
    const size_t quit = m.screen.size();
    ASSERT_TRUE(m.shows("Hit enter to continue: ")) << m.screen;
    EXPECT_NE(m.screen.find("Successfully quit Orbax.", quit), std::string::npos) << m.screen;
    m.type("\n");
    ASSERT_TRUE(m.shows("Your choice: ", quit)) << m.screen;
    m.type("6\n");
    EXPECT_EQ(m.child.wait(60), 0) << m.screen;
    EXPECT_EQ(give_backs(), 2) << m.screen;
    EXPECT_EQ(ini_value(file("quarr.ini"), "UseKestrova"), "0");
    EXPECT_EQ(read_text(file("worktodo.ini")), "");
}

// Quitting at once while the server is out of reach: the wait says how it
// ends; Ctrl-C stops it, and the quit stays queued for the next contact.
TEST_F(MenuExeTest, QuitAtOnceWaitsUntilCtrlCAndStaysQueued)
{
    MenuTerminal m;
    quit_at_once(m, dir, "127.0.0.1:" + std::to_string(fake_unused_port()));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(m.shows(QUIT_WAITS)) << m.screen;
    const size_t waiting = m.screen.size();
    m.child.signal(SIGINT);
    ASSERT_TRUE(m.shows("Hit enter to continue: ", waiting)) << m.screen;
    m.type("\n");
    ASSERT_TRUE(m.shows("Your choice: ", waiting)) << m.screen;
    m.type("6\n");
    EXPECT_EQ(m.child.wait(60), 0) << m.screen;
    EXPECT_EQ(m.screen.find("Successfully quit Orbax.", waiting), std::string::npos) << m.screen;
    EXPECT_EQ(ini_value(file("quarr.ini"), "UseKestrova"), "1");
    ASSERT_TRUE(file_exists(file("quarr.spl")));
    EXPECT_TRUE(read_file(file("quarr.spl"))[0] & 0x10);
}

}  // namespace
