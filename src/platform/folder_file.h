// Opening the files of the work folder so that a name another user planted
// there never turns the program's reads and writes elsewhere: a symbolic
// link is followed only when the running user, the owner of the folder
// holding it, or root made it (the rule the kernel keeps in sticky world-writable
// folders, kept here in every folder, since a group may write one without
// it), only regular files are opened (and devices by that same rule, as
// /dev/null), no open blocks, and a file made gets no write bits its folder
// does not give.
#pragma once

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// The errors of a refused name, beside the system's own (never errno values).
constexpr int OS_NOT_REGULAR = -1;   // a FIFO, a device or a socket
constexpr int OS_FOREIGN_LINK = -2;  // a link that another user made

// The file path names, its links followed by that rule: *target is the name
// of the file itself (path when it is no link). 0 with *st its lstat when it
// is there; ENOENT when it is missing (*target is where it would be made);
// else OS_FOREIGN_LINK, ELOOP or the system's errno.
int os_file_target(const char* path, std::string* target, struct stat* st);

// open(2) of path by that rule: the file named, when it is a regular file,
// opened with flags and O_NONBLOCK; a file made gets mode less the umask and
// the write bits its folder does not give (os_folder_mode). -1 with errno
// (OS_NOT_REGULAR for a FIFO, a socket or another user's device, found
// without blocking; EISDIR; OS_FOREIGN_LINK).
int os_open_file(const char* path, int flags, mode_t mode = 0666);

// The same as a stream; how as fopen's ("rb", "r+b", "wb", "ab", ...).
FILE* os_fopen(const char* path, const char* how);

// The widest permission bits of a file in the folder that holds path: the
// group's write only where the group may write the folder, everyone's only
// where everyone may.
mode_t os_folder_mode(const char* path);

// The folder of path ("." for a bare name).
std::string os_folder_of(const std::string& path);

// The reason text of a refused name, else the system's.
std::string os_file_error_text(int error);
