// The main menu and the dialogs driven by scripted answers, as a person
// uses them: what they print, what they store, and what a refused accept
// leaves untouched.
#include <cstdio>
#include <cstring>
#include <string>

#include "console/menu.h"
#include "console/menu_input.h"
#include "menu_fixture.h"
#include "platform/console_output.h"
#include "store/comm_talk.h"
#include "store/ini.h"
#include "store/settings.h"
#include "store/worktodo.h"

using namespace menu_test;

namespace {

// The choices 0, an empty line and 22 are refused and 6 leaves, which makes four prompts and four
// listings. The "Main Menu" heading appears just once, because the three later listings carry
// "Invalid choice" instead.
TEST_F(MenuTest, InvalidChoicesRedisplayTheMenu) {
    const std::string out = run("0\n\n22\n6\n", menu_main);
    EXPECT_EQ(count_of(out, "\t     Invalid choice\n"), 3);
    EXPECT_EQ(count_of(out, "\t     Main Menu\n"), 1);
    EXPECT_EQ(count_of(out, "\t21.  Help/About Kestrova Server\n"), 4);
    EXPECT_EQ(count_of(out, "Your choice: "), 4);
}

// An empty script still gets one prompt, as the end of input is noticed only on reading. With
// exit_requested set beforehand, the menu returns without printing, although an answer is waiting.
TEST_F(MenuTest, MenuEndsAtEndOfInput) {
    const std::string out = run("", menu_main);
    EXPECT_EQ(count_of(out, "Your choice: "), 1);
    exit_requested = 1;
    EXPECT_EQ(run("1\n", menu_main), "");
}

// Answering n at the welcome question turns server use off and picks a memory amount from what is
// installed: 768 for 1024 MB, 150 for 300 MB, and 8 for both 100 MB and 8 MB. The last case shows
// no torture test message, so its script has no empty line to get past it; a spare one would reach
// the main menu as an invalid choice.
TEST_F(MenuTest, DecliningJoinSetsUpAStressTester) {
    struct Case {
        int32_t installed;
        const char* memory;
        bool message;
    } cases[] = {{1024, "768", true}, {300, "150", true}, {100, "8", true}, {8, "8", false}};
    for (const Case& c : cases) {
        memory_mb = c.installed;
        // Both values are set again in each pass because the declined join clears them.
        first_run_chain = 1;
        UseKestrova = 1;
        const std::string out = run(c.message ? "n\n\n6\n" : "n\n6\n", menu_welcome);
        EXPECT_NE(out.find("Join Orbax? (Y=Yes, N=Just stress testing (Y): "), std::string::npos);
        EXPECT_EQ(ini_value("local.ini", "DayMemory"), c.memory) << c.installed;
        EXPECT_EQ(ini_value("local.ini", "NightMemory"), c.memory);
        EXPECT_EQ(ini_value("quarr.ini", "StressTester"), "1");
        EXPECT_EQ(ini_value("quarr.ini", "UseKestrova"), "0");
        EXPECT_EQ(UseKestrova, 0);
        EXPECT_EQ(first_run_chain, 0);
        const std::string torture = std::string("up to ") + c.memory + "MB of memory.";
        EXPECT_EQ(out.find(torture) != std::string::npos, c.message) << out;
        EXPECT_EQ(count_of(out, "\t     Main Menu\n"), 1);  // the chain ends in the menu
    }
}

// Accepting every dialog leads from the welcome question to the start of work, seen as one
// single-instance call with a null message, recorded as "(none)".
TEST_F(MenuTest, FirstRunChainWalksEveryDialogAndStartsWork) {
    first_run_chain = 1;
    UseKestrova = 1;
    // Any amount above the 8 MB set by SetUp will do here: at 8 the CPU dialog would add its
    // question about more memory, and the script holds no answer for it.
    DayMemory = NightMemory = 64;
    // Join; user info (name, email, newsletters, id, password, computer
    // id); accept; CPU (hours, two amounts, two times); accept; server (use,
    // dial-up, days, any type); accept.
    const std::string out =
        run("\nAnn\nann@x.org\n\nann\npw\nbox1\n\n\n\n\n\n\n\n\n\n\n\n\n", menu_welcome);
    EXPECT_EQ(count_of(out, "Create a team"), 0);  // not asked in the chain
    EXPECT_NE(out.find("Hours per day this program will run (24): "), std::string::npos);
    EXPECT_NE(out.find("Use Kestrova to get work and report results (Y): "), std::string::npos);
    EXPECT_EQ(ini_value("quarr.ini", "UserID"), "ann");
    EXPECT_EQ(ini_value("local.ini", "ComputerID"), "box1");
    ASSERT_EQ(instance_messages.size(), 1u);
    EXPECT_EQ(instance_messages[0], "(none)");
    EXPECT_EQ(first_run_chain, 0);
    EXPECT_EQ(communicate_now, 1);
}

// The script joins, gives a name, leaves five answers empty and then refuses. The typed name must
// reach neither the global nor the ini file, and work must not start.
TEST_F(MenuTest, RefusedAcceptEndsTheChain) {
    first_run_chain = 1;
    run("\nAnn\n\n\n\n\n\nn\n", menu_welcome);
    EXPECT_EQ(first_run_chain, 0);
    EXPECT_EQ(ini_value("quarr.ini", "UserName"), "");
    EXPECT_STREQ(UserName, "");
    EXPECT_TRUE(instance_messages.empty());
}

// 91 lies within the accepted range but is 7 x 13, so the exponent is asked for a second time and
// 89 is taken. The new entry goes in front of the existing Test line, not after it.
TEST_F(MenuTest, AdvancedTestAsksAgainForACompositeExponent) {
    write_file("worktodo.ini", "Test=1000003\n");
    const std::string out = run("7\n91\ny\n89\ny\n\n6\n", menu_main);
    EXPECT_EQ(count_of(out, "This number is not prime, there is no need to test it.\n"), 1);
    EXPECT_EQ(count_of(out, "Exponent to test: "), 2);
    EXPECT_EQ(read_text("worktodo.ini"), "AdvancedTest=89\nTest=1000003\n");
    ASSERT_EQ(instance_messages.size(), 1u);
    EXPECT_EQ(instance_messages[0],
              "\nWork added to worktodo.ini file.  Another quarrion is running.\n");
}

// Six empty answers keep the hours, both amounts and both times and accept them; the n then
// declines more memory. That the question was put is stored in AskedAboutMemory, so the second run
// needs no seventh answer.
TEST_F(MenuTest, MemoryQuestionIsAskedOnce) {
    std::string out = run("\n\n\n\n\n\nn\n", menu_cpu);
    EXPECT_EQ(count_of(out, "You have left the available memory fields at 8 megabytes."), 1);
    EXPECT_NE(out.find("Daytime available memory in MB (8): "), std::string::npos);
    EXPECT_NE(out.find("Daytime begins at (7:30): "), std::string::npos);
    EXPECT_NE(out.find("\nCPU Information:\n"), std::string::npos);
    EXPECT_EQ(ini_value("quarr.ini", "AskedAboutMemory"), "1");
    out = run("\n\n\n\n\n\n", menu_cpu);
    EXPECT_EQ(count_of(out, "You have left"), 0);

    // Yes to more memory repeats the dialog; the new amounts are kept.
    ini_set_int(quarr_ini_name, "AskedAboutMemory", 0);
    // After y the dialog starts over: hours kept, 100 and 200 MB, 6 am, evening time kept, accept.
    // Times are stored as minutes after midnight, so 6 am becomes 6 x 60 = 360.
    out = run("\n\n\n\n\n\ny\n\n100\n200\n6 am\n\n\n", menu_cpu);
    EXPECT_EQ(count_of(out, "Hours per day this program will run"), 2);
    EXPECT_EQ(ini_value("local.ini", "DayMemory"), "100");
    EXPECT_EQ(ini_value("local.ini", "NightMemory"), "200");
    EXPECT_EQ(ini_value("local.ini", "DayStartTime"), "360");
}

// Only the malformed answer is asked for again; the answers before it stand. 8:15 is stored as 8 x
// 60 + 15 = 495, and the empty answer for the end of the day keeps 1410, which is 23:30.
TEST_F(MenuTest, MalformedTimeIsAskedAgain) {
    const std::string out = run("\n\n\nbanana\n8:15\n\n\nn\n", menu_cpu);
    EXPECT_EQ(count_of(out, "Please enter a time of day, such as 7:30 or 5 pm.\n"), 1);
    EXPECT_EQ(count_of(out, "Daytime begins at (7:30): "), 2);
    EXPECT_EQ(ini_value("local.ini", "DayStartTime"), "495");
    EXPECT_EQ(ini_value("local.ini", "DayEndTime"), "1410");
}

// SetUp leaves CPUHours at 24, so the answer 12 is a real change; it puts the average back to 1000
// and the start time to 0. The refused 1017 is followed by an empty answer, which keeps the old
// amount.
TEST_F(MenuTest, CpuHoursChangeResetsTheRollingAverage) {
    RollingAverage = 1500;
    // 1016 MB is the most: 1024 installed less 8.
    const std::string out = run("12\n1017\n\n\n\n\n\n", menu_cpu);
    EXPECT_NE(out.find("Please enter a value between 8 and 1016. "), std::string::npos);
    EXPECT_EQ(CPUHours, 12);
    EXPECT_EQ(ini_value("local.ini", "CPUHours"), "12");
    EXPECT_EQ(ini_value("local.ini", "RollingAverage"), "1000");
    EXPECT_EQ(ini_value("local.ini", "RollingStartTime"), "0");
}

// The prize question comes after the dialog has been accepted. Answering n there drops only the
// wish for 10,000,000 digits: the preference is still stored, as 2 instead of 18.
TEST_F(MenuTest, TenMillionDigitsNeedThePrizeRules) {
    struct Case {
        const char* agree;
        int16_t expected;
    } cases[] = {{"n\n", 2}, {"y\n", 18}};
    for (const Case& c : cases) {
        // The y case must start from the same preference as the n case, so neither value is
        // carried over from the pass before.
        UseKestrova = 1;
        WorkPreference = 2;
        // use, dial-up, days, any type (no), 10M yes, first, dc, factor, accept.
        const std::string out = run(std::string("\n\n\n\ny\n\n\n\n\n") + c.agree, menu_server);
        EXPECT_NE(out.find("is roughly 1 in 250,000.  Before proceeding, read the prize rules\n"),
                  std::string::npos);
        EXPECT_NE(out.find("and still want to search for 10,000,000 digit primes (N): "),
                  std::string::npos);
        EXPECT_EQ(WorkPreference, c.expected);
        EXPECT_EQ(ini_value("quarr.ini", "WorkPreference"), std::to_string(c.expected));
    }
}

// Server use goes from off to on, which must leave a message waiting in quarr.spl. With
// WorkPreference 0 the empty answer to the any-type question keeps it at 0, and the last empty
// line accepts.
TEST_F(MenuTest, ServerTurnedOnQueuesTheUserInformation) {
    UseKestrova = 0;
    WorkPreference = 0;
    const std::string out = run("y\n\n3\n\n\n", menu_server);
    EXPECT_NE(out.find("Use Kestrova to get work and report results (N): "), std::string::npos);
    EXPECT_EQ(UseKestrova, 1);
    EXPECT_EQ(ini_value("quarr.ini", "UseKestrova"), "1");
    EXPECT_EQ(ini_value("quarr.ini", "DaysOfWork"), "3");
    EXPECT_EQ(ini_value("quarr.ini", "WorkPreference"), "0");
    EXPECT_NE(read_text("quarr.spl"), "");
}

// Changing the user ID moves the previous ID and password together into OldUserID and OldUserPWD.
// The other prompts show their current value in brackets, but the password prompt shows none, so
// the old password must not turn up anywhere in the output.
TEST_F(MenuTest, UserInformationKeepsTheOldIdAndHidesThePassword) {
    std::strcpy(UserID, "olduser");
    std::strcpy(UserPWD, "oldpw");
    const std::string out = run(std::string(77, 'n') +
                                    "\nJane Doe\njane@x.org\ny\njdoe\ns3cret\n\n\n\n",
                                menu_user_info);
    EXPECT_EQ(count_of(out, "Maximum string length is 76 characters. "), 1);
    EXPECT_NE(out.find("Your password: "), std::string::npos);
    EXPECT_EQ(out.find("oldpw"), std::string::npos);
    EXPECT_NE(out.find("Your user ID (olduser): "), std::string::npos);
    EXPECT_NE(out.find("the Kestrova server against unintentional or unauthorized changes (N): "),
              std::string::npos);
    EXPECT_EQ(ini_value("quarr.ini", "UserName"), "Jane Doe");
    EXPECT_EQ(ini_value("quarr.ini", "Newsletters"), "1");
    EXPECT_EQ(ini_value("quarr.ini", "UserID"), "jdoe");
    EXPECT_EQ(ini_value("quarr.ini", "UserPWD"), "s3cret");
    EXPECT_EQ(ini_value("quarr.ini", "OldUserID"), "olduser");
    EXPECT_EQ(ini_value("quarr.ini", "OldUserPWD"), "oldpw");

    // An empty password answer keeps the password.
    run("\n\n\n\n\n\n\n\n", menu_user_info);
    EXPECT_STREQ(UserPWD, "s3cret");
}

// The comparison covers the whole output, so it also proves that no question is asked; the single
// empty line answers the closing pause.
TEST_F(MenuTest, LockedUserInformation) {
    write_file("quarr.ini", "LockUserInfo=1\n");
    const std::string out = run("\n", menu_user_info);
    EXPECT_EQ(out, "The user information cannot be changed.\n\nHit enter to continue: ");
}

// Each script gives new answers and ends with n. Both the files and the globals are checked,
// because a dialog could leave the files alone and still change the settings in memory. No contact
// with the server may be made either.
TEST_F(MenuTest, RefusedAnswersChangeNothing) {
    struct Case {
        const char* script;
        void (*dialog)();
    } cases[] = {{"5\nn\n", menu_priority},
                 {"n\n3\nn\n", menu_affinity},
                 {"1\n2\n3\n\n\nn\n", menu_preferences},
                 {"10\nn\nn\n", menu_vacation},
                 {"n\n\ny\nn\n", menu_manual_comm}};
    for (const Case& c : cases) {
        run(c.script, c.dialog);
        EXPECT_EQ(read_text("quarr.ini"), "") << c.script;
        EXPECT_EQ(read_text("local.ini"), "") << c.script;
    }
    EXPECT_EQ(Priority, 1);
    EXPECT_EQ(Affinity, 99);
    EXPECT_EQ(OutputIterations, 10000);
    EXPECT_EQ(VacationEnd, 0);
    EXPECT_EQ(talks, 0);
}

// The same dialogs as in the refusal test, now accepted. Recorded contacts add up over the test:
// the vacation dialog makes the first and the manual communication dialog the second.
TEST_F(MenuTest, DialogsStoreTheirAnswers) {
    run("5\n\n", menu_priority);
    EXPECT_EQ(ini_value("quarr.ini", "Priority"), "5");
    run("n\n3\n\n", menu_affinity);
    EXPECT_EQ(ini_value("local.ini", "Affinity"), "3");
    run("500\n20000\n60\nn\nn\n\n", menu_preferences);
    EXPECT_EQ(ini_value("quarr.ini", "OutputIterations"), "500");
    EXPECT_EQ(ini_value("quarr.ini", "ResultsFileIterations"), "20000");
    EXPECT_EQ(ini_value("quarr.ini", "DiskWriteTime"), "60");
    EXPECT_EQ(ini_value("quarr.ini", "TwoBackupFiles"), "0");
    // The two n answers end up as opposite values: TwoBackupFiles becomes 0, while SilentVictory
    // becomes 1.
    EXPECT_EQ(ini_value("quarr.ini", "SilentVictory"), "1");
    run("10\nn\n\n", menu_vacation);
    // Ten days are 10 x 86400 = 864000 seconds, added to the time that fixed_clock returns.
    EXPECT_EQ(ini_value("local.ini", "VacationEnd"), std::to_string(1766318400u + 864000u));
    EXPECT_EQ(ini_value("local.ini", "VacationOn"), "0");
    EXPECT_EQ(ini_value("local.ini", "RollingStartTime"), "0");
    EXPECT_EQ(talks, 1);
    run("n\n\n\n\n", menu_manual_comm);
    // The file receives 1 while the global holds 3, so the extra bit is not saved with the
    // setting.
    EXPECT_EQ(ini_value("quarr.ini", "ManualComm"), "1");
    EXPECT_EQ(ManualComm, 3);  // the contact-once bit for this contact
    EXPECT_EQ(talks, 2);
}

// Entries are read back in the order they were added. The P-1 script takes the defaults, giving
// bounds of 1000000 and 0 and c of -1; the y in the ECM script selects 2^N+1 and so stores c as 1.
TEST_F(MenuTest, FactoringDialogsAddEntries) {
    run("100003\n\n\n\n\n\n", menu_advanced_pminus1);
    run("1277\n5000\n\n20\ny\n\n\n", menu_advanced_ecm);
    WorkEntry e;
    ASSERT_EQ(work_read_entry(1, &e), 1);
    EXPECT_EQ(e.work_type, WORK_PMINUS1);
    EXPECT_EQ(e.n, 100003u);
    EXPECT_EQ(e.c, -1);
    EXPECT_EQ(e.b1, 1000000u);
    EXPECT_EQ(e.b2, 0u);
    ASSERT_EQ(work_read_entry(2, &e), 1);
    EXPECT_EQ(e.work_type, WORK_ECM);
    EXPECT_EQ(e.n, 1277u);
    EXPECT_EQ(e.c, 1);
    EXPECT_EQ(e.b1, 5000u);
    EXPECT_EQ(e.curves, 20u);
    EXPECT_EQ(instance_messages.size(), 2u);

    // The exponent must be in range.
    const std::string out = run("99\n100003\n\n\n\nn\n", menu_advanced_pminus1);
    EXPECT_NE(out.find("Please enter a value between 100 and 20500000. "), std::string::npos);
    // After 99 is refused the exponent 100003 is valid, but the final n refuses the dialog, so
    // there is no third entry.
    EXPECT_EQ(work_read_entry(3, &e), 0);
}

// The first run takes the default exponent, 10000000. The stub ignores its second argument, so the
// answer 5 is consumed but not checked.
TEST_F(MenuTest, AdvancedTimeTimesTheExponent) {
    run("\n\n\n\n", menu_advanced_time);
    run("1000003\n5\n\n\n", menu_advanced_time);
    ASSERT_EQ(timed.size(), 2u);
    EXPECT_EQ(timed[0], 10000000u);
    EXPECT_EQ(timed[1], 1000003u);
}

// The default is N, so an empty answer leaves the work file as it was. After y both entries are
// gone and the quit is noted in results.txt.
TEST_F(MenuTest, QuitWithoutServer) {
    write_file("worktodo.ini", "Test=1000003\nFactor=1000033,60\n");
    std::string out = run("\n", menu_quit);
    EXPECT_NE(out.find("this? (N): "), std::string::npos);
    EXPECT_EQ(read_text("worktodo.ini"), "Test=1000003\nFactor=1000033,60\n");
    run("y\n", menu_quit);
    EXPECT_NE(read_text("results.txt").find("Quitting Orbax.\n"), std::string::npos);
    EXPECT_EQ(read_text("worktodo.ini"), "");
}

// Cancel is the default, so a bare Enter quits nothing. Finishing the current work first makes no
// contact with the server, while quitting at once makes one. The cases share one fixture, so their
// order matters: the contact count and the files carry over from case to case.
TEST_F(MenuTest, QuitWithServer) {
    UseKestrova = 1;
    struct Case {
        const char* script;
        const char* line;
        int talks;
    } cases[] = {{"\n", nullptr, 0},
                 {"y\n\n", "Quitting Orbax after current work completes.\n", 0},
                 {"n\n\n", "Quitting Orbax immediately.\n", 1}};
    for (const Case& c : cases) {
        const std::string out = run(c.script, menu_quit);
        EXPECT_NE(out.find(" Y=Yes, N=No, C=Cancel (C): "), std::string::npos);
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos);
            EXPECT_NE(read_text("results.txt").find(c.line), std::string::npos);
        }
        EXPECT_EQ(talks, c.talks);
    }
    EXPECT_EQ(ini_value("quarr.ini", "NoMoreWork"), "1");
    EXPECT_NE(read_text("quarr.spl"), "");
}

// The empty line after each of 4, 20 and 21 answers its pause before the menu returns. The version
// request fails here because fake_send returns 12345.
TEST_F(MenuTest, StatusAboutAndServerVersion) {
    std::string out = run("4\n\n20\n\n21\n\n6\n", menu_main);
    EXPECT_NE(out.find("Status line.\n\nHit enter to continue: "), std::string::npos);
    EXPECT_NE(out.find("Rezideza Vaviz Azedid - Version 24.13.7\n"), std::string::npos);
    EXPECT_NE(out.find("Unable to get version information from Kestrova server."),
              std::string::npos);
}

}  // namespace
