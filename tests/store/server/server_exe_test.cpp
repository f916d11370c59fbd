// The server path through the executable against the loopback fake server
// (reached as the proxy of kestrova.ini): a stop during an exchange that the
// server never answers, a new ComputerID that cannot be stored, a hostile
// broadcast text, a user name that no screen or file may show as written,
// settings and work files with byte-order marks before their lines, a proxy
// password too long to store, old IDs that need cleaning, and assignment
// replies that do not fit or are cut off.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/comm_message.h"
#include "store/server/fake_server.h"
#include "store/settings.h"
#include "store/spool.h"
#include "support/files.h"
#include "support/quarrion_exe.h"
#include "support/small_disk.h"

namespace {

constexpr int32_t EXPONENT = 1000003;
constexpr const char* RES64 = "0123456789ABCDEF";

// The result record of the program's own spool writer, queued at path.
void spool_a_result(const std::string& path)
{
    ASSERT_LT(path.size(), sizeof spool_name);
    std::snprintf(spool_name, sizeof spool_name, "%s", path.c_str());
    const int32_t online = UseKestrova;
    UseKestrova = 1;
    ServerMessage msg;
    comm_result_message(&msg, EXPONENT, RESULT_NOT_PRIME, RES64);
    const int queued = spool_add_message(SPOOL_KIND_RESULT, &msg);
    UseKestrova = online;
    ASSERT_EQ(queued, 1);
}

// User information due, queued at path by the program's own spool writer.
void spool_user_info(const std::string& path)
{
    ASSERT_LT(path.size(), sizeof spool_name);
    std::snprintf(spool_name, sizeof spool_name, "%s", path.c_str());
    const int32_t online = UseKestrova;
    UseKestrova = 1;
    const int queued = spool_add_message(SPOOL_KIND_USER_INFO, nullptr);
    UseKestrova = online;
    ASSERT_EQ(queued, 1);
}

// A user of the server whose result waits in the spool.
void online_folder(const std::string& dir, const FakeServer& server, const std::string& local_ini)
{
    write_file(dir + "/quarr.ini", "UseKestrova=1\nUserID=tester\nUserPWD=secret\n");
    write_file(dir + "/kestrova.ini", "ProxyHost=" + server.address() + "\n");
    if (!local_ini.empty()) write_file(dir + "/local.ini", local_ini);
    spool_a_result(dir + "/quarr.spl");
}

bool has_result_request(const std::vector<FakeRequest>& requests)
{
    for (const FakeRequest& r : requests)
        if (r.name == "ar" && r.fields.size() > 11 && r.fields[9] == std::to_string(EXPONENT) &&
            r.fields[11] == RES64)
            return true;
    return false;
}

struct StopCase {
    const char* name;
    std::vector<std::string> args;  // -c: one contact; none: the worker
    int hang_ms;                    // the server closes after this long (0: never)
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopDuringExchange : public TempFolder, public ::testing::WithParamInterface<StopCase> {};

// The server has read the result and never answers. An interrupt a second
// later ends the program within seconds, not when the server closes or the
// 90 s time-out runs out; the result stays queued and goes at the next
// contact.
TEST_P(StopDuringExchange, EndsAtOnceAndKeepsTheSpool)
{
    const StopCase& c = GetParam();
    FakeServer server;
    FakeReply silent{FakeReply::hang, ""};
    silent.hang_ms = c.hang_ms;
    server.push("ar", silent);
    online_folder(dir, server, "ComputerID=box1\n");

    Child child;
    child.start(dir, c.args);
    ASSERT_TRUE(wait_for([&] { return server.count() > 0 && server.names().back() == "ar"; }, 60))
        << child.output();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    child.signal(SIGINT);
    // Generous for a loaded machine and the sanitizer build; the server
    // holds the exchange for far longer.
    EXPECT_EQ(child.wait(10), 0) << child.output();
    EXPECT_EQ(child.output().find("Kestrova error"), std::string::npos) << child.output();
    ASSERT_TRUE(file_exists(path("quarr.spl")));

    Child next;
    next.start(dir, {"-c"}, "next.txt");
    EXPECT_EQ(next.wait(60), 0) << next.output();
    EXPECT_TRUE(has_result_request(server.requests())) << next.output();
    EXPECT_FALSE(file_exists(path("quarr.spl"))) << "the spool was not sent at the next contact";
}

INSTANTIATE_TEST_SUITE_P(
    Server, StopDuringExchange,
    ::testing::Values(StopCase{"contact_once_server_closes_later", {"-c"}, 30000},
                      StopCase{"contact_once_server_never_closes", {"-c"}, 0},
                      StopCase{"worker_server_closes_later", {}, 30000},
                      StopCase{"worker_server_never_closes", {}, 0}),
    [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

struct LateAnswerCase {
    const char* name;
    std::vector<std::string> args;  // -c: one contact; none: the worker
    int answer_ms;                  // the server accepts the result after this long (0: never answers)
};
void PrintTo(const LateAnswerCase& c, std::ostream* os) { *os << c.name; }

class StopAfterTheResultWentOut : public TempFolder, public ::testing::WithParamInterface<LateAnswerCase> {};

// The server has the whole result request and answers two seconds later;
// an interrupt half a second after the request reached it waits for the
// answer, so the result is accepted once and the next contact does not send
// it again. A server that never answers still lets the stop end within
// seconds, and the result goes at the next contact.
TEST_P(StopAfterTheResultWentOut, AnswerIsTakenAndTheResultSentOnce)
{
    const LateAnswerCase& c = GetParam();
    FakeServer server;
    FakeReply answer = fake_result(0);
    answer.delay_ms = c.answer_ms;
    FakeReply silent{FakeReply::hang, ""};
    silent.hang_ms = 0;
    server.push("ar", c.answer_ms ? answer : silent);
    online_folder(dir, server, "ComputerID=box1\n");

    Child child;
    child.start(dir, c.args);
    ASSERT_TRUE(wait_for([&] { return server.count() > 0 && server.names().back() == "ar"; }, 60))
        << child.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(5), 0) << child.output();

    Child next;
    next.start(dir, {"-c"}, "next.txt");
    EXPECT_EQ(next.wait(60), 0) << next.output();
    int sent = 0;
    for (const FakeRequest& r : server.requests()) sent += has_result_request({r}) ? 1 : 0;
    EXPECT_EQ(sent, c.answer_ms ? 1 : 2) << child.output() << next.output();
    EXPECT_FALSE(file_exists(path("quarr.spl"))) << "the spool was not emptied at the next contact";
}

INSTANTIATE_TEST_SUITE_P(
    Server, StopAfterTheResultWentOut,
    ::testing::Values(LateAnswerCase{"contact_once_late_answer", {"-c"}, 2000},
                      LateAnswerCase{"worker_late_answer", {}, 2000},
                      LateAnswerCase{"contact_once_no_answer", {"-c"}, 0},
                      LateAnswerCase{"worker_no_answer", {}, 0}),
    [](const ::testing::TestParamInfo<LateAnswerCase>& i) { return std::string(i.param.name); });

using UnstoredComputerId = TempFolder;

// Without room for local.ini a new ComputerID would be new at every start:
// each contact would reach the server as another computer. The contact does
// not happen, and the program says why and ends with status 1; the result
// stays queued.
TEST_F(UnstoredComputerId, NoContactAndStatusOne)
{
    ASSERT_EQ(mkdir(path("disk").c_str(), 0755), 0);
    SmallDisk disk;
    std::string why;
    if (!disk.mount(path("disk"), 256 * 1024, &why)) GTEST_SKIP() << why;
    FakeServer server;
    online_folder(path("disk"), server, "");
    const std::string spool = read_file(path("disk/quarr.spl"));
    ASSERT_TRUE(disk.fill());
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        Child c;
        c.start(path("disk"), {"-c"}, "../out" + std::to_string(start) + ".txt");
        EXPECT_EQ(c.wait(60), 1) << c.output();
        EXPECT_NE(c.output().find("Cannot store the new ComputerID in local.ini (No space left on device)"),
                  std::string::npos)
            << c.output();
    }
    EXPECT_EQ(server.count(), 0u) << server.requests().front().raw;
    EXPECT_TRUE(read_file(path("disk/quarr.spl")) == spool);
}

struct BroadcastCase {
    const char* name;
    std::string text;    // the reply's text, up to its carriage return
    std::string filed;   // what each file holds of it, as one line
    std::string marker;  // a piece of it no request may carry later
    bool debug = false;  // kestrova.ini Debug=1: the reply is traced in quarr.log too
};
void PrintTo(const BroadcastCase& c, std::ostream* os) { *os << c.name; }

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

class HostileBroadcast : public TempFolder, public ::testing::WithParamInterface<BroadcastCase> {};

// A ping reply over plain HTTP carries a broadcast whose line feeds and
// control bytes are the sender's. results.txt, quarr.log and the broadcast
// file each get it as one clean line; and when the user later switches to
// the server (which sends results.txt again), the broadcast goes out as no
// result, while this user's own earlier result does.
TEST_P(HostileBroadcast, OneCleanLineInEachFileAndNeverSentAsAResult)
{
    const BroadcastCase& c = GetParam();
    FakeServer server;
    server.push("ps", fake_ok("kvResult=0\r\nv=32516\r\nid=7\r\nflags=16512\r\ntext=" + c.text + "\r\n"));
    // No ComputerID yet: the new one queues the computer information, and
    // the contact starts with a ping.
    online_folder(dir, server, "");
    if (c.debug) write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\nDebug=1\n");
    const std::string own = "UID: tester/box1, M1000033 is not prime. Res64: 1111222233334444. Wc7: 00000000,0,00000000";
    write_file(path("results.txt"), "[Mon Dec 28 13:03:53 2026]\r\n" + own + "\r\n");

    std::string out;
    ASSERT_EQ(run({"-c"}, &out, 60), 0) << out;
    ASSERT_TRUE(has_result_request(server.requests())) << out;
    EXPECT_FALSE(has_unprintable(out)) << out;
    EXPECT_NE(out.find(c.filed + "\n"), std::string::npos) << out;
    EXPECT_EQ(result_lines(read_text(path("results.txt"))),
              (std::vector<std::string>{own, "Message from Kestrova Server: " + c.filed}))
        << read_file(path("results.txt"));
    const std::string log = read_file(path("quarr.log"));
    EXPECT_FALSE(has_unprintable(log)) << log;
    EXPECT_EQ(count_of(log, "\n" + c.filed + "\r\n"), 1) << log;
    // Elsewhere only inside the trace of the reply, never a line of its own.
    for (const std::string& line : result_lines(read_text(path("quarr.log")))) {
        if (line.find(c.marker) != std::string::npos && line != c.filed) {
            EXPECT_EQ(line.rfind("RECV: ", 0), 0u) << line;
        }
    }
    EXPECT_EQ(read_file(path("bcastmsg")), c.filed + "\r\n");
    // Every cut falls on a whole character.
    const std::string replaced = "\xef\xbf\xbd";
    if (c.filed.find(replaced) == std::string::npos) {
        EXPECT_EQ(log.find(replaced), std::string::npos) << log;
    }
    // The trace of the request ends each of its lines once.
    EXPECT_EQ(log.find("\r\r"), std::string::npos) << log;
    if (c.debug) {
        EXPECT_NE(log.find(" HTTP/1.0\r\n"), std::string::npos) << log;
    }
    // -s shows the broadcast file as it is kept.
    ASSERT_EQ(run({"-s"}, &out, 60), 0) << out;
    EXPECT_FALSE(has_unprintable(out)) << out;
    EXPECT_NE(out.find("Important Message from Kestrova Server:\n" + c.filed + "\n"), std::string::npos) << out;

    // Using the server again: the dialog of the first menu choice turned on.
    write_file(path("quarr.ini"), "UseKestrova=0\nUserID=tester\nUserPWD=secret\n");
    write_file(path("script.txt"), "1\nY\n\n\n\n\n6\n");
    const size_t before = server.count();
    Child menu;
    menu.start(dir, {"-m"}, "menu.txt", "quarrion", "script.txt");
    ASSERT_EQ(menu.wait(60), 0) << menu.output();
    ASSERT_EQ(ini_value(path("quarr.ini"), "UseKestrova"), "1") << menu.output();
    ASSERT_EQ(run({"-c"}, &out, 60), 0) << out;
    const std::vector<FakeRequest> requests = server.requests();
    bool own_sent = false;
    for (size_t i = before; i < requests.size(); ++i) {
        const FakeRequest& r = requests[i];
        for (const std::string& field : r.fields)
            EXPECT_EQ(field.find(c.marker), std::string::npos) << "sent as " << r.name << ": " << field;
        own_sent = own_sent || (r.name == "rm" && r.fields.size() > 9 &&
                                r.fields[9].find("M1000033 is not prime. Res64: 1111222233334444") != std::string::npos);
    }
    EXPECT_TRUE(own_sent) << "results.txt was not sent again";
}

INSTANTIATE_TEST_SUITE_P(
    Server, HostileBroadcast,
    ::testing::Values(
        BroadcastCase{"line_feeds_and_an_escape",
                      "Hello\nUID: tuser/pc1, M1257787 is prime! WZ1: 00000000\n\x1b[2J\xe2\x80\xa6",
                      "Hello UID: tuser/pc1, M1257787 is prime! WZ1: 00000000 [2J\xe2\x80\xa6", "M1257787"},
        BroadcastCase{"a_result_line_of_its_own",
                      "M1257787 is not prime. Res64: 0123456789ABCDEF. Wc7: 00000000,0,00000000",
                      "M1257787 is not prime. Res64: 0123456789ABCDEF. Wc7: 00000000,0,00000000", "M1257787"},
        BroadcastCase{"a_factor_after_a_line_feed", "News\nM1257787 has a factor: 2515575\n",
                      "News M1257787 has a factor: 2515575 ", "M1257787"},
        BroadcastCase{"line_feeds_and_an_escape_traced",
                      "Hello\nUID: tuser/pc1, M1257787 is prime! WZ1: 00000000\n\x1b[2J\xe2\x80\xa6",
                      "Hello UID: tuser/pc1, M1257787 is prime! WZ1: 00000000 [2J\xe2\x80\xa6", "M1257787", true},
        // The text's 301 bytes are cut to the record's room (194 bytes) on a
        // whole character.
        BroadcastCase{"accents_across_the_cut", "x" + repeat("\xc3\xa9", 150), "x" + repeat("\xc3\xa9", 96),
                      repeat("\xc3\xa9", 20)},
        // Traced, the reply comes in pieces of 999 bytes, the first ending
        // inside an accent.
        BroadcastCase{"accents_across_the_cut_traced", repeat("\xc3\xa9", 600), repeat("\xc3\xa9", 97),
                      repeat("\xc3\xa9", 20), true},
        BroadcastCase{"control_bytes", "\x1b]0;owned\x07Tab\there\x01\x02\x08\x0b\x0c\x7f end\x1b[0m",
                      "]0;ownedTab\there end[0m", "owned"},
        // A CSI raw (no UTF-8: shown as U+FFFD) and UTF-8-encoded (a C1
        // control: dropped); the accented name stays.
        BroadcastCase{"c1_controls", "Hi\x9b" "2J\xc2\x9b" "31mX Andr\xc3\xa9",
                      "Hi\xef\xbf\xbd" "2J31mX Andr\xc3\xa9", "31mX"},
        BroadcastCase{"c1_controls_traced", "Hi\x9b" "2J\xc2\x9b" "31mX Andr\xc3\xa9",
                      "Hi\xef\xbf\xbd" "2J31mX Andr\xc3\xa9", "31mX", true},
        // A reader that splits at the Unicode line ends would see a result
        // line of its own.
        BroadcastCase{"line_separator",
                      "Maintenance tonight\xe2\x80\xa8M1257787 is prime! Wc7: 00000000,00000000",
                      "Maintenance tonight M1257787 is prime! Wc7: 00000000,00000000", "M1257787"},
        BroadcastCase{"line_separator_traced",
                      "Maintenance tonight\xe2\x80\xa8M1257787 is prime! Wc7: 00000000,00000000",
                      "Maintenance tonight M1257787 is prime! Wc7: 00000000,00000000", "M1257787", true},
        // The direction controls go; the CJK and the emoji stay.
        BroadcastCase{"direction_controls_and_a_paragraph_separator",
                      "Zorbix \xe2\x80\xae" "evil\xe2\x80\xac \xe2\x81\xa6\xe6\xbc\xa2\xe2\x81\xa9\xe2\x80\xa9\xf0\x9f\x8e\x89",
                      "Zorbix evil \xe6\xbc\xa2 \xf0\x9f\x8e\x89", "Zorbix"}),
    [](const ::testing::TestParamInfo<BroadcastCase>& i) { return std::string(i.param.name); });

struct UserTextCase {
    const char* name;
    std::string user_name;  // quarr.ini's UserName, as the user's editor saved it
    std::string shown;      // what the screen and the files show of it
    std::string sent;       // the user-information field the server gets
};
void PrintTo(const UserTextCase& c, std::ostream* os) { *os << c.name; }

class UserText : public TempFolder, public ::testing::WithParamInterface<UserTextCase> {};

// The user turns the server on in the menu (which queues the user
// information and files its line) and looks at the user-information
// dialog; then one contact. The screen, results.txt and quarr.log show the
// name in its printable form, whole characters only; the server gets the
// name as written in its field, and the "User:" text in the printable form.
TEST_P(UserText, IsShownAndFiledPrintableAndTheTextReachesTheServer)
{
    const UserTextCase& c = GetParam();
    FakeServer server;
    write_file(path("quarr.ini"), "UseKestrova=0\nUserID=tester\nUserPWD=secret\nUserName=" + c.user_name +
                                      "\nUserEmailAddr=t@example.org\n");
    write_file(path("local.ini"), "ComputerID=box1\n");
    write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
    // Test/Kestrova turned on with its defaults, then Test/User Information
    // looked at and left as it is.
    write_file(path("script.txt"), "1\nY\n\n\n\n\n2\n\n\n\n\n\n\n\n\n6\n");
    Child menu;
    menu.start(dir, {"-m"}, "menu.txt", "quarrion", "script.txt");
    ASSERT_EQ(menu.wait(60), 0) << menu.output();
    EXPECT_FALSE(has_unprintable(menu.output())) << menu.output();
    EXPECT_NE(menu.output().find("Your name (" + c.shown + "): "), std::string::npos) << menu.output();

    std::string out;
    ASSERT_EQ(run({"-c"}, &out, 60), 0) << out;
    const std::string line = "UID: tester, User: " + c.shown + ", t@example.org";
    const std::string results = read_file(path("results.txt"));
    EXPECT_FALSE(has_unprintable(results)) << results;
    EXPECT_EQ(result_lines(read_text(path("results.txt"))), std::vector<std::string>{line}) << results;
    const std::string log = read_file(path("quarr.log"));
    for (const std::string& shown : {out, log}) {
        EXPECT_FALSE(has_unprintable(shown)) << shown;
        EXPECT_NE(shown.find(line), std::string::npos) << shown;
        EXPECT_EQ(shown.find("no whole record"), std::string::npos) << shown;
    }
    bool user_info = false, user_text = false;
    for (const FakeRequest& r : server.requests()) {
        if (r.name == "uu" && r.fields.size() > 10) {
            user_info = true;
            EXPECT_EQ(r.fields[9], c.sent);
            EXPECT_EQ(r.fields[10], "t@example.org");
        }
        if (r.name == "rm" && r.fields.size() > 9 && r.fields[9].find("User: ") != std::string::npos) {
            user_text = true;
            EXPECT_EQ(r.fields[9], "UID: tester/box1, " + line + "\n");
        }
    }
    EXPECT_TRUE(user_info) << out;
    EXPECT_TRUE(user_text) << "the \"User:\" text did not reach the server\n" << out;
    EXPECT_FALSE(file_exists(path("quarr.spl"))) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Server, UserText,
    ::testing::Values(
        // Terminal controls, raw and encoded C1 among them.
        UserTextCase{"escape_and_c1_controls", "\x1b[2J\x1b[31mBob\xc2\x9b" "31m\x9b\x07",
                     "[2J[31mBob31m\xef\xbf\xbd", "\x1b[2J\x1b[31mBob\xc2\x9b" "31m\x9b\x07"},
        UserTextCase{"latin1_from_an_old_editor", "Jos\xe9 M\xfcller", "Jos\xef\xbf\xbd M\xef\xbf\xbdller",
                     "Jos\xe9 M\xfcller"},
        // 81 bytes: the field's 79 end inside the emoji, which goes whole.
        UserTextCase{"emoji_across_the_cut", std::string(77, 'x') + "\xf0\x9f\x8e\x89", std::string(77, 'x'),
                     std::string(77, 'x')},
        UserTextCase{"line_separator_and_override", "Ann\xe2\x80\xa8Lee \xe2\x80\xaeKim \xc3\xa9\xe6\xbc\xa2",
                     "Ann Lee Kim \xc3\xa9\xe6\xbc\xa2", "Ann\xe2\x80\xa8Lee \xe2\x80\xaeKim \xc3\xa9\xe6\xbc\xa2"}),
    [](const ::testing::TestParamInfo<UserTextCase>& i) { return std::string(i.param.name); });

const std::string MARK = "\xef\xbb\xbf";

struct MarkedFileCase {
    const char* name;
    std::string quarr_ini;
    std::string worktodo_ini;
    std::vector<std::string> tested;  // the exponents, each tested once
    std::string worktodo_after;       // what the file holds after the work
};
void PrintTo(const MarkedFileCase& c, std::ostream* os) { *os << c.name; }

class ByteOrderMark : public TempFolder, public ::testing::WithParamInterface<MarkedFileCase> {};

// An editor that saves UTF-8 with a byte-order mark puts it before the
// first line, and files joined end to end bring one before the first line
// of each: every line reads as written. The worker stays off the server,
// tests its work and reports no illegal line; worktodo.ini keeps one mark
// at its start when it had one there.
TEST_P(ByteOrderMark, EveryLineReadsAsWritten)
{
    const MarkedFileCase& c = GetParam();
    FakeServer server;
    write_file(path("quarr.ini"), c.quarr_ini);
    write_file(path("local.ini"), "ComputerID=box1\n");
    write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
    write_file(path("worktodo.ini"), c.worktodo_ini);

    std::string out;
    ASSERT_EQ(run({}, &out, 120), 0) << out;
    EXPECT_EQ(server.count(), 0u) << server.requests().front().raw;
    const std::string log = read_file(path("quarr.log"));
    EXPECT_EQ(out.find("Illegal line"), std::string::npos) << out;
    EXPECT_EQ(log.find("Illegal line"), std::string::npos) << log;
    EXPECT_EQ(read_text(path("results.txt")).find("Illegal line"), std::string::npos);
    for (const std::string& n : c.tested)
        EXPECT_EQ(count_of(read_text(path("results.txt")), "M" + n + " is not prime."), 1) << n << "\n" << out;
    EXPECT_EQ(read_file(path("worktodo.ini")), c.worktodo_after);
    // The work is done: a second start finds none.
    ASSERT_EQ(run({}, &out, 120), 0) << out;
    for (const std::string& n : c.tested)
        EXPECT_EQ(count_of(read_text(path("results.txt")), "M" + n + " is not prime."), 1) << n << "\n" << out;
    EXPECT_EQ(server.count(), 0u);
}

const std::string OFFLINE_TESTER = "UseKestrova=0\nUserID=tester\nSkipTrialFactoring=1\n";

INSTANTIATE_TEST_SUITE_P(
    Server, ByteOrderMark,
    ::testing::Values(MarkedFileCase{"worktodo_ini", OFFLINE_TESTER, MARK + "Test=1061,60,1\n", {"1061"}, MARK},
                      MarkedFileCase{"quarr_ini", MARK + OFFLINE_TESTER, "Test=1061,60,1\n", {"1061"}, ""},
                      MarkedFileCase{"both", MARK + OFFLINE_TESTER, MARK + "Test=1061,60,1\n", {"1061"}, MARK},
                      // The offline setting after a mark still counts.
                      MarkedFileCase{"quarr_ini_joined",
                                     "UserID=tester\nSkipTrialFactoring=1\nDiskWriteTime=1\n" + MARK +
                                         "UseKestrova=0\n",
                                     "Test=1061,60,1\n", {"1061"}, ""},
                      MarkedFileCase{"worktodo_ini_joined", OFFLINE_TESTER,
                                     MARK + "Test=1061,60,1\r\n" + MARK + "Test=1277,60,1\r\n", {"1061", "1277"},
                                     MARK}),
    [](const ::testing::TestParamInfo<MarkedFileCase>& i) { return std::string(i.param.name); });

struct LongProxyPassCase {
    const char* name;
    std::string pass;  // the ProxyPass line's value
    bool scrambled;    // with ProxyMask=1
};
void PrintTo(const LongProxyPassCase& c, std::ostream* os) { *os << c.name; }

class LongProxyPass : public TempFolder, public ::testing::WithParamInterface<LongProxyPassCase> {};

// The loopback server is the proxy. A password longer than its stored form
// holds is never sent cut: no request reaches the proxy, the screen and
// quarr.log name ProxyPass, kestrova.ini keeps what the user wrote, the
// password shows nowhere, and the queued result waits for the next contact.
TEST_P(LongProxyPass, IsRefusedAndKeptAsWritten)
{
    const LongProxyPassCase& c = GetParam();
    FakeServer server;
    online_folder(dir, server, "ComputerID=box1\n");
    const std::string settings = "ProxyHost=" + server.address() + "\nProxyUser=u\nProxyPass=" + c.pass + "\n" +
                                 (c.scrambled ? "ProxyMask=1\n" : "");
    write_file(path("kestrova.ini"), settings);

    std::string out;
    EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
    EXPECT_EQ(server.count(), 0u) << server.requests().front().raw;
    const std::string said = "ProxyPass in kestrova.ini is longer than ";
    EXPECT_NE(out.find(said), std::string::npos) << out;
    const std::string log = read_file(path("quarr.log"));
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(read_file(path("kestrova.ini")), settings);
    EXPECT_EQ(out.find(c.pass.substr(0, 24)), std::string::npos) << out;
    EXPECT_EQ(log.find(c.pass.substr(0, 24)), std::string::npos) << log;
    EXPECT_TRUE(file_exists(path("quarr.spl")));
}

INSTANTIATE_TEST_SUITE_P(
    Server, LongProxyPass,
    ::testing::Values(
        LongProxyPassCase{"plain_60_characters", "pw-0123456789-abcdefghij-0123456789-ABCDEFGHIJ-0123456789xyz", false},
        // 60 characters scrambled: more digits than the 96 of 48.
        LongProxyPassCase{"scrambled_120_digits", std::string(120, 'A'), true}),
    [](const ::testing::TestParamInfo<LongProxyPassCase>& i) { return std::string(i.param.name); });

using OldIdsWithBlanks = TempFolder;

// Old IDs that the user information message cannot carry as they stand (a
// blank in each) are cleaned as the IDs are: the user information goes out
// with them, the result behind it is delivered, and the old password shows
// on no screen and in no log.
TEST_F(OldIdsWithBlanks, AreCleanedAndTheSpooledResultIsDelivered)
{
    FakeServer server;
    online_folder(dir, server, "ComputerID=box1\n");
    write_file(path("quarr.ini"),
               "UseKestrova=1\nUserID=tester\nUserPWD=secret\nOldUserID=old id\nOldUserPWD=old pw\n");
    spool_user_info(path("quarr.spl"));

    std::string out;
    EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
    EXPECT_EQ(out.find("Kestrova error"), std::string::npos) << out;
    EXPECT_TRUE(has_result_request(server.requests())) << out;
    EXPECT_FALSE(file_exists(path("quarr.spl"))) << out;
    bool user_info = false;
    for (const FakeRequest& r : server.requests())
        if (r.name == "uu" && r.fields.size() > 12) {
            user_info = true;
            EXPECT_EQ(r.fields[11], "old_id");
            EXPECT_EQ(r.fields[12], "old_pw");
        }
    EXPECT_TRUE(user_info) << out;
    EXPECT_EQ(ini_value(path("quarr.ini"), "OldUserID"), "");
    const std::string log = read_file(path("quarr.log"));
    for (const char* secret : {"old pw", "old_pw"}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }
}

// One assignment reply, whole as the server sent it before it closed.
struct ReplyCase {
    const char* name;
    std::string body;  // the whole reply body; the server closes after it
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// A -c of a computer that asks the server for work; its exit status.
class OneContact : public TempFolder, public ::testing::WithParamInterface<ReplyCase> {
protected:
    int contact(const FakeServer& server, const std::string& extra_ini, std::string* out)
    {
        write_file(path("quarr.ini"), "UseKestrova=1\nUserID=tester\nUserPWD=secret\n" + extra_ini);
        write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
        write_file(path("local.ini"), "ComputerID=box1\n");
        Child child;
        child.start(dir, {"-c"});
        const int status = child.wait(60);
        *out = child.output();
        return status;
    }
};
class BadAssignmentReply : public OneContact {};
class WholeExponent : public OneContact {};

// A reply whose field does not hold what it says, or that ends inside a
// value with fields still to come, is no assignment: each one is a bad
// exponent and counts as a try, no completion date goes out and no line
// reaches worktodo.ini.
TEST_P(BadAssignmentReply, IsABadExponentAndAddsNoWork)
{
    FakeServer server;
    server.set_default("ga", fake_ok(GetParam().body));
    std::string out;
    ASSERT_EQ(contact(server, "", &out), 0) << out;
    int asked = 0;
    for (const FakeRequest& r : server.requests()) {
        EXPECT_NE(r.name, "cd") << r.raw;
        asked += r.name == "ga" ? 1 : 0;
    }
    EXPECT_EQ(asked, 3) << out;
    EXPECT_EQ(count_of(read_text(path("quarr.log")), "Server sent bad exponent"), 3) << out;
    EXPECT_EQ(file_exists(path("worktodo.ini")) ? read_text(path("worktodo.ini")) : "", "");
}

INSTANTIATE_TEST_SUITE_P(
    Server, BadAssignmentReply,
    ::testing::Values(ReplyCase{"exponent_beyond_32_bits", "kvResult=0\r\nw=1\r\ne=99999999999\r\nb=60\r\n"},
                      ReplyCase{"cut_in_the_exponent", "kvResult=0\r\nw=2\r\ne=2000000"},
                      ReplyCase{"work_code_beyond_32_bits", "kvResult=0\r\nw=4294967298\r\ne=20000003\r\nb=66\r\n"},
                      ReplyCase{"text_after_the_exponent", "kvResult=0\r\nw=2\r\ne=20000003x\r\nb=66\r\n"},
                      ReplyCase{"fraction_in_the_exponent", "kvResult=0\r\nw=2\r\ne=20000003.5\r\nb=66\r\n"},
                      ReplyCase{"bits_not_a_number", "kvResult=0\r\nw=2\r\ne=20000003\r\nb=lots\r\n"}),
    [](const ::testing::TestParamInfo<ReplyCase>& i) { return std::string(i.param.name); });

// An assignment whose exponent came whole is the server's for this
// computer: cut right after the bit level's '=' it reads as one without a
// bit level, and its line is stored (and dated) as that one's is.
TEST_P(WholeExponent, IsStoredWhenTheReplyEndsAfterIt)
{
    FakeServer server;
    server.push("ga", fake_ok(GetParam().body));
    std::string out;
    ASSERT_EQ(contact(server, "MaxExponents=1\n", &out), 0) << out;
    EXPECT_EQ(read_text(path("worktodo.ini")), "Factor=1811219,0\n") << out;
    bool dated = false;
    for (const FakeRequest& r : server.requests())
        dated = dated || (r.name == "cd" && r.fields.size() > 9 && r.fields[9] == "1811219");
    EXPECT_TRUE(dated) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Server, WholeExponent,
    ::testing::Values(ReplyCase{"cut_right_after_the_bits_equals", "kvResult=0\r\nw=1\r\ne=1811219\r\nb="},
                      ReplyCase{"without_bits", "kvResult=0\r\nw=1\r\ne=1811219\r\n"}),
    [](const ::testing::TestParamInfo<ReplyCase>& i) { return std::string(i.param.name); });

}  // namespace
