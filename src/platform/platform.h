// Operating-system services the worker needs: sleeping with a stop check,
// process priority, installed memory, the monotonic high-resolution clock,
// the millisecond wall clock and the single-instance check.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Clocks ---------------------------------------------------------------

// Monotonic high-resolution count (CLOCK_MONOTONIC_RAW, nanoseconds).
uint64_t os_hires_now();
// Frequency of os_hires_now in Hz.
double os_hires_frequency();
// Wall clock in milliseconds since the epoch (seconds * 1000 + milliseconds).
double os_clock_ms();

// ---- Sleep ----------------------------------------------------------------

// Answers nonzero when a wait must end early (the work engine's stop check).
using OsStopCheck = int (*)();

// Longest single nanosleep; the stop check runs between steps and after a
// signal interrupts a step.
constexpr uint32_t OS_SLEEP_STEP_MS = 1000;

// Sleeps ms milliseconds. With a stop check, returns its first nonzero answer
// as soon as it gives one (the rest of the wait is skipped); else 0.
int os_sleep(uint32_t ms, OsStopCheck stop_check = nullptr);

// ---- Priority -------------------------------------------------------------

// The nice value for a Priority setting: 1-5 the idle class (19..15),
// 6-10 the regular class (10..0); other values take the class by an
// unsigned compare with 6 and the weakest delta of it.
int os_priority_nice(int32_t priority);
// Applies the Priority setting to this process; failures are ignored.
void os_set_priority(int32_t priority);

// ---- Memory ---------------------------------------------------------------

// Installed memory in MB from /proc/meminfo (MemTotal, kB >> 10); 1024 when
// the file or the figure is missing.
int32_t os_physical_memory();
// The same from another file (tests).
int32_t os_physical_memory_from(const char* path);

// ---- Single instance ------------------------------------------------------

// 1 when process pid is alive and runs this same program in this same
// working directory, or when that cannot be found out (an unreadable /proc
// counts as another instance); 0 when the process is gone, runs something
// else or cannot be ours: another user's, or one whose executable we may not
// read.
int os_same_program_running(int32_t pid);

// What the single-instance check needs from the settings store and the
// work engine; filled in by the code that owns them.
struct OsInstanceHooks {
    // The file in the work folder whose lock a running worker holds. Empty:
    // no lock, the Pid alone decides.
    void (*lock_file_name)(char* buffer, size_t size);
    // 1 when the work folder takes the worker's files; else 0, having said
    // why. Empty: no check.
    int (*folder_check)();
    int32_t (*pid_load)();          // reload local.ini, read Pid (default 0)
    // Writes Pid to local.ini: 1 once it is on disk; 0 when it cannot be,
    // having said why; -1 when a stop ended the wait for room on a full
    // disk, which is waited out for a nonzero Pid.
    int (*pid_store)(int32_t pid);
    void (*work_loop)();            // the engine's work loop
};
extern OsInstanceHooks os_instance_hooks;

// Runs the work loop unless another live instance uses the same local.ini;
// then prints the message (when given) straight to standard output. The
// instance is the holder of the folder's claim named after the lock file
// (platform/claim.h) and of an exclusive lock on that file (private to the
// folder's users; another user's hold on it or on the claim's name counts
// for nothing, where the system makes no Unix sockets the lock files alone
// decide, and where it makes no OFD locks either, or another user holds the
// name, the lock file), both taken before anything else and kept until the Pid
// is cleared again (a kill releases them), so two starts at one instant,
// from copies of the program elsewhere or after the lock file was removed
// or replaced, never both run;
// the recorded Pid is checked as well. A folder that fails the check, a
// claim that cannot be made, a lock file that cannot be opened or a Pid that
// cannot be stored ends the start before any work and sets exit_failure:
// a second worker would not see this one. A stop while the Pid waits for
// room ends the start too, as a stop.
void os_run_single_instance(const char* message);
