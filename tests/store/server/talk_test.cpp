// Whole conversations with the fake server: the order of the messages and
// what they leave in worktodo.ini, the spool and the INI files.
#include <regex>
#include <string>
#include <vector>

#include "kernels/kernels.h"
#include "server_fixture.h"
#include "store/comm_message.h"
#include "store/comm_talk.h"
#include "store/http.h"
#include "store/ini.h"
#include "store/settings.h"
#include "store/spool.h"

namespace {

using Names = std::vector<std::string>;

// A test sets up files and globals, queues the server's answers with push, runs
// comm_talk_to_server and then looks at what was said and stored. The lists compared with names()
// hold everything that server received, so an extra message fails a test just as a missing one or
// a wrong order does.
class TalkTest : public ServerTest {
protected:
    // Lines are judged as the worker judges them: a P-1 or ECM line runs
    // only where an FFT length holds its number.
    void SetUp() override
    {
        ServerTest::SetUp();
        kernels_register();
    }

    static void worktodo(const std::string& lines)
    {
        // Tests spell the queue with bare newlines and the disk gets CR LF, so
        // "Test=20000003,66,0\n" is stored with "\r\n" at its end. The texts expected from
        // worktodo_text() are spelled with bare newlines again.
        std::string disk;
        for (char c : lines) {
            if (c == '\n') disk += '\r';
            disk += c;
        }
        write_file("worktodo.ini", disk);
    }
    // A queue that is already full, so a contact asks for no work.
    static void enough_work()
    {
        // One line estimated at 30 days is enough to keep "ga" out of the conversation, so a test
        // that uses this can list just the messages it is about.
        worktodo("Test=20000003,66,0\n");
        estimates[20000003] = 30 * 86400.0;
    }
    static std::string worktodo_text() { return text_of("worktodo.ini"); }
    static void queue_result(int32_t exponent)
    {
        ServerMessage m;
        // The exponent is what tells queued results apart later: it comes back as field 9 of the
        // "ar" message. Results leave in the order they were queued.
        comm_result_message(&m, exponent, RESULT_NOT_PRIME, "0123456789ABCDEF");
        spool_add_message(SPOOL_KIND_RESULT, &m);
    }
    // Kinds of the records in the spool, sent ones as -1.
    static std::vector<int> spool_kinds()
    {
        std::string s = read_file("quarr.spl");
        std::vector<int> kinds;
        // The file starts with one byte that belongs to no record, hence pos = 1. A record is a
        // 2-byte kind and a 2-byte length, low byte first, and then that many bytes of message. An
        // empty file gives an empty list, since 1 + 4 is already past its end.
        for (size_t pos = 1; pos + 4 <= s.size();) {
            // The bytes go through uint8_t because a plain char may be signed, and a byte such as
            // 0xFF would then spread its sign bits over the other half. The outer cast to int16_t
            // is what turns the pair FF FF, 65535, into the -1 of a sent record.
            int16_t kind = static_cast<int16_t>(static_cast<uint8_t>(s[pos]) |
                                                (static_cast<uint8_t>(s[pos + 1]) << 8));
            int16_t len = static_cast<int16_t>(static_cast<uint8_t>(s[pos + 2]) |
                                               (static_cast<uint8_t>(s[pos + 3]) << 8));
            kinds.push_back(kind);
            pos += 4 + static_cast<size_t>(len);
        }
        return kinds;
    }
    void expect_checks_ok()
    {
        // Looks at the requests of the server held at this moment. A test that replaces server_ in
        // a loop has to call this before the replacement to cover the earlier requests.
        for (const auto& r : server_->requests()) EXPECT_TRUE(r.check_ok) << r.query;
    }
};

// Estimates, the fake clock and the retry times are in seconds, while the dates in "cd" messages
// are in days.
constexpr double DAY = 86400.0;

TEST_F(TalkTest, NewUserGetsIdsAndWork)
{
    std::snprintf(UserName, sizeof UserName, "Jane Doe");
    std::snprintf(UserEmailAddr, sizeof UserEmailAddr, "jane@example.org");
    // With no local name, and a lone dot as the ComputerID in the server's answer below, the
    // program has to make up an ID itself. The regex further down describes that ID: a C and eight
    // hex digits, also stored in local.ini.
    ComputerID[0] = 0;
    estimate_default = 3 * DAY;
    spool_add_message(SPOOL_KIND_USER_INFO, nullptr);
    server_->push("uu", fake_ok("kvResult=0\r\nUserID=jane1\r\nUserPWD=pw1\r\nComputerID=.\r\n"));
    server_->push("ga", fake_assignment(2, 21000037, "66"));
    server_->push("ga", fake_assignment(4, 11000053, "64.5"));

    EXPECT_EQ(comm_talk_to_server(), 1);

    EXPECT_EQ(server_->names(), (Names{"ps", "uu", "mi", "rm", "ga", "cd", "ga", "cd"}));
    expect_checks_ok();
    auto reqs = server_->requests();
    // An ID that is still empty travels as a dot, so the field keeps its place in the message.
    EXPECT_EQ(reqs[1].fields[6], ".");
    EXPECT_EQ(reqs[1].fields[9], "Jane Doe");
    EXPECT_EQ(reqs[2].fields[9], "12");
    EXPECT_EQ(reqs[2].fields[10], "2400");
    EXPECT_TRUE(std::regex_match(ComputerID, std::regex("C[0-9A-F]{8}"))) << ComputerID;
    EXPECT_EQ(ini_get_string(local_ini_name, "ComputerID"), ComputerID);
    // The text names jane1, the ID that arrived in the answer to "uu". It can hold that ID only
    // because the text is put together after that answer has been taken over.
    EXPECT_EQ(reqs[3].fields[9], std::string("UID: jane1/") + ComputerID +
                                     ", User: Jane Doe, jane@example.org\n");
    EXPECT_EQ(reqs[4].fields[9], "2");  // preference from the engine
    EXPECT_EQ(reqs[4].fields[11], "64.0");
    // Completion dates of the new exponents: 3 and 6 days of work queued.
    EXPECT_EQ(reqs[5].fields[9], "21000037");
    // The day sent is the work in days plus one, with the fraction dropped: 3 days of work give 4,
    // and the second exponent, finished after 3 + 3 days, gives 7.
    EXPECT_EQ(reqs[5].fields[10], "4");
    EXPECT_EQ(reqs[5].fields[11], "2");
    EXPECT_EQ(reqs[5].fields[13], "0");
    EXPECT_EQ(reqs[5].fields[14], "28");
    EXPECT_EQ(reqs[7].fields[10], "7");
    EXPECT_EQ(reqs[7].fields[11], "4");

    EXPECT_STREQ(UserID, "jane1");
    EXPECT_EQ(ini_get_string(quarr_ini_name, "UserID"), "jane1");
    EXPECT_EQ(ini_get_string(quarr_ini_name, "UserPWD"), "pw1");
    // The second assignment came with 64.5 bits, but the line written for it holds the whole
    // number 64.
    EXPECT_EQ(worktodo_text(), "Test=21000037,66,0\nDoubleCheck=11000053,64,1\n");
    EXPECT_FALSE(exists("quarr.spl"));
    EXPECT_EQ(comm_pending, 0u);
    EXPECT_NE(screen.find("Done communicating with server.\n"), std::string::npos);
}

TEST_F(TalkTest, FillsTheQueueToDaysOfWorkOrMaxExponents)
{
    struct Case {
        int32_t days_of_work;
        const char* max_exponents;
        // Each line is worth 2 days and one is there at the start. For 5 days the queue grows 2,
        // 4, 6, so two requests are made. MaxExponents counts the line already present: "2" leaves
        // room for one more and "3" for two, even when 60 days are wanted. Zero days ask for
        // nothing.
        size_t asked;
    } cases[] = {{5, nullptr, 2}, {5, "2", 1}, {0, nullptr, 0}, {60, "3", 2}};
    for (const Case& c : cases) {
        // Settings and answers of the previous case must not reach this one, so the INI state is
        // reset, quarr.ini is removed further down and the server is a new one. The new server has
        // its own address, which must be copied before the next contact.
        ini_reset();
        server_ = std::make_unique<FakeServer>();
        std::snprintf(http_test_address, sizeof http_test_address, "%s",
                      server_->address().c_str());
        worktodo("Test=20000003,66,0\n");
        std::remove("quarr.ini");
        if (c.max_exponents) ini_set_string(quarr_ini_name, "MaxExponents", c.max_exponents);
        DaysOfWork = c.days_of_work;
        estimate_default = 2 * DAY;
        // Four answers are more than a case should use up. A queue filled too far would then show
        // as extra "ga" and "cd" names and extra lines.
        for (int i = 0; i < 4; ++i) server_->push("ga", fake_assignment(2, 21000037 + 2 * i, "66"));
        // Both are set again in each pass because a contact changes them: the flag is cleared when
        // it has been served, and a wait left from the last case would hold this one back.
        communicate_now = 1;
        next_contact_time = 0;

        EXPECT_EQ(comm_talk_to_server(), 1);

        Names expected;
        std::string lines = "Test=20000003,66,0\n";
        for (size_t i = 0; i < c.asked; ++i) {
            expected.push_back("ga");
            expected.push_back("cd");
            lines += "Test=" + std::to_string(21000037 + 2 * i) + ",66,0\n";
        }
        EXPECT_EQ(server_->names(), expected) << c.days_of_work;
        EXPECT_EQ(worktodo_text(), lines) << c.days_of_work;
    }
}

// A new line is written before its date goes; a date the server refuses
// takes it out again (written too), and the next request follows.
TEST_F(TalkTest, ARefusedDateTakesTheNewLineOutAgain)
{
    worktodo("Test=20000003,66,0\n");
    // The limit of two makes the removal visible. With the refused line still in the queue there
    // would be no room, and the second "ga" would not be sent.
    ini_set_string(quarr_ini_name, "MaxExponents", "2");
    estimate_default = 2 * DAY;
    communicate_now = 1;
    server_->push("ga", fake_assignment(2, 21000037, "66"));
    server_->push("cd", fake_result(17));
    server_->push("ga", fake_assignment(2, 21000041, "66"));

    EXPECT_EQ(comm_talk_to_server(), 1);

    EXPECT_EQ(server_->names(), (Names{"ga", "cd", "ga", "cd"}));
    EXPECT_EQ(worktodo_text(), "Test=20000003,66,0\nTest=21000041,66,0\n");
    // The text above may come from memory or disk, so this checks separately that the cached file
    // has no change waiting to be written.
    EXPECT_EQ(ini_load(worktodo_name, 0)->dirty, 0);
}

// A date that got no answer may have reached the server, which assigned the
// exponent anyway: its line stays, and the contact is tried again later.
TEST_F(TalkTest, ADateWithoutAnswerKeepsTheNewLine)
{
    estimate_default = 2 * DAY;
    communicate_now = 1;
    server_->push("ga", fake_assignment(2, 21000037, "66"));
    server_->push("cd", fake_result(2250));

    EXPECT_EQ(comm_talk_to_server(), 1);

    EXPECT_EQ(server_->names(), (Names{"ga", "cd"}));
    EXPECT_EQ(worktodo_text(), "Test=21000037,66,0\n");
    // The contact also ends here: no further "ga" follows, and the next try is an hour away.
    EXPECT_EQ(next_contact_time, now + 3600);
}

TEST_F(TalkTest, ResultsAreMarkedAndTheRestRetriedLater)
{
    worktodo("Test=20000003,66,0\n");
    // Ten days in a single line keep the program from asking for work, so the names below come
    // from the spool alone.
    estimate_default = 10 * DAY;
    queue_result(21000037);
    spool_add_message(SPOOL_KIND_TEXT, "M21000037 is not prime. Res64: 0123456789ABCDEF.\n");
    queue_result(21000041);
    server_->push("ar", fake_result(0));
    server_->push("ar", fake_result(2250));

    EXPECT_EQ(comm_talk_to_server(), 1);
    // The text was queued between the two results and is sent between them, as "rm". The first
    // "ar" takes the answer 0 and the second takes 2250, which counts as a failure.
    EXPECT_EQ(server_->names(), (Names{"ps", "ar", "rm", "ar"}));
    // The records sent have left the file; the one that failed waits.
    EXPECT_EQ(spool_kinds(), (std::vector<int>{4}));
    EXPECT_EQ(next_contact_time, now + 3600);
    EXPECT_NE(comm_pending & COMM_PENDING_MESSAGES, 0u);
    EXPECT_NE(screen.find("Will try contacting server again in 60 minutes.\n"), std::string::npos);

    // Not before the retry time.
    now += 1800;
    EXPECT_EQ(comm_talk_to_server(), 1);
    // Half of the 3600 seconds have passed. The count is a total for this server, so 4 means that
    // nothing was added.
    EXPECT_EQ(server_->count(), 4u);

    now += 1800;
    EXPECT_EQ(comm_talk_to_server(), 1);
    // The second contact opens with its own "ps" and then repeats just the result that failed. The
    // first result and the text do not go out twice.
    EXPECT_EQ(server_->names(), (Names{"ps", "ar", "rm", "ar", "ps", "ar"}));
    EXPECT_EQ(server_->requests()[5].fields[9], "21000041");
    EXPECT_FALSE(exists("quarr.spl"));
    EXPECT_EQ(comm_pending, 0u);
    expect_checks_ok();
}

TEST_F(TalkTest, NoNetworkRetriesAfterNetworkRetryTime)
{
    queue_result(21000037);
    network = 0;
    EXPECT_EQ(comm_talk_to_server(), 1);
    // Without a network the wait is 120 seconds and not the 3600 that follow a failed message.
    // Nothing has reached the server, so the whole contact can be repeated.
    EXPECT_EQ(next_contact_time, now + 120);
    EXPECT_NE(screen.find("Will try contacting server again in 2 minutes.\n"), std::string::npos);
    EXPECT_EQ(server_->count(), 0u);
}

TEST_F(TalkTest, GivesBackExponentsBeyondTheQueue)
{
    // Prime exponents: a line of a composite one is no work to give back.
    const uint32_t exponents[10] = {20000003, 20000023, 20000033, 20000047, 20000059,
                                    20000063, 20000069, 20000077, 20000081, 20000093};
    std::string lines;
    for (uint32_t p : exponents) lines += "Test=" + std::to_string(p) + ",66,0\n";
    worktodo(lines);
    // Each entry takes 5 days, so the eighth begins after 35 days of other work and is given back,
    // as is the tenth. The ninth lies just as far out but stays, because work on it has begun.
    fractions[20000081] = 0.1;  // the ninth entry has been started
    estimate_default = 5 * DAY;
    communicate_now = 1;

    EXPECT_EQ(comm_talk_to_server(), 1);

    EXPECT_EQ(server_->names(), (Names{"ar", "ar"}));
    auto reqs = server_->requests();
    EXPECT_EQ(reqs[0].fields[9], "20000077");
    // The same 4 appears in the spool record that UnreserveOneExponent examines. Giving an
    // exponent back uses the "ar" message of ordinary results with this code in it.
    EXPECT_EQ(reqs[0].fields[10], "4");
    EXPECT_EQ(reqs[1].fields[9], "20000093");
    std::string kept;
    for (int i = 0; i < 10; ++i)
        if (i != 7 && i != 9) kept += "Test=" + std::to_string(exponents[i]) + ",66,0\n";
    EXPECT_EQ(worktodo_text(), kept);
}

TEST_F(TalkTest, UnreserveOneExponent)
{
    worktodo("Test=20000003,66,0\nFactor=20000023,60\nTest=20000023,66,0\n");
    // Two lines hold this exponent. The call takes out the first of them, the Factor line, and the
    // Test line after it stays.
    comm_unreserve_exponent(20000023);
    EXPECT_EQ(worktodo_text(), "Test=20000003,66,0\nTest=20000023,66,0\n");
    EXPECT_EQ(spool_kinds(), (std::vector<int>{4}));
    std::string s = read_file("quarr.spl");
    EXPECT_EQ(hex(s.substr(0, 1)), "02");
    // The message starts at byte 5, after the file's first byte and the record's kind and length,
    // and the exponent lies 48 bytes into it. 20000023 is 0x01312D17, stored low byte first as 17
    // 2d 31 01. The 04 00 after it is the code for giving back.
    EXPECT_EQ(hex(s.substr(5 + 48, 6)), "172d31010400");
    // The call must not leave the cached file in write-through mode.
    EXPECT_EQ(ini_load(worktodo_name, 0)->write_through, 0);
}

TEST_F(TalkTest, CompletionDatesForTheQueue)
{
    // The ECM line gets no "cd" message of its own, but its day pushes back the entries behind it.
    // The running total is 2 days after the first Test, 3 after ECM, 4 after Factor and 5 after
    // the last Test, which are sent as 3, 5 and 6.
    worktodo("Test=20000003,66,0\nECM=2000,50000,5000000,10\nFactor=20000023,60\nTest=20000033,66,0\n");
    estimates[20000003] = 4 * DAY;
    fractions[20000003] = 0.5;
    estimates[20000023] = DAY;
    estimates[20000033] = DAY;
    DaysOfWork = 1;
    spool_queue_completion_dates();
    server_->push("cd", fake_result(0));
    server_->push("cd", fake_result(0));
    // The third answer refuses the date of the last Test, and that line is missing from the text
    // expected below. The lines whose dates got a 0 stay.
    server_->push("cd", fake_result(11));

    EXPECT_EQ(comm_talk_to_server(), 1);

    EXPECT_EQ(server_->names(), (Names{"ps", "mi", "cd", "cd", "cd"}));
    auto reqs = server_->requests();
    // Test half done: 2 days left; the ECM day; the Factor day; the last Test.
    EXPECT_EQ(std::vector<std::string>(reqs[2].fields.begin() + 9, reqs[2].fields.end()),
              (std::vector<std::string>{"20000003", "3", "2", "2", "10000001", "28"}));
    EXPECT_EQ(reqs[3].fields[9], "20000023");
    EXPECT_EQ(reqs[3].fields[10], "5");
    EXPECT_EQ(reqs[3].fields[11], "1");
    EXPECT_EQ(reqs[4].fields[10], "6");
    EXPECT_EQ(worktodo_text(), "Test=20000003,66,0\nECM=2000,50000,5000000,10\nFactor=20000023,60\n");
    EXPECT_EQ(static_cast<uint32_t>(ini_get_int(local_ini_name, "LastEndDatesSent", 0)), now);
    EXPECT_FALSE(exists("quarr.spl"));
    expect_checks_ok();
}

TEST_F(TalkTest, CompletionDatesDuringAVacation)
{
    struct Case {
        int32_t vacation_on;
        uint32_t vacation_days;
        const char* days;
        const char* next;
    } cases[] = {{0, 10, "13", "28"}, {1, 10, "11", "28"}, {1, 1, "3", "28"}, {1, 40, "41", "40"}};
    for (const Case& c : cases) {
        server_ = std::make_unique<FakeServer>();
        std::snprintf(http_test_address, sizeof http_test_address, "%s",
                      server_->address().c_str());
        worktodo("Test=20000003,66,0\n");
        estimates[20000003] = 2.5 * DAY;
        VacationOn = c.vacation_on;
        vacation = c.vacation_days * 86400;
        DaysOfWork = 1;
        next_contact_time = 0;
        spool_queue_completion_dates();
        EXPECT_EQ(comm_talk_to_server(), 1);
        auto reqs = server_->requests();
        // The checks below index the third request, so the test has to stop here if the contact
        // ended early. Going on would read past the end of the vector.
        ASSERT_GE(reqs.size(), 3u);
        EXPECT_EQ(reqs[2].name, "cd");
        EXPECT_EQ(reqs[2].fields[10], c.days) << c.vacation_on << " " << c.vacation_days;
        EXPECT_EQ(reqs[2].fields[14], c.next) << c.vacation_on << " " << c.vacation_days;
    }
}

TEST_F(TalkTest, QuitGivesEverythingBack)
{
    worktodo("Test=20000003,66,0\nTest=20000023,66,0\nDoubleCheck=10000019,64,1\n");
    spool_add_message(SPOOL_KIND_QUIT, nullptr);

    EXPECT_EQ(comm_talk_to_server(), 1);

    // One "ar" goes out for each line of the queue, whatever its kind, and the file is left empty.
    EXPECT_EQ(server_->names(), (Names{"ps", "ar", "ar", "ar"}));
    EXPECT_EQ(worktodo_text(), "");
    // The switch is turned off both in memory and in quarr.ini. Changing just the global would
    // bring the server back the next time the settings are read.
    EXPECT_EQ(UseKestrova, 0);
    EXPECT_EQ(ini_get_int(quarr_ini_name, "UseKestrova", 1), 0);
    EXPECT_EQ(ini_get_string(quarr_ini_name, "NoMoreWork"), "0");
    EXPECT_EQ(quit_completed, 1);
    EXPECT_NE(text_of("results.txt").find("Successfully quit Orbax.\n"), std::string::npos);
    EXPECT_FALSE(exists("quarr.spl"));
    // Nothing more is said to the server.
    communicate_now = 1;
    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(server_->count(), 4u);
}

TEST_F(TalkTest, NoMoreWork)
{
    ini_set_int(quarr_ini_name, "NoMoreWork", 1);
    worktodo("Test=20000003,66,0\n");
    communicate_now = 1;
    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(server_->count(), 0u);
    // With work left the setting just stops new requests. Quitting completes once the queue is
    // empty, and here that happens without a message to the server.
    EXPECT_EQ(quit_completed, 0);

    worktodo("");
    communicate_now = 1;
    next_contact_time = 0;
    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(server_->count(), 0u);
    EXPECT_EQ(quit_completed, 1);
    EXPECT_EQ(UseKestrova, 0);
}

// A quit that fails is tried again after each wait of 5 seconds, not at
// the retry time, and no later retry is announced.
TEST_F(TalkTest, QuitWaitTriesAgainEveryFiveSeconds)
{
    worktodo("Test=20000003,66,0\n");
    spool_add_message(SPOOL_KIND_QUIT, nullptr);
    server_->push("ps", fake_result(2250));
    const uint32_t start = now;

    EXPECT_EQ(comm_talk_to_server(), 1);

    EXPECT_EQ(server_->names(), (Names{"ps", "ps", "ar"}));
    // One sleep of 5 seconds moves the fake clock from start to start + 5. The "ps" is then
    // repeated and succeeds, and the one line in the queue is given back.
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(now, start + 5);
    EXPECT_EQ(quit_completed, 1);
    EXPECT_EQ(screen.find("Will try contacting server again"), std::string::npos) << screen;
}

TEST_F(TalkTest, StopDuringTheQuitWait)
{
    spool_add_message(SPOOL_KIND_QUIT, nullptr);
    // set_default answers every "ps" this way, where push would serve just one. The quit can
    // therefore not succeed and the stop has to end the loop.
    server_->set_default("ps", fake_result(2250));
    stop_after_sleeps = 3;
    EXPECT_EQ(comm_talk_to_server(), 0);
    // Tried at the start and after each wait but the one the stop ends.
    EXPECT_EQ(server_->count(), 3u);
    // The quit is still pending after the stop, so it is not lost with the interrupted wait.
    EXPECT_NE(comm_pending & COMM_PENDING_QUIT, 0u);
}

TEST_F(TalkTest, Blackout)
{
    enough_work();
    queue_result(21000037);
    ini_set_int(local_ini_name, "BlackoutEnd", static_cast<int32_t>(now + 7200));
    ini_set_string(local_ini_name, "BlackoutVersion", "24.13");

    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(server_->count(), 0u);
    EXPECT_NE(screen.find("The Kestrova Server has temporarily requested your computer not "
                          "contact the server.\n"),
              std::string::npos);

    now += 7201;
    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(server_->names(), (Names{"ps", "ar"}));
    // The fallback "none" comes back, so the keys have been removed and not merely emptied.
    EXPECT_EQ(ini_get_string(local_ini_name, "BlackoutEnd", "none"), "none");
    EXPECT_EQ(ini_get_string(local_ini_name, "BlackoutVersion", "none"), "none");
}

TEST_F(TalkTest, BlackoutOfOtherVersions)
{
    struct Case {
        // The end time must fit the signed 32-bit number that the INI call takes, and 1999999999
        // lies below its limit of 2147483647.
        uint32_t end;
        const char* version;
        bool blocked;
        const char* shown;
    } cases[] = {{1999999999u, "24.13", true, "permanently requested"},
                 {1999999999u, "24.12", false, ""},
                 {1999999999u, "99.9", true, "permanently requested"}};
    for (const Case& c : cases) {
        server_ = std::make_unique<FakeServer>();
        std::snprintf(http_test_address, sizeof http_test_address, "%s",
                      server_->address().c_str());
        screen.clear();
        // The reset, the new server and the removal of quarr.spl at the end keep the cases apart.
        // A case that is blocked leaves its result in the spool, which the next case would
        // otherwise send.
        comm_reset();
        queue_result(21000037);
        ini_set_int(local_ini_name, "BlackoutEnd", static_cast<int32_t>(c.end));
        ini_set_string(local_ini_name, "BlackoutVersion", c.version);
        EXPECT_EQ(comm_talk_to_server(), 1);
        EXPECT_EQ(server_->count() == 0, c.blocked) << c.version;
        // For the case that is not blocked the text is empty, and find("") succeeds on any screen.
        // The line count of the server is the real check there.
        EXPECT_NE(screen.find(c.shown), std::string::npos) << c.version;
        std::remove("quarr.spl");
    }
}

TEST_F(TalkTest, BlackoutAnswerStopsTheContact)
{
    queue_result(21000037);
    server_->push("ar", fake_result(32005));
    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(server_->names(), (Names{"ps", "ar"}));
    // The answer sets a blackout of five hours, 5 * 3600 = 18000 seconds, while the retry time is
    // the usual one hour. The retry alone would come too early, so the stored end has to hold it
    // back.
    EXPECT_EQ(static_cast<uint32_t>(ini_get_int(local_ini_name, "BlackoutEnd", 0)), now + 18000);
    EXPECT_EQ(next_contact_time, now + 3600);
}

TEST_F(TalkTest, WrongLoginGetsNewIds)
{
    enough_work();
    std::snprintf(UserID, sizeof UserID, "joe");
    std::snprintf(UserPWD, sizeof UserPWD, "pw");
    queue_result(21000037);
    // The answer 5 makes the program forget its user ID but not the result. The result waits in
    // the spool until the next contact has obtained new IDs, and is then sent under joe2.
    server_->push("ar", fake_result(5));

    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(server_->names(), (Names{"ps", "ar"}));
    EXPECT_STREQ(UserID, "");

    server_->push("uu", fake_ok("kvResult=0\r\nUserID=joe2\r\nUserPWD=pw2\r\nComputerID=pc1\r\n"));
    now += 3600;
    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(server_->names(), (Names{"ps", "ar", "ps", "uu", "mi", "ar"}));
    auto reqs = server_->requests();
    // Both the ID and the field after it are dots, so nothing of the rejected login is repeated
    // when new IDs are asked for.
    EXPECT_EQ(reqs[3].fields[6], ".");
    EXPECT_EQ(reqs[3].fields[7], ".");
    EXPECT_EQ(reqs[5].fields[6], "joe2");
    EXPECT_EQ(ini_get_string(quarr_ini_name, "UserID"), "joe2");
    EXPECT_EQ(ini_get_string(quarr_ini_name, "UserPWD"), "pw2");
    EXPECT_FALSE(exists("quarr.spl"));
    expect_checks_ok();
}

TEST_F(TalkTest, OldIdsAreSentOnceAndCleared)
{
    std::snprintf(UserID, sizeof UserID, "joe");
    std::snprintf(OldUserID, sizeof OldUserID, "old1");
    std::snprintf(OldUserPWD, sizeof OldUserPWD, "opw");
    ini_set_string(quarr_ini_name, "OldUserID", "old1");
    spool_add_message(SPOOL_KIND_USER_INFO, nullptr);
    EXPECT_EQ(comm_talk_to_server(), 1);
    auto reqs = server_->requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].fields[11], "old1");
    EXPECT_EQ(reqs[1].fields[12], "opw");
    EXPECT_STREQ(OldUserID, "");
    // An empty string comes back instead of "none": the key is still in the file, with its value
    // cleared.
    EXPECT_EQ(ini_get_string(quarr_ini_name, "OldUserID", "none"), "");
    EXPECT_STREQ(UserID, "joe");
}

TEST_F(TalkTest, IdsFromTheServerAreCleaned)
{
    spool_add_message(SPOOL_KIND_USER_INFO, nullptr);
    // Fields of the answer end at CR LF, so the bare newlines here are part of the values. Stored
    // as they are, the first would start a line of its own in quarr.ini and set WorkingDir. It
    // becomes an underscore, and the ID is cut to 14 characters, "ev_il_WorkingD".
    server_->push("uu", fake_ok("kvResult=0\r\nUserID=ev il\nWorkingDir=/tmp\r\nUserPWD=p\nw\r\n"
                                "ComputerID=x\r\n"));
    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_STREQ(UserID, "ev_il_WorkingD");
    EXPECT_STREQ(UserPWD, "p_w");
    std::string ini = text_of("quarr.ini");
    EXPECT_EQ(ini.find("\nWorkingDir"), std::string::npos) << ini;
    EXPECT_NE(ini.find("UserID=ev_il_WorkingD\n"), std::string::npos) << ini;
}

TEST_F(TalkTest, ManualCommunication)
{
    enough_work();
    // With 1 even communicate_now starts no contact. Adding 2 asks for a single one, after which
    // the 3 falls back to 1.
    ManualComm = 1;
    queue_result(21000037);
    communicate_now = 1;
    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(server_->count(), 0u);

    ManualComm = 3;
    next_contact_time = now + 1000;  // a one-shot contact does not wait
    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(ManualComm, 1);
    EXPECT_EQ(server_->names(), (Names{"ps", "ar"}));
    EXPECT_NE(screen.find("Done communicating with server.\n"), std::string::npos);

    // A failed one-shot contact prints no retry time.
    screen.clear();
    ManualComm = 2;
    queue_result(21000041);
    server_->push("ps", fake_result(2250));
    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(screen.find("Will try"), std::string::npos);
}

TEST_F(TalkTest, TextsAloneWaitForAnotherReason)
{
    enough_work();
    spool_add_message(SPOOL_KIND_TEXT, "hello\n");
    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(server_->count(), 0u);
    // A text is stored without marking anything as pending. It goes along when a contact is made
    // for another reason, here the flag, which is cleared afterwards.
    EXPECT_EQ(comm_pending, 0u);

    communicate_now = 1;
    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(server_->names(), (Names{"rm"}));
    EXPECT_EQ(communicate_now, 0);
}

TEST_F(TalkTest, BadExponentsAreAskedForThreeTimes)
{
    communicate_now = 1;
    // The same unusable exponent is offered each time. Without a limit on the tries the contact
    // would not end.
    server_->set_default("ga", fake_assignment(2, 999999, "66"));
    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(server_->names(), (Names{"ga", "ga", "ga"}));
    std::string log = text_of("quarr.log");
    size_t n = 0;
    for (size_t p = log.find("Server sent bad exponent: 999999.\n"); p != std::string::npos;
         p = log.find("Server sent bad exponent: 999999.\n", p + 1))
        ++n;
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(worktodo_text(), "");
    EXPECT_EQ(next_contact_time, now + 3600);
}

TEST_F(TalkTest, ComputerIdFromLocalIni)
{
    ComputerID[0] = 0;
    ini_set_string(local_ini_name, "ComputerID", "box 7/a-very-long-name");
    communicate_now = 1;
    EXPECT_EQ(comm_talk_to_server(), 1);
    // The blank and the slash become underscores and the result is cut to 12 characters.
    EXPECT_STREQ(ComputerID, "box_7_a-very");
    EXPECT_FALSE(exists("quarr.spl"));
}

TEST_F(TalkTest, PeriodicCheckEvery1001Calls)
{
    // The dates are overdue from the first call on, so it is the count of calls that keeps the
    // program quiet. The settings are looked at again on call 1001.
    ini_set_int(local_ini_name, "LastEndDatesSent", static_cast<int32_t>(now - 40 * 86400));
    worktodo("Test=20000003,66,0\n");
    estimate_default = 10 * DAY;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(server_->count(), 0u);
    EXPECT_EQ(comm_talk_to_server(), 1);
    EXPECT_EQ(server_->names(), (Names{"ps", "mi", "cd"}));
}

}  // namespace
