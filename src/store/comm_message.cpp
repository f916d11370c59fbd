/*
 * Builds, signs and sends single server records and turns each answer into log lines, changed
 * settings and a return code. The accessors move values in and out of the byte record.
 * comm_send_message takes the length by type, fills the header, signs last and hands the record to
 * http_send_message, then reads the reply from that same record. Some refusals come back as
 * COMM_OK, so that callers let go of a result that is not to be sent again. The login names, the
 * retry count and the checksum table are shared state that outlives a call.
 */
#include "store/comm_message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cpu/cpu.h"
#include "platform/console_output.h"
#include "platform/platform.h"
#include "store/clock.h"
#include "store/http.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/spool.h"
#include "store/text_io.h"

// Starting from 72, 72 code-3 answers take it down to 0 and the next one drops the result; an
// accepted result sets it back to full.
int32_t result_retry_count = COMM_RESULT_RETRIES;
CommHooks comm_hooks{};

// Where the help-line texts send the user.
static constexpr const char* COMM_HELP_LINE =
    "See the Orbax help pages for more information about this error.\n";
static constexpr const char* COMM_NOT_FOUND_HINT =
    "  Check the Orbax help pages for network and proxy settings.\n";

// ---- Hooks -------------------------------------------------------------------

int comm_network_available()
{
    // Without a hook the network counts as present, so that sending is tried.
    return comm_hooks.network_available ? comm_hooks.network_available() : 1;
}

int comm_stop_requested()
{
    return comm_hooks.stop_requested ? comm_hooks.stop_requested() : 0;
}

int32_t comm_factor_line_depth(uint32_t p)
{
    return comm_hooks.factor_line_depth ? comm_hooks.factor_line_depth(p) : -1;
}

void comm_print(const char* text)
{
    if (comm_hooks.print)
        comm_hooks.print(text);
    else
        os_print(text);
}

// ---- Field access ------------------------------------------------------------

void comm_clear(ServerMessage* msg)
{
    std::memset(msg->bytes, 0, sizeof msg->bytes);
}

uint16_t comm_get_u16(const ServerMessage* msg, size_t off)
{
    // Bytes 0x34, 0x12 read as 0x1234 whatever the machine's own byte order, and off need not be
    // aligned.
    return static_cast<uint16_t>(msg->bytes[off] | (msg->bytes[off + 1] << 8));
}

int16_t comm_get_i16(const ServerMessage* msg, size_t off)
{
    return static_cast<int16_t>(comm_get_u16(msg, off));
}

int32_t comm_get_i32(const ServerMessage* msg, size_t off)
{
    uint32_t v = 0;
    // Runs from the highest byte down, so that the byte at off ends up lowest: 01 02 00 00 gives
    // 0x0201, that is 513.
    for (int i = 3; i >= 0; --i) v = (v << 8) | msg->bytes[off + i];
    return static_cast<int32_t>(v);
}

double comm_get_double(const ServerMessage* msg, size_t off)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | msg->bytes[off + i];
    double d;
    // Copies the bit pattern; a cast from v would convert its number instead.
    std::memcpy(&d, &v, sizeof d);
    return d;
}

void comm_put_u16(ServerMessage* msg, size_t off, uint16_t value)
{
    msg->bytes[off] = static_cast<uint8_t>(value);
    msg->bytes[off + 1] = static_cast<uint8_t>(value >> 8);
}

void comm_put_i16(ServerMessage* msg, size_t off, int16_t value)
{
    comm_put_u16(msg, off, static_cast<uint16_t>(value));
}

void comm_put_i32(ServerMessage* msg, size_t off, int32_t value)
{
    // Shifted as unsigned, so that a negative value gives its two's complement bytes: -2 is stored
    // as FE FF FF FF.
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) msg->bytes[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

void comm_put_double(ServerMessage* msg, size_t off, double value)
{
    uint64_t v;
    std::memcpy(&v, &value, sizeof v);
    for (int i = 0; i < 8; ++i) msg->bytes[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string comm_get_text(const ServerMessage* msg, size_t off, size_t size)
{
    // Checked first, because MSG_CAPACITY - off in the next step would wrap round for a larger
    // offset.
    if (off >= MSG_CAPACITY) return {};
    // A field that reaches past the record is shortened: offset 300 with size 32 reads at most 20
    // bytes.
    if (off + size > MSG_CAPACITY) size = MSG_CAPACITY - off;
    const char* p = reinterpret_cast<const char*>(msg->bytes + off);
    return std::string(p, strnlen(p, size));
}

void comm_put_text(ServerMessage* msg, size_t off, size_t size, const char* text)
{
    // Clears what an earlier text left in the field and supplies the terminating zero, since at
    // most size - 1 bytes are copied. The caller must keep off + size within the record; nothing
    // is shortened here.
    std::memset(msg->bytes + off, 0, size);
    // A null text leaves the field empty, and a size of 0 must not reach size - 1, which would
    // wrap.
    if (!text || size == 0) return;
    // A text cut to its field keeps its last character whole.
    const size_t n = text_cut_point(std::string_view(text, strnlen(text, size)), size - 1);
    std::memcpy(msg->bytes + off, text, n);
}

void comm_result_message(ServerMessage* msg, int32_t exponent, int16_t kind,
                         const char* value)
{
    comm_clear(msg);
    comm_put_i32(msg, MSG_OFF_RESULT_EXPONENT, exponent);
    comm_put_i16(msg, MSG_OFF_RESULT_KIND, kind);
    // A "no factor" value is a double, which comm_result_message_depth stores; made here, such a
    // record keeps a zeroed value, read back as 0.0.
    if (kind != RESULT_UNRESERVE && kind != RESULT_NO_FACTOR)
        comm_put_text(msg, MSG_OFF_RESULT_VALUE, MSG_SIZE_RESULT_VALUE, value);
}

void comm_result_message_depth(ServerMessage* msg, int32_t exponent, double bits)
{
    comm_clear(msg);
    comm_put_i32(msg, MSG_OFF_RESULT_EXPONENT, exponent);
    comm_put_i16(msg, MSG_OFF_RESULT_KIND, RESULT_NO_FACTOR);
    comm_put_double(msg, MSG_OFF_RESULT_VALUE, bits);
}

int16_t comm_work_code(int32_t work_type)
{
    switch (work_type) {
    case WORK_FACTOR: return 1;
    case WORK_PFACTOR: return 32;
    case WORK_TEST: return 2;
    default: return 4;
    }
}

// ---- Check value ---------------------------------------------------------------

// CRC-16 (polynomial 0x1021) by table.
static uint16_t checksum_table[256];
static bool checksum_ready = false;

void comm_build_checksum_table()
{
    for (unsigned i = 0; i < 256; ++i) {
        // Entry i is what a top byte of i leaves after eight shifts. For i = 1, seven shifts bring
        // 0x0100 to 0x8000, and the eighth pushes the bit out and leaves 0x1021.
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        checksum_table[i] = crc;
    }
    checksum_ready = true;
    // The generator seeded here is the one comm_sign_message draws its salt from.
    std::srand(static_cast<unsigned>(store_now()));
}

uint16_t comm_checksum(const uint8_t* bytes, size_t count)
{
    if (!checksum_ready) comm_build_checksum_table();
    // With a count of 0 this start value is the result. A first byte of 0x51 matches its high
    // byte, so table entry 0 is used and the value becomes 0x5700.
    uint16_t crc = 0x5157;
    for (size_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ checksum_table[((crc >> 8) ^ bytes[i]) & 0xFF]);
    return crc;
}

void comm_sign_message(int16_t type, ServerMessage* msg)
{
    if (type == MSG_PING) return;
    // Must come before std::rand: comm_checksum would build the table too, but only after an
    // unseeded salt had been drawn.
    if (!checksum_ready) comm_build_checksum_table();
    // The check value covers the salt, so the salt goes in first.
    comm_put_u16(msg, MSG_OFF_SALT, static_cast<uint16_t>(std::rand() & 0xFFFF));
    // Read back from the record, so the length must be stored before signing. Taken as unsigned, a
    // negative length becomes large and is cut to the record: -1 gives 65535, then 320.
    size_t length = static_cast<uint16_t>(comm_get_i16(msg, MSG_OFF_LENGTH));
    if (length > MSG_CAPACITY) length = MSG_CAPACITY;
    // A length of 8 or less leaves nothing to check and would wrap the subtraction. For a result
    // of 88 bytes, the 80 bytes from offset 8 count; the check field at offset 6 stays outside.
    uint16_t check = length > MSG_OFF_SALT
                         ? comm_checksum(msg->bytes + MSG_OFF_SALT, length - MSG_OFF_SALT)
                         : 0;
    comm_put_u16(msg, MSG_OFF_CHECK, check);
}

// ---- Sending ---------------------------------------------------------------

int16_t comm_message_length(int16_t type, const ServerMessage* msg)
{
    switch (type) {
    case MSG_USER_INFO: return MSG_LEN_USER_INFO;
    case MSG_GET_ASSIGNMENT: return MSG_LEN_GET_ASSIGNMENT;
    case MSG_COMPLETION_DATE: return MSG_LEN_COMPLETION_DATE;
    // The base of 49 is the offset 47 plus two zero bytes after the text: "abc" gives 52.
    case MSG_TEXT:
        return static_cast<int16_t>(
            MSG_TEXT_BASE_LENGTH +
            comm_get_text(msg, MSG_OFF_TEXT, MSG_CAPACITY - MSG_OFF_TEXT).size());
    case MSG_RESULT: return MSG_LEN_RESULT;
    case MSG_PING: return MSG_LEN_PING;
    case MSG_COMPUTER_INFO: return MSG_LEN_COMPUTER_INFO;
    // An unknown type gets length 0, for which comm_sign_message stores a check value of 0.
    default: return 0;
    }
}

// "Dec 19 2026\n": the run-time date text without weekday and time.
static std::string date_text(uint32_t t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tmv;
    char buf[32];
    if (!localtime_r(&tt, &tmv) || !asctime_r(&tmv, buf)) return "unknown date\n";
    std::string s(buf);
    // Keeps substr(20) below from throwing on a text shorter than expected.
    if (s.size() < 24) return s;
    // From "Sat Dec 19 14:05:09 2026\n" this takes the seven characters "Dec 19 " and then
    // "2026\n", line feed included.
    return s.substr(4, 7) + s.substr(20);
}

// The text of a queued message with the IDs in front, cut to fit the record
// with its two trailing zero bytes.
static void prefix_text(ServerMessage* copy)
{
    std::string text = comm_get_text(copy, MSG_OFF_TEXT, MSG_CAPACITY - MSG_OFF_TEXT);
    std::string sent;
    if (UserID[0] && ComputerID[0])
        sent = std::string("UID: ") + UserID + "/" + ComputerID + ", " + text;
    else if (UserID[0])
        sent = std::string("UID: ") + UserID + ", " + text;
    else
        sent = text;
    // 320 - 47 - 2 = 271 bytes, so that comm_message_length gives at most 49 + 271 = 320, the
    // whole record.
    const size_t room = MSG_CAPACITY - MSG_OFF_TEXT - 2;
    sent.resize(text_cut_point(sent, room));
    comm_put_text(copy, MSG_OFF_TEXT, MSG_CAPACITY - MSG_OFF_TEXT, sent.c_str());
}

static void log_line(const char* fmt, int32_t value)
{
    char buf[200];
    // fmt must hold exactly one %d and no other conversion.
    std::snprintf(buf, sizeof buf, fmt, value);
    log_write(buf);
}

// A screen message for the ping (the user should see it at once), else a log line.
static void ping_or_log(int16_t type, const char* text)
{
    if (type == MSG_PING)
        comm_print(text);
    else
        log_write(text);
}

static void log_dropped_result(const ServerMessage* msg)
{
    char buf[200];
    int16_t kind = comm_get_i16(msg, MSG_OFF_RESULT_KIND);
    std::string value;
    // The kind decides how the value's bytes are read: a double here, text for the others.
    if (kind == RESULT_NO_FACTOR) {
        char d[40];
        std::snprintf(d, sizeof d, "%.1f", comm_get_double(msg, MSG_OFF_RESULT_VALUE));
        value = d;
    } else {
        value = comm_get_text(msg, MSG_OFF_RESULT_VALUE, MSG_SIZE_RESULT_VALUE);
    }
    std::snprintf(buf, sizeof buf,
                  "Result dropped, the server never accepted it: exponent %d, "
                  "result kind %d, value %s\n",
                  comm_get_i32(msg, MSG_OFF_RESULT_EXPONENT), kind, value.c_str());
    log_write(buf);
    // Also kept in the results, because comm_send_message then returns COMM_OK and send_spool
    // marks the record as sent.
    results_write(buf);
}

static void handle_broadcast(const ServerMessage* msg)
{
    // Must be tested first: in replies below this value the same offsets hold plain texts, not an
    // id and flags.
    if (comm_get_i16(msg, MSG_OFF_PING_VALUE) < MSG_BROADCAST_VERSION) return;
    uint16_t flags = comm_get_u16(msg, MSG_OFF_PING_FLAGS);
    // Both bits must be set; 0x4000 alone is passed over.
    if ((flags & MSG_PING_BROADCAST_FLAGS) != MSG_PING_BROADCAST_FLAGS) return;
    int32_t id = comm_get_i16(msg, MSG_OFF_PING_BROADCAST_ID);
    // Ids must rise: with 12 stored, another 12 is ignored and 13 is taken. With nothing stored,
    // ids start at 1.
    if (id <= ini_get_int(local_ini_name, "BroadcastID", 0)) return;
    ini_set_int(local_ini_name, "BroadcastID", id);
    // The text ends only at a carriage return: line feeds and control bytes
    // inside it are the sender's, and it is filed as one line of text,
    // whole (the message bounds it).
    const std::string text =
        text_printable(comm_get_text(msg, MSG_OFF_PING_TEXT, MSG_LEN_PING - MSG_OFF_PING_TEXT), TEXT_ONE_LINE_WHOLE) +
        "\n";
    log_write(text.c_str());
    results_write((RESULTS_SERVER_TEXT + text).c_str());
    if (comm_hooks.broadcast_message) comm_hooks.broadcast_message(text.c_str());
}

static void handle_bad_login()
{
    if (OldUserID[0]) {
        log_write("Old userID and password will be used.\n");
        ini_copy_bounded(UserID, sizeof UserID, OldUserID);
        ini_copy_bounded(UserPWD, sizeof UserPWD, OldUserPWD);
        // Cleared so that the old pair is tried once; a further refusal takes the other branch
        // instead of repeating it.
        OldUserID[0] = 0;
        OldUserPWD[0] = 0;
    } else {
        log_write("A new userID and password will be generated.\n");
        // The next user information then goes with an empty login, and fill_ids_from_reply stores
        // the IDs its answer brings.
        UserID[0] = 0;
        UserPWD[0] = 0;
    }
    spool_add_message(SPOOL_KIND_USER_INFO, nullptr);
}

int32_t comm_send_message(int16_t type, ServerMessage* record)
{
    // Comes before any change, so the caller's record is untouched.
    if (!comm_network_available()) return COMM_NO_NETWORK;

    ServerMessage text_copy;
    ServerMessage* msg = record;
    if (type == MSG_TEXT) {
        // The prefix goes into a copy; in the caller's own record a second sending would put it in
        // front twice.
        text_copy = *record;
        prefix_text(&text_copy);
        msg = &text_copy;
    }

    // Taken after the prefix is in place, since a text's length includes it.
    int16_t length = comm_message_length(type, msg);
    char buf[160];
    switch (type) {
    case MSG_USER_INFO:
        log_write("Updating user information on the server\n");
        break;
    case MSG_GET_ASSIGNMENT:
        log_write("Getting exponents from server\n");
        break;
    case MSG_COMPLETION_DATE: {
        // Turned into a date for the log line alone; the record carries the days.
        uint32_t when = store_now() + static_cast<uint32_t>(comm_get_i32(msg, MSG_OFF_CD_DAYS)) * 86400u;
        // No line feed in the format: date_text brings its own.
        std::snprintf(buf, sizeof buf, "Sending expected completion date for M%d: %s",
                      comm_get_i32(msg, MSG_OFF_CD_EXPONENT), date_text(when).c_str());
        log_write(buf);
        break;
    }
    case MSG_TEXT: {
        // A spool of an older version may hold any bytes.
        std::string line = "Sending text message to server:\n" +
                           text_printable(comm_get_text(msg, MSG_OFF_TEXT, MSG_CAPACITY - MSG_OFF_TEXT),
                                          TEXT_KEEP_LINES);
        log_write(line.c_str());
        break;
    }
    case MSG_RESULT:
        if (comm_get_i16(msg, MSG_OFF_RESULT_KIND) == RESULT_UNRESERVE)
            log_line("Unreserving exponent %d\n", comm_get_i32(msg, MSG_OFF_RESULT_EXPONENT));
        else
            log_line("Sending result to server for exponent %d\n",
                     comm_get_i32(msg, MSG_OFF_RESULT_EXPONENT));
        break;
    case MSG_PING:
        comm_print("Contacting Kestrova Server.\n");
        break;
    case MSG_COMPUTER_INFO:
        log_write("Updating computer information on the server\n");
        break;
    default:
        break;
    }

    comm_put_i16(msg, MSG_OFF_LENGTH, length);
    // The ping keeps the version its caller put at offset 0, which contact sets to
    // MSG_PING_VERSION, and carries no login.
    if (type != MSG_PING) {
        comm_put_i16(msg, MSG_OFF_VERSION, MSG_VERSION);
        // Filled in at each sending, so a record that waited in the spool goes with the login in
        // force now.
        comm_put_text(msg, MSG_OFF_USER_ID, MSG_SIZE_USER_ID, UserID);
        comm_put_text(msg, MSG_OFF_USER_PWD, MSG_SIZE_USER_PWD, UserPWD);
        comm_put_text(msg, MSG_OFF_COMPUTER_ID, MSG_SIZE_COMPUTER_ID, ComputerID);
        comm_put_i16(msg, MSG_OFF_WORD4, 4);
    }

    // Last step before sending: a byte changed later from offset 8 on would no longer match the
    // check value.
    comm_sign_message(type, msg);
    int32_t rc = http_send_message(type, msg);
    cpu_fpu_reset();

    if (rc == COMM_PERMANENT_BLACKOUT ||
        (rc >= COMM_BLACKOUT_HOURS_FIRST && rc <= COMM_BLACKOUT_HOURS_LAST)) {
        // Codes 32001 to 32200 stand for 1 to 200 hours from now: 32005 gives 5 * 3600 = 18000
        // seconds.
        uint32_t end = rc == COMM_PERMANENT_BLACKOUT
                           ? COMM_BLACKOUT_FOREVER
                           : store_now() + static_cast<uint32_t>(rc - 32000) * 3600u;
        ini_set_int(local_ini_name, "BlackoutEnd", static_cast<int32_t>(end));
        // contact compares this with the running version, and one that sorts after it lifts the
        // blackout.
        ini_set_string(local_ini_name, "BlackoutVersion", QUARRION_VERSION);
        log_line("ERROR %d: Kestrova Blackout!!\n", rc);
        return COMM_BLACKOUT;
    }

    if (rc == COMM_OK) {
        if (type == MSG_PING) handle_broadcast(msg);
        if (type == MSG_RESULT) result_retry_count = COMM_RESULT_RETRIES;
        return COMM_OK;
    }

    // An exchange that a stop cut short is no fault of the server's.
    if (stop_requested && (rc == COMM_UNAVAILABLE || rc == COMM_SEND_FAILED || rc == COMM_RECV_FAILED))
        return rc;

    // Cases that leave by break print the help line and return their code; those that return
    // COMM_OK tell the caller that the record is finished with.
    switch (rc) {
    case COMM_NOT_ASSIGNED:
        log_line("ERROR %d: Server database crashed or exponent not assigned to this computer.\n", rc);
        // The server holds the exponent for no one here: nothing is left to
        // give back.
        if (type == MSG_RESULT && comm_get_i16(msg, MSG_OFF_RESULT_KIND) == RESULT_UNRESERVE) {
            log_line("Exponent %d is not this computer's on the server: its give-back is done.\n",
                     comm_get_i32(msg, MSG_OFF_RESULT_EXPONENT));
            return COMM_OK;
        }
        if (type == MSG_RESULT) {
            // Tested before counting down, so the count stays at 0 or above. With 1 left, this
            // answer makes it 0 and still returns the code; the next one drops the result.
            if (result_retry_count == 0) {
                log_dropped_result(msg);
                return COMM_OK;
            }
            --result_retry_count;
        }
        break;
    case COMM_BAD_LOGIN:
        log_line("ERROR %d: UserID/Password error.\n", rc);
        handle_bad_login();
        break;
    case COMM_NO_EXPONENTS:
        log_line("ERROR %d: Server has run out of exponents to assign.\n", rc);
        break;
    case COMM_ALREADY_TESTED:
        log_line("ERROR %d: Exponent already tested.\n", rc);
        // A result is finished with here; for a completion date the code goes back, and scan_queue
        // judges the exponent's line by it.
        if (type == MSG_RESULT) return COMM_OK;
        break;
    case COMM_NOT_PERMITTED:
        log_line("ERROR %d: Operation not permitted on this exponent.\n", rc);
        if (type == MSG_RESULT) return COMM_OK;
        break;
    case COMM_SERVER_BUSY:
        std::snprintf(buf, sizeof buf, "ERROR %d: Server busy\n", rc);
        ping_or_log(type, buf);
        // Changed after the message is made, which still shows the server's code. Callers then
        // handle a busy server like an unavailable one, and send_spool stops sending.
        rc = COMM_UNAVAILABLE;
        break;
    case COMM_UNAVAILABLE:
        std::snprintf(buf, sizeof buf, "ERROR %d: Server unavailable\n", rc);
        ping_or_log(type, buf);
        break;
    case COMM_NOT_FOUND:
        std::snprintf(buf, sizeof buf, "ERROR %d: Cannot find server.%s", rc, COMM_NOT_FOUND_HINT);
        ping_or_log(type, buf);
        break;
    default:
        log_line("ERROR: Kestrova error %d\n", rc);
        break;
    }
    comm_print(COMM_HELP_LINE);
    return rc;
}
