// The server path through the executable against the loopback fake server
// (reached as the proxy of kestrova.ini): a stop during an exchange that the
// server never answers, a new ComputerID that cannot be stored, and
// assignment replies that do not fit or are cut off.
#include <chrono>
#include <csignal>
#include <cstdio>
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

struct BadAssignmentCase {
    const char* name;
    std::string body;  // the whole reply body; the server closes after it
};
void PrintTo(const BadAssignmentCase& c, std::ostream* os) { *os << c.name; }

class BadAssignmentReply : public TempFolder, public ::testing::WithParamInterface<BadAssignmentCase> {};

// A reply whose field does not hold what it says, or that ends inside a
// value with fields still to come, is no assignment: each one is a bad
// exponent and counts as a try, no completion date goes out and no line
// reaches worktodo.ini.
TEST_P(BadAssignmentReply, IsABadExponentAndAddsNoWork)
{
    const BadAssignmentCase& c = GetParam();
    FakeServer server;
    server.set_default("ga", fake_ok(c.body));
    write_file(path("quarr.ini"), "UseKestrova=1\nUserID=tester\nUserPWD=secret\n");
    write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
    write_file(path("local.ini"), "ComputerID=box1\n");

    Child child;
    child.start(dir, {"-c"});
    ASSERT_EQ(child.wait(60), 0) << child.output();
    int asked = 0;
    for (const FakeRequest& r : server.requests()) {
        EXPECT_NE(r.name, "cd") << r.raw;
        asked += r.name == "ga" ? 1 : 0;
    }
    EXPECT_EQ(asked, 3) << child.output();
    EXPECT_EQ(count_of(read_text(path("quarr.log")), "Server sent bad exponent"), 3) << child.output();
    EXPECT_EQ(file_exists(path("worktodo.ini")) ? read_text(path("worktodo.ini")) : "", "");
}

INSTANTIATE_TEST_SUITE_P(
    Server, BadAssignmentReply,
    ::testing::Values(BadAssignmentCase{"exponent_beyond_32_bits", "kvResult=0\r\nw=1\r\ne=99999999999\r\nb=60\r\n"},
                      BadAssignmentCase{"cut_in_the_exponent", "kvResult=0\r\nw=2\r\ne=2000000"},
                      BadAssignmentCase{"work_code_beyond_32_bits", "kvResult=0\r\nw=4294967298\r\ne=20000003\r\nb=66\r\n"},
                      BadAssignmentCase{"text_after_the_exponent", "kvResult=0\r\nw=2\r\ne=20000003x\r\nb=66\r\n"},
                      BadAssignmentCase{"fraction_in_the_exponent", "kvResult=0\r\nw=2\r\ne=20000003.5\r\nb=66\r\n"},
                      BadAssignmentCase{"bits_not_a_number", "kvResult=0\r\nw=2\r\ne=20000003\r\nb=lots\r\n"}),
    [](const ::testing::TestParamInfo<BadAssignmentCase>& i) { return std::string(i.param.name); });

}  // namespace
