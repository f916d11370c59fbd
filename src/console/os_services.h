// The console side of the OS services: the stop and quit signals, the
// lock file's name, the broadcast-message file and the network answer. The
// stop request poll and the bell live in platform/console_output.h;
// sleeping, priority, memory size and the single-instance check in
// platform/platform.h.
#pragma once

#include <cstddef>

// Sets stop_requested; any signal but the interrupt also sets exit_requested.
// A broken pipe does so once; later writes to the closed output fail quietly.
void os_signal_handler(int signal);
// Installs os_signal_handler for the terminate, the interrupt and the
// broken-pipe signal.
void os_install_signal_handlers();

int os_network_available();

// The worker's start check, after the single-instance check: worktodo.ini
// can be read and rewritten (it is, with its own bytes, as the work rewrites
// it), the results file opened as an append opens it and a save file
// created in the folder. Only regular files pass, found without blocking; a
// missing file is probed under a name of its own, never made. 1 when so;
// else 0 after printing, straight to standard output, which file refused
// and the system's reason. A full disk passes: running out of space is
// waited out where a file is written.
int os_work_folder_check();

// The lock file of the single-instance check: "quarrion", the instance
// suffix and ".lock", one per set of files as local.ini is.
void os_lock_file_name(char* buffer, size_t size);

// The broadcast-message file: "bcastmsg" and the instance suffix.
void os_broadcast_file_name(char* buffer, size_t size);
// With text: appends it to the file. Without: shows the file, if any.
void os_broadcast_message(const char* text);
