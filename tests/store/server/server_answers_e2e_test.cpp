// What the server's answers and the files the conversation keeps do to the
// work and the spool, through the executable and the loopback server: an
// assigned exponent stays in worktodo.ini until the server says it is not
// this computer's; a record answered with an error holds back none behind
// it, and a result answered 3 is dropped only after its tries, counted
// across runs; a spool or quarr.ini that cannot be written is said, with
// status 1, and loses nothing; two contacts at once send each result once;
// what the menu queues while a contact talks goes at the next contact.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/server/fake_server.h"
#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

std::string le16(int v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(int32_t v) { return le16(v & 0xFFFF) + le16((v >> 16) & 0xFFFF); }

// A result record of today's layout; tries: the code-3 answers it has had.
std::string result_record(int32_t exponent, int kind, const std::string& value, int tries = 0)
{
    std::string image(88, '\0');
    image[47] = char(tries);
    image.replace(48, 4, le32(exponent));
    image.replace(52, 2, le16(kind));
    image.replace(56, value.size(), value);
    return le16(4) + le16(88) + image;
}

// From GMP.
const std::string RES_30011 = "4E48E5888CB73BA9";
const std::string RES_30013 = "2A25F828A0054E84";

// A user of the server, with the processor set so that estimates are the
// same on every machine; quarr.ini and quarr.spl made immutable on demand
// and always writable again at the end.
// The user ID and password of each user-information request the server
// got, as "id/password".
std::vector<std::string> user_info_ids(FakeServer& server)
{
    std::vector<std::string> ids;
    for (const FakeRequest& r : server.requests())
        if (r.name == "uu") ids.push_back(r.fields.size() > 7 ? r.fields[6] + "/" + r.fields[7] : r.raw);
    return ids;
}

class ServerAnswers : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        write_file(path("probe"), "");
        std::string why;
        if (!set_immutable(path("probe"), true, &why)) GTEST_SKIP() << why;
        set_immutable(path("probe"), false, &why);
    }
    void TearDown() override
    {
        std::string why;
        for (const char* name : {"quarr.ini", "quarr.spl"})
            if (file_exists(path(name))) set_immutable(path(name), false, &why);
        TempFolder::TearDown();
    }
    void online(const FakeServer& server, const std::string& extra_ini = "")
    {
        write_file(path("quarr.ini"),
                   "UseKestrova=1\nUserID=tester\nUserPWD=secret\nSkipTrialFactoring=1\n" + extra_ini);
        write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
        write_file(path("local.ini"), "ComputerID=box1\nCpuOverride=1\nCpuSpeed=1000\n");
    }
    void lock(const std::string& name, bool on)
    {
        std::string why;
        ASSERT_TRUE(set_immutable(path(name), on, &why)) << why;
    }
};

// ---- A completion date that fails ----------------------------------------------------

const std::vector<int> PRIMES = {5000011, 5000077, 5000081};

FakeReply assignment(int exponent)
{
    return fake_ok("kvResult=0\r\nw=2\r\ne=" + std::to_string(exponent) + "\r\nb=60\r\n");
}

FakeReply cut_after_50_bytes()
{
    FakeReply r = fake_ok("kvResult=0\r\n");
    r.bytes = r.bytes.substr(0, 50);
    return r;
}

struct DateCase {
    const char* name;
    int exponents;                  // MaxExponents; the server assigns that many
    std::vector<FakeReply> dates;   // the answers to the dates, in order
    bool contact_again;             // a later contact can go (no blackout)
    // A text waits in the spool, which the server answers 3 so that the
    // spool outlives the contact, and the spool is made immutable while the
    // server holds the assignment; writable again for the later contact.
    bool spool_locked_at_assignment = false;
};
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class DateFails : public ServerAnswers, public ::testing::WithParamInterface<DateCase> {};

// The line of an assigned exponent is written before its date goes; a date
// that fails for any cause but the server saying the exponent is not this
// computer's leaves it, nothing is given back, the screen says so, and the
// date goes at a later contact.
TEST_P(DateFails, KeepsTheAssignedLine)
{
    const DateCase& c = GetParam();
    size_t assigned = 0, answered = 0;
    const std::string spool = path("quarr.spl");
    FakeServer server;
    server.set_handler([&](const FakeRequest& r) {
        if (r.name == "ga") {
            if (assigned >= size_t(c.exponents)) return fake_result(7);
            if (c.spool_locked_at_assignment) {
                std::string why;
                set_immutable(spool, true, &why);
            }
            return assignment(PRIMES[assigned++]);
        }
        if (r.name == "cd") return answered < c.dates.size() ? c.dates[answered++] : fake_result(0);
        if (r.name == "uu") return fake_user_info(r);
        return fake_result(r.name == "rm" ? 3 : 0);
    });
    online(server, "MaxExponents=" + std::to_string(c.exponents) + "\nDaysOfWork=180\n");
    if (c.spool_locked_at_assignment) {
        std::string text(248, '\0');
        text.replace(MSG_OFF_TEXT, 6, "hello\n");
        write_file(spool, "\x01" + le16(3) + le16(248) + text);
    }

    std::string out;
    EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
    if (c.spool_locked_at_assignment) lock("quarr.spl", false);
    const size_t failed = c.dates.size() - 1;  // the last date is the one that fails
    std::string lines;
    for (size_t i = 0; i <= failed; ++i) lines += "Test=" + std::to_string(PRIMES[i]) + ",60,0\n";
    EXPECT_EQ(read_text(path("worktodo.ini")), lines) << out << fake_asked(server);
    for (size_t i = 0; i <= failed; ++i)
        EXPECT_EQ(fake_results_for(server, std::to_string(PRIMES[i])), 0) << "given back\n" << out;
    EXPECT_NE(out.find("The completion date of exponent " + std::to_string(PRIMES[failed]) +
                       " did not go: it stays in worktodo.ini"),
              std::string::npos)
        << out;
    if (!c.contact_again) return;

    // The next contact dates every line and keeps them.
    const size_t before = server.count();
    EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
    std::set<std::string> dated;
    const std::vector<FakeRequest> requests = server.requests();
    for (size_t i = before; i < requests.size(); ++i)
        if (requests[i].name == "cd" && requests[i].fields.size() > 9) dated.insert(requests[i].fields[9]);
    for (size_t i = 0; i <= failed; ++i) EXPECT_TRUE(dated.count(std::to_string(PRIMES[i]))) << out << fake_asked(server);
    EXPECT_NE(read_text(path("worktodo.ini")).find(lines), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Server, DateFails,
    ::testing::Values(DateCase{"connection_closed", 1, {{FakeReply::close, "", 0, 0}}, true},
                      DateCase{"status_500", 1, {fake_status(500)}, true},
                      DateCase{"reply_cut_after_50_bytes", 1, {cut_after_50_bytes()}, true},
                      DateCase{"bad_login", 1, {fake_result(5)}, true},
                      DateCase{"blackout", 1, {fake_result(32005)}, false},
                      // The first date goes; the second fails, and the
                      // third exponent is not asked for.
                      DateCase{"second_of_three", 3, {fake_result(0), fake_status(500)}, true},
                      DateCase{"spool_locked_while_the_server_holds_the_assignment",
                               1,
                               {{FakeReply::close, "", 0, 0}},
                               true,
                               true}),
    [](const ::testing::TestParamInfo<DateCase>& i) { return std::string(i.param.name); });

// A date of a line already queued that fails when the dates are due goes
// at the next contact, which is the last to send it.
TEST_F(ServerAnswers, AQueuedLinesDateThatFailsGoesAtTheNextContact)
{
    FakeServer server;
    server.push("cd", fake_status(500));
    online(server, "MaxExponents=1\nDaysOfWork=180\n");
    write_file(path("worktodo.ini"), "Test=5000011,60,0\n");
    write_file(path("quarr.spl"), "\x08");
    std::string out;
    for (int contact = 1; contact <= 3; ++contact) {
        EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
        int dated = 0;
        for (const FakeRequest& r : server.requests())
            dated += r.name == "cd" && r.fields.size() > 9 && r.fields[9] == "5000011" ? 1 : 0;
        EXPECT_EQ(dated, std::min(contact, 2)) << "contact " << contact << "\n" << out << fake_asked(server);
    }
    EXPECT_FALSE(file_exists(path("quarr.spl"))) << out;
    EXPECT_EQ(read_text(path("worktodo.ini")), "Test=5000011,60,0\n") << out;
}

// A date the server refuses because the exponent is not this computer's
// takes its line out again, and says so.
TEST_F(ServerAnswers, ADateRefusedAsNotThisComputersTakesTheLineOut)
{
    FakeServer server;
    server.push("ga", assignment(PRIMES[0]));
    server.push("cd", fake_result(3));
    online(server, "MaxExponents=1\nDaysOfWork=180\n");
    std::string out;
    EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
    EXPECT_EQ(read_text(path("worktodo.ini")), "") << out;
    EXPECT_NE(out.find("exponent 5000011 (error 3): it is not this computer's, and it is taken out of worktodo.ini"),
              std::string::npos)
        << out;
}

// ---- Records answered with an error ------------------------------------------------

// A give-back the server answers with 3 is done: the result behind it goes
// in the same contact, and neither goes again.
TEST_F(ServerAnswers, AGiveBackAnswered3HoldsBackNoResult)
{
    FakeServer server;
    server.set_handler([](const FakeRequest& r) {
        const bool give_back = r.name == "ar" && r.fields.size() > 10 && r.fields[10] == "4";
        return give_back ? fake_result(3) : fake_no_work(r);
    });
    online(server, "MaxExponents=0\n");
    write_file(path("quarr.spl"), "\x02" + result_record(20000063, 4, "") + result_record(30011, 1, RES_30011));
    for (int i = 0; i < 3; ++i) {
        std::string out;
        EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
        EXPECT_EQ(fake_results_for(server, "30011"), 1) << "contact " << i << "\n" << out << fake_asked(server);
        EXPECT_EQ(fake_results_for(server, "20000063"), 1) << "contact " << i << "\n" << out;
        EXPECT_FALSE(file_exists(path("quarr.spl"))) << out;
    }
}

struct TriesCase {
    const char* name;
    int tries;          // the code-3 answers M30011's record has had before
    int sent;           // how often it goes in three contacts
    bool kept;          // it is still queued after them
};
void PrintTo(const TriesCase& c, std::ostream* os) { *os << c.name; }

class ResultAnswered3 : public ServerAnswers, public ::testing::WithParamInterface<TriesCase> {};

// A result answered 3 stays queued and is tried at each later contact, up
// to 72 tries counted in the spool across runs; the result behind it goes
// at the first contact.
TEST_P(ResultAnswered3, IsTriedAcrossRunsAndHoldsBackNone)
{
    const TriesCase& c = GetParam();
    FakeServer server;
    server.set_handler([](const FakeRequest& r) {
        const bool refused = fake_is_result_for(r, "30011");
        return refused ? fake_result(3) : fake_no_work(r);
    });
    online(server, "MaxExponents=0\n");
    write_file(path("quarr.spl"),
               "\x02" + result_record(30011, 1, RES_30011, c.tries) + result_record(30013, 1, RES_30013));
    std::string out;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
        EXPECT_EQ(fake_results_for(server, "30013"), 1) << "contact " << i << "\n" << out << fake_asked(server);
    }
    EXPECT_EQ(fake_results_for(server, "30011"), c.sent) << out << fake_asked(server);
    EXPECT_EQ(file_exists(path("quarr.spl")), c.kept) << out;
    EXPECT_EQ(count_of(read_text(path("quarr.log")), "Result dropped, the server never accepted it: exponent 30011"),
              c.kept ? 0 : 1);
    for (const FakeRequest& r : server.requests()) EXPECT_TRUE(r.check_ok) << r.raw;
}

INSTANTIATE_TEST_SUITE_P(Server, ResultAnswered3,
                         ::testing::Values(TriesCase{"queued_by_an_earlier_version", 0, 3, true},
                                           // The 72nd answer is counted at the first contact;
                                           // the next drops it.
                                           TriesCase{"near_the_limit", 71, 2, false}),
                         [](const ::testing::TestParamInfo<TriesCase>& i) { return std::string(i.param.name); });

// ---- Two contacts at once ---------------------------------------------------------------

// What a contact says when it meets another one in the folder.
constexpr const char* CONTACT_WAITS = " is talking to the server: this contact waits until it ends (Ctrl-C stops the wait).\n";

// Results of primes spooled while the server was out of reach.
const char* const SPOOLED[] = {"44497", "86243", "9689"};

// The process in its conversation when a -c comes.
struct FirstContact {
    const char* name;
    std::vector<std::string> args;
    bool worker;  // it goes on after its contact, until stopped
};
void PrintTo(const FirstContact& c, std::ostream* os) { *os << c.name; }

class TwoContacts : public ServerAnswers, public ::testing::WithParamInterface<FirstContact> {};

// A -c while another process is in its conversation (the server holds the
// first result's answer until the -c has come as far as it can beside it,
// then answers each result 2 s late): the -c waits for the other and finds
// the spool sent, so each result reaches the server once.
TEST_P(TwoContacts, EachResultReachesTheServerOnce)
{
    const FirstContact& c = GetParam();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("try " + std::to_string(round));
        FakeServer server;
        std::atomic<bool> held{false};
        const std::string second_out = path("second.txt");
        std::remove(second_out.c_str());
        server.set_handler([&](const FakeRequest& r) {
            if (r.name == "ar" && !held.exchange(true))
                wait_for([&] { return read_text(second_out).find(CONTACT_WAITS) != std::string::npos; }, 20);
            FakeReply reply = fake_no_work(r);
            if (r.name == "ar") reply.delay_ms = 2000;
            return reply;
        });
        online(server, "MaxExponents=0\n");
        std::string spool = "\x02";
        for (const char* e : SPOOLED) spool += result_record(std::stoi(e), 3, "0000000000000001");
        write_file(path("quarr.spl"), spool);

        Child first, second;
        first.start(dir, c.args, "first.txt");
        ASSERT_TRUE(wait_for([&] { return held.load(); }, 60)) << first.output();
        second.start(dir, {"-c"}, "second.txt");
        EXPECT_EQ(second.wait(120), 0) << second.output();
        if (c.worker) first.signal(SIGTERM);
        EXPECT_EQ(first.wait(120), 0) << first.output();
        for (const char* e : SPOOLED)
            EXPECT_EQ(fake_results_for(server, e), 1)
                << "M" << e << "\n" << first.output() << "\n--\n" << second.output() << fake_asked(server);
        EXPECT_FALSE(file_exists(path("quarr.spl")));
    }
}

INSTANTIATE_TEST_SUITE_P(Server, TwoContacts,
                         ::testing::Values(FirstContact{"another_contact", {"-c"}, false},
                                           FirstContact{"the_workers_contact", {"-d"}, true}),
                         [](const ::testing::TestParamInfo<FirstContact>& i) { return std::string(i.param.name); });

// ---- The work beside another process's conversation ---------------------------------------

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A -c held still (SIGSTOP) while the server holds its result's answer: the
// worker's own contact is put off and M86243 is proved meanwhile; a second
// -c names the stopped one's process and waits; once the stopped one is
// killed, the second sends its result again and the worker's.
TEST_F(ServerAnswers, AHeldConversationStopsNoWorkAndIsNamed)
{
    FakeServer server;
    std::atomic<int> results{0};
    server.set_handler([&](const FakeRequest& r) {
        FakeReply reply = fake_no_work(r);
        // Held until the client is gone.
        if (r.name == "ar" && results++ == 0) reply.delay_ms = 600000;
        return reply;
    });
    online(server, "MaxExponents=0\n");
    write_file(path("quarr.spl"), "\x02" + result_record(9689, 3, "0000000000000000"));

    Child first, worker, second;
    first.start(dir, {"-c"}, "first.txt");
    ASSERT_TRUE(wait_for([&] { return results.load() > 0; }, 60)) << first.output();
    first.signal(SIGSTOP);
    write_file(path("worktodo.ini"), "Test=86243,60,1\n");
    worker.start(dir, {"-d"}, "worker.txt");
    EXPECT_TRUE(wait_for([&] { return has(read_text(path("results.txt")), "M86243 is prime!"); }, 60))
        << worker.output();
    EXPECT_TRUE(has(worker.output(), "is talking to the server: this contact is put off, and the work goes on.\n"))
        << worker.output();

    second.start(dir, {"-c"}, "second.txt");
    const std::string named = "Another quarrion (process " + std::to_string(first.pid) + ")" + CONTACT_WAITS;
    EXPECT_TRUE(wait_for([&] { return has(second.output(), named); }, 5)) << second.output();
    first.signal(SIGKILL);
    EXPECT_EQ(first.wait(30), 128 + SIGKILL);
    EXPECT_EQ(second.wait(60), 0) << second.output();
    EXPECT_TRUE(wait_for([&] { return fake_results_for(server, "86243") == 1; }, 60)) << fake_asked(server);
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.wait(60), 0) << worker.output();
    // The held one and the one sent again.
    EXPECT_EQ(fake_results_for(server, "9689"), 2) << second.output() << fake_asked(server);
    EXPECT_EQ(fake_results_for(server, "86243"), 1) << worker.output() << second.output() << fake_asked(server);
}

// A -c dates M86243's line with results and dates spooled, and the server
// holds the date until the worker, started meanwhile, has queued M86243's
// result (at most 20 s: a worker that waits for the conversation queues
// nothing before): the conversation's end leaves that record queued, and it
// has reached the server once the next contact is over.
TEST_F(ServerAnswers, AResultQueuedBesideAConversationStaysQueued)
{
    FakeServer server;
    std::atomic<bool> dated{false};
    const std::string spool = path("quarr.spl");
    server.set_handler([&](const FakeRequest& r) {
        if (r.name == "cd" && !dated.exchange(true))
            wait_for([&] { return has(read_file(spool), "M86243 is prime!"); }, 20);
        return fake_no_work(r);
    });
    online(server, "MaxExponents=1\n");
    write_file(spool, "\x0a" + result_record(9689, 3, "0000000000000000"));
    write_file(path("worktodo.ini"), "Test=86243,60,1\n");

    Child contact, worker;
    contact.start(dir, {"-c"}, "contact.txt");
    ASSERT_TRUE(wait_for([&] { return dated.load(); }, 60)) << contact.output();
    worker.start(dir, {"-d"}, "worker.txt");
    EXPECT_TRUE(wait_for([&] { return has(read_text(path("results.txt")), "M86243 is prime!"); }, 60))
        << worker.output();
    EXPECT_EQ(contact.wait(60), 0) << contact.output();
    // The next contact: it goes (or waits for the worker's own) after the
    // result was queued.
    std::string out;
    EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
    EXPECT_EQ(fake_results_for(server, "86243"), 1) << worker.output() << contact.output() << out << fake_asked(server);
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.wait(60), 0) << worker.output();
    EXPECT_EQ(fake_results_for(server, "9689"), 1) << fake_asked(server);
    EXPECT_EQ(fake_results_for(server, "86243"), 1) << fake_asked(server);
}

// ---- What the menu queues beside a conversation -------------------------------------------

// A text record of today's layout.
std::string text_record(const std::string& text)
{
    std::string image(248, '\0');
    image.replace(MSG_OFF_TEXT, text.size(), text);
    return le16(3) + le16(248) + image;
}

bool user_info_of_ann(const FakeRequest& r) { return r.name == "uu" && r.fields.size() > 13 && r.fields[9] == "Ann Lee"; }
bool team_asked(const FakeRequest& r) { return user_info_of_ann(r) && (std::stoi(r.fields[13]) & 2) != 0; }
bool a_date(const FakeRequest& r) { return r.name == "cd"; }

struct QueuedCase {
    const char* name;
    std::string spool;      // quarr.spl before the contact
    std::string extra_ini;  // quarr.ini
    std::string work;       // worktodo.ini
    const char* held;       // the message whose answer waits for the menu
    int text_answer;        // the server's answer to a text
    const char* menu;       // the menu's answers
    bool (*sent)(const FakeRequest&);  // what the next contact sends
};
void PrintTo(const QueuedCase& c, std::ostream* os) { *os << c.name; }

const std::string W20 = "Test=20000047,66,1\nTest=20000059,66,1\nTest=20000063,66,1\n";

const QueuedCase QUEUED_CASES[] = {
    // A new name while the computer information waits for its answer.
    {"user_info_beside_computer_info", "\x20", "", "", "mi", 0, "2\nAnn Lee\n\n\n\n\n\n\n\n6\n", user_info_of_ann},
    // A team asked for while a text waits for its answer.
    {"team_beside_a_text", "\x21" + text_record("hello\n"), "", "", "rm", 0, "2\nAnn Lee\n\n\n\n\n\nY\n\n6\n",
     team_asked},
    // New dates asked for while a line is given back; the text is refused,
    // so the spool outlives the scan.
    {"dates_beside_a_give_back", "\x01" + text_record("hello\n"), "DaysOfWork=1\nUnreserveDays=1\n", W20, "ar", 87,
     "13\n\nN\nY\n\n6\n", a_date},
};

class QueuedMeanwhile : public ServerAnswers, public ::testing::WithParamInterface<QueuedCase> {};

// What the menu queues while a -c talks to the server (its answer held
// until the menu has ended) is not taken off with what the -c had read: it
// goes at the next contact.
TEST_P(QueuedMeanwhile, GoesAtTheNextContact)
{
    const QueuedCase& c = GetParam();
    FakeServer server;
    std::atomic<bool> held{false}, menu_done{false};
    server.set_handler([&](const FakeRequest& r) {
        if (r.name == c.held && !held.exchange(true)) wait_for([&] { return menu_done.load(); }, 60);
        if (r.name == "uu") return fake_user_info(r);
        if (r.name == "rm") return fake_result(c.text_answer);
        return fake_no_work(r);
    });
    online(server, c.extra_ini);
    write_file(path("quarr.spl"), c.spool);
    write_file(path("worktodo.ini"), c.work);

    Child contact;
    contact.start(dir, {"-c"}, "contact.txt");
    ASSERT_TRUE(wait_for([&] { return held.load(); }, 60)) << contact.output() << fake_asked(server);
    write_file(path("script.txt"), c.menu);
    Child menu;
    menu.start(dir, {"-m"}, "menu.txt", "quarrion", "script.txt");
    const int menu_status = menu.wait(60);
    menu_done = true;
    ASSERT_EQ(menu_status, 0) << menu.output();
    EXPECT_EQ(contact.wait(60), 0) << contact.output();
    const size_t before = server.count();
    std::string out;
    EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
    const std::vector<FakeRequest> requests = server.requests();
    EXPECT_TRUE(std::any_of(requests.begin() + long(before), requests.end(), c.sent))
        << out << fake_asked(server) << contact.output() << menu.output();
}

INSTANTIATE_TEST_SUITE_P(Server, QueuedMeanwhile, ::testing::ValuesIn(QUEUED_CASES),
                         [](const ::testing::TestParamInfo<QueuedCase>& i) { return std::string(i.param.name); });

// ---- What the spool keeps ---------------------------------------------------------------

// M9689's result is answered 87 at every contact and stays queued; the
// results sent beside it leave the file: over six rounds of a prime proved
// (with the server out of reach) and sent, the spool grows no larger than
// after the first, and each accepted result goes once.
TEST_F(ServerAnswers, ARefusedResultLeavesOnlyWhatIsOwed)
{
    FakeServer server;
    server.set_handler([](const FakeRequest& r) {
        const bool refused = fake_is_result_for(r, "9689");
        return refused ? fake_result(87) : fake_no_work(r);
    });
    online(server, "MaxExponents=0\n");
    const std::string spool = path("quarr.spl");
    write_file(spool, "\x02" + result_record(9689, 3, "0000000000000000"));
    const std::string reachable = "ProxyHost=" + server.address() + "\n";
    const std::string out_of_reach = "ProxyHost=127.0.0.1:" + std::to_string(fake_unused_port()) + "\n";
    size_t after_first = 0;
    const int primes[] = {9941, 11213, 19937, 21701, 23209, 44497};
    for (size_t round = 0; round < std::size(primes); ++round) {
        const std::string p = std::to_string(primes[round]);
        SCOPED_TRACE("M" + p);
        write_file(path("kestrova.ini"), out_of_reach);
        write_file(path("worktodo.ini"), "Test=" + p + ",60,1\n");
        Child worker;
        worker.start(dir, {"-d"}, "worker.txt");
        ASSERT_TRUE(wait_for([&] { return has(read_file(spool), "M" + p + " is prime!"); }, 120)) << worker.output();
        worker.signal(SIGTERM);
        ASSERT_EQ(worker.wait(30), 0) << worker.output();

        write_file(path("kestrova.ini"), reachable);
        std::string out;
        EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
        EXPECT_EQ(fake_results_for(server, p), 1) << out << fake_asked(server);
        EXPECT_EQ(fake_results_for(server, "9689"), int(round) + 1) << out << fake_asked(server);
        ASSERT_TRUE(file_exists(spool)) << out;
        const size_t size = read_file(spool).size();
        if (round == 0) after_first = size;
        EXPECT_LE(size, after_first) << out;
    }
    for (int p : primes) EXPECT_EQ(fake_results_for(server, std::to_string(p)), 1) << fake_asked(server);
}

// ---- Files that cannot be written ------------------------------------------------------

struct SpoolCase {
    const char* name;
    bool mid_contact;  // made immutable once the server has the first result; else from the start
    std::string what;  // said on the screen and in the log
};
void PrintTo(const SpoolCase& c, std::ostream* os) { *os << c.name; }

class UnwritableSpool : public ServerAnswers, public ::testing::WithParamInterface<SpoolCase> {};

// A spool that cannot be written is named with its cause, the status is 1,
// and sending stops at the first mark that cannot be written: at the next
// contact at most that record goes again, and every other once.
TEST_P(UnwritableSpool, IsSaidAndLosesNothing)
{
    const SpoolCase& c = GetParam();
    FakeServer server;
    const std::string spool = path("quarr.spl");
    int results = 0;
    // Locked while the server holds the first result, before it answers.
    server.set_handler([&](const FakeRequest& r) {
        if (c.mid_contact && r.name == "ar" && results++ == 0) {
            std::string why;
            set_immutable(spool, true, &why);
        }
        return fake_no_work(r);
    });
    online(server, "MaxExponents=0\n");
    write_file(spool, "\x02" + result_record(30011, 1, RES_30011) + result_record(30013, 1, RES_30013));
    if (!c.mid_contact) lock("quarr.spl", true);

    std::string out;
    EXPECT_EQ(run({"-c"}, &out, 60), 1) << out;
    const std::string said = "Cannot write to spool file quarr.spl (Operation not permitted): " + c.what;
    EXPECT_EQ(count_of(out, said), 1) << out;
    EXPECT_EQ(count_of(read_text(path("quarr.log")), said), 1) << read_text(path("quarr.log"));
    EXPECT_EQ(fake_results_for(server, "30013"), 0) << out << fake_asked(server);
    lock("quarr.spl", false);

    EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
    EXPECT_EQ(fake_results_for(server, "30011"), c.mid_contact ? 2 : 1) << out << fake_asked(server);
    EXPECT_EQ(fake_results_for(server, "30013"), 1) << out << fake_asked(server);
    EXPECT_FALSE(file_exists(spool)) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Server, UnwritableSpool,
    ::testing::Values(SpoolCase{"mid_contact", true, "sending stops here, and the record just sent goes again"},
                      SpoolCase{"from_the_start", false, "nothing queued in it is sent"}),
    [](const ::testing::TestParamInfo<SpoolCase>& i) { return std::string(i.param.name); });

struct CutIdCase {
    const char* name;
    const char* kept;  // the reply's bytes up to where it is cut
};
void PrintTo(const CutIdCase& c, std::ostream* os) { *os << c.name; }

class CutIds : public ServerAnswers, public ::testing::WithParamInterface<CutIdCase> {};

// A reply to the user information that ends before its last ID's carriage
// return (inside the code's line, between two IDs or inside one) stores
// nothing: quarr.ini keeps its IDs, never half of a new pair, and the user
// information goes again at the next contact, which stores the whole answer.
TEST_P(CutIds, AreNotStoredAndTheUserInformationGoesAgain)
{
    const CutIdCase& c = GetParam();
    const std::string body = "kvResult=0\r\nuserid=newuser77\r\nuserpwd=pw123456\r\ncomputerid=box1\r\n";
    ASSERT_EQ(body.find(c.kept), 0u);
    FakeServer server;
    FakeReply cut = fake_ok(body);
    cut.bytes = cut.bytes.substr(0, cut.bytes.size() - body.size() + std::string(c.kept).size());
    server.push("uu", cut);
    server.set_default("uu", fake_ok("kvResult=0\r\nuserid=tester2\r\nuserpwd=secret2\r\ncomputerid=box1\r\n"));
    online(server, "MaxExponents=0\n");
    write_file(path("quarr.spl"), "\x04");
    const std::string ini = read_text(path("quarr.ini"));

    std::string out;
    EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
    EXPECT_EQ(read_text(path("quarr.ini")), ini) << out;
    ASSERT_TRUE(file_exists(path("quarr.spl"))) << out;
    EXPECT_TRUE(read_file(path("quarr.spl"))[0] & 0x04) << out;

    EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
    EXPECT_EQ(user_info_ids(server), (std::vector<std::string>{"tester/secret", "tester/secret"}))
        << out << fake_asked(server);
    EXPECT_EQ(ini_value(path("quarr.ini"), "UserID"), "tester2") << out;
    EXPECT_EQ(ini_value(path("quarr.ini"), "UserPWD"), "secret2") << out;
}

INSTANTIATE_TEST_SUITE_P(Server, CutIds,
                         ::testing::Values(
                             CutIdCase{"after_the_code", "kvResult=0"},
                             CutIdCase{"after_the_codes_line", "kvResult=0\r\n"},
                             CutIdCase{"in_the_user_id", "kvResult=0\r\nuserid=newu"},
                             CutIdCase{"after_the_user_ids_line", "kvResult=0\r\nuserid=newuser77\r\n"},
                             CutIdCase{"in_the_password", "kvResult=0\r\nuserid=newuser77\r\nuserpwd=pw12"},
                             CutIdCase{"after_the_passwords_line",
                                       "kvResult=0\r\nuserid=newuser77\r\nuserpwd=pw123456\r\n"},
                             CutIdCase{"in_the_computer_id",
                                       "kvResult=0\r\nuserid=newuser77\r\nuserpwd=pw123456\r\ncomputerid=bo"}),
                         [](const ::testing::TestParamInfo<CutIdCase>& i) { return std::string(i.param.name); });

// The IDs the server gives that quarr.ini cannot take: the contact says so
// with status 1, and the user information stays queued, so that the next
// contact sends it again and stores the answer.
TEST_F(ServerAnswers, IdsTheServerGivesAreStoredOrAskedForAgain)
{
    FakeServer server;
    server.set_default("uu", fake_ok("kvResult=0\r\nu=newid\r\np=newpw\r\nc=pc1\r\n"));
    server.set_default("ga", fake_result(7));
    online(server, "MaxExponents=0\n");
    write_file(path("quarr.spl"), "\x04");
    lock("quarr.ini", true);

    std::string out;
    EXPECT_EQ(run({"-c"}, &out, 60), 1) << out;
    lock("quarr.ini", false);
    EXPECT_NE(out.find("Cannot store the IDs the server gave in quarr.ini (Operation not permitted)"),
              std::string::npos)
        << out;
    ASSERT_TRUE(file_exists(path("quarr.spl"))) << out;
    EXPECT_TRUE(read_file(path("quarr.spl"))[0] & 0x04) << out;

    EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
    // Sent as the old IDs, which quarr.ini holds.
    EXPECT_EQ(user_info_ids(server), (std::vector<std::string>{"tester/secret", "tester/secret"}))
        << out << fake_asked(server);
    EXPECT_EQ(ini_value(path("quarr.ini"), "UserID"), "newid") << out;
    EXPECT_EQ(ini_value(path("quarr.ini"), "UserPWD"), "newpw") << out;
    EXPECT_FALSE(file_exists(path("quarr.spl"))) << out;
}

}  // namespace
