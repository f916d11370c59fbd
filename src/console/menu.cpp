// The main menu and its dialogs.
#include "console/menu.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/menu_input.h"
#include "console/os_services.h"
#include "cpu/cpu.h"
#include "engine/bench.h"
#include "engine/estimate.h"
#include "engine/status.h"
#include "engine/stop_check.h"
#include "engine/torture.h"
#include "engine/work_loop.h"
#include "platform/console_output.h"
#include "platform/platform.h"
#include "store/clock.h"
#include "store/comm_message.h"
#include "store/comm_talk.h"
#include "store/ini.h"
#include "store/is_prime.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/spool.h"
#include "store/text_io.h"
#include "store/worktodo.h"

// Runs the text menu and its dialogs, through which the user changes settings, queues work and
// contacts the server. A dialog copies the current globals into locals, asks its questions on
// those copies, and only after the answers are accepted writes them to the globals and the ini
// files, so a refused dialog changes no setting. On a first run the user, CPU and server dialogs
// call one another in that order while first_run_chain is set, and the last one starts the worker.
// Calls into the engine, the benchmark and the network mostly go through the menu_services table.
const MenuServices menu_services_default = {
    os_physical_memory, os_run_single_instance, comm_talk_to_server, torture_run,
    bench_run,          bench_time_exponent,    engine_status_report, comm_send_message,
    engine_default_work_preference, engine_vacation_seconds_left,
};
// The dialogs call through this writable copy, so replacing an entry redirects later calls while
// the defaults stay available for restoring it.
MenuServices menu_services = menu_services_default;

// Finishes the sentence that menu_server begins on the line before and runs on into the yes/no
// question after it, so a change of wording must still fit both neighbours.
const char* const MENU_PRIZE_RULES_LINE =
    "at the Orbax web page www.orbax.org/prize.htm.  Do you accept these rules\n";
const char* const MENU_CONTACT_ADDRESS = "the Orbax maintainers (maintainers@orbax.org)";

namespace {

constexpr const char* WORK_ADDED = "\nWork added to worktodo.ini file.  Another quarrion is running.\n";

// Ends the first-run chain when a dialog's answers are refused.
bool accepted()
{
    if (menu_accept_answers()) return true;
    // Without this, a user information or CPU dialog opened later from the menu would still lead
    // into the next first-run dialog.
    first_run_chain = 0;
    return false;
}

uint32_t max_test_exponent()
{
    // The bound follows the CPU flags at the time of the call, so the test and timing dialogs
    // accept only exponents up to the limit for the instruction set in use.
    return (cpu_flags & CPU_SSE2) ? LL_MAX_EXPONENT_SSE2 : LL_MAX_EXPONENT_X87;
}

void copy_text(char* dest, size_t size, const char* src) { ini_copy_bounded(dest, size, src); }

// A time of day must begin with its hour; anything else is asked again
// rather than read as midnight.
void ask_time(const char* prompt, char* text)
{
    for (;;) {
        char answer[16];
        // Each round starts again from the caller's text, so a rejected answer is never offered
        // back as the default.
        copy_text(answer, sizeof answer, text);
        menu_ask_string(prompt, answer, 12);
        const char* s = answer;
        while (*s == ' ') ++s;
        // Leaving also ends the loop, whatever the answer holds; otherwise a closed input would be
        // asked the same question forever. Only the first non-blank character is judged here, so
        // "7:30" and "5 pm" pass while "noon" is asked again.
        if ((*s >= '0' && *s <= '9') || menu_leaving()) {
            // Twelve characters plus the terminator: the caller's buffer must hold at least 13
            // bytes. menu_cpu passes 16.
            copy_text(text, 13, answer);
            return;
        }
        os_show("Please enter a time of day, such as 7:30 or 5 pm.\n");
    }
}

// The P-1 and ECM dialogs: the questions they share, and the entry.
void factoring_dialog(bool ecm)
{
    uint32_t n = 0, b1 = 1000000, b2 = 0, curves = 100;
    int32_t plus = 0;
    menu_ask_number_plain("Exponent", &n, 100, 20500000);
    // n starts at 0, below the smallest exponent allowed, so a dialog abandoned at this question
    // must not go on to build an entry.
    if (menu_leaving()) return;
    menu_ask_number("Bound #1", &b1, 100, 1000000000);
    menu_ask_number("Bound #2", &b2, 0, 4000000000u);
    if (ecm) menu_ask_number("Curves to test", &curves, 1, 100000);
    menu_ask_yes_no("Factor 2^N+1", &plus);
    if (!accepted()) return;
    WorkEntry e;
    e.work_type = ecm ? WORK_ECM : WORK_PMINUS1;
    // The entry describes k*b^n+c. With k = 1 and b = 2, exponent 1277 becomes 2^1277-1, or
    // 2^1277+1 when the user asked for the plus side.
    e.k = 1.0;
    e.b = 2;
    e.n = n;
    e.c = plus ? 1 : -1;
    e.b1 = b1;
    e.b2_start = 0;
    e.b2 = b2;
    if (ecm) {
        e.curves = curves;
        e.curve_seed = 0.0;
    }
    // Stored before the worker is started, so that the new entry is already queued when the worker
    // looks for something to do.
    work_add_entry(&e);
    menu_services.run_single_instance(WORK_ADDED);
    menu_hit_enter();
}

}  // namespace

// Shows the list and dispatches one choice per turn until the user picks 6 or input asks to leave.
// Some dialogs wait for Enter themselves; for status, continue, torture test and benchmark the
// wait is added in the switch, so that their output can be read before the menu is drawn again.
void menu_main()
{
    static const char* const lines[21] = {
        "\t 1.  Test/Kestrova\n",
        "\t 2.  Test/User Information\n",
        "\t 3.  Test/Vacation or Holiday\n",
        "\t 4.  Test/Status\n",
        "\t 5.  Test/Continue\n",
        "\t 6.  Test/Exit\n",
        "\t 7.  Advanced/Test\n",
        "\t 8.  Advanced/Time\n",
        "\t 9.  Advanced/P-1\n",
        "\t10.  Advanced/ECM\n",
        "\t11.  Advanced/Priority\n",
        "\t12.  Advanced/Affinity\n",
        "\t13.  Advanced/Manual Communication\n",
        "\t14.  Advanced/Unreserve Exponent\n",
        "\t15.  Advanced/Quit Orbax\n",
        "\t16.  Options/CPU\n",
        "\t17.  Options/Preferences\n",
        "\t18.  Options/Torture Test\n",
        "\t19.  Options/Benchmark\n",
        "\t20.  Help/About\n",
        "\t21.  Help/About Kestrova Server\n",
    };
    // Carried into the next turn, where it replaces the heading: a bad choice is reported by
    // redrawing the menu under "Invalid choice".
    bool invalid = false;
    while (!menu_leaving()) {
        os_show(invalid ? "\t     Invalid choice\n" : "\t     Main Menu\n");
        os_show("\n");
        for (const char* line : lines) os_show(line);
        os_show("Your choice: ");
        const uint32_t choice = menu_read_number(0);
        // Tested before the number is judged, so that leaving neither counts as a bad choice nor
        // runs one.
        if (menu_leaving()) break;
        // The bound is one more than the 21 menu lines. A new entry needs the array size, this
        // bound and a case in the switch changed together, or it will be shown but refused, or
        // accepted but ignored.
        invalid = choice == 0 || choice >= 22;
        if (invalid) continue;
        os_show("\n");
        switch (choice) {
        case 1: menu_server(); break;
        case 2: menu_user_info(); break;
        case 3: menu_vacation(); break;
        case 4:
            menu_status();
            menu_hit_enter();
            break;
        case 5:
            menu_services.run_single_instance("Another quarrion is running.\n");
            menu_hit_enter();
            break;
        case 6: return;
        case 7: menu_advanced_test(); break;
        case 8: menu_advanced_time(); break;
        case 9: menu_advanced_pminus1(); break;
        case 10: menu_advanced_ecm(); break;
        case 11: menu_priority(); break;
        case 12: menu_affinity(); break;
        case 13: menu_manual_comm(); break;
        case 14: menu_unreserve(); break;
        case 15: menu_quit(); break;
        case 16: menu_cpu(); break;
        case 17: menu_preferences(); break;
        case 18:
            menu_services.torture_run(1);
            menu_hit_enter();
            break;
        case 19:
            menu_services.bench_run();
            menu_hit_enter();
            break;
        case 20: menu_about(); break;
        case 21: menu_about_server(); break;
        }
    }
}

// Offers a new user two ways on. Joining opens the user information dialog, which leads through
// the rest of the first-run chain; declining stores stress-test settings, picks a memory amount
// and drops into the ordinary menu.
void menu_welcome()
{
    menu_print_wrapped(
        "\nWelcome to Orbax, the hunt for huge prime numbers.  You will be asked a few simple "
        "questions and then the program will contact the kestrova server to get some work for "
        "your computer.  Good luck!\n");
    menu_print_wrapped(
        "\nAttention OVERCLOCKERS!!  Quarrion has gained a reputation as a useful stress testing "
        "tool for people that enjoy pushing their hardware to the limit.  You are more than "
        "welcome to use this software for that purpose.  Please select the stress testing choice "
        "below to avoid interfering with the Kestrova server.  Use the Options/Torture Test menu "
        "choice for your stress tests.  Also, read the stress.txt file.\n");
    menu_print_wrapped(
        "\nIf you want to both join Orbax and run stress tests, then Join Orbax and answer the "
        "questions.  After the server gets some work for you, stop quarrion, then run quarrion -m "
        "and choose Options/Torture Test.\n\n");
    int32_t join = 1;
    menu_ask_yes_no("Join Orbax? (Y=Yes, N=Just stress testing", &join);
    if (join) {
        menu_user_info();
        return;
    }
    UseKestrova = 0;
    ini_set_int(quarr_ini_name, "StressTester", 1);
    ini_set_int(quarr_ini_name, "UseKestrova", 0);
    const uint32_t m = uint32_t(menu_services.physical_memory());
    // Leaves 256 MB to the rest of the system on larger machines, takes half on middling ones and
    // the 8 MB minimum below that: 1024 gives 768, 256 gives 128, and 150 gives 8.
    const uint32_t memory = m > 499 ? m - 256 : m > 199 ? m / 2 : 8;
    DayMemory = NightMemory = int32_t(memory);
    ini_set_int(local_ini_name, "DayMemory", DayMemory);
    ini_set_int(local_ini_name, "NightMemory", NightMemory);
    if (m > 8) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "\nThe torture test will use up to %uMB of memory.  You can change this "
                      "using Options/CPU menu choice.\n\n",
                      memory);
        menu_print_wrapped(text);
        menu_hit_enter();
    }
    // Cleared before the menu opens, so that a dialog chosen there returns to the menu instead of
    // leading on to the next first-run dialog.
    first_run_chain = 0;
    menu_main();
}

// Edits the user's identity and queues messages for the server when it changes. A changed computer
// ID and changed user details are tested separately, so one visit can queue one message, both or
// none.
void menu_user_info()
{
    // LockUserInfo in the ini file makes the identity read-only. It is looked up on every visit,
    // before any question is asked.
    if (ini_get_int(quarr_ini_name, "LockUserInfo", 0)) {
        os_show("The user information cannot be changed.\n");
        menu_hit_enter();
        return;
    }
    // Working copies: the globals must keep the old values until the end, both for a refused
    // dialog and for the comparisons that decide which messages to queue.
    char name[80], email[80], user_id[20], password[20], computer_id[20];
    copy_text(name, sizeof name, UserName);
    copy_text(email, sizeof email, UserEmailAddr);
    copy_text(user_id, sizeof user_id, UserID);
    copy_text(password, sizeof password, UserPWD);
    copy_text(computer_id, sizeof computer_id, ComputerID);
    int32_t news = Newsletters, team = 0;

    menu_ask_string("Your name", name, 76);
    menu_ask_string("Your email address", email, 76);
    menu_ask_yes_no("Receive occasional newsletters by email from the Kestrova server", &news);
    menu_print_wrapped(
        "\nYou can either pick your own user ID, password, and computer ID or let the Kestrova "
        "server assign one to you.  See the readme.txt file for details.\n");
    menu_ask_string("Your user ID", user_id, 14);
    menu_ask_password("Your password", password, 8);
    menu_ask_string("Your computer ID", computer_id, 12);
    // During the first run the question is skipped and team stays 0, so that path can only queue
    // the plain user information message.
    if (!first_run_chain) {
        os_show("Create a team using the information above.  Team accounts are protected by\n");
        menu_ask_yes_no("the Kestrova server against unintentional or unauthorized changes", &team);
    }
    if (!accepted()) return;

    if (std::strcmp(computer_id, ComputerID) != 0) {
        ini_clean_id(computer_id);
        copy_text(ComputerID, sizeof ComputerID, computer_id);
        ini_set_string(local_ini_name, "ComputerID", ComputerID);
        spool_add_message(SPOOL_KIND_COMPUTER_INFO, nullptr);
    }
    // Taken now because UserID is overwritten further down, and the result is needed both for
    // remembering the old identity and for deciding on the message.
    const bool id_changed = std::strcmp(user_id, UserID) != 0;
    // Only the first change is remembered while OldUserID is filled: going from A to B to C keeps
    // A. The old password is copied along with it and must be taken here, before UserPWD receives
    // the new one.
    if (OldUserID[0] == '\0' && id_changed) {
        copy_text(OldUserID, sizeof OldUserID, UserID);
        copy_text(OldUserPWD, sizeof OldUserPWD, UserPWD);
        ini_set_string(quarr_ini_name, "OldUserID", OldUserID);
        ini_set_string(quarr_ini_name, "OldUserPWD", OldUserPWD);
    }
    // The password is stored on every accepted visit, but a new password by itself does not queue
    // a message, as it is not among the conditions tested next.
    ini_clean_id(password);
    copy_text(UserPWD, sizeof UserPWD, password);
    ini_set_string(quarr_ini_name, "UserPWD", UserPWD);
    // Choosing a team forces the update even when no field differs, since the request itself has
    // to reach the server. It also selects the other message kind.
    if (std::strcmp(name, UserName) != 0 || std::strcmp(email, UserEmailAddr) != 0 ||
        news != Newsletters || id_changed || team) {
        copy_text(UserName, sizeof UserName, name);
        copy_text(UserEmailAddr, sizeof UserEmailAddr, email);
        Newsletters = news;
        ini_clean_id(user_id);
        copy_text(UserID, sizeof UserID, user_id);
        ini_set_string(quarr_ini_name, "UserName", UserName);
        ini_set_string(quarr_ini_name, "UserEmailAddr", UserEmailAddr);
        ini_set_int(quarr_ini_name, "Newsletters", Newsletters);
        ini_set_string(quarr_ini_name, "UserID", UserID);
        spool_add_message(team ? SPOOL_KIND_USER_ASKED : SPOOL_KIND_USER_INFO, nullptr);
    }
    if (first_run_chain) menu_cpu();
}

// Asks for running hours, memory and the daytime period, then stores them. The loop repeats the
// whole dialog only if the user accepts the one-time suggestion to allow more memory.
void menu_cpu()
{
    for (;;) {
        // Read from the globals inside the loop, so a second pass offers the answers that were
        // just stored.
        uint32_t hours = uint32_t(CPUHours), day = uint32_t(DayMemory),
                 night = uint32_t(NightMemory);
        char start[16], end[16];
        ini_format_time_of_day(DayStartTime, start);
        ini_format_time_of_day(DayEndTime, end);
        // Cuts both texts to the twelve characters that ask_time lets the user edit.
        start[12] = end[12] = '\0';
        menu_ask_number("Hours per day this program will run", &hours, 1, 24);
        os_show("\nPlease see the readme.txt file for very important\n");
        os_show("information on the available memory settings.\n\n");
        const int32_t physical = menu_services.physical_memory();
        // Keeps 8 MB back for the system but never falls below the minimum the questions accept:
        // 512 allows 504, while 15 or less allows 8. The test is made on the signed value, so a
        // physical size under 8 cannot wrap round to an enormous limit.
        const uint32_t limit = physical - 8 > 7 ? uint32_t(physical - 8) : 8;
        menu_ask_number("Daytime available memory in MB", &day, 8, limit);
        menu_ask_number("Nighttime available memory in MB", &night, 8, limit);
        ask_time("Daytime begins at", start);
        ask_time("Daytime ends at", end);
        char description[2000];
        cpu_describe(description, sizeof description, 0);
        os_showf("\nCPU Information:\n%s\n", description);
        if (!accepted()) return;

        // A different number of hours makes the measured rolling average meaningless, so it goes
        // back to 1000 with its start time cleared. The server is told about the computer, and the
        // completion dates are queued again.
        if (int32_t(hours) != CPUHours) {
            CPUHours = int32_t(hours);
            RollingAverage = 1000;
            ini_set_int(local_ini_name, "RollingAverage", 1000);
            ini_set_int(local_ini_name, "RollingStartTime", 0);
            ini_set_int(local_ini_name, "CPUHours", CPUHours);
            spool_add_message(SPOOL_KIND_COMPUTER_INFO, nullptr);
            spool_queue_completion_dates();
        }
        const int32_t start_minutes = ini_parse_time_of_day(start);
        const int32_t end_minutes = ini_parse_time_of_day(end);
        // Must be worked out before the assignments below, which would make every comparison
        // equal.
        const bool memory_changed = int32_t(day) != DayMemory || int32_t(night) != NightMemory ||
                                    start_minutes != DayStartTime || end_minutes != DayEndTime;
        CPUHours = int32_t(hours);
        DayMemory = int32_t(day);
        NightMemory = int32_t(night);
        DayStartTime = start_minutes;
        DayEndTime = end_minutes;
        // The schedule reads the new amounts, so they are in place first.
        if (memory_changed) engine_memory_settings_changed();
        ini_set_int(local_ini_name, "CPUHours", CPUHours);
        ini_set_int(local_ini_name, "DayMemory", DayMemory);
        ini_set_int(local_ini_name, "NightMemory", NightMemory);
        ini_set_int(local_ini_name, "DayStartTime", DayStartTime);
        ini_set_int(local_ini_name, "DayEndTime", DayEndTime);

        bool again = false;
        if (!ini_get_int(quarr_ini_name, "AskedAboutMemory", 0)) {
            // Recorded before the question is put, and also when the amounts are already above 8
            // MB, so the suggestion is considered at most once for this ini file.
            ini_set_int(quarr_ini_name, "AskedAboutMemory", 1);
            // The suggestion is made only if both amounts are still at the minimum; raising either
            // one alone is taken as an answer.
            if (DayMemory == 8 && NightMemory == 8) {
                menu_print_wrapped(
                    "You have left the available memory fields at 8 megabytes.  You can increase "
                    "your chances of finding a Mersenne prime slightly if you let quarrion "
                    "occasionally use more memory.  The readme.txt file has more information.  "
                    "Do you want to let quarrion use more memory?");
                again = menu_ask_yes_no_letter('Y') != 0;
            }
        }
        if (!again) break;
    }
    if (first_run_chain) menu_server();
}

// Sets whether and how the server is used and which kinds of work are wanted. It is the last
// dialog of the first-run chain and so the one that starts the worker.
void menu_server()
{
    int32_t use = UseKestrova, dial = DialUp;
    uint32_t days = uint32_t(DaysOfWork);
    // A WorkPreference of 0 stands for any type of work. The four specific questions still need
    // starting answers in that case, and these come from the default preference.
    int32_t any = WorkPreference == 0;
    const int32_t pref = WorkPreference ? WorkPreference : menu_services.default_work_preference();
    // Each kind of work is one bit: 16 for 10,000,000 digit numbers, 2 for first tests, 4 for
    // double-checks and 1 for factoring. A preference of 6 therefore offers yes to first tests and
    // double-checks and no to the others.
    int32_t big = (pref & 16) != 0, first = (pref & 2) != 0, dc = (pref & 4) != 0,
            factor = (pref & 1) != 0;
    menu_ask_yes_no("Use Kestrova to get work and report results", &use);
    // If the server is not to be used, the remaining questions are skipped and their locals carry
    // the present settings through to the assignments below.
    if (use) {
        menu_ask_yes_no("Use a dial-up connection to the Internet", &dial);
        menu_ask_number("Always have at least this many days of work queued up", &days, 1, 90);
        menu_ask_yes_no("Request whatever type of work makes the most sense", &any);
        if (!any) {
            menu_ask_yes_no("Request 10,000,000 digit numbers to test", &big);
            menu_ask_yes_no("Request Mersenne numbers to run primality tests", &first);
            menu_ask_yes_no("Request Mersenne numbers to double-check", &dc);
            menu_ask_yes_no("Request Mersenne numbers to factor", &factor);
        }
    }
    if (!accepted()) return;

    // Only the step from off to on queues the user and computer descriptions and the earlier
    // results again. Accepting the dialog with the server already in use queues none of them.
    if (!UseKestrova && use) {
        UseKestrova = 1;
        spool_add_message(SPOOL_KIND_USER_INFO, nullptr);
        spool_add_message(SPOOL_KIND_COMPUTER_INFO, nullptr);
        spool_requeue_results();
    }
    UseKestrova = use;
    DialUp = dial;
    DaysOfWork = int32_t(days);
    // Packs the answers back into the same bits: large numbers plus double-checks give 20. No to
    // all four gives 0, the same value as asking for any type.
    int32_t new_pref = any ? 0 : (big ? 16 : 0) + (first ? 2 : 0) + (dc ? 4 : 0) + (factor ? 1 : 0);
    // The warning appears only when the 16 bit is newly requested; a user who already had it is
    // not asked again.
    if ((new_pref & 16) && !(WorkPreference & 16)) {
        os_show("\nA 500 MHz Pentium-III computer will take a full year to test just\n");
        os_show("one 10,000,000 digit number.  Your chance of finding a new prime\n");
        os_show("is roughly 1 in 250,000.  Before proceeding, read the prize rules\n");
        os_show(MENU_PRIZE_RULES_LINE);
        int32_t agree = 0;
        menu_ask_yes_no("and still want to search for 10,000,000 digit primes", &agree);
        // Declining restores the whole former preference, not just this bit. With 2 stored and 20
        // requested, the result is 2, so the double-check request is dropped too.
        if (!agree) new_pref = WorkPreference;
    }
    WorkPreference = int16_t(new_pref);
    ini_set_int(quarr_ini_name, "UseKestrova", UseKestrova);
    ini_set_int(quarr_ini_name, "DialUp", DialUp);
    ini_set_int(quarr_ini_name, "DaysOfWork", DaysOfWork);
    ini_set_int(quarr_ini_name, "WorkPreference", WorkPreference);
    communicate_now = 1;
    if (first_run_chain) {
        // Cleared before the worker is started, so the first run counts as finished while it works
        // and when it returns. No text about another copy is passed here, unlike in the menu's own
        // calls.
        first_run_chain = 0;
        if (UseKestrova) menu_services.run_single_instance(nullptr);
    }
}

// Records the length of an absence and contacts the server at once with new completion dates,
// since the computer may be offline once the absence has begun.
void menu_vacation()
{
    // Adding half a day rounds the remaining time to the nearest whole day: 100000 seconds gives 1
    // day and 130000 gives 2.
    uint32_t days = (menu_services.vacation_seconds_left() + 43200u) / 86400u;
    int32_t on = VacationOn;
    menu_print_wrapped(
        "If you are going on vacation and your computer will not be running or your computer "
        "will not be connected to the Internet, then the Kestrova server must be informed of new "
        "expected completion dates.\n");
    menu_print_wrapped(
        "\nPlease make sure you are connected to the Internet long enough to send the new "
        "completion dates.\n");
    menu_ask_number("Days of vacation", &days, 0, 120);
    menu_ask_yes_no("Computer will be on during your absence", &on);
    if (!accepted()) return;
    // Stored as an absolute time in seconds, with 0 meaning that no vacation is set. Entering 0
    // days therefore cancels one.
    VacationEnd = days ? int32_t(store_now() + days * 86400u) : 0;
    VacationOn = on;
    ini_set_int(local_ini_name, "VacationEnd", VacationEnd);
    ini_set_int(local_ini_name, "VacationOn", VacationOn);
    // The rolling average's start time is cleared only when the machine will be off, when elapsed
    // time would no longer reflect work done.
    if (days && !on) ini_set_int(local_ini_name, "RollingStartTime", 0);
    spool_queue_completion_dates();
    communicate_now = 1;
    // Bit 2 is added in memory and not written to the ini file. Bit 1, the lasting choice made in
    // menu_manual_comm, is left as it is.
    ManualComm |= 2;
    menu_services.talk_to_server();
}

void menu_status()
{
    // Two spare bytes: the report is cut to STATUS_BUFFER_BYTES - 1 characters below, after which
    // the added newline and its terminator still fit. The buffer starts as an empty string, so a
    // report that writes nothing is still valid text.
    char buffer[STATUS_BUFFER_BYTES + 2];
    buffer[0] = '\0';
    menu_services.status_report(buffer, STATUS_BUFFER_BYTES);
    buffer[STATUS_BUFFER_BYTES - 1] = '\0';
    std::strcat(buffer, "\n");
    menu_print_wrapped(buffer);
}

// Asks until a prime exponent is given, then puts it in the work file as an AdvancedTest line and
// starts the worker. A composite exponent is turned away because 2^p-1 can only be prime when p
// is.
void menu_advanced_test()
{
    uint32_t p = 0;
    for (;;) {
        menu_ask_number_plain("Exponent to test", &p, 5, max_test_exponent());
        // Checked on every round, before the primality test, so that leaving ends the loop instead
        // of being answered with the "not prime" message.
        if (menu_leaving()) return;
        if (!menu_accept_answers()) return;
        if (store_is_prime(p)) break;
        os_show("This number is not prime, there is no need to test it.\n");
    }
    // Set ahead of the insert so that it covers the new line. That line goes in at position 1
    // rather than being added through work_add_entry as the factoring dialogs do.
    ini_set_write_through(worktodo_name, 1);
    ini_insert_line_int(worktodo_name, 1, "AdvancedTest", int32_t(p));
    menu_services.run_single_instance(WORK_ADDED);
    menu_hit_enter();
}

void menu_advanced_time()
{
    uint32_t p = 10000000, iterations = 10;
    menu_ask_number("Exponent to time", &p, 5, max_test_exponent());
    menu_ask_number("Number of Iterations", &iterations, 1, 1000);
    // Calls menu_accept_answers directly, so a refusal only leaves this dialog and does not touch
    // first_run_chain as accepted() would.
    if (!menu_accept_answers()) return;
    menu_services.bench_time_exponent(p, iterations);
    menu_hit_enter();
}

void menu_advanced_pminus1() { factoring_dialog(false); }

void menu_advanced_ecm() { factoring_dialog(true); }

void menu_priority()
{
    menu_print_wrapped(
        "Pick a priority between 1 and 10 where 1 is the lowest priority and 10 is the "
        "highest.\n");
    menu_print_wrapped(
        "It is strongly recommended that you use the default priority of 1.  Your throughput "
        "will probably not improve by using a higher priority.  The only time you should raise "
        "the priority is when another process, such as a screen saver, is stealing CPU cycles "
        "from this program.\n");
    // The present priority is the starting answer, and the global changes only after acceptance,
    // followed by the ini file so that the two agree.
    uint32_t priority = uint32_t(Priority);
    menu_ask_number("Priority", &priority, 1, 10);
    if (!menu_accept_answers()) return;
    Priority = int32_t(priority);
    ini_set_int(quarr_ini_name, "Priority", Priority);
}

void menu_affinity()
{
    menu_print_wrapped(
        "On multi-CPU systems, performance will be enhanced if you assign each instance of the "
        "program to run on a specific CPU.\n");
    menu_print_wrapped(
        "For example, if you have a dual-CPU machine, run one instance of quarrion on CPU 0, run "
        "another instance on CPU 1.\n");
    // 99 marks "any CPU" and lies outside the 0 to 31 that can be entered, so the two cannot be
    // confused. When it is set, 0 is offered as the starting CPU, as 99 would be out of range for
    // the question.
    int32_t any = Affinity == 99;
    uint32_t cpu = Affinity == 99 ? 0 : uint32_t(Affinity);
    menu_ask_yes_no("Let program run on any CPU", &any);
    if (!any) menu_ask_number("Specific CPU to run on", &cpu, 0, 31);
    if (!menu_accept_answers()) return;
    Affinity = any ? 99 : int32_t(cpu);
    ini_set_int(local_ini_name, "Affinity", Affinity);
}

void menu_manual_comm()
{
    // Only bit 1 holds the lasting choice, and it is stored the other way round from the question:
    // set means manual. Bit 2 is ignored here, so a value of 3 still reads as manual.
    int32_t automatic = (ManualComm & 1) == 0, now = 1, dates = 0;
    menu_ask_yes_no("Contact Kestrova server automatically", &automatic);
    menu_ask_yes_no("Contact Kestrova server now", &now);
    menu_ask_yes_no("Send new expected completion dates to server", &dates);
    if (!menu_accept_answers()) return;
    // Rebuilds the value from the answer alone, which also drops a bit 2 left by an earlier
    // request. It is saved before that bit can be added again below: choosing manual with contact
    // now writes 1 to the file and leaves 3 in memory.
    ManualComm = automatic ? 0 : 1;
    ini_set_int(quarr_ini_name, "ManualComm", ManualComm);
    // Queued before the contact below, so that new dates are already waiting when the server is
    // called.
    if (dates) spool_queue_completion_dates();
    if (now) {
        communicate_now = 1;
        ManualComm |= 2;
        menu_services.talk_to_server();
    }
}

void menu_unreserve()
{
    menu_print_wrapped(
        "\nUse this only if you are sure you will not be finishing this exponent.  The exponent "
        "will be assigned to someone else.  It is not fair to them if you test an exponent "
        "assigned to someone else.\n");
    uint32_t p = 0;
    // The SSE2 bound applies whatever this CPU supports, unlike max_test_exponent(), because the
    // exponent is being given up here and not tested.
    menu_ask_number_plain("Exponent to unreserve", &p, 5, LL_MAX_EXPONENT_SSE2);
    if (menu_leaving()) return;
    if (!menu_accept_answers()) return;
    comm_unreserve_exponent(p);
    menu_services.talk_to_server();
}

// Removes this computer from the project in one of two ways. Without the server there is just a
// confirmation; with it, the user may finish the current work first, stop at once or cancel.
void menu_quit()
{
    std::string text;
    if (!UseKestrova) {
        text = "Quitting Orbax removes this computer from the Orbax search.  Other computers "
               "using the same user ID are not affected.  Please send the results.txt file to ";
        text += MENU_CONTACT_ADDRESS;
        text += ".  Are you sure you want to do this?";
        menu_print_wrapped(text.c_str());
        // Anything but yes leaves the work file alone. Yes notes the departure in the results file
        // and then deletes every line of queued work, which this dialog cannot bring back.
        if (menu_ask_yes_no_letter('N')) {
            results_write("Quitting Orbax.\n");
            ini_delete_all_lines(worktodo_name);
        }
        return;
    }
    text = "Quitting Orbax removes this computer from the Orbax search.  Other computers using "
           "the same user ID are not affected.  Before uninstalling, make sure your results were "
           "sent to the Kestrova server, or send the results.txt file to ";
    text += MENU_CONTACT_ADDRESS;
    text += ".  You can either complete your current assignment or you can quit Orbax "
            "immediately.  Do you wish to complete your current work assignments before quitting?";
    menu_print_wrapped(text.c_str());
    // The codes run opposite to menu_ask_yes_no_letter, where nonzero means yes: here 0 finishes
    // the current work first and 1 quits at once. Any other value is a cancel and changes nothing.
    switch (menu_ask_yes_no_cancel('C')) {
    case 0: {
        const char* line = "Quitting Orbax after current work completes.\n";
        os_show(line);
        results_write(line);
        // The queued work stays in place; the request to stop is kept as a NoMoreWork setting in
        // the ini file, so it outlasts this session.
        ini_set_int(quarr_ini_name, "NoMoreWork", 1);
        menu_hit_enter();
        break;
    }
    case 1: {
        const char* line = "Quitting Orbax immediately.\n";
        os_show(line);
        results_write(line);
        // The quit message has to be in the spool before the server is contacted, or this call
        // would have no notice of the departure to deliver.
        spool_add_message(SPOOL_KIND_QUIT, nullptr);
        communicate_now = 1;
        ManualComm |= 2;
        menu_services.talk_to_server();
        menu_hit_enter();
        break;
    }
    default:
        break;
    }
}

void menu_preferences()
{
    uint32_t output = uint32_t(OutputIterations), results = uint32_t(ResultsFileIterations),
             disk = uint32_t(DiskWriteTime), modem = uint32_t(NetworkRetryTime),
             network = uint32_t(NetworkRetryTime2), checkins = uint32_t(DaysBetweenCheckins);
    // SilentVictory is the opposite of the question put to the user, so it is inverted here and
    // again when the answer is stored.
    int32_t backups = TwoBackupFiles, noise = !SilentVictory;
    menu_ask_number("Iterations between screen outputs", &output, 1, 999999999);
    menu_ask_number("Iterations between results file outputs", &results, 10000, 999999999);
    menu_ask_number("Minutes between disk writes", &disk, 10, 999999);
    // Without the server these three questions are skipped. Their locals still hold the present
    // settings, so the common code below writes the same values back.
    if (UseKestrova) {
        menu_ask_number("Minutes between modem retries", &modem, 1, 300);
        menu_ask_number("Minutes between network retries", &network, 1, 300);
        menu_ask_number("Days between sending end dates", &checkins, 1, 60);
    }
    menu_ask_yes_no("Create Two Backup Files", &backups);
    menu_ask_yes_no("Make noise if new Mersenne prime is found", &noise);
    if (!menu_accept_answers()) return;
    OutputIterations = int32_t(output);
    ResultsFileIterations = int32_t(results);
    DiskWriteTime = int32_t(disk);
    NetworkRetryTime = int32_t(modem);
    NetworkRetryTime2 = int32_t(network);
    DaysBetweenCheckins = int32_t(checkins);
    TwoBackupFiles = backups;
    SilentVictory = !noise;
    ini_set_int(quarr_ini_name, "OutputIterations", OutputIterations);
    ini_set_int(quarr_ini_name, "ResultsFileIterations", ResultsFileIterations);
    ini_set_int(quarr_ini_name, "DiskWriteTime", DiskWriteTime);
    ini_set_int(quarr_ini_name, "NetworkRetryTime", NetworkRetryTime);
    ini_set_int(quarr_ini_name, "NetworkRetryTime2", NetworkRetryTime2);
    ini_set_int(quarr_ini_name, "DaysBetweenCheckins", DaysBetweenCheckins);
    ini_set_int(quarr_ini_name, "TwoBackupFiles", TwoBackupFiles);
    ini_set_int(quarr_ini_name, "SilentVictory", SilentVictory);
}

void menu_about()
{
    os_showf("Rezideza Vaviz Azedid - Version %s.%d\n", QUARRION_VERSION, 7);
    os_showf("Written for the Orbax project by %s.\n", MENU_CONTACT_ADDRESS);
    menu_hit_enter();
}

// Sends a ping and shows the version, server name and email address found in the reply. The
// message buffer serves as both request and reply, and is zeroed first so that the request carries
// no stray stack contents.
void menu_about_server()
{
    ServerMessage msg;
    std::memset(&msg, 0, sizeof msg);
    if (menu_services.send_message(MSG_PING, &msg) != COMM_OK) {
        os_show("Unable to get version information from Kestrova server.");
    } else {
        // A reply in the broadcast form holds no such texts. Each of the
        // server's texts is shown on its line, printable: a line feed in
        // one would show the rest as a line the program printed.
        const bool texts = comm_get_i16(&msg, MSG_OFF_PING_VALUE) < MSG_BROADCAST_VERSION;
        // Returns an empty string for a reply without texts, so the three labels are still
        // printed, with nothing after them.
        auto field = [&](size_t off, size_t size) {
            if (!texts) return std::string();
            const std::string raw = comm_get_text(&msg, off, size);
            return text_printable(raw, TEXT_ONE_LINE_WHOLE);
        };
        // A text's size is the distance to the next offset, and the last one runs to the end of
        // the ping message. Moving an offset therefore resizes the field before it as well.
        const std::string version = field(MSG_OFF_PING_TEXT1, MSG_OFF_PING_TEXT2 - MSG_OFF_PING_TEXT1);
        const std::string server = field(MSG_OFF_PING_TEXT2, MSG_OFF_PING_TEXT3 - MSG_OFF_PING_TEXT2);
        const std::string email = field(MSG_OFF_PING_TEXT3, size_t(MSG_LEN_PING) - MSG_OFF_PING_TEXT3);
        // The server's text is passed as an argument and never as the format, so a percent sign in
        // it is printed as it stands.
        os_showf("Version: %s\n", version.c_str());
        os_showf("Server Name: %s\n", server.c_str());
        os_showf("Email Addr: %s\n", email.c_str());
    }
    menu_hit_enter();
}
