// Server messages: the fixed little-endian records exchanged with the
// Kestrova server (header, per-type bodies, reply fields), their check
// value, the result codes, and comm_send_message, which completes, signs and
// sends one record and reacts to the server's answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/worktodo.h"

// ---- Record layout ---------------------------------------------------------

enum ServerMessageType : int16_t {
    MSG_USER_INFO = 0,
    MSG_GET_ASSIGNMENT = 1,
    MSG_COMPLETION_DATE = 2,
    MSG_TEXT = 3,
    MSG_RESULT = 4,
    MSG_PING = 5,
    MSG_COMPUTER_INFO = 6,
};
constexpr int16_t MSG_TYPE_LAST = MSG_COMPUTER_INFO;

enum ResultKind : int16_t {
    RESULT_NO_FACTOR = 0,  // value: the bit depth reached, a double
    RESULT_NOT_PRIME = 1,  // value: the residue, 16 upper-case hex digits
    RESULT_FACTOR = 2,     // value: the factor in decimal
    RESULT_PRIME = 3,      // value: the residue text
    RESULT_UNRESERVE = 4,  // no value
};

constexpr int16_t MSG_VERSION = 4;
constexpr int16_t MSG_PING_VERSION = 0x7F04;
constexpr int16_t MSG_BROADCAST_VERSION = 0x7F00;  // ping replies from here on

// Header (47 bytes).
constexpr size_t MSG_OFF_VERSION = 0;
constexpr size_t MSG_OFF_LENGTH = 2;
constexpr size_t MSG_OFF_WORD4 = 4;
constexpr size_t MSG_OFF_CHECK = 6;
constexpr size_t MSG_OFF_SALT = 8;
constexpr size_t MSG_OFF_USER_ID = 10;
constexpr size_t MSG_SIZE_USER_ID = 15;
constexpr size_t MSG_OFF_USER_PWD = 25;
constexpr size_t MSG_SIZE_USER_PWD = 9;
constexpr size_t MSG_OFF_COMPUTER_ID = 34;
constexpr size_t MSG_SIZE_COMPUTER_ID = 13;
constexpr size_t MSG_HEADER_BYTES = 47;

// 0 user information.
constexpr size_t MSG_OFF_USER_NAME = 47;
constexpr size_t MSG_SIZE_USER_NAME = 80;
constexpr size_t MSG_OFF_USER_EMAIL = 127;
constexpr size_t MSG_SIZE_USER_EMAIL = 80;
constexpr size_t MSG_OFF_OLD_USER_ID = 207;
constexpr size_t MSG_SIZE_OLD_USER_ID = 15;
constexpr size_t MSG_OFF_OLD_USER_PWD = 222;
constexpr size_t MSG_SIZE_OLD_USER_PWD = 9;
constexpr size_t MSG_OFF_USER_FLAGS = 231;
constexpr uint8_t MSG_USER_NEWSLETTERS = 0x01;
constexpr uint8_t MSG_USER_ASKED = 0x02;

// 1 get assignment (request and reply).
constexpr size_t MSG_OFF_GA_PREFERENCE = 48;
constexpr size_t MSG_OFF_GA_TWO = 50;
constexpr size_t MSG_OFF_GA_SPEED = 56;
constexpr size_t MSG_OFF_GA_WORK_CODE = 48;  // reply, signed 32-bit
constexpr size_t MSG_OFF_GA_EXPONENT = 52;   // reply, signed 32-bit
constexpr size_t MSG_OFF_GA_BITS = 56;       // reply, double

// 2 completion date.
constexpr size_t MSG_OFF_CD_EXPONENT = 48;
constexpr size_t MSG_OFF_CD_DAYS = 52;
constexpr size_t MSG_OFF_CD_WORK_CODE = 56;
constexpr size_t MSG_OFF_CD_TWO = 58;
constexpr size_t MSG_OFF_CD_STARTED = 60;
constexpr size_t MSG_OFF_CD_NEXT_CONTACT = 64;

// 3 text.
constexpr size_t MSG_OFF_TEXT = 47;

// 4 result.
constexpr size_t MSG_OFF_RESULT_EXPONENT = 48;
constexpr size_t MSG_OFF_RESULT_KIND = 52;
constexpr size_t MSG_OFF_RESULT_VALUE = 56;
constexpr size_t MSG_SIZE_RESULT_VALUE = 32;

// 5 ping reply. From MSG_BROADCAST_VERSION on: broadcast id, flags and the
// broadcast text; below it three texts (version, server name, e-mail
// address) at TEXT1, TEXT2 and TEXT3.
constexpr size_t MSG_OFF_PING_VALUE = 0;
constexpr size_t MSG_OFF_PING_BROADCAST_ID = 2;
constexpr size_t MSG_OFF_PING_FLAGS = 4;
constexpr size_t MSG_OFF_PING_TEXT = 8;
constexpr size_t MSG_OFF_PING_TEXT1 = 2;
constexpr size_t MSG_OFF_PING_TEXT2 = 42;
constexpr size_t MSG_OFF_PING_TEXT3 = 122;
constexpr uint16_t MSG_PING_BROADCAST_FLAGS = 0x4080;  // bits 7 and 14

// 6 computer information.
constexpr size_t MSG_OFF_CPU_TYPE = 48;
constexpr size_t MSG_OFF_CPU_MHZ = 50;
constexpr size_t MSG_OFF_CPU_HOURS = 52;

// Message lengths by type (the text's is 49 + its length).
constexpr int16_t MSG_LEN_USER_INFO = 232;
constexpr int16_t MSG_LEN_GET_ASSIGNMENT = 64;
constexpr int16_t MSG_LEN_COMPLETION_DATE = 68;
constexpr int16_t MSG_LEN_RESULT = 88;
constexpr int16_t MSG_LEN_PING = 204;
constexpr int16_t MSG_LEN_COMPUTER_INFO = 54;
constexpr size_t MSG_TEXT_BASE_LENGTH = 49;

// Spool images: a text record and a result record.
constexpr size_t MSG_TEXT_IMAGE_BYTES = 248;
constexpr size_t MSG_TEXT_MAX_CHARS = 199;  // queued texts are cut to this
constexpr size_t MSG_RESULT_IMAGE_BYTES = 88;

// Room for the longest record: a queued text with the "UID: id/computer, "
// prefix that comm_send_message puts in front of it.
constexpr size_t MSG_CAPACITY = 320;

// One message. Fields are read and written only through the accessors
// below, byte by byte in little-endian order; the bytes are exactly what
// the spool file holds.
struct ServerMessage {
    uint8_t bytes[MSG_CAPACITY];
};

void comm_clear(ServerMessage* msg);
int16_t comm_get_i16(const ServerMessage* msg, size_t off);
uint16_t comm_get_u16(const ServerMessage* msg, size_t off);
int32_t comm_get_i32(const ServerMessage* msg, size_t off);
double comm_get_double(const ServerMessage* msg, size_t off);
void comm_put_i16(ServerMessage* msg, size_t off, int16_t value);
void comm_put_u16(ServerMessage* msg, size_t off, uint16_t value);
void comm_put_i32(ServerMessage* msg, size_t off, int32_t value);
void comm_put_double(ServerMessage* msg, size_t off, double value);
// The zero-terminated text of a field of size bytes (stops at the field's
// end when no zero is found).
std::string comm_get_text(const ServerMessage* msg, size_t off, size_t size);
// Stores text cut to size - 1 characters and zero-fills the rest.
void comm_put_text(ServerMessage* msg, size_t off, size_t size,
                   const char* text);

// A zeroed result message with exponent, kind and value text (kinds 1 to
// 3; also 4, where the text is ignored), as the work routines queue it.
void comm_result_message(ServerMessage* msg, int32_t exponent, int16_t kind,
                         const char* value);
// A zeroed "no factor" result message with the bit depth reached.
void comm_result_message_depth(ServerMessage* msg, int32_t exponent,
                               double bits);

// The work code of the protocol for a work type: 1 Factor, 32 PFactor,
// 2 Test, 4 DoubleCheck (and anything else).
int16_t comm_work_code(int32_t work_type);

// ---- Result codes ------------------------------------------------------------

enum CommResult : int32_t {
    COMM_OK = 0,
    COMM_HTTP_STATUS = 1,
    COMM_NOT_ASSIGNED = 3,
    COMM_BAD_LOGIN = 5,
    COMM_NO_EXPONENTS = 7,
    COMM_ALREADY_TESTED = 11,
    COMM_BAD_TYPE = 13,
    COMM_NOT_PERMITTED = 17,
    COMM_SERVER_BUSY = 23,
    COMM_NO_RESULT = 29,
    COMM_BAD_CHARS = 87,
    COMM_UNAVAILABLE = 2250,
    COMM_SEND_FAILED = 2251,
    COMM_RECV_FAILED = 2252,
    COMM_NOT_FOUND = 12029,
    COMM_NO_NETWORK = 12345,
    COMM_BLACKOUT = 12346,
    COMM_PERMANENT_BLACKOUT = 31000,
    COMM_BLACKOUT_HOURS_FIRST = 32001,
    COMM_BLACKOUT_HOURS_LAST = 32200,
};

// End of a permanent blackout (seconds).
constexpr uint32_t COMM_BLACKOUT_FOREVER = 1999999999;

// How many more code-3 answers a result survives (72 at start); the
// conversation sets it from a spooled result's own count before sending it.
extern int32_t result_retry_count;
constexpr int32_t COMM_RESULT_RETRIES = 72;

// ---- Sending ---------------------------------------------------------------

// Completes the header, signs the record, sends it through the HTTP link
// and reacts to the answer; the record holds the reply fields afterwards.
int32_t comm_send_message(int16_t type, ServerMessage* msg);
// Puts a random salt at offset 8 and the check value of bytes 8 up to the
// message length at offset 6 (nothing for the ping).
void comm_sign_message(int16_t type, ServerMessage* msg);
void comm_build_checksum_table();
uint16_t comm_checksum(const uint8_t* bytes, size_t count);

// The length comm_send_message gives a message of the type (texts: from
// the text at offset 47).
int16_t comm_message_length(int16_t type, const ServerMessage* msg);

// ---- Services of other subsystems --------------------------------------------

// What the server path needs from the console layer and the work engine;
// entries left empty get the answers noted.
struct CommHooks {
    int (*network_available)();              // os_network_available; 1
    int (*stop_requested)();                 // os_stop_requested; 0
    void (*broadcast_message)(const char*);  // os_broadcast_message; none
    void (*print)(const char*);              // os_print; os_print
    // Sleeps ms with the stop check between steps; nonzero when stopped.
    int (*sleep_ms)(uint32_t ms);            // os_sleep
    // engine_estimate_seconds of an entry; 86400 (one day)
    double (*estimate_seconds)(const WorkEntry* entry);
    // engine_fraction_done: fraction done and the started indicator; 0.0
    double (*fraction_done)(int32_t kind, uint32_t exponent, int32_t* count);
    int32_t (*default_work_preference)();    // engine_…; 2
    uint32_t (*vacation_seconds_left)();     // engine_vacation_…; 0
    // engine_factor_line_depth: the depth a Factor line of p must be short
    // of, so that the conversation judges lines as the work loop does; -1
    int32_t (*factor_line_depth)(uint32_t p);
};
extern CommHooks comm_hooks;

// The hooks with their empty-entry answers applied.
int comm_network_available();
int comm_stop_requested();
void comm_print(const char* text);
int32_t comm_factor_line_depth(uint32_t p);
