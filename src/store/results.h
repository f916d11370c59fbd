// The results file and the log: append-only text files with dated
// separator lines, the user's IDs before result lines and a size limit on
// the log.
#pragma once

#include <cstdint>

constexpr const char* QUARRION_VERSION = "24.13";

// How a server's text (its broadcast) begins its line in the results file:
// the re-sending of the file's results takes no such line for one of its own.
constexpr const char* RESULTS_SERVER_TEXT = "Message from Kestrova Server: ";

// When the last date line went to each file (seconds); 0 at start.
extern uint32_t results_header_time;
extern uint32_t log_header_time;

// Writes that failed to store a line in the results file or a message in
// the spool.
extern uint32_t results_failures;

// Appends text to the results file; 1 on success, 0 on failure (the text
// then goes to the log, results_failures counts it and errno tells why).
int results_write(const char* text);
// The same for a retry of a failure already logged: nothing is logged.
int results_write_again(const char* text);
// Whether the results file takes an append, found as the append opens it
// (reading and writing): 0 when it does, else the errno, EISDIR or
// TEXT_NOT_REGULAR. A missing file is not made (text_check_creatable); a
// full disk passes.
int results_check_writable();
// Shows text (os_print) and appends it to the log while it is below
// MaxLogFileSize.
void log_write(const char* text);
// results_write while quiet_mode is set, else os_print.
void results_write_or_print(const char* text);
// os_print, then results_write.
void results_write_and_print(const char* text);
