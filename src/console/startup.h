// Start-up: the command line, the choice of mode (torture test, first-run
// chain, one server contact, menu, status or the unattended worker) and the
// wiring of every subsystem's service hooks to the real routines.
#pragma once

#include <cstdint>

// What main takes from the command line.
struct StartupOptions {
    int32_t instance = -1;  // -aN; -1 when not given
    int contact_once = 0;   // -c
    int torture = 0;        // -t
    const char* work_dir = nullptr;  // -wDIR, the last one given
};

// Outcome of the switch parse.
enum class ParseResult { run, exit_ok, exit_usage };

// Parses the switches (flags of the console set as a side effect); prints
// the version, usage or "Invalid switch" text itself. -wDIR changes the
// directory as it is met; a failure is reported and ends with exit_usage.
ParseResult console_parse_switches(int argc, char** argv, StartupOptions* options);
void console_print_usage();

// Modes that live in other subsystems; start-up fills the entries that
// exist, an empty entry says the mode is not available yet.
struct ConsoleHooks {
    int32_t (*torture_run)(uint32_t a);
    void (*menu_welcome)();
    void (*menu_main)();
    void (*menu_status)();
};
extern ConsoleHooks console_hooks;

// Points the store, trial factoring, the server conversation, the CPU layer
// and the single-instance check at the engine and console routines, and
// registers the kernel tables. Called once by main before console_main.
void console_wire_services();

// main's work after the wiring; returns the exit status.
int console_main(int argc, char** argv);
