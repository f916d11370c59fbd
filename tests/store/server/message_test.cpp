// Server message records byte for byte, the check value the server verifies,
// and what comm_send_message does with each answer.
#include <cstring>
#include <string>

#include "server_fixture.h"
#include "store/comm_message.h"
#include "store/ini.h"
#include "store/settings.h"
#include "store/spool.h"

namespace {

class MessageTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        std::snprintf(UserID, sizeof UserID, "joe");
        std::snprintf(UserPWD, sizeof UserPWD, "pw");
    }
    static std::string bytes(const ServerMessage& m, size_t from, size_t n)
    {
        return hex(std::string(reinterpret_cast<const char*>(m.bytes) + from, n));
    }
};

TEST(MessageLayout, LittleEndianFields)
{
    ServerMessage m;
    comm_clear(&m);
    comm_put_i16(&m, 0, 0x1234);
    comm_put_i16(&m, 2, -2);
    comm_put_i32(&m, 4, 0x01020304);
    comm_put_double(&m, 8, 64.0);
    comm_put_u16(&m, 16, 0xFFFE);
    EXPECT_EQ(ServerTest::hex(std::string(reinterpret_cast<char*>(m.bytes), 18)),
              "3412feff040302010000000000005040feff");
    EXPECT_EQ(comm_get_i16(&m, 2), -2);
    EXPECT_EQ(comm_get_i32(&m, 4), 0x01020304);
    EXPECT_EQ(comm_get_double(&m, 8), 64.0);
    EXPECT_EQ(comm_get_u16(&m, 16), 0xFFFE);
    EXPECT_EQ(comm_get_i16(&m, 16), -2);
}

TEST(MessageLayout, ResultRecords)
{
    ServerMessage m;
    comm_result_message(&m, 0x01406F40, RESULT_FACTOR, "123456789012345678901");
    EXPECT_EQ(ServerTest::hex(std::string(reinterpret_cast<char*>(m.bytes) + 48, 8)),
              "406f400102000000");
    EXPECT_STREQ(reinterpret_cast<char*>(m.bytes + 56), "123456789012345678901");
    comm_result_message_depth(&m, 61, 66.0);
    EXPECT_EQ(ServerTest::hex(std::string(reinterpret_cast<char*>(m.bytes) + 48, 16)),
              "3d000000000000000000000000805040");
    // A value that would not fit is cut inside its 32 bytes.
    comm_result_message(&m, 7, RESULT_PRIME, std::string(40, '9').c_str());
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(m.bytes + 56)), 31u);
    EXPECT_EQ(m.bytes[87], 0);
}

TEST_F(MessageTest, ComputerInformationByteForByte)
{
    ServerMessage m;
    comm_clear(&m);
    comm_put_i16(&m, 48, 12);
    comm_put_i16(&m, 50, 2400);
    comm_put_i16(&m, 52, 24);
    ASSERT_EQ(comm_send_message(MSG_COMPUTER_INFO, &m), 0);
    EXPECT_EQ(bytes(m, 0, 6), "040036000400");
    EXPECT_EQ(bytes(m, 10, 15), "6a6f65000000000000000000000000");
    EXPECT_EQ(bytes(m, 25, 9), "707700000000000000");
    EXPECT_EQ(bytes(m, 34, 13), "706331000000000000000000" "00");
    EXPECT_EQ(bytes(m, 47, 7), "000c0060091800");
    EXPECT_EQ(comm_get_u16(&m, 6), comm_checksum(m.bytes + 8, 54 - 8));

    auto reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].check_ok);
    EXPECT_EQ(reqs[0].query, "mi&4&54&4&" + std::to_string(comm_get_u16(&m, 6)) + "&" +
                                 std::to_string(comm_get_u16(&m, 8)) + "&joe&pw&pc1&12&2400&24");
}

TEST_F(MessageTest, EveryTypeCarriesAValidCheckValue)
{
    std::snprintf(UserName, sizeof UserName, "Jane Doe");
    ServerMessage m;
    comm_clear(&m);
    comm_put_text(&m, 47, 80, "Jane Doe & Co");
    comm_put_text(&m, 127, 80, "jane@example.org");
    comm_put_text(&m, 207, 15, "old1");
    comm_put_text(&m, 222, 9, "opw");
    m.bytes[231] = 3;
    EXPECT_EQ(comm_send_message(MSG_USER_INFO, &m), 0);

    comm_clear(&m);
    comm_put_i16(&m, 48, 2);
    comm_put_i16(&m, 50, 2);
    comm_put_double(&m, 56, 64.0);
    server_->push("ga", fake_assignment(2, 21000037, "66"));
    EXPECT_EQ(comm_send_message(MSG_GET_ASSIGNMENT, &m), 0);

    comm_clear(&m);
    comm_put_i32(&m, 48, 21000037);
    comm_put_i32(&m, 52, 9);
    comm_put_i16(&m, 56, 2);
    comm_put_i16(&m, 58, 2);
    comm_put_i32(&m, 60, 100);
    comm_put_i32(&m, 64, 28);
    EXPECT_EQ(comm_send_message(MSG_COMPLETION_DATE, &m), 0);

    comm_clear(&m);
    comm_put_text(&m, 47, 200, "M21000037 is not prime. Res64: 0123.\n");
    EXPECT_EQ(comm_send_message(MSG_TEXT, &m), 0);

    comm_result_message_depth(&m, 21000037, 66.0);
    EXPECT_EQ(comm_send_message(MSG_RESULT, &m), 0);
    for (int16_t kind : {RESULT_NOT_PRIME, RESULT_FACTOR, RESULT_PRIME, RESULT_UNRESERVE}) {
        comm_result_message(&m, 21000037, kind, "0123456789ABCDEF");
        EXPECT_EQ(comm_send_message(MSG_RESULT, &m), 0);
    }

    auto reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 9u);
    for (const auto& r : reqs) EXPECT_TRUE(r.check_ok) << r.query;
    EXPECT_EQ(reqs[0].fields[9], "Jane Doe & Co");
    EXPECT_EQ(reqs[2].fields[10], "9");
}

TEST_F(MessageTest, TextLengthAndIdPrefix)
{
    struct Case {
        const char* user;
        const char* computer;
        std::string sent;
    } cases[] = {{"", "", "0123456789"},
                 {"joe", "", "UID: joe, 0123456789"},
                 {"joe", "pc1", "UID: joe/pc1, 0123456789"}};
    for (const Case& c : cases) {
        std::snprintf(UserID, sizeof UserID, "%s", c.user);
        std::snprintf(ComputerID, sizeof ComputerID, "%s", c.computer);
        ServerMessage m;
        comm_clear(&m);
        comm_put_text(&m, 47, 200, "0123456789");
        EXPECT_EQ(comm_send_message(MSG_TEXT, &m), 0);
        // The caller's record keeps its own text.
        EXPECT_STREQ(reinterpret_cast<char*>(m.bytes + 47), "0123456789");
        auto r = server_->requests().back();
        EXPECT_TRUE(r.check_ok);
        EXPECT_EQ(r.fields[9], c.sent);
        EXPECT_EQ(r.fields[2], std::to_string(49 + c.sent.size()));
    }
    EXPECT_EQ(server_->requests()[0].fields[2], "59");
}

TEST_F(MessageTest, AnswersToResultsAndTexts)
{
    struct Case {
        FakeReply reply;
        int16_t type;
        int32_t expected;
        const char* logged;
    } cases[] = {
        {fake_result(0), MSG_RESULT, 0, "Sending result to server for exponent 61"},
        {fake_result(7), MSG_TEXT, 7, "ERROR 7: Server has run out of exponents to assign."},
        {fake_result(11), MSG_RESULT, 0, "ERROR 11: Exponent already tested."},
        {fake_result(11), MSG_TEXT, 11, "ERROR 11: Exponent already tested."},
        {fake_result(17), MSG_RESULT, 0, "ERROR 17: Operation not permitted on this exponent."},
        {fake_result(17), MSG_TEXT, 17, "ERROR 17"},
        {fake_result(23), MSG_TEXT, 2250, "ERROR 23: Server busy"},
        {fake_result(2250), MSG_TEXT, 2250, "ERROR 2250: Server unavailable"},
        {fake_result(12029), MSG_TEXT, 12029, "ERROR 12029: Cannot find server."},
        {fake_result(42), MSG_TEXT, 42, "ERROR: Kestrova error 42"},
        {fake_ok("no result here"), MSG_TEXT, 29, "ERROR: Kestrova error 29"},
        {fake_status(404), MSG_TEXT, 1, "ERROR: Kestrova error 1"},
    };
    ini_set_string("kestrova.ini", "UseFullURL", "0");
    for (const Case& c : cases) {
        std::remove("quarr.log");
        screen.clear();
        server_->push(c.type == MSG_RESULT ? "ar" : "rm", c.reply);
        ServerMessage m;
        comm_result_message(&m, 61, RESULT_NOT_PRIME, "0000000000000001");
        if (c.type == MSG_TEXT) comm_put_text(&m, 47, 200, "hello\n");
        EXPECT_EQ(comm_send_message(c.type, &m), c.expected) << c.logged;
        EXPECT_NE(text_of("quarr.log").find(c.logged), std::string::npos) << c.logged;
        bool help = screen.find("help pages") != std::string::npos;
        EXPECT_EQ(help, c.expected != 0) << c.logged;
    }
}

TEST_F(MessageTest, PingFailuresGoToTheScreen)
{
    server_->push("ps", fake_result(23));
    ServerMessage m;
    comm_clear(&m);
    comm_put_i16(&m, 0, 0x7F04);
    EXPECT_EQ(comm_send_message(MSG_PING, &m), 2250);
    EXPECT_NE(screen.find("Contacting Kestrova Server.\n"), std::string::npos);
    EXPECT_NE(screen.find("ERROR 23: Server busy\n"), std::string::npos);
    EXPECT_EQ(text_of("quarr.log").find("Server busy"), std::string::npos);
}

TEST_F(MessageTest, NoNetworkSendsNothing)
{
    network = 0;
    ServerMessage m;
    comm_clear(&m);
    EXPECT_EQ(comm_send_message(MSG_COMPUTER_INFO, &m), 12345);
    EXPECT_EQ(server_->count(), 0u);
}

TEST_F(MessageTest, Blackouts)
{
    struct Case {
        int code;
        uint32_t end;
    } cases[] = {{32005, now + 18000}, {32001, now + 3600}, {31000, 1999999999u}};
    for (const Case& c : cases) {
        server_->push("mi", fake_result(c.code));
        ServerMessage m;
        comm_clear(&m);
        EXPECT_EQ(comm_send_message(MSG_COMPUTER_INFO, &m), 12346);
        EXPECT_EQ(static_cast<uint32_t>(ini_get_int(local_ini_name, "BlackoutEnd", 0)), c.end);
        EXPECT_EQ(ini_get_string(local_ini_name, "BlackoutVersion"), "24.13");
        EXPECT_NE(text_of("quarr.log").find("ERROR " + std::to_string(c.code) +
                                            ": Kestrova Blackout!!"),
                  std::string::npos);
    }
}

TEST_F(MessageTest, ResultRefusedWithCode3IsRetriedThenDropped)
{
    server_->set_default("ar", fake_result(3));
    ServerMessage m;
    comm_result_message(&m, 21000037, RESULT_NOT_PRIME, "0123456789ABCDEF");
    for (int i = 0; i < 72; ++i) ASSERT_EQ(comm_send_message(MSG_RESULT, &m), 3) << i;
    EXPECT_EQ(result_retry_count, 0);
    EXPECT_EQ(comm_send_message(MSG_RESULT, &m), 0);
    const char* dropped =
        "Result dropped, the server never accepted it: exponent 21000037, result kind 1, "
        "value 0123456789ABCDEF\n";
    EXPECT_NE(text_of("quarr.log").find(dropped), std::string::npos);
    EXPECT_NE(text_of("results.txt").find(dropped), std::string::npos);

    // An accepted result starts the count again; texts do not count.
    server_->set_default("ar", fake_result(0));
    EXPECT_EQ(comm_send_message(MSG_RESULT, &m), 0);
    EXPECT_EQ(result_retry_count, 72);
    server_->push("rm", fake_result(3));
    comm_put_text(&m, 47, 200, "x");
    EXPECT_EQ(comm_send_message(MSG_TEXT, &m), 3);
    EXPECT_EQ(result_retry_count, 72);
}

TEST_F(MessageTest, BroadcastMessage)
{
    const std::string reply = "kvResult=0\r\nv=32516\r\nid=7\r\nflags=16512\r\ntext=Hello all\r\n";
    struct Case {
        int stored;
        std::string reply;
        bool shown;
    } cases[] = {{6, reply, true},
                 {7, reply, false},
                 {0, "kvResult=0\r\nv=32516\r\nid=7\r\nflags=128\r\ntext=Hello all\r\n", false},
                 {0, "kvResult=0\r\nv=100\r\na=1\r\nb=2\r\nc=3\r\n", false}};
    for (const Case& c : cases) {
        ini_set_int(local_ini_name, "BroadcastID", c.stored);
        std::remove("results.txt");
        broadcast.clear();
        server_->push("ps", fake_ok(c.reply));
        ServerMessage m;
        comm_clear(&m);
        comm_put_i16(&m, 0, 0x7F04);
        EXPECT_EQ(comm_send_message(MSG_PING, &m), 0);
        EXPECT_EQ(broadcast, c.shown ? "Hello all\n" : "") << c.stored;
        EXPECT_EQ(text_of("results.txt").find("Hello all\n") != std::string::npos, c.shown);
        EXPECT_EQ(ini_get_int(local_ini_name, "BroadcastID", 0), c.shown ? 7 : c.stored);
    }
}

TEST_F(MessageTest, WrongLoginUsesTheOldIdOrAsksForNewOnes)
{
    std::snprintf(OldUserID, sizeof OldUserID, "oldjoe");
    std::snprintf(OldUserPWD, sizeof OldUserPWD, "oldpw");
    server_->set_default("mi", fake_result(5));
    ServerMessage m;
    comm_clear(&m);
    EXPECT_EQ(comm_send_message(MSG_COMPUTER_INFO, &m), 5);
    EXPECT_STREQ(UserID, "oldjoe");
    EXPECT_STREQ(UserPWD, "oldpw");
    EXPECT_STREQ(OldUserID, "");
    EXPECT_NE(text_of("quarr.log").find("Old userID and password will be used.\n"),
              std::string::npos);

    std::remove("quarr.spl");
    EXPECT_EQ(comm_send_message(MSG_COMPUTER_INFO, &m), 5);
    EXPECT_STREQ(UserID, "");
    EXPECT_STREQ(UserPWD, "");
    EXPECT_NE(text_of("quarr.log").find("A new userID and password will be generated.\n"),
              std::string::npos);
    std::string spool = read_file("quarr.spl");
    ASSERT_FALSE(spool.empty());
    EXPECT_EQ(spool[0] & 0x04, 0x04);
}

TEST_F(MessageTest, CompletionDateLogLine)
{
    ServerMessage m;
    comm_clear(&m);
    comm_put_i32(&m, 48, 21000037);
    comm_put_i32(&m, 52, 11);
    EXPECT_EQ(comm_send_message(MSG_COMPLETION_DATE, &m), 0);
    EXPECT_NE(text_of("quarr.log").find("Sending expected completion date for M21000037: Jan  1 2027\n"),
              std::string::npos)
        << text_of("quarr.log");
}

}  // namespace
