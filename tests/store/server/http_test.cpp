// The HTTP link: query texts, URL encoding, the request forms (absolute,
// relative retry, proxy, redirects), the reply parser and the failures.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "store/comm_message.h"
#include "store/http.h"
#include "store/ini.h"
#include "store/settings.h"

namespace {

class HttpTest : public ServerTest {
protected:
    int32_t get(const char* query = "ps&32516&.&.")
    {
        reply_.assign(HTTP_REPLY_BYTES, '\0');
        return http_get(reply_.data(), reply_.size(), query);
    }
    static void kestrova(const char* key, const std::string& value)
    {
        ini_set_string(HTTP_SETTINGS_NAME, key, value.c_str());
    }
    std::vector<char> reply_;
};

const std::string kPing = "ps&32516&.&.";
const std::string kAbsolute =
    "GET http://kestrova.orbax.org:80/cgi-bin/kvHttp.exe?" + kPing + " HTTP/1.0\r\n\r\n";
const std::string kRelative = "GET /cgi-bin/kvHttp.exe?" + kPing + " HTTP/1.0\r\n\r\n";

TEST(HttpText, UrlEncoding)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Jane Doe & Co", "Jane+Doe+%26+Co"},
        {"a+b%c", "a%2Bb%25c"},
        {"line\r\nnext", "line%0D%0Anext"},
        {"M21000037 is not prime. Res64: 0123ABCD. Wc1: 1,2", "M21000037+is+not+prime.+Res64:+0123ABCD.+Wc1:+1,2"},
        {"x#y\"<>\\^`{|}", "x%23y%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(http_url_encode(c.in), c.out) << c.in;
}

TEST(HttpText, FieldCharacters)
{
    EXPECT_FALSE(http_field_has_bad_chars("joe_1.x-Y", 1));
    for (const char* bad : {"a b", "a%b", "a&b", "a+b", "a\rb", "a\nb", "a#b", "a\x7f"})
        EXPECT_TRUE(http_field_has_bad_chars(bad, 1)) << bad;
    EXPECT_FALSE(http_field_has_bad_chars("a b", 0));
    EXPECT_EQ(http_empty_field_to_dot(""), ".");
    EXPECT_EQ(http_empty_field_to_dot("x"), "x");
}

TEST(HttpText, Base64)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                 {"foo", "Zm9v"},  {"foobar", "Zm9vYmFy"}, {"alice:s3cret!x", "YWxpY2U6czNjcmV0IXg="}};
    for (const Case& c : cases) EXPECT_EQ(http_base64_encode(c.in), c.out) << c.in;
}

TEST(HttpText, PasswordScrambling)
{
    std::string s = http_scramble_password("s3cret!x");
    ASSERT_EQ(s.size(), 16u);
    for (char c : s) EXPECT_TRUE(std::strchr("0123456789ABCDEF", c)) << s;
    EXPECT_EQ(s.substr(0, 2), "22");  // 's' ^ 'Q'
    EXPECT_EQ(http_unscramble_password(s), "s3cret!x");
    std::string long_pass(40, 'p');
    EXPECT_EQ(http_unscramble_password(http_scramble_password(long_pass)), long_pass);
}

TEST_F(HttpTest, ScramblingKeyIsALocalSetting)
{
    const std::string by_default = http_scramble_password("s3cret!x");
    ini_set_string(local_ini_name, "ProxyMaskKey", "abcdefghijklmnopqrs");
    const std::string keyed = http_scramble_password("s3cret!x");
    EXPECT_NE(keyed, by_default);
    EXPECT_EQ(keyed.substr(0, 2), "12");  // 's' ^ 'a'
    EXPECT_EQ(http_unscramble_password(keyed), "s3cret!x");
    // A key of the wrong length would make stored passwords unreadable
    // elsewhere: the default stays in force.
    ini_set_string(local_ini_name, "ProxyMaskKey", "short");
    EXPECT_EQ(http_scramble_password("s3cret!x"), by_default);
}

// A record as comm_send_message leaves it, built by hand.
ServerMessage header(int16_t length)
{
    ServerMessage m;
    comm_clear(&m);
    comm_put_i16(&m, 0, 4);
    comm_put_i16(&m, 2, length);
    comm_put_i16(&m, 4, 4);
    comm_put_u16(&m, 6, 0xBEEF);
    comm_put_u16(&m, 8, 513);
    comm_put_text(&m, 10, 15, "joe");
    comm_put_text(&m, 25, 9, "pw");
    comm_put_text(&m, 34, 13, "pc1");
    return m;
}

TEST(HttpText, QueryOfEachType)
{
    const std::string common = "&4&LEN&4&48879&513&joe&pw&pc1";
    auto with = [&](const char* name, int len, const std::string& rest) {
        std::string c = common;
        c.replace(c.find("LEN"), 3, std::to_string(len));
        return name + c + rest;
    };
    std::string q;

    ServerMessage uu = header(232);
    comm_put_text(&uu, 47, 80, "Jane Doe & Co");
    comm_put_text(&uu, 207, 15, "old1");
    uu.bytes[231] = 3;
    ASSERT_EQ(http_format_message(&q, MSG_USER_INFO, &uu), 0);
    EXPECT_EQ(q, with("uu", 232, "&Jane+Doe+%26+Co&.&old1&.&3"));

    ServerMessage ga = header(64);
    comm_put_i16(&ga, 48, 18);
    comm_put_i16(&ga, 50, 2);
    comm_put_double(&ga, 56, 64.0);
    ASSERT_EQ(http_format_message(&q, MSG_GET_ASSIGNMENT, &ga), 0);
    EXPECT_EQ(q, with("ga", 64, "&18&2&64.0"));

    ServerMessage cd = header(68);
    comm_put_i32(&cd, 48, 21000037);
    comm_put_i32(&cd, 52, 12);
    comm_put_i16(&cd, 56, 32);
    comm_put_i16(&cd, 58, 2);
    comm_put_i32(&cd, 60, 4500);
    comm_put_i32(&cd, 64, 28);
    ASSERT_EQ(http_format_message(&q, MSG_COMPLETION_DATE, &cd), 0);
    EXPECT_EQ(q, with("cd", 68, "&21000037&12&32&2&4500&28"));

    ServerMessage rm = header(59);
    comm_put_text(&rm, 47, 200, "a b&c\n");
    ASSERT_EQ(http_format_message(&q, MSG_TEXT, &rm), 0);
    EXPECT_EQ(q, with("rm", 59, "&a+b%26c%0A"));

    ServerMessage ar = header(88);
    comm_put_i32(&ar, 48, 21000037);
    comm_put_double(&ar, 56, 66.0);
    ASSERT_EQ(http_format_message(&q, MSG_RESULT, &ar), 0);
    EXPECT_EQ(q, with("ar", 88, "&21000037&0&66.0"));
    comm_put_i16(&ar, 52, 1);
    comm_put_text(&ar, 56, 32, "0123456789ABCDEF");
    ASSERT_EQ(http_format_message(&q, MSG_RESULT, &ar), 0);
    EXPECT_EQ(q, with("ar", 88, "&21000037&1&0123456789ABCDEF"));
    comm_put_i16(&ar, 52, 4);
    ASSERT_EQ(http_format_message(&q, MSG_RESULT, &ar), 0);
    EXPECT_EQ(q, with("ar", 88, "&21000037&4"));
    comm_put_i16(&ar, 52, 5);
    EXPECT_EQ(http_format_message(&q, MSG_RESULT, &ar), 87);

    ServerMessage mi = header(54);
    comm_put_i16(&mi, 48, 12);
    comm_put_i16(&mi, 50, 2400);
    comm_put_i16(&mi, 52, 24);
    ASSERT_EQ(http_format_message(&q, MSG_COMPUTER_INFO, &mi), 0);
    EXPECT_EQ(q, with("mi", 54, "&12&2400&24"));

    ServerMessage ps;
    comm_clear(&ps);
    comm_put_i16(&ps, 0, 0x7F04);
    ASSERT_EQ(http_format_message(&q, MSG_PING, &ps), 0);
    EXPECT_EQ(q, kPing);

    EXPECT_EQ(http_format_message(&q, 7, &mi), 13);
}

TEST(HttpText, IdsThatCannotBeSent)
{
    std::string q;
    struct Case {
        size_t off, size;
        const char* value;
    } cases[] = {{10, 15, "jo e"},       {25, 9, "p%w"},       {34, 13, "pc&1"},
                 {207, 15, "old\r\nX=1"}, {222, 9, "o+pw"},     {207, 15, "old id"},
                 {10, 15, "joe\n"}};
    for (const Case& c : cases) {
        ServerMessage m = header(232);
        comm_put_text(&m, c.off, c.size, c.value);
        EXPECT_EQ(http_format_message(&q, MSG_USER_INFO, &m), 87) << c.value;
    }
    ServerMessage m = header(54);
    comm_put_text(&m, 10, 15, "");
    ASSERT_EQ(http_format_message(&q, MSG_COMPUTER_INFO, &m), 0);
    EXPECT_EQ(comm_get_text(&m, 10, 15), ".");
}

TEST(HttpText, ReplyParser)
{
    const std::string h = "HTTP/1.0 200 OK\r\n\r\n";
    ServerMessage m;
    comm_clear(&m);
    EXPECT_EQ(http_parse_reply((h + "kvResult=0\r\nUserID=joe\r\nUserPWD=pw\r\nComputerID=.\r\n").c_str(),
                               MSG_USER_INFO, &m), 0);
    EXPECT_EQ(comm_get_text(&m, 10, 15), "joe");
    EXPECT_EQ(comm_get_text(&m, 25, 9), "pw");
    EXPECT_EQ(comm_get_text(&m, 34, 13), "");

    comm_clear(&m);
    EXPECT_EQ(http_parse_reply((h + "kvResult=0\r\nUserID=abcdefghijklmnopqrstuvwxyz\r\nUserPWD=pw\r\nComputerID=.\r\n")
                                   .c_str(),
                               MSG_USER_INFO, &m),
              0);
    EXPECT_EQ(comm_get_text(&m, 10, 15), "abcdefghijklmn");

    comm_clear(&m);
    EXPECT_EQ(http_parse_reply((h + "kvResult=7").c_str(), MSG_USER_INFO, &m), 7);
    EXPECT_EQ(comm_get_text(&m, 10, 15), "");
    EXPECT_EQ(http_parse_reply((h + "nothing here").c_str(), MSG_TEXT, &m), 29);
    EXPECT_EQ(http_parse_reply((h + "kvResult=x\r\n").c_str(), MSG_TEXT, &m), 29);
    EXPECT_EQ(http_parse_reply((h + "kvResult=32005\r\n").c_str(), MSG_TEXT, &m), 32005);

    comm_clear(&m);
    EXPECT_EQ(http_parse_reply((h + "kvResult=0\r\nWorkCode=2\r\nExponent=21000037\r\nBits=66.5\r\n").c_str(),
                               MSG_GET_ASSIGNMENT, &m), 0);
    EXPECT_EQ(comm_get_i32(&m, 48), 2);
    EXPECT_EQ(comm_get_i32(&m, 52), 21000037);
    EXPECT_EQ(comm_get_double(&m, 56), 66.5);
    // Fields missing: nothing of the request is taken for an assignment.
    comm_put_i16(&m, 48, 2);
    comm_put_i16(&m, 50, 2);
    comm_put_double(&m, 56, 64.0);
    EXPECT_EQ(http_parse_reply((h + "kvResult=0\r\n").c_str(), MSG_GET_ASSIGNMENT, &m), 0);
    EXPECT_EQ(comm_get_i32(&m, 52), 0);

    comm_clear(&m);
    EXPECT_EQ(http_parse_reply((h + "kvResult=0\r\nv=32516\r\nid=7\r\nflags=16512\r\ntext=Hello\r\n").c_str(),
                               MSG_PING, &m), 0);
    EXPECT_EQ(comm_get_i16(&m, 0), 0x7F04);
    EXPECT_EQ(comm_get_i16(&m, 2), 7);
    EXPECT_EQ(comm_get_u16(&m, 4), 0x4080);
    EXPECT_EQ(comm_get_text(&m, 8, 196), "Hello");

    // A broadcast text longer than the record leaves room for its line end.
    comm_clear(&m);
    std::string longtext(300, 'b');
    EXPECT_EQ(http_parse_reply((h + "kvResult=0\r\nv=32516\r\nid=7\r\nflags=16512\r\ntext=" +
                                longtext + "\r\n").c_str(), MSG_PING, &m), 0);
    EXPECT_EQ(comm_get_text(&m, 8, 196).size(), 194u);
    EXPECT_EQ(m.bytes[202], 0);
    EXPECT_EQ(m.bytes[203], 0);
}

// A reply that ends inside a value: an ID is never taken cut, nor a
// success without every ID (the reply counts as not received), a number
// before the last field is not taken, and only a layout's last field is
// taken as it stands; an assignment's bit level cut right after its '=' is
// a missing one.
TEST(HttpText, ValuesCutByTheEndOfTheReply)
{
    const std::string h = "HTTP/1.0 200 OK\r\n\r\n";
    struct Case {
        const char* reply;
        int16_t type;
        int32_t result;
        int32_t number;    // user information: none; assignment: the exponent; ping: the broadcast id
        const char* text;  // user information: the user ID; ping: the text
    } cases[] = {
        {"kvResult=0\r\nUserID=tes", MSG_USER_INFO, 2252, 0, "old"},
        {"kvResult=0\r\nUserID=joe\r\nUserPWD=se", MSG_USER_INFO, 2252, 0, "old"},
        {"kvResult=0\r\nUserID=joe\r\nUserPWD=pw\r\nComputerID=bo", MSG_USER_INFO, 2252, 0, "old"},
        {"kvResult=0\r\nUserID=joe\r\n", MSG_USER_INFO, 2252, 0, "old"},
        {"kvResult=0\r\nUserID=joe\r\nUserPWD=pw\r\n", MSG_USER_INFO, 2252, 0, "old"},
        {"kvResult=0\r\n", MSG_USER_INFO, 2252, 0, "old"},
        {"kvResult=0", MSG_USER_INFO, 2252, 0, "old"},
        {"kvResult=5", MSG_USER_INFO, 5, 0, "old"},
        {"kvResult=0\r\nw=2\r\ne=2000000", MSG_GET_ASSIGNMENT, 0, 0, ""},
        {"kvResult=0\r\nw=2\r\ne=20000003\r\nb=6", MSG_GET_ASSIGNMENT, 0, 20000003, ""},
        {"kvResult=0\r\nw=1\r\ne=1811219\r\nb=", MSG_GET_ASSIGNMENT, 0, 1811219, ""},
        {"kvResult=0\r\nv=32516\r\nid=12", MSG_PING, 0, 0, ""},
        {"kvResult=0\r\nv=32516\r\nid=12\r\nflags=16512\r\ntext=Hel", MSG_PING, 0, 12, "Hel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ServerMessage m;
        comm_clear(&m);
        comm_put_text(&m, MSG_OFF_USER_ID, MSG_SIZE_USER_ID, "old");
        EXPECT_EQ(http_parse_reply((h + c.reply).c_str(), c.type, &m), c.result);
        if (c.type == MSG_USER_INFO) {
            EXPECT_EQ(comm_get_text(&m, MSG_OFF_USER_ID, MSG_SIZE_USER_ID), c.text);
        } else if (c.type == MSG_GET_ASSIGNMENT) {
            EXPECT_EQ(comm_get_i32(&m, MSG_OFF_GA_EXPONENT), c.number);
        } else {
            EXPECT_EQ(comm_get_i16(&m, MSG_OFF_PING_BROADCAST_ID), c.number);
            EXPECT_EQ(comm_get_text(&m, MSG_OFF_PING_TEXT, MSG_LEN_PING - MSG_OFF_PING_TEXT), c.text);
        }
    }
}

TEST_F(HttpTest, DefaultRequestIsAbsoluteThenRelativeOnce)
{
    struct Case {
        const char* what;
        FakeReply first;
    } cases[] = {{"status 500", fake_status(500)},
                 {"reset", {FakeReply::reset, ""}},
                 {"closed without a reply", {FakeReply::close, ""}},
                 {"short reply", {FakeReply::send, "HTTP/1.0"}}};
    for (const Case& c : cases) {
        server_ = std::make_unique<FakeServer>();
        std::snprintf(http_test_address, sizeof http_test_address, "%s",
                      server_->address().c_str());
        server_->push("ps", c.first);
        EXPECT_EQ(get(), 0) << c.what;
        auto reqs = server_->requests();
        ASSERT_EQ(reqs.size(), 2u) << c.what;
        EXPECT_EQ(reqs[0].raw, kAbsolute) << c.what;
        EXPECT_EQ(reqs[1].raw, kRelative) << c.what;
    }
    // The relative form is tried once only.
    server_->set_default("ps", fake_status(500));
    EXPECT_EQ(get(), 1);
    EXPECT_EQ(server_->count(), 4u);
}

TEST_F(HttpTest, UrlFormSettings)
{
    struct Case {
        const char* full;
        const char* port;
        std::string first;
        size_t requests_on_failure;
    } cases[] = {
        {"0", "1", kRelative, 1},
        {"1", "1", kAbsolute, 1},
        {"2", "0",
         "GET http://kestrova.orbax.org/cgi-bin/kvHttp.exe?" + kPing + " HTTP/1.0\r\n\r\n", 2},
    };
    for (const Case& c : cases) {
        server_ = std::make_unique<FakeServer>();
        std::snprintf(http_test_address, sizeof http_test_address, "%s",
                      server_->address().c_str());
        kestrova("UseFullURL", c.full);
        kestrova("SendPortNumber", c.port);
        server_->set_default("ps", fake_status(404));
        EXPECT_EQ(get(), 1) << c.full;
        auto reqs = server_->requests();
        ASSERT_EQ(reqs.size(), c.requests_on_failure) << c.full;
        EXPECT_EQ(reqs[0].raw, c.first);
    }
}

TEST_F(HttpTest, OtherGetInfoLine)
{
    kestrova("OtherGetInfo", "Cache-Control: no-cache");
    EXPECT_EQ(get(), 0);
    auto reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].raw,
              "GET http://kestrova.orbax.org:80/cgi-bin/kvHttp.exe?" + kPing +
                  " HTTP/1.0\r\nCache-Control: no-cache\r\n\r\n");
}

TEST_F(HttpTest, ProxyHostForms)
{
    struct Case {
        const char* value;
        const char* logged;
    } cases[] = {{"HTTP://127.0.0.1:3128", "host = 127.0.0.1, port = 3128\n"},
                 {"http://127.0.0.1", "host = 127.0.0.1, port = 8080\n"},
                 {"127.0.0.1", "host = 127.0.0.1, port = 8080\n"}};
    kestrova("Debug", "1");
    for (const Case& c : cases) {
        std::remove("quarr.log");
        kestrova("ProxyHost", c.value);
        get();
        EXPECT_NE(text_of("quarr.log").find(c.logged), std::string::npos) << c.value;
    }
    EXPECT_EQ(server_->count(), 0u);
}

TEST_F(HttpTest, ProxyLoginAndScrambledPassword)
{
    kestrova("ProxyHost", "http://" + server_->address());
    kestrova("ProxyUser", "alice");
    kestrova("ProxyPass", "s3cret!x");
    EXPECT_EQ(get(), 0);
    EXPECT_EQ(get(), 0);
    std::string stored = ini_get_string(HTTP_SETTINGS_NAME, "ProxyPass");
    EXPECT_EQ(stored, http_scramble_password("s3cret!x"));
    EXPECT_EQ(ini_get_int(HTTP_SETTINGS_NAME, "ProxyMask", 0), 1);
    EXPECT_EQ(text_of("kestrova.ini").find("s3cret"), std::string::npos);

    auto reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs)
        EXPECT_EQ(r.raw, "GET http://kestrova.orbax.org:80/cgi-bin/kvHttp.exe?" + kPing +
                             " HTTP/1.0\r\nProxy-Authorization: Basic YWxpY2U6czNjcmV0IXg=\r\n\r\n");

    // Through a proxy a failure is not retried with the relative form.
    server_->set_default("ps", fake_status(502));
    EXPECT_EQ(get(), 1);
    EXPECT_EQ(server_->count(), 3u);
}

// A password is sent whole or not at all: 48 characters are the most its
// stored form holds (96 digits scrambled). A longer one reaches no proxy,
// is named on the screen and in the log, and kestrova.ini keeps it as the
// user wrote it.
TEST_F(HttpTest, ProxyPasswordIsSentWholeOrRefused)
{
    struct Case {
        const char* name;
        std::string pass;  // the plain password
        bool scrambled;    // kestrova.ini holds it scrambled, ProxyMask=1
        bool sent;
    };
    std::string longest;
    for (int i = 0; i < 48; ++i) longest += static_cast<char>('A' + i % 26);
    const Case cases[] = {
        {"plain_48", longest, false, true},
        {"plain_49", longest + "x", false, false},
        {"plain_60", longest + "0123456789ab", false, false},
        {"scrambled_48", longest, true, true},
        {"scrambled_49", longest + "x", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("quarr.log");
        kestrova("ProxyHost", server_->address());
        kestrova("ProxyUser", "u");
        kestrova("ProxyPass", c.scrambled ? http_scramble_password(c.pass) : c.pass);
        kestrova("ProxyMask", c.scrambled ? "1" : "0");
        const std::string written = text_of(HTTP_SETTINGS_NAME);
        const size_t before = server_->count();

        EXPECT_EQ(get(), c.sent ? 0 : COMM_UNAVAILABLE);
        const std::string log = text_of("quarr.log");
        if (c.sent) {
            ASSERT_EQ(server_->count(), before + 1);
            EXPECT_NE(server_->requests().back().raw.find("Proxy-Authorization: Basic " +
                                                          http_base64_encode("u:" + c.pass) + "\r\n"),
                      std::string::npos);
            EXPECT_EQ(ini_get_string(HTTP_SETTINGS_NAME, "ProxyPass"), http_scramble_password(c.pass));
            EXPECT_EQ(ini_get_int(HTTP_SETTINGS_NAME, "ProxyMask", 0), 1);
        } else {
            EXPECT_EQ(server_->count(), before);
            EXPECT_NE(log.find("ProxyPass in kestrova.ini is longer than "), std::string::npos) << log;
            EXPECT_EQ(text_of(HTTP_SETTINGS_NAME), written);
        }
        EXPECT_EQ(log.find(c.pass.substr(0, 20)), std::string::npos) << log;
    }
}

TEST_F(HttpTest, RedirectGoesToTheNamedHostWithoutTheProxyLogin)
{
    FakeServer other;
    kestrova("ProxyHost", server_->address());
    kestrova("ProxyUser", "alice");
    kestrova("ProxyPass", "pw");
    struct Case {
        std::string location;
    } cases[] = {{"Location: http://" + other.address() + "/elsewhere\r\n"},
                 {"Location:" + other.address() + "\r\n"},
                 {"Location: \tHTTP://" + other.address() + " \r\n"}};
    for (const Case& c : cases) server_->push("ps", fake_status(302, c.location));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(get(), 0) << cases[i].location;
        auto reqs = other.requests();
        ASSERT_EQ(reqs.size(), i + 1);
        EXPECT_EQ(reqs[i].raw, kAbsolute);
    }
    EXPECT_EQ(server_->count(), 3u);
}

TEST_F(HttpTest, RedirectLoopEnds)
{
    server_->set_default("ps", fake_status(301, "Location: http://" + server_->address() + "/\r\n"));
    EXPECT_EQ(get(), 1);
    EXPECT_EQ(server_->count(), static_cast<size_t>(HTTP_MAX_REDIRECTS + 1));
}

TEST_F(HttpTest, LocationHostEndsAtTheLineEnd)
{
    kestrova("Debug", "1");
    server_->push("ps", fake_status(302, "Location: 127.0.0.1\r\nX-Other: 1\r\n"));
    get();
    EXPECT_NE(text_of("quarr.log").find("host = 127.0.0.1, port = 80\n"), std::string::npos);
}

TEST_F(HttpTest, TransportFailures)
{
    kestrova("UseFullURL", "0");
    server_->push("ps", {FakeReply::reset, ""});
    EXPECT_EQ(get(), 2252);
    server_->push("ps", {FakeReply::hang, ""});
    EXPECT_EQ(get(), 2252);
    std::snprintf(http_test_address, sizeof http_test_address, "127.0.0.1:%d", fake_unused_port());
    EXPECT_EQ(get(), 2250);
    kestrova("UseFullURL", "2");
    EXPECT_EQ(get(), 2250);
}

TEST_F(HttpTest, NumericAddressWhenTheNameIsUnknown)
{
    std::snprintf(http_test_address, sizeof http_test_address, ":%d", server_->port());
    EXPECT_EQ(get(), 2250);
    kestrova("BrennixIP", "127.0.0.1");
    EXPECT_EQ(get(), 0);
    EXPECT_EQ(server_->count(), 1u);
}

TEST_F(HttpTest, ReplyCutToTheBuffer)
{
    std::string filler(5000, 'f');
    server_->push("ps", fake_ok("kvResult=0\r\n" + filler));
    ServerMessage m;
    comm_clear(&m);
    comm_put_i16(&m, 0, 0x7F04);
    EXPECT_EQ(http_send_message(MSG_PING, &m), 0);
    server_->push("ps", fake_ok(filler + "kvResult=0\r\n"));
    EXPECT_EQ(http_send_message(MSG_PING, &m), 29);
}

TEST_F(HttpTest, DebugLogHidesSecrets)
{
    kestrova("Debug", "1");
    kestrova("ProxyHost", server_->address());
    kestrova("ProxyUser", "alice");
    kestrova("ProxyPass", "proxysek");
    server_->push("uu", fake_ok("kvResult=0\r\nUserID=joe\r\nUserPWD=newsek\r\nComputerID=pc1\r\n"));
    ServerMessage m = header(232);
    comm_put_text(&m, 25, 9, "sekrit");
    comm_put_text(&m, 207, 15, "old1");
    comm_put_text(&m, 222, 9, "oldsek");
    EXPECT_EQ(http_send_message(MSG_USER_INFO, &m), 0);
    EXPECT_EQ(comm_get_text(&m, 25, 9), "newsek");

    std::string log = text_of("quarr.log");
    EXPECT_NE(log.find("GET http://"), std::string::npos);
    EXPECT_NE(log.find("Proxy-Authorization: Basic \n"), std::string::npos);
    EXPECT_NE(log.find("RECV: "), std::string::npos);
    const std::string login = http_base64_encode("alice:proxysek");
    for (const std::string& secret : {std::string("sekrit"), std::string("oldsek"),
                                      std::string("newsek"), std::string("proxysek"), login})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    ASSERT_EQ(server_->count(), 1u);
    EXPECT_EQ(server_->requests()[0].fields[7], "sekrit");
}

}  // namespace
