// Process-wide run flags, the stop request and the screen output routine
// that every message goes through. The console sets the flags (start-up,
// signals, menus); every layer below reads them and prints through os_print.
#pragma once

#include <csignal>

extern volatile sig_atomic_t stop_requested;  // set by the signal handler
extern volatile sig_atomic_t exit_requested;  // terminate: leave the menus
extern int quiet_mode;       // user messages go to the results file
extern int verbose_output;   // os_print writes to standard output
extern int menu_mode;        // 1 main menu, 2 status display; lets os_print write
extern int first_run_chain;  // the first-run dialog chain is in progress
// Set by a part that stopped the program because it could not go on safely
// (a worker that could not start, an identity that could not be stored):
// main then exits with status 1.
extern int exit_failure;

// The one door to the screen: writes text to standard output in its
// printable form (text_printable, lines kept), whatever the output flags.
void os_show(const char* text);
// os_show of the printf-formatted text.
void os_showf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// os_show when verbose_output or menu_mode is set.
void os_print(const char* text);

// 1 and clears stop_requested when it is set, else 0.
int os_stop_requested();

void os_beep();
