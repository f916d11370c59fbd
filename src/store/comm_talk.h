// The server conversation: decides when to contact the server and what to
// say (ping, user and computer information, the spool, completion dates,
// give-backs, new assignments, the quit), and gives single exponents back.
#pragma once

#include <cstdint>

// A contact is wanted now; cleared once the spool has been handled.
extern int communicate_now;
// 0x01 messages other than texts wait (or a contact failed after sending);
// 0x02 a quit waits. Cleared when a contact ends normally.
extern uint32_t comm_pending;
constexpr uint32_t COMM_PENDING_MESSAGES = 0x01;
constexpr uint32_t COMM_PENDING_QUIT = 0x02;
extern int32_t comm_call_count;
// No contact is tried before this time (seconds); 0 = at once.
extern uint32_t next_contact_time;
// Set to 1 when a quit has been carried out.
extern int quit_completed;

// Seconds between two contact starts.
constexpr uint32_t COMM_CONTACT_SPACING = 300;
// Step of the wait for a pending quit.
constexpr uint32_t COMM_QUIT_WAIT_MS = 5000;
// Step of the wait for another process's conversation to end.
constexpr uint32_t COMM_CONVERSATION_WAIT_MS = 200;
// Seconds until the next try of a worker's contact put off for another
// process's conversation.
constexpr uint32_t COMM_PUT_OFF_SECONDS = 10;
// Assignment requests that may fail before the contact gives up.
constexpr int COMM_ASSIGNMENT_TRIES = 3;

// 1 = go on (also when nothing was done or the contact failed); 0 = a stop
// was requested during the contact (the request stays pending for the
// caller), or a new ComputerID could not be stored (exit_failure is set).
int comm_talk_to_server();
// Deletes the exponent's first worktodo.ini line and writes the file, then
// queues an unreserve for the exponent; the file stays deferred. When the
// removal cannot be written the line stays and nothing is queued (said on
// the screen); an exponent without a line is queued all the same.
void comm_unreserve_exponent(uint32_t exponent);

// Forgets the conversation state (tests and a fresh start).
void comm_reset();
