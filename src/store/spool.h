// The spool file (quarr.spl): everything waiting for the server. A flag byte
// of the kinds of message waiting, then text and result records; a record
// sent is marked in place, and once a contact has sent what it could the
// file keeps only what is still owed.
//
// Every change of the file is one step from its bytes on disk, so that
// another process's records are never lost: the append of spool_add_message
// and spool_add_result, spool_take_flags, spool_mark_sent,
// spool_set_result_tries and spool_drop_flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Flag byte bits.
constexpr uint8_t SPOOL_TEXTS = 0x01;
constexpr uint8_t SPOOL_RESULTS = 0x02;
constexpr uint8_t SPOOL_USER_INFO = 0x04;
constexpr uint8_t SPOOL_DATES = 0x08;
constexpr uint8_t SPOOL_QUIT = 0x10;
constexpr uint8_t SPOOL_COMPUTER_INFO = 0x20;
constexpr uint8_t SPOOL_USER_ASKED = 0x80;

// Kinds of spool_add_message.
constexpr int32_t SPOOL_KIND_USER_INFO = 0;
constexpr int32_t SPOOL_KIND_USER_ASKED = 0x80;
constexpr int32_t SPOOL_KIND_DATES = 2;
constexpr int32_t SPOOL_KIND_TEXT = 3;
constexpr int32_t SPOOL_KIND_RESULT = 4;
constexpr int32_t SPOOL_KIND_COMPUTER_INFO = 6;
constexpr int32_t SPOOL_KIND_QUIT = 999;

// Record kinds in the file.
constexpr int16_t SPOOL_RECORD_END = 0;   // spool_read_next: nothing more
constexpr int16_t SPOOL_RECORD_SENT = -1;

// Record lengths: current and those of older versions (read only).
constexpr int16_t SPOOL_TEXT_LENGTH = 248;
constexpr int16_t SPOOL_RESULT_LENGTH = 88;
constexpr int16_t SPOOL_OLD_TEXT_LENGTH = 226;
constexpr int16_t SPOOL_OLD_RESULT_LENGTH = 72;
constexpr size_t SPOOL_RECORD_BUFFER = 248;  // a buffer for spool_read_next

// Set whenever something is queued; the conversation clears it.
extern int spool_written;

// Queues one message: kinds 0 / 0x80 user information, 2 completion dates,
// 3 text (data: the text), 4 result (data: the 88-byte result message),
// 6 computer information, 999 quit. With UseKestrova 0 only the user
// information lines reach the results file. A torn tail (bytes after the
// last whole record) is cut off first. 1 when queued (or nothing to
// queue); 0 when the spool could not take it, which leaves the file as it
// was and counts in results_failures.
int spool_add_message(int32_t kind, const void* data);
// A result's record (88-byte result message; nullptr: none) and its text
// (nullptr: none) queued together in one append, or neither: 1 when queued
// (or no spool is kept), 0 when not (the file as it was, errno the cause,
// counted in results_failures). report 0 keeps a failure out of the log
// (a retry of one already reported).
int spool_add_result(const void* result, const char* text, int report = 1);
// Result records (88-byte result messages) queued in one append, or none:
// 1 when queued, with *first the offset of the first (the others follow it,
// SPOOL_RESULT_RECORD bytes apart); 0 when not, or when no spool is kept
// (errno the cause; nothing is logged: the caller goes on without them).
constexpr long SPOOL_RESULT_RECORD = 4 + SPOOL_RESULT_LENGTH;
int spool_add_results(const void* const* results, size_t count, long* first);
// Marks the record at offset sent when it is still that result: 1 when
// marked, 0 when not (another record there, or a failed write).
int spool_mark_result_sent(FILE* f, long offset, const void* result);
// The same without data, in the form of the CPU set-up's hook.
void spool_add_message_kind(int32_t kind);

// Opens the spool for reading and writing (nullptr when missing or not
// openable). The flag byte is at offset 0.
FILE* spool_open();
// The flag byte of an open spool (0 for an empty file).
uint8_t spool_read_flags(FILE* f);
// Takes bits off the flag byte as it is on disk: 1 when written (or
// nothing to take), 0 when not (errno tells why).
int spool_take_flags(FILE* f, uint8_t bits);

// Reads the next record not marked sent into buffer (SPOOL_RECORD_BUFFER
// bytes): its offset and kind; kind 0 at the end of the file. Records of
// older versions come back in the current layout. Only whole, sane records
// come back (a known kind and length, an image some version could have
// written): bytes that are none are logged and skipped up to the next whole
// record, and so is a torn record that a later one was written over.
void spool_read_next(FILE* f, long* offset, int16_t* kind, uint8_t* buffer);
// Marks the record at offset sent and moves back to where reading stopped:
// 1 when written, 0 when not (errno tells why).
int spool_mark_sent(FILE* f, long offset);

// A result record counts the code-3 answers it has had, across runs, in
// byte 47 of its image: no field of the message and no reading rule of any
// version uses that byte, so a record without the count reads as one with
// none. It is zeroed before the record is sent. Records of the older
// layout have no room for it.
constexpr size_t SPOOL_RESULT_TRIES = 47;
// The count of the result record at offset; -1 for one of the older layout.
int spool_result_tries(FILE* f, long offset);
// Stores the count of the result record at offset (of today's layout) and
// moves back to where reading stopped: 1 when written, 0 when not (errno).
int spool_set_result_tries(FILE* f, long offset, uint8_t tries);

// Flags the completion dates of every line as due: 1 when the spool took
// it, 0 when not (errno tells why).
int spool_queue_completion_dates();
// Takes bits off the flag byte and drops the records marked sent (and bytes
// that are no whole record), from the file as it is on disk: a records'
// bit stays while a record of its kind is unsent, and the spool is deleted
// only when no flag and no record is left. *left (when given): the flags
// now. 1 when done (or there is no spool; or the sent records could not be
// dropped, which every reader skips), 0 when not (errno tells why).
int spool_drop_flags(uint8_t bits, uint8_t* left = nullptr);
void spool_queue_dates_if_due();
// Queues the result lines of the results files again as texts.
void spool_requeue_results();
