#include "store/comm_talk.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "platform/claim.h"
#include "platform/console_output.h"
#include "platform/platform.h"
#include "store/clock.h"
#include "store/comm_message.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/spool.h"
#include "store/work_door.h"
#include "store/worktodo.h"

int communicate_now = 0;
uint32_t comm_pending = 0;
int32_t comm_call_count = 0;
uint32_t next_contact_time = 0;
int quit_completed = 0;

static constexpr const char* PERMANENT_BLACKOUT_ADVICE =
    "Please get a new version of the program from the Orbax download page, or "
    "contact the Orbax maintainers.\n";

void comm_reset()
{
    communicate_now = 0;
    comm_pending = 0;
    comm_call_count = 0;
    next_contact_time = 0;
    quit_completed = 0;
    spool_written = 0;
    result_retry_count = COMM_RESULT_RETRIES;
}

// ---- Engine services --------------------------------------------------------

static double estimate_seconds(const WorkEntry& e)
{
    double s = comm_hooks.estimate_seconds ? comm_hooks.estimate_seconds(&e) : 86400.0;
    double hours = CPUHours > 0 ? CPUHours : 1;
    double average = RollingAverage > 0 ? RollingAverage : 1000;
    return s * 24.0 / hours * 1000.0 / average;
}

static double fraction_done(const WorkEntry& e, int32_t* started)
{
    *started = 0;
    return comm_hooks.fraction_done ? comm_hooks.fraction_done(e.work_type, e.n, started) : 0.0;
}

static uint32_t vacation_seconds_left()
{
    return comm_hooks.vacation_seconds_left ? comm_hooks.vacation_seconds_left() : 0;
}

static int32_t default_work_preference()
{
    return comm_hooks.default_work_preference ? comm_hooks.default_work_preference() : 2;
}

static int sleep_ms(uint32_t ms)
{
    if (comm_hooks.sleep_ms) return comm_hooks.sleep_ms(ms);
    return os_sleep(ms, comm_hooks.stop_requested);
}

// ---- worktodo.ini walk -------------------------------------------------------

// The entry on line n, when the line is one that can run. A line that
// cannot is no work to report or give back: it stays for the work loop,
// which reports it as it removes it.
static bool entry_on_line(uint32_t n, WorkEntry* e)
{
    *e = WorkEntry{};
    return work_read_line(n, e) == 1 && work_entry_can_run(*e, comm_factor_line_depth(e->n));
}

// ---- Lines and give-backs in step ---------------------------------------------
//
// An exponent is this computer's from the assignment until the server takes
// its give-back, and all that while its line must be in worktodo.ini on disk,
// not only in memory: a new assignment is written before its completion date
// goes, and a line's removal is written before its give-back goes. A write
// that fails takes the change back in memory and sends nothing for it.

// worktodo.ini in memory before a change.
struct WorkFileState {
    std::vector<IniLine> lines;
    int dirty = 0;
};

static WorkFileState work_file_state()
{
    const IniFile* file = ini_load(worktodo_name, 0);
    return {file->lines, file->dirty};
}

static void work_file_restore(const WorkFileState& state)
{
    IniFile* file = ini_load(worktodo_name, 0);
    file->lines = state.lines;
    ini_lines_changed(file);
    file->dirty = state.dirty;
}

// Takes back a change from before to after that a write holds already, in
// the lines as they are now: lines that came from disk with that write stay.
static void work_file_undo(const WorkFileState& before, const WorkFileState& after)
{
    IniFile* file = ini_load(worktodo_name, 0);
    file->lines = work_door_merge(after.lines, before.lines, file->lines);
    ini_lines_changed(file);
    file->dirty = 1;
}

// Writes the change made since before: 0 when written, else the cause, with
// the change taken back in memory (the file on disk is still the old one).
static int work_file_commit(const WorkFileState& before)
{
    if (ini_flush(worktodo_name) == 0) return 0;
    const int cause = errno != 0 ? errno : EIO;
    work_file_restore(before);
    return cause;
}

// On the screen and in the log (log_write shows it too); a write that
// failed also makes the exit status 1.
static void report_work_file(const char* text)
{
    log_write(text);
    exit_failure = 1;
}

// A line's removal that could not be written: nothing is given back.
static void report_not_given_back(uint32_t exponent, int cause)
{
    char buf[240];
    std::snprintf(buf, sizeof buf, "Cannot remove exponent %u from %s (%s): it is not given back.\n", exponent,
                  worktodo_name, std::strerror(cause));
    report_work_file(buf);
}

// Gives the exponent back now, or, when the server does not take it now,
// queues the give-back in the spool for the next contact. The send's code;
// *kept false when the give-back was neither sent nor queued.
static int32_t send_give_back(uint32_t exponent, bool* kept)
{
    ServerMessage msg;
    comm_result_message(&msg, static_cast<int32_t>(exponent), RESULT_UNRESERVE, nullptr);
    comm_pending |= COMM_PENDING_MESSAGES;
    const int32_t rc = comm_send_message(MSG_RESULT, &msg);
    *kept = true;
    if (rc != COMM_OK) {
        comm_result_message(&msg, static_cast<int32_t>(exponent), RESULT_UNRESERVE, nullptr);
        *kept = spool_add_message(SPOOL_KIND_RESULT, &msg) == 1;
    }
    return rc;
}

// Give-backs decided one after another with nothing sent between them:
// their lines' removals are written in one write, then they go in order.
// with_lines: worktodo.ini before the removals; without: after them; at:
// where each give-back's line is in with_lines, in the order of exponents.
struct GiveBackRun {
    std::vector<uint32_t> exponents;
    std::vector<size_t> at;
    WorkFileState with_lines, without;
};

// The give-backs from went on did not go: their lines come back, so each
// exponent stays where it is known to be this computer's. failed: the one
// at went was tried and could be neither sent nor queued (said); the lines
// after it were not tried. A line that cannot come back has its give-back
// queued instead.
static void put_back_not_given_back(const GiveBackRun& run, size_t went, bool failed)
{
    if (went >= run.exponents.size()) return;
    WorkFileState back = run.with_lines;
    for (size_t i = went; i-- > 0;) back.lines.erase(back.lines.begin() + long(run.at[i]));
    const WorkFileState now = work_file_state();
    work_file_undo(back, run.without);
    const int cause = work_file_commit(now);
    char buf[240];
    for (size_t i = went; i < run.exponents.size(); ++i) {
        const uint32_t exponent = run.exponents[i];
        if (i == went && failed) {
            if (cause == 0)
                std::snprintf(buf, sizeof buf,
                              "Cannot give back exponent %u now nor queue its give-back: it stays in %s.\n",
                              exponent, worktodo_name);
            else
                std::snprintf(buf, sizeof buf,
                              "Cannot give back exponent %u now nor queue its give-back, and cannot put it back "
                              "in %s (%s).\n",
                              exponent, worktodo_name, std::strerror(cause));
            report_work_file(buf);
            continue;
        }
        if (cause == 0) continue;
        ServerMessage msg;
        comm_result_message(&msg, static_cast<int32_t>(exponent), RESULT_UNRESERVE, nullptr);
        const bool queued = spool_add_message(SPOOL_KIND_RESULT, &msg) == 1;
        std::snprintf(buf, sizeof buf, "Cannot put exponent %u back in %s (%s): %s.\n", exponent, worktodo_name,
                      std::strerror(cause),
                      queued ? "its give-back is queued for the next contact" : "it could not be given back either");
        report_work_file(buf);
    }
}

void comm_unreserve_exponent(uint32_t exponent)
{
    ini_load(worktodo_name, 1)->write_through = 0;
    GiveBackRun run;
    for (uint32_t n = 1; n <= ini_line_count(worktodo_name); ++n) {
        WorkEntry e;
        if (entry_on_line(n, &e) && e.n == exponent) {
            run.with_lines = work_file_state();
            ini_delete_line(worktodo_name, n);
            run.without = work_file_state();
            if (const int cause = work_file_commit(run.with_lines)) {
                report_not_given_back(exponent, cause);
                return;
            }
            run.exponents.push_back(exponent);
            run.at.push_back(n - 1);
            break;
        }
    }
    ini_flush(worktodo_name);

    ServerMessage msg;
    comm_result_message(&msg, static_cast<int32_t>(exponent), RESULT_UNRESERVE, nullptr);
    if (spool_add_message(SPOOL_KIND_RESULT, &msg) == 1) return;
    put_back_not_given_back(run, 0, true);
}

// ---- One contact ---------------------------------------------------------------

namespace {

// put_off: another process holds the conversation, and this contact goes
// at a later try.
enum class Outcome { done, stopped, failed, wait, put_off };

struct Contact {
    uint32_t t = 0;
    bool one_shot = false;
    bool show_closing = false;
    int32_t failure = 0;  // the code that ended a failed contact
    uint8_t flags = 0;    // spool flags as left by the spool step
    // The spool's flags as the spool step read them first: a contact takes
    // off only bits it read and then handled, so a bit another process sets
    // meanwhile (the menu's new user information) goes at the next contact.
    uint8_t read = 0;
    // The spool's dates flag: held for the work asked for, and owed for a
    // line whose date did not go, which keeps it for a later contact.
    bool dates_held = false, date_owed = false;
    // Queue scan.
    double D = 0, U = 0, v = 0, S = 0;
    bool full = false, estimable = true;
};

bool is_server_work(int32_t type)
{
    return type == WORK_FACTOR || type == WORK_PFACTOR || type == WORK_TEST ||
           type == WORK_DOUBLECHECK;
}

// false when what changed could not be written to quarr.ini.
bool fill_ids_from_reply(const ServerMessage& msg)
{
    auto reply_text = [&](size_t off, size_t size) {
        std::string s = comm_get_text(&msg, off, size);
        return s == "." ? std::string() : s;
    };
    std::string id = reply_text(MSG_OFF_USER_ID, MSG_SIZE_USER_ID);
    std::string pwd = reply_text(MSG_OFF_USER_PWD, MSG_SIZE_USER_PWD);
    // What the server sends back lands in quarr.ini: only plain ID characters.
    if (id != UserID) {
        char buf[20];
        ini_copy_bounded(buf, 15, id.c_str());
        ini_clean_id(buf);
        ini_copy_bounded(UserID, sizeof UserID, buf);
        ini_set_string(quarr_ini_name, "UserID", UserID);
    }
    if (pwd != UserPWD) {
        char buf[20];
        ini_copy_bounded(buf, 9, pwd.c_str());
        ini_clean_id(buf);
        ini_copy_bounded(UserPWD, sizeof UserPWD, buf);
        ini_set_string(quarr_ini_name, "UserPWD", UserPWD);
    }
    // A copy left dirty by an earlier failure is written too: a reply that
    // changes nothing is only stored once the file is.
    return !ini_load(quarr_ini_name, 0)->dirty || ini_flush_again(quarr_ini_name) == 0;
}

// A spool or quarr.ini that cannot be written: on the screen and in the log
// (log_write shows it too), and the exit status is 1.
void report_store_failure(const char* text)
{
    log_write(text);
    exit_failure = 1;
}

// *stored false when the IDs of the answer could not be stored: the user
// information then stays flagged in the spool.
int32_t send_user_info(uint8_t spool_flags, bool* stored)
{
    ServerMessage msg;
    comm_clear(&msg);
    comm_put_text(&msg, MSG_OFF_USER_NAME, MSG_SIZE_USER_NAME, UserName);
    comm_put_text(&msg, MSG_OFF_USER_EMAIL, MSG_SIZE_USER_EMAIL, UserEmailAddr);
    comm_put_text(&msg, MSG_OFF_OLD_USER_ID, MSG_SIZE_OLD_USER_ID, OldUserID);
    comm_put_text(&msg, MSG_OFF_OLD_USER_PWD, MSG_SIZE_OLD_USER_PWD, OldUserPWD);
    uint8_t f = 0;
    if (Newsletters) f |= MSG_USER_NEWSLETTERS;
    if (spool_flags & SPOOL_USER_ASKED) f |= MSG_USER_ASKED;
    msg.bytes[MSG_OFF_USER_FLAGS] = f;
    int32_t rc = comm_send_message(MSG_USER_INFO, &msg);
    if (rc != COMM_OK) return rc;
    OldUserID[0] = 0;
    OldUserPWD[0] = 0;
    ini_set_string(quarr_ini_name, "OldUserID", "");
    ini_set_string(quarr_ini_name, "OldUserPWD", "");
    *stored = fill_ids_from_reply(msg);
    if (!*stored) {
        const std::string why = ini_load(quarr_ini_name, 0)->write_error;
        char buf[300];
        std::snprintf(buf, sizeof buf,
                      "Cannot store the IDs the server gave in %s (%s): the user information goes again "
                      "at the next contact.\n",
                      quarr_ini_name, why.empty() ? std::strerror(EIO) : why.c_str());
        report_store_failure(buf);
    }
    return COMM_OK;
}

int32_t send_computer_info()
{
    ServerMessage msg;
    comm_clear(&msg);
    comm_put_i16(&msg, MSG_OFF_CPU_TYPE, static_cast<int16_t>(cpu_type));
    comm_put_i16(&msg, MSG_OFF_CPU_MHZ, static_cast<int16_t>(cpu_speed_mhz));
    comm_put_i16(&msg, MSG_OFF_CPU_HOURS, static_cast<int16_t>(CPUHours));
    return comm_send_message(MSG_COMPUTER_INFO, &msg);
}

int32_t send_completion_date(const Contact& c, const WorkEntry& e, double S, int32_t started)
{
    double until = VacationOn ? std::max(S, c.v) : c.v + S;
    double days = std::floor(until / 86400.0) + 1;
    int32_t next_days = (VacationOn && c.v > double(DaysBetweenCheckins) * 86400.0)
                            ? static_cast<int32_t>(c.v / 86400.0)
                            : DaysBetweenCheckins;
    ServerMessage msg;
    comm_clear(&msg);
    comm_put_i32(&msg, MSG_OFF_CD_EXPONENT, static_cast<int32_t>(e.n));
    comm_put_i32(&msg, MSG_OFF_CD_DAYS,
                 static_cast<int32_t>(std::min(days, double(INT32_MAX))));
    comm_put_i16(&msg, MSG_OFF_CD_WORK_CODE, comm_work_code(e.work_type));
    comm_put_i16(&msg, MSG_OFF_CD_TWO, 2);
    comm_put_i32(&msg, MSG_OFF_CD_STARTED, started);
    comm_put_i32(&msg, MSG_OFF_CD_NEXT_CONTACT, next_days);
    return comm_send_message(MSG_COMPLETION_DATE, &msg);
}

// A completion date that went, or that the server answered as being for
// an exponent that is not this computer's: sending it again changes nothing.
bool date_went(int32_t rc)
{
    return rc == COMM_OK || rc == COMM_NOT_ASSIGNED || rc == COMM_ALREADY_TESTED || rc == COMM_NOT_PERMITTED;
}

// The exchange failed without an answer from the server (or a stop cut it
// short): the server may well have taken what was sent.
bool exchange_failed(int32_t rc)
{
    return rc == COMM_NO_NETWORK || rc == COMM_UNAVAILABLE || rc == COMM_SEND_FAILED ||
           rc == COMM_RECV_FAILED;
}

// An answer that says nothing of the record sent: the server cannot be
// reached or understood now, or the login must be set right first. Any
// other is about that record alone, and the records behind it still go.
bool ends_the_spool(int32_t rc)
{
    return exchange_failed(rc) || rc == COMM_HTTP_STATUS || rc == COMM_NO_RESULT || rc == COMM_NOT_FOUND ||
           rc == COMM_BAD_LOGIN || rc == COMM_BLACKOUT;
}

Outcome spool_not_written(Contact& c, FILE* f, const char* what)
{
    char buf[300];
    std::snprintf(buf, sizeof buf, "Cannot write to spool file %s (%s): %s.\n", spool_name,
                  std::strerror(errno != 0 ? errno : EIO), what);
    if (f) std::fclose(f);
    report_store_failure(buf);
    c.failure = COMM_OK;
    return Outcome::failed;
}

// Step 10: user and computer information and the spooled records. Sending
// stops at the first record whose mark cannot be written, so at most that
// one goes twice.
Outcome send_spool(Contact& c)
{
    errno = 0;
    FILE* f = spool_open();
    if (!f) {
        if (errno != ENOENT && errno != 0)
            return spool_not_written(c, nullptr, "nothing queued in it is sent");
        c.flags = 0;
        return Outcome::done;
    }
    uint8_t flags = spool_read_flags(f);
    c.read = flags;
    if (flags & SPOOL_USER_INFO) {
        bool stored = true;
        c.failure = send_user_info(flags, &stored);
        if (c.failure != COMM_OK || !stored) {
            std::fclose(f);
            return Outcome::failed;
        }
    }
    if (flags & (SPOOL_USER_INFO | SPOOL_DATES | SPOOL_COMPUTER_INFO)) {
        c.failure = send_computer_info();
        if (c.failure != COMM_OK) {
            std::fclose(f);
            return Outcome::failed;
        }
        if (!spool_take_flags(f, static_cast<uint8_t>(c.read & (SPOOL_USER_INFO | SPOOL_COMPUTER_INFO))))
            return spool_not_written(c, f, "the user and computer information go again at the next contact");
    }
    std::fseek(f, 1, SEEK_SET);
    // Once sending ends, however it ends, the records sent leave the file.
    auto end_sending = [&](Outcome o) {
        std::fclose(f);
        spool_drop_flags(0);
        return o;
    };
    for (;;) {
        long offset = 0;
        int16_t kind = 0;
        ServerMessage msg;
        comm_clear(&msg);
        spool_read_next(f, &offset, &kind, msg.bytes);
        if (kind == SPOOL_RECORD_END) break;
        const int tries = kind == SPOOL_KIND_RESULT ? spool_result_tries(f, offset) : -1;
        if (tries >= 0) result_retry_count = COMM_RESULT_RETRIES - std::min(tries, COMM_RESULT_RETRIES);
        if (kind == SPOOL_KIND_RESULT) msg.bytes[SPOOL_RESULT_TRIES] = 0;
        c.failure = comm_send_message(kind, &msg);
        if (c.failure != COMM_OK && ends_the_spool(c.failure)) return end_sending(Outcome::failed);
        if (c.failure != COMM_OK) {
            // The record stays for a later contact; a result counts the
            // answer.
            errno = 0;
            if (tries >= 0 && c.failure == COMM_NOT_ASSIGNED &&
                !spool_set_result_tries(f, offset, static_cast<uint8_t>(std::min(tries + 1, 255)))) {
                const Outcome o = spool_not_written(c, nullptr, "sending stops here");
                return end_sending(o);
            }
        } else {
            errno = 0;
            if (!spool_mark_sent(f, offset)) {
                const Outcome o = spool_not_written(c, nullptr,
                                                    "sending stops here, and the record just sent goes again "
                                                    "at the next contact");
                return end_sending(o);
            }
        }
        if (comm_stop_requested()) return end_sending(Outcome::stopped);
    }
    c.failure = COMM_OK;
    std::fclose(f);
    // A record refused, or one another process queued meanwhile, keeps its
    // flag: the spool goes only when nothing is owed.
    errno = 0;
    if (!spool_drop_flags(static_cast<uint8_t>(SPOOL_TEXTS | SPOOL_RESULTS | (c.read & SPOOL_USER_ASKED)), &c.flags))
        return spool_not_written(c, nullptr, "the records sent stay in it, marked sent");
    return Outcome::done;
}

// Step 13: the spool goes once dates and quit are handled, unless records
// in it still wait or a line's date is owed; then only their flags stay. The
// dates and the quit go only when the scan had them: one set meanwhile is
// the next contact's.
Outcome spool_handled(Contact& c)
{
    if (c.flags == 0) return Outcome::done;
    const uint8_t handled = c.date_owed ? SPOOL_QUIT : static_cast<uint8_t>(SPOOL_DATES | SPOOL_QUIT);
    const uint8_t done = static_cast<uint8_t>((c.flags & handled) | SPOOL_TEXTS | SPOOL_RESULTS);
    errno = 0;
    if (!spool_drop_flags(done)) return spool_not_written(c, nullptr, "its flags stay as they were");
    return Outcome::done;
}

// Lines the queue scan takes out; they stay in memory until the scan's
// next write (or its end), so a batch of removals costs the file once.
enum : uint8_t { LINE_KEPT = 0, LINE_DATE_REFUSED = 1, LINE_GIVEN_BACK = 2 };

// The lines marked kind (and the lines kinds, and *line, with them), erased
// from memory in one pass; at (when given): where each erased line was.
void take_out_lines(std::vector<uint8_t>& marks, uint8_t kind, uint32_t* line, std::vector<size_t>* at = nullptr)
{
    IniFile* file = ini_load(worktodo_name, 0);
    marks.resize(file->lines.size(), LINE_KEPT);
    size_t kept = 0;
    uint32_t before_line = 0;
    for (size_t i = 0; i < file->lines.size(); ++i) {
        if (marks[i] == kind) {
            if (at) at->push_back(i);
            if (i + 1 < *line) ++before_line;
            continue;
        }
        if (kept != i) {
            file->lines[kept] = std::move(file->lines[i]);
            marks[kept] = marks[i];
        }
        ++kept;
    }
    if (kept == file->lines.size()) return;
    file->lines.resize(kept);
    marks.resize(kept);
    *line -= before_line;
    ini_lines_changed(file);
    file->dirty = 1;
}

// The give-backs marked so far: their lines' removals written in one write
// (with the refused dates' removals before them), then the give-backs in
// order; the lines of those that did not go come back.
Outcome give_back_marked(Contact& c, std::vector<uint8_t>& marks, std::vector<uint32_t>& exponents, uint32_t* line)
{
    take_out_lines(marks, LINE_DATE_REFUSED, line);
    GiveBackRun run;
    run.exponents.swap(exponents);
    run.with_lines = work_file_state();
    take_out_lines(marks, LINE_GIVEN_BACK, line, &run.at);
    run.without = work_file_state();
    if (const int cause = work_file_commit(run.with_lines)) {
        for (const uint32_t exponent : run.exponents) report_not_given_back(exponent, cause);
        c.failure = COMM_OK;
        return Outcome::failed;
    }
    // Queued before the first goes, in one append, so that a stop or a kill
    // from here on loses none of them: each that goes is marked sent, and
    // those that do not go now go at the next contact.
    std::vector<ServerMessage> messages(run.exponents.size());
    std::vector<const void*> images;
    for (size_t i = 0; i < messages.size(); ++i) {
        comm_result_message(&messages[i], static_cast<int32_t>(run.exponents[i]), RESULT_UNRESERVE, nullptr);
        images.push_back(&messages[i]);
    }
    long first = -1;
    if (spool_add_results(images.data(), images.size(), &first) == 1) {
        FILE* f = spool_open();
        Outcome o = Outcome::done;
        for (size_t i = 0; i < messages.size(); ++i) {
            ServerMessage msg = messages[i];
            comm_pending |= COMM_PENDING_MESSAGES;
            c.failure = comm_send_message(MSG_RESULT, &msg);
            if (c.failure != COMM_OK) {
                o = Outcome::failed;
                break;
            }
            if (f) spool_mark_result_sent(f, first + long(i) * SPOOL_RESULT_RECORD, &messages[i]);
        }
        if (f) std::fclose(f);
        // The records sent leave the spool; the results owed stay.
        if (o == Outcome::done) spool_drop_flags(SPOOL_RESULTS);
        return o;
    }
    // Without the spool they go one by one, and the lines of those that do
    // not go come back.
    for (size_t i = 0; i < run.exponents.size(); ++i) {
        bool kept = true;
        c.failure = send_give_back(run.exponents[i], &kept);
        if (c.failure == COMM_OK) continue;
        put_back_not_given_back(run, kept ? i + 1 : i, !kept);
        return Outcome::failed;
    }
    return Outcome::done;
}

// Step 12: completion dates and give-backs, entry by entry.
Outcome scan_queue(Contact& c)
{
    ini_load(worktodo_name, 1)->write_through = 0;
    std::vector<uint8_t> marks(ini_line_count(worktodo_name), LINE_KEPT);
    std::vector<uint32_t> give_backs;
    uint32_t ordinal = 0;
    for (uint32_t line = 1; line <= marks.size(); ++line) {
        WorkEntry e;
        if (!entry_on_line(line, &e)) continue;
        ++ordinal;
        double est = estimate_seconds(e);
        int32_t started = 0;
        double f = fraction_done(e, &started);
        double remaining;
        if (f == 999.0) {
            c.estimable = false;
            remaining = est;
        } else {
            remaining = (1.0 - f) * est;
        }
        c.S += remaining;

        if (is_server_work(e.work_type)) {
            bool give_back = (c.flags & SPOOL_QUIT) ||
                             (c.full && c.estimable && c.S - remaining >= c.D + c.U && f == 0.0);
            if (give_back) {
                comm_pending |= COMM_PENDING_MESSAGES;
                // The line's removal is written first: the give-back goes
                // only once worktodo.ini no longer holds the exponent.
                marks[line - 1] = LINE_GIVEN_BACK;
                give_backs.push_back(e.n);
                if (c.S >= c.D) c.full = true;
                continue;
            }
            if (c.flags & SPOOL_DATES) {
                // The give-backs before this line go before its date.
                if (!give_backs.empty())
                    if (const Outcome o = give_back_marked(c, marks, give_backs, &line); o != Outcome::done)
                        return o;
                int32_t rc = send_completion_date(c, e, c.S, started);
                c.show_closing = true;
                if (rc == COMM_UNAVAILABLE || rc == COMM_BAD_LOGIN) {
                    c.failure = rc;
                    return Outcome::failed;
                }
                if (ordinal != 1 && (rc == COMM_ALREADY_TESTED || rc == COMM_NOT_PERMITTED)) {
                    marks[line - 1] = LINE_DATE_REFUSED;
                    c.S -= remaining;
                    --ordinal;
                    continue;
                }
                if (!date_went(rc)) c.date_owed = true;
            }
        }
        if (c.S >= c.D) c.full = true;
    }
    uint32_t end = uint32_t(marks.size()) + 1;
    if (!give_backs.empty())
        if (const Outcome o = give_back_marked(c, marks, give_backs, &end); o != Outcome::done) return o;
    take_out_lines(marks, LINE_DATE_REFUSED, &end);
    return Outcome::done;
}

Outcome finish(Contact& c)
{
    ini_flush(worktodo_name);
    if (c.show_closing) comm_print("Done communicating with server.\n");
    comm_pending = 0;
    return Outcome::done;
}

Outcome complete_quit(Contact& c)
{
    UseKestrova = 0;
    ini_set_int(quarr_ini_name, "UseKestrova", 0);
    ini_set_int(quarr_ini_name, "NoMoreWork", 0);
    quit_completed = 1;
    results_write_or_print("Successfully quit Orbax.\n");
    return finish(c);
}

// Step 14: assignments until the queue holds enough work.
Outcome get_work(Contact& c)
{
    const int32_t no_more_work = ini_get_int(quarr_ini_name, "NoMoreWork", 0);
    if (no_more_work && ini_line_count(worktodo_name) == 0) return complete_quit(c);
    if (c.flags & SPOOL_DATES)
        ini_set_int(local_ini_name, "LastEndDatesSent", static_cast<int32_t>(store_now()));
    if (!c.full && !ini_write_test(worktodo_name)) {
        char buf[120];
        std::snprintf(buf, sizeof buf, "Cannot write to file %s.\n", worktodo_name);
        comm_print(buf);
        results_write(buf);
        exit_failure = 1;
        c.failure = COMM_OK;
        return Outcome::failed;
    }
    const int32_t max_exponents = ini_get_int(quarr_ini_name, "MaxExponents", 20);
    int tries = 0;
    for (;;) {
        if (c.full || !c.estimable || no_more_work ||
            ini_line_count(worktodo_name) >= static_cast<uint32_t>(std::max(max_exponents, 0)))
            return finish(c);
        if (comm_stop_requested()) {
            ini_flush(worktodo_name);
            return Outcome::stopped;
        }
        if (tries >= COMM_ASSIGNMENT_TRIES) {
            c.failure = COMM_OK;
            return Outcome::failed;
        }
        // The date of a line added from here on may fail, and the spool may
        // not take a note of it then: the note is there before the server
        // assigns anything, and goes again when no date is owed.
        if (!c.dates_held) {
            errno = 0;
            if (!spool_queue_completion_dates()) return spool_not_written(c, nullptr, "no work is asked for");
            c.dates_held = true;
        }
        int32_t pref = WorkPreference ? WorkPreference : default_work_preference();
        if (pref & 0x10) pref = 0x12;
        ServerMessage msg;
        comm_clear(&msg);
        comm_put_i16(&msg, MSG_OFF_GA_PREFERENCE, static_cast<int16_t>(pref));
        comm_put_i16(&msg, MSG_OFF_GA_TWO, 2);
        comm_put_double(&msg, MSG_OFF_GA_SPEED, cpu_type < 5 ? 486.0 : 64.0);
        comm_pending |= COMM_PENDING_MESSAGES;
        c.failure = comm_send_message(MSG_GET_ASSIGNMENT, &msg);
        if (c.failure != COMM_OK) return Outcome::failed;

        int32_t exponent = comm_get_i32(&msg, MSG_OFF_GA_EXPONENT);
        if (exponent < 1000000) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "Server sent bad exponent: %d.\n", exponent);
            log_write(buf);
            ++tries;
            continue;
        }
        int32_t code = comm_get_i32(&msg, MSG_OFF_GA_WORK_CODE);
        double bits = comm_get_double(&msg, MSG_OFF_GA_BITS);
        if (!(bits >= 0.0 && bits < 4294967296.0)) bits = 0.0;
        WorkEntry e;
        e.work_type = code == 1 ? WORK_FACTOR : code == 32 ? WORK_PFACTOR
                                             : code == 2 ? WORK_TEST : WORK_DOUBLECHECK;
        e.k = 1.0;
        e.b = 2;
        e.c = -1;
        e.n = static_cast<uint32_t>(exponent);
        e.bits = static_cast<uint32_t>(bits);
        e.pm1_done = bits - e.bits == 0.5 ? 1 : 0;
        if (e.work_type == WORK_PFACTOR) {
            e.how_far_factored = e.bits;
            e.tests_saved = 2.0;
        }
        double S2 = c.S + estimate_seconds(e);
        // Stored before its date goes. A line that cannot be written is
        // given back, and no more work is asked for. A new exponent's line
        // is one line added at the end, which the write appends; the lines
        // before are kept only when it replaces one.
        IniFile* work = ini_load(worktodo_name, 0);
        const bool replaces = work_first_line_of(e.n) != 0;
        WorkFileState before, with_entry;
        if (replaces) before = work_file_state();
        const uint64_t stamp = work->lines_stamp;
        const size_t count = work->lines.size();
        const int dirty = work->dirty;
        work_add_entry(&e);
        const bool added = work->lines_stamp != stamp;
        const std::string added_text = added && !replaces ? ini_line_text(work->lines.back()) : "";
        if (replaces) with_entry = work_file_state();
        if (added) {
            int cause = 0;
            if (replaces) {
                cause = work_file_commit(before);
            } else if (ini_flush(worktodo_name) != 0) {
                // Taken back in memory: the file on disk is still the old one.
                cause = errno != 0 ? errno : EIO;
                work->lines.resize(count);
                ini_lines_changed(work);
                work->dirty = dirty;
            }
            if (cause != 0) {
                bool kept = true;
                c.failure = send_give_back(e.n, &kept);
                char buf[240];
                std::snprintf(buf, sizeof buf, "Cannot store the assignment of exponent %u in %s (%s): %s.\n",
                              e.n, worktodo_name, std::strerror(cause),
                              !kept                  ? "it could not be given back either"
                              : c.failure == COMM_OK ? "it is given back"
                                                     : "its give-back is queued for the next contact");
                report_work_file(buf);
                return Outcome::failed;
            }
        }
        int32_t rc = send_completion_date(c, e, S2, 0);
        const bool not_ours = rc == COMM_NOT_ASSIGNED || rc == COMM_ALREADY_TESTED || rc == COMM_NOT_PERMITTED;
        if (rc == COMM_OK || (added && !not_ours)) {
            c.S = S2;
            if (S2 >= c.D) c.full = true;
            if (rc == COMM_OK) continue;
            // The exponent was assigned, and the server did not say it is
            // not this computer's: its line stays, and the date goes later.
            c.date_owed = true;
            char buf[240];
            std::snprintf(buf, sizeof buf,
                          "The completion date of exponent %u did not go: it stays in %s, and its date goes at a "
                          "later contact.\n",
                          e.n, worktodo_name);
            log_write(buf);
            c.failure = rc;
            return Outcome::failed;
        }
        // The server says the exponent is not this computer's: its line goes.
        if (added) {
            const WorkFileState with_line = work_file_state();
            if (replaces) work_file_undo(before, with_entry);
            else work_apply_edit(work, {added_text, ""});
            if (const int cause = work_file_commit(with_line)) {
                char buf[240];
                std::snprintf(buf, sizeof buf,
                              "Cannot remove exponent %u from %s (%s) after the server refused its date: "
                              "it stays.\n",
                              e.n, worktodo_name, std::strerror(cause));
                report_work_file(buf);
                c.failure = rc;
                return Outcome::failed;
            }
            char buf[240];
            std::snprintf(buf, sizeof buf,
                          "The server refused the completion date of exponent %u (error %d): it is not this "
                          "computer's, and it is taken out of %s.\n",
                          e.n, rc, worktodo_name);
            log_write(buf);
        }
        if (rc == COMM_BLACKOUT) {
            c.failure = rc;
            return Outcome::failed;
        }
        ++tries;
    }
}

// One conversation with the server at a time per spool. A contact that
// waits (-c, the menu) waits for another process's conversation to end and
// then sends the spool as that one left it; the worker's own contact is put
// off instead, so that its work goes on: what it would send goes with the
// other conversation or at a later try.
struct ConversationClaim {
    FolderClaim claim;
    ~ConversationClaim() { folder_claim_release(&claim); }
};

// The holder of the conversation, as said on the screen.
std::string conversation_holder(const FolderClaim& claim)
{
    if (claim.holder_pid <= 0) return "Another quarrion";
    return "Another quarrion (process " + std::to_string(claim.holder_pid) + ")";
}

// A put-off contact is said once, until a contact goes again.
bool put_off_told = false;

Outcome claim_conversation(ConversationClaim* held, bool may_wait)
{
    int named = -1;
    for (;;) {
        held->claim = folder_claim_take(spool_name);
        // A claim the system cannot make at all keeps no contact from going.
        if (!held->claim.held_by_another) {
            put_off_told = false;
            return Outcome::done;
        }
        if (!may_wait) {
            if (!put_off_told) {
                const std::string text = conversation_holder(held->claim) +
                                         " is talking to the server: this contact is put off, and the work "
                                         "goes on.\n";
                comm_print(text.c_str());
                put_off_told = true;
            }
            return Outcome::put_off;
        }
        // Said again when another process is found holding it.
        const int pid = held->claim.holder_pid;
        if (named < 0 || (pid > 0 && pid != named)) {
            const std::string text = conversation_holder(held->claim) +
                                     " is talking to the server: this contact waits until it ends (Ctrl-C "
                                     "stops the wait).\n";
            comm_print(text.c_str());
            named = pid;
        }
        if (sleep_ms(COMM_CONVERSATION_WAIT_MS) || comm_stop_requested()) return Outcome::stopped;
    }
}

Outcome contact(Contact& c)
{
    ConversationClaim conversation;
    if (const Outcome o = claim_conversation(&conversation, c.one_shot); o != Outcome::done) return o;

    // Blackout.
    uint32_t blackout_end = static_cast<uint32_t>(ini_get_int(local_ini_name, "BlackoutEnd", 0));
    if (blackout_end != 0) {
        char version[8];
        ini_get_string(local_ini_name, "BlackoutVersion", version, sizeof version, "99.9");
        if (blackout_end > c.t && std::strcmp(QUARRION_VERSION, version) <= 0) {
            if (blackout_end == COMM_BLACKOUT_FOREVER) {
                comm_print("The Kestrova Server has permanently requested your computer not "
                           "contact the server.");
                comm_print(PERMANENT_BLACKOUT_ADVICE);
            } else {
                comm_print("The Kestrova Server has temporarily requested your computer not "
                           "contact the server.\n");
            }
            return Outcome::wait;
        }
        ini_set_string(local_ini_name, "BlackoutEnd", nullptr);
        ini_set_string(local_ini_name, "BlackoutVersion", nullptr);
    }

    // Ping.
    if (comm_pending != 0) {
        ServerMessage ping;
        comm_clear(&ping);
        comm_put_i16(&ping, MSG_OFF_VERSION, MSG_PING_VERSION);
        c.failure = comm_send_message(MSG_PING, &ping);
        if (c.failure != COMM_OK) return Outcome::failed;
        c.show_closing = true;
    }

    Outcome o = send_spool(c);
    if (o != Outcome::done) return o;
    communicate_now = 0;

    c.U = ini_get_int(quarr_ini_name, "UnreserveDays", 30) * 86400.0;
    c.v = vacation_seconds_left();
    c.D = DaysOfWork * 86400.0;
    if (VacationOn && c.v > c.D) c.D = c.v;
    o = scan_queue(c);
    if (o != Outcome::done) return o;

    o = spool_handled(c);
    if (o != Outcome::done) return o;
    if (c.flags & SPOOL_QUIT) return complete_quit(c);
    o = get_work(c);
    if (c.dates_held && !c.date_owed && !spool_drop_flags(SPOOL_DATES)) {
        char buf[300];
        std::snprintf(buf, sizeof buf,
                      "Cannot write to spool file %s (%s): the completion dates go again at the next contact.\n",
                      spool_name, std::strerror(errno != 0 ? errno : EIO));
        report_store_failure(buf);
    }
    return o;
}

}  // namespace

// ---- The conversation ------------------------------------------------------------

// false when a new id could not be stored: every later contact would then
// come from yet another computer, so the caller stops.
static bool new_computer_id()
{
    char id[20];
    ini_get_string(local_ini_name, "ComputerID", id, 13, "");
    ini_clean_id(id);
    ini_copy_bounded(ComputerID, sizeof ComputerID, id);
    if (ComputerID[0]) return true;
    std::srand(static_cast<unsigned>(store_now()));
    uint32_t hi = static_cast<uint32_t>(std::rand()) & 0x7FFF;
    uint32_t lo = static_cast<uint32_t>(std::rand()) & 0x7FFF;
    uint32_t r = hi * 65536u + lo;
    if (cpu_flags & CPU_RDTSC) r += static_cast<uint32_t>(cpu_tsc_value());
    std::snprintf(ComputerID, sizeof ComputerID, "C%08X", r);
    ini_set_string(local_ini_name, "ComputerID", ComputerID);
    const IniFile* file = ini_load(local_ini_name, 0);
    if (file->dirty) {
        os_showf("Cannot store the new ComputerID in %s (%s): the server is not contacted and "
                 "quarrion stops.\n",
                 local_ini_name, file->write_error.c_str());
        ComputerID[0] = 0;
        exit_failure = 1;
        return false;
    }
    spool_add_message(SPOOL_KIND_COMPUTER_INFO, nullptr);
    return true;
}

int comm_talk_to_server()
{
    if (!UseKestrova) return 1;

    if (++comm_call_count > 1000) {
        spool_queue_dates_if_due();
        communicate_now = 1;
        comm_call_count = 0;
    }

    Contact c;
    if (ManualComm & 2) {
        c.one_shot = true;
        next_contact_time = 0;
        c.show_closing = true;
        ManualComm = (ManualComm & ~2) & 0xFF;
    } else if (ManualComm & 1) {
        return 1;
    }

    if (!ComputerID[0] && !new_computer_id()) return 0;

    if (spool_written) {
        spool_written = 0;
        if (FILE* f = spool_open()) {
            uint8_t flags = spool_read_flags(f);
            std::fclose(f);
            if (flags > SPOOL_TEXTS) comm_pending |= COMM_PENDING_MESSAGES;
            if (flags & SPOOL_QUIT) comm_pending |= COMM_PENDING_QUIT;
        }
    }

    if (comm_pending == 0 && communicate_now == 0) return 1;

    bool quit_wait_told = false;
    for (;;) {
        c.t = store_now();
        Outcome o = Outcome::wait;
        if (c.t >= next_contact_time) {
            next_contact_time = c.t + COMM_CONTACT_SPACING;
            Contact attempt;
            attempt.t = c.t;
            attempt.one_shot = c.one_shot;
            attempt.show_closing = c.show_closing;
            o = contact(attempt);
            if (o == Outcome::done) return 1;
            if (o == Outcome::stopped) return 0;
            if (o == Outcome::put_off) {
                next_contact_time = c.t + COMM_PUT_OFF_SECONDS;
                return 1;
            }
            if (o == Outcome::failed) {
                ini_flush(worktodo_name);
                // A stop cut the exchange short: no retry to announce, and
                // the unsent records stay in the spool.
                if (stop_requested) return 0;
                // A waiting quit is tried again within seconds.
                if (!c.one_shot && !(comm_pending & COMM_PENDING_QUIT)) {
                    int32_t delay = attempt.failure == COMM_NO_NETWORK ? NetworkRetryTime
                                                                       : NetworkRetryTime2;
                    char buf[100];
                    std::snprintf(buf, sizeof buf, "Will try contacting server again in %d %s.\n",
                                  delay, delay == 1 ? "minute" : "minutes");
                    comm_print(buf);
                    next_contact_time = c.t + static_cast<uint32_t>(delay) * 60u;
                }
            }
        }
        // Quit wait: a pending quit is tried again every few seconds, not
        // at the next contact time, until it goes or a stop is asked for.
        if (!(comm_pending & COMM_PENDING_QUIT)) return 1;
        if (!quit_wait_told) {
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "The quit is tried again every %u seconds until the server takes it (Ctrl-C stops "
                          "trying; the quit stays queued).\n",
                          COMM_QUIT_WAIT_MS / 1000);
            comm_print(buf);
            quit_wait_told = true;
        }
        if (sleep_ms(COMM_QUIT_WAIT_MS) || comm_stop_requested()) return 0;
        next_contact_time = 0;
    }
}
