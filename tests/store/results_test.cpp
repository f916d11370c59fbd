/*
 * Checks the results file and the log down to the byte: where date lines go, which texts get the
 * user prefix, what happens at the log's size limit, and whether a message reaches the file or the
 * screen. The tests set the globals the store works with (clock, user names, mode flags, header
 * times), call a write function and then look at the file. Texts are passed with "\n" and expected
 * in the file with "\r\n". Where a size limit is tested, the settings file is written first and
 * then loaded with ini_load.
 */
#include <cstring>
#include <sys/stat.h>

#include "platform/console_output.h"
#include "store/clock.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store_fixture.h"

using ResultsTest = StoreTest;

// The five minutes run from the last date line, not from the last entry: 300 seconds after it
// there is still no new one, at 301 there is, although the entry before is only a second old.
TEST_F(ResultsTest, DateLinesAfterFiveMinutes)
{
    std::strcpy(UserID, "joe");
    std::strcpy(ComputerID, "pc1");
    uint32_t t0 = monday(0, 12, 0);
    set_now(t0);
    EXPECT_EQ(results_write("M12345 is not prime.\n"), 1);
    set_now(t0 + 10);
    EXPECT_EQ(results_write("P5 text\n"), 1);
    set_now(t0 + 300);
    EXPECT_EQ(results_write("notice\n"), 1);
    set_now(t0 + 301);
    EXPECT_EQ(results_write("later\n"), 1);
    EXPECT_EQ(read_bytes(results_name),
              "[Mon Dec 21 12:00:00 2026]\r\n"
              "UID: joe/pc1, M12345 is not prime.\r\n"
              "UID: joe/pc1, P5 text\r\n"
              "notice\r\n"
              "[Mon Dec 21 12:05:01 2026]\r\n"
              "later\r\n");
}

TEST_F(ResultsTest, DateTextPadsTheDay)
{
    // Sixteen days before Monday the 21st is Saturday the 5th, a one-digit day, which is filled up
    // with a blank to two places.
    set_now(monday(-16, 13, 4, 3));
    results_write("x\n");
    EXPECT_EQ(read_bytes(results_name), "[Sat Dec  5 13:04:03 2026]\r\nx\r\n");
}

TEST_F(ResultsTest, UserPrefix)
{
    struct Case {
        const char* text;
        const char* user;
        const char* computer;
        const char* prefix;
    };
    // The prefix needs a user name and a text that begins with a capital M or P with a digit right
    // after it, so "P-1 found" and a bare "M" go without. The computer name follows a slash only
    // when there is one.
    const Case cases[] = {
        {"M1 x", "joe", "pc1", "UID: joe/pc1, "},
        {"M1 x", "joe", "", "UID: joe, "},
        {"M1 x", "", "pc1", ""},
        {"P9 x", "joe", "", "UID: joe, "},
        {"Mersenne x", "joe", "pc1", ""},
        {"P-1 found", "joe", "pc1", ""},
        {"m1 x", "joe", "pc1", ""},
        {"M", "joe", "pc1", ""},
    };
    for (const Case& c : cases) {
        unlink(results_name);
        // With a date line counted as just written, the fresh file holds nothing but the prefix
        // and the text.
        results_header_time = monday(0, 12, 0);
        std::strcpy(UserID, c.user);
        std::strcpy(ComputerID, c.computer);
        results_write(c.text);
        EXPECT_EQ(read_bytes(results_name), std::string(c.prefix) + c.text) << c.text;
    }
}

TEST_F(ResultsTest, UnwritableResultsGoToTheLog)
{
    ASSERT_EQ(mkdir(results_name, 0700), 0);  // cannot be opened as a file
    // The failure shows in the return value 0, and the text itself survives in the log.
    EXPECT_EQ(results_write("M7 lost?\n"), 0);
    EXPECT_EQ(read_bytes(log_name),
              "[Mon Dec 21 12:00:00 2026 - ver 24.13]\r\n"
              "Error opening results file to output this message:\r\n"
              "M7 lost?\r\n");
}

TEST_F(ResultsTest, LogHeaderAndSizeLimit)
{
    verbose_output = 1;
    testing::internal::CaptureStdout();
    log_write("hello\n");
    set_now(monday(0, 12, 1));
    log_write("again\n");
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown, "hello\nagain\n");
    EXPECT_EQ(read_bytes(log_name),
              "[Mon Dec 21 12:00:00 2026 - ver 24.13]\r\nhello\r\nagain\r\n");

    write_bytes(quarr_ini_name, "MaxLogFileSize=1000\r\n");
    ini_load(quarr_ini_name, 1);
    // One byte below the limit the log still takes "fits" whole and ends at 1005 bytes. From then
    // on it is full: the screen still shows each entry, while the file gets the notice in its
    // place.
    write_bytes(log_name, std::string(999, 'x'));
    log_write("fits\n");
    EXPECT_EQ(read_bytes(log_name), std::string(999, 'x') + "fits\r\n");
    testing::internal::CaptureStdout();
    log_write("too much\n");
    log_write("still\n");
    shown = testing::internal::GetCapturedStdout();
    const std::string full = "Quarr.log file full.  Please delete it.\n";
    EXPECT_EQ(shown, "too much\n" + full + "still\n" + full);
    EXPECT_EQ(read_bytes(log_name), std::string(999, 'x') + "fits\r\n" +
                                        "Quarr.log file full.  Please delete it.\r\n"
                                        "Quarr.log file full.  Please delete it.\r\n");
    // With the default limit a full log gets no notice in the file.
    write_bytes(quarr_ini_name, "MaxLogFileSize=10\r\n");
    ini_load(quarr_ini_name, 1);
    write_bytes(log_name, std::string(251000, 'y'));
    log_write("no room\n");
    // The unchanged size shows that neither the entry nor a notice was added.
    EXPECT_EQ(read_bytes(log_name).size(), 251000u);
}

// Below the limit an entry goes in whole unless it would carry the log
// more than 4096 text bytes past the limit: then it is cut there, on a line
// of its own, and the log is full.
TEST_F(ResultsTest, OneEntryCarriesTheLogABoundedWayPastItsLimit)
{
    verbose_output = 1;
    write_bytes(quarr_ini_name, "MaxLogFileSize=1000\r\n");
    ini_load(quarr_ini_name, 1);
    write_bytes(log_name, std::string(999, 'x'));
    // Without this a date line would go in first and shift the byte counts below.
    log_header_time = store_now();
    testing::internal::CaptureStdout();
    // With its newline this is 4096 text bytes, which end at 999 + 4096 = 5095, inside the 1000 +
    // 4096 allowed. The log is then past 1000, so the huge entry after it leaves only the notice.
    const std::string fits(4095, 'f');
    log_write((fits + "\n").c_str());
    const std::string huge(3000000, 'h');
    log_write((huge + "\n").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              fits + "\n" + huge + "\n" + "Quarr.log file full.  Please delete it.\n");
    EXPECT_EQ(read_bytes(log_name), std::string(999, 'x') + fits + "\r\n" +
                                        "Quarr.log file full.  Please delete it.\r\n");

    write_bytes(log_name, std::string(999, 'x'));
    log_write((huge + "\n").c_str());
    // The cut falls at 1000 + 4096 = 5096 bytes, which leaves 5096 - 999 = 4097 letters of the
    // entry.
    EXPECT_EQ(read_bytes(log_name),
              std::string(999, 'x') + std::string(4097, 'h') + "... (cut, 3000000 bytes in all)\r\n");
    // A text that leaves its line open is cut alike and its line ended.
    write_bytes(log_name, std::string(999, 'x'));
    log_write(huge.c_str());
    EXPECT_EQ(read_bytes(log_name),
              std::string(999, 'x') + std::string(4097, 'h') + "... (cut, 3000000 bytes in all)\r\n");
}

TEST_F(ResultsTest, OutputRouting)
{
    struct Case {
        int quiet, verbose, menu;
        bool on_screen, in_file;
    };
    const Case cases[] = {
        {1, 0, 0, false, true},
        {0, 1, 0, true, false},
        {0, 0, 1, true, false},
        {0, 0, 0, false, false},
    };
    // The file is removed for each case, so a count of 1 can only come from this case's message.
    for (const Case& c : cases) {
        unlink(results_name);
        quiet_mode = c.quiet;
        verbose_output = c.verbose;
        menu_mode = c.menu;
        testing::internal::CaptureStdout();
        results_write_or_print("message\n");
        std::string shown = testing::internal::GetCapturedStdout();
        EXPECT_EQ(shown == "message\n", c.on_screen);
        EXPECT_EQ(results_count("message\r\n") == 1, c.in_file);
    }
    unlink(results_name);
    quiet_mode = 1;
    verbose_output = 1;
    menu_mode = 0;
    testing::internal::CaptureStdout();
    results_write_and_print("both\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "both\n");
    EXPECT_EQ(results_count("both\r\n"), 1);
}
