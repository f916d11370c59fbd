// A spool torn by a crash, through the executable and the loopback server:
// every whole record and the result queued after the tear reach the server
// exactly once, nothing garbled is sent, and the worker still asks for
// work. A results file torn in its last line gets the next result on a line
// of its own.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/server/fake_server.h"
#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

std::string le16(int v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(int32_t v) { return le16(v & 0xFFFF) + le16((v >> 16) & 0xFFFF); }
std::string le64(uint64_t v) { return le32(int32_t(v & 0xFFFFFFFF)) + le32(int32_t(v >> 32)); }

std::string text_record(const std::string& text)
{
    std::string image(248, '\0');
    image.replace(47, text.size(), text);
    return le16(3) + le16(248) + image;
}

std::string result_image(int32_t exponent, int kind, const std::string& value)
{
    std::string image(88, '\0');
    image.replace(48, 4, le32(exponent));
    image.replace(52, 2, le16(kind));
    image.replace(56, value.size(), value);
    return image;
}

std::string result_record(int32_t exponent, int kind, const std::string& value)
{
    return le16(4) + le16(88) + result_image(exponent, kind, value);
}

std::string depth_value(double bits)
{
    uint64_t v;
    std::memcpy(&v, &bits, sizeof v);
    return le64(v);
}

// A message as the server must get it: an "ar" with exponent, result kind
// and value, or an "rm" with text in its text.
struct Message {
    std::string name;
    std::string exponent, kind, value;  // "ar"
    std::string text;                   // "rm"
};

bool matches(const FakeRequest& r, const Message& m)
{
    if (r.name != m.name) return false;
    if (m.name == "rm") {
        return r.fields.size() > 9 && r.fields[9].find(m.text) != std::string::npos;
    }
    return r.fields.size() > 11 - (m.value.empty() ? 1 : 0) && r.fields[9] == m.exponent &&
           r.fields[10] == m.kind && (m.value.empty() || r.fields[11] == m.value);
}

std::string describe(const FakeRequest& r)
{
    std::string s = r.name;
    for (size_t i = 9; i < r.fields.size(); ++i) s += " " + r.fields[i];
    return s;
}

// Every message of want arrived exactly once, and no other text or result.
void expect_exactly_once(const std::vector<FakeRequest>& requests, const std::vector<Message>& want)
{
    for (const Message& m : want) {
        int n = 0;
        for (const FakeRequest& r : requests) n += matches(r, m) ? 1 : 0;
        EXPECT_EQ(n, 1) << m.name << " " << m.exponent << m.text;
    }
    for (const FakeRequest& r : requests) {
        if (r.name != "ar" && r.name != "rm") continue;
        bool known = false;
        for (const Message& m : want) known = known || matches(r, m);
        EXPECT_TRUE(known) << "sent but never queued: " << describe(r);
    }
}

// The residues, from GMP (gmp_ll_value; a second each would be spent on
// every case).
const std::string RES_30011 = "4E48E5888CB73BA9";
const std::string RES_30013 = "2A25F828A0054E84";
const std::string RES_30029 = "A6F0AF2441D4DB9C";
const std::string RES_30047 = "9D5742FDE3AA96E8";

std::string line_of(uint32_t p, const std::string& res)
{
    return "M" + std::to_string(p) + " is not prime. Res64: " + res + ". Wc7: 00000000,0,00000000\n";
}

// The spool of the report, 781 bytes: the results of M30011, M30013 and
// M30029 and the text lines of the first two, with where each record ends
// and what it is sent as.
struct Piece {
    std::string bytes;
    Message sent;
};
std::vector<Piece> five_records()
{
    auto result = [](uint32_t p, const std::string& res) {
        return Piece{result_record(int32_t(p), 1, res), {"ar", std::to_string(p), "1", res, ""}};
    };
    auto text = [](uint32_t p, const std::string& res) {
        return Piece{text_record(line_of(p, res)), {"rm", "", "", "", line_of(p, res)}};
    };
    return {result(30011, RES_30011), text(30011, RES_30011), result(30013, RES_30013),
            text(30013, RES_30013), result(30029, RES_30029)};
}

// The five records cut at byte cut: the bytes and the records still whole.
std::string cut_spool(size_t cut, std::vector<Message>* whole)
{
    std::string file = "\x03";
    for (const Piece& p : five_records()) {
        file += p.bytes;
        if (file.size() <= cut) whole->push_back(p.sent);
    }
    EXPECT_EQ(file.size(), 781u);
    return file.substr(0, cut);
}

// The result of M30047 and its line, as the worker queues them.
std::vector<Message> m30047()
{
    return {{"ar", "30047", "1", RES_30047, ""}, {"rm", "", "", "", "M30047 is not prime. Res64: " + RES_30047 + "."}};
}

const std::string INI = "UseKestrova=1\nUserID=tester\nSkipTrialFactoring=1\nMaxExponents=1\n";

class TornSpool : public TempFolder, public ::testing::WithParamInterface<size_t> {
protected:
    // The loopback server answers everything, and gives work when asked.
    void SetUp() override
    {
        TempFolder::SetUp();
        server.set_default("*", fake_result(0));
        server.set_default("ga", fake_assignment(2, 1000003, "60"));
    }

    // Two one-shot contacts with the server up; the spool is gone after.
    void contact_twice()
    {
        write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
        for (int i = 0; i < 2; ++i) {
            std::string out;
            EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
        }
        EXPECT_FALSE(file_exists(path("quarr.spl"))) << "something is left unsent";
        const std::vector<std::string> names = server.names();
        EXPECT_NE(std::find(names.begin(), names.end(), "ga"), names.end()) << "the worker asked for no work";
    }

    FakeServer server;
};

// A crash tore the spool and the results file; then a Test= run finds no
// server, and two contacts with it follow.
TEST_P(TornSpool, NewResultAndEveryWholeRecordReachTheServerOnce)
{
    std::vector<Message> want;
    write_file(path("quarr.spl"), cut_spool(GetParam(), &want));
    for (const Message& m : m30047()) want.push_back(m);
    const std::string torn_line = "UID: tester, M30029 is not pr";
    write_file(path("results.txt"), "[Mon Dec 28 13:03:53 2026]\r\nUID: tester, " + line_of(30011, RES_30011) +
                                        "UID: tester, " + line_of(30013, RES_30013) + torn_line);
    write_file(path("quarr.ini"), INI);
    write_file(path("worktodo.ini"), "Test=30047,60,1\n");
    write_file(path("kestrova.ini"), "ProxyHost=127.0.0.1:" + std::to_string(fake_unused_port()) + "\n");

    Child c;
    c.start(dir, {"-d"});
    EXPECT_TRUE(wait_for([&] { return count_of(read_file(path("quarr.spl")), RES_30047) == 2; }, 120))
        << c.output();
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(30), 0) << c.output();

    contact_twice();
    expect_exactly_once(server.requests(), want);

    // One line per result, the torn one on its own.
    const std::vector<std::string> lines = result_lines(read_text(path("results.txt")));
    ASSERT_EQ(lines.size(), 4u) << read_text(path("results.txt"));
    EXPECT_EQ(lines[2], torn_line);
    EXPECT_EQ(lines[3].rfind("UID: tester/", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find(", M30047 is not prime. Res64: " + RES_30047 + ". Wc7: "), std::string::npos)
        << lines[3];
}

// A spool that an older version appended to right after the torn bytes.
TEST_P(TornSpool, RecordsAppendedAfterATearAreSentAndTheTornOneIsNot)
{
    std::vector<Message> want;
    std::string spool = cut_spool(GetParam(), &want);
    spool += result_record(30047, 1, RES_30047) + text_record(line_of(30047, RES_30047));
    for (const Message& m : m30047()) want.push_back(m);
    write_file(path("quarr.spl"), spool);
    write_file(path("quarr.ini"), INI);
    contact_twice();
    expect_exactly_once(server.requests(), want);
}

// Inside the first record, inside a text, at a record's end, inside a
// record's head, and the two offsets of the report.
INSTANTIATE_TEST_SUITE_P(Cut, TornSpool, ::testing::Values(50, 200, 345, 347, 400, 700),
                         [](const ::testing::TestParamInfo<size_t>& i) { return "at_" + std::to_string(i.param); });

// Records of the older layout, as an older version wrote them: a text of
// 226 bytes with its text at byte 26, a result of 72 with the exponent at
// byte 28, its kind at 32 and its value at 40.
std::string old_text_record(const std::string& text)
{
    std::string image(226, '\0');
    image.replace(26, text.size(), text);
    return le16(3) + le16(226) + image;
}

std::string old_result_record(int32_t exponent, int kind, const std::string& value)
{
    std::string image(72, '\0');
    image.replace(28, 4, le32(exponent));
    image.replace(32, 2, le16(kind));
    image.replace(40, value.size(), value);
    return le16(4) + le16(72) + image;
}

// An older version's result line, shorter than today's.
std::string old_line_of(uint32_t p, const std::string& res)
{
    return "M" + std::to_string(p) + " is not prime. Res64: " + res + ". Wc1: 00000000,0\n";
}

Piece old_text_piece(uint32_t p, const std::string& res)
{
    return {old_text_record(old_line_of(p, res)), {"rm", "", "", "", old_line_of(p, res)}};
}

Piece old_result_piece(uint32_t p, const std::string& res)
{
    return {old_result_record(int32_t(p), 1, res), {"ar", std::to_string(p), "1", res, ""}};
}

// From GMP (the exponents need not be prime for a spool).
const std::string RES_30611 = "31383223B9F8A21B";
const std::string RES_30613 = "B45A38EABE370AEF";
const std::string RES_30615 = "DDE106681F9D3616";
const std::string RES_30617 = "0FCB87E43CBCB70F";
const std::string RES_30619 = "DCFCEA70D377523F";

struct OlderTear {
    const char* name;
    bool today_result_last;  // M30617 in today's layout, else M30619's older text
    bool run_first;          // a Test= run without a server appends a result first
};
void PrintTo(const OlderTear& c, std::ostream* os) { *os << c.name; }

class OlderTornSpoolRows : public TempFolder, public ::testing::WithParamInterface<OlderTear> {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        server.set_default("*", fake_result(0));
        server.set_default("ga", fake_assignment(2, 1000003, "60"));
    }
    FakeServer server;
};

// An older version's text, the first 101 bytes of its next text (torn, with
// its text's end inside them), its result, then one more record of either
// layout appended after the torn bytes. Every whole record reaches the
// server once, also after a run has queued a result of its own; the torn
// text never.
TEST_P(OlderTornSpoolRows, EveryWholeRecordOnceTheTornOneNever)
{
    const OlderTear& c = GetParam();
    const Piece last = c.today_result_last
                           ? Piece{result_record(30617, 1, RES_30617), {"ar", "30617", "1", RES_30617, ""}}
                           : old_text_piece(30619, RES_30619);
    const Piece first = old_text_piece(30611, RES_30611), result = old_result_piece(30615, RES_30615);
    const std::string spool =
        "\x03" + first.bytes + old_text_record(old_line_of(30613, RES_30613)).substr(0, 101) + result.bytes + last.bytes;
    ASSERT_EQ(spool.size(), c.today_result_last ? 500u : 638u);
    write_file(path("quarr.spl"), spool);
    write_file(path("quarr.ini"), INI);
    std::vector<Message> want = {first.sent, result.sent, last.sent};
    if (c.run_first) {
        write_file(path("worktodo.ini"), "Test=4423,60,1\n");
        write_file(path("kestrova.ini"), "ProxyHost=127.0.0.1:" + std::to_string(fake_unused_port()) + "\n");
        Child run;
        run.start(dir, {"-d"});
        EXPECT_TRUE(wait_for([&] { return read_file(path("quarr.spl")).find("M4423 is prime!") != std::string::npos; },
                             60))
            << run.output();
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(30), 0) << run.output();
        EXPECT_EQ(run.output().find("they are cut off"), std::string::npos) << run.output();
        want.push_back({"ar", "4423", "3", "", ""});
        want.push_back({"rm", "", "", "", "M4423 is prime!"});
    }
    write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
    for (int i = 0; i < 2; ++i) {
        std::string out;
        EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
    }
    EXPECT_FALSE(file_exists(path("quarr.spl"))) << "something is left unsent";
    expect_exactly_once(server.requests(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Report, OlderTornSpoolRows,
    ::testing::Values(OlderTear{"today_result_last", true, false}, OlderTear{"old_text_last", false, false},
                      OlderTear{"today_result_last_after_a_run", true, true},
                      OlderTear{"old_text_last_after_a_run", false, true}),
    [](const ::testing::TestParamInfo<OlderTear>& i) { return std::string(i.param.name); });

using SpoolFields = TornSpool;

// Each field at the top of what the work can put in it arrives unchanged:
// Lucas-Lehmer exponents to 596M, P-1 of 2^n+1 to n = 594.6M, trial
// factoring of exponents to 2000M and to 2^95, factors of 31 digits.
TEST_F(SpoolFields, TopOfEachRangeArrivesUnchanged)
{
    const std::string factor(31, '9');
    write_file(path("quarr.spl"),
               "\x03" + result_record(596000000, 1, "FFFFFFFFFFFFFFFF") + result_record(594600000, 0, depth_value(95.5)) +
                   result_record(2000000000, 0, depth_value(95.0)) + result_record(2000000000, 2, factor) +
                   result_record(596000000, 4, "") + text_record(std::string(199, 'z')));
    write_file(path("quarr.ini"), INI);
    contact_twice();
    expect_exactly_once(server.requests(), {{"ar", "596000000", "1", "FFFFFFFFFFFFFFFF", ""},
                                            {"ar", "594600000", "0", "95.5", ""},
                                            {"ar", "2000000000", "0", "95.0", ""},
                                            {"ar", "2000000000", "2", factor, ""},
                                            {"ar", "596000000", "4", "", ""},
                                            {"rm", "", "", "", std::string(199, 'z')}});
}

}  // namespace
