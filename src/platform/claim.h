// The one owner of the work folder's locks: claims on the things that one
// process at a time may use (the worker's place, the server conversation,
// a temp file, the write of a file of the folder) and the lock file of the
// worker. A claim is a lock on a byte of the folder's private claims file,
// which no user who may not write the folder can open, guarded against the
// file's removal or replacement by an abstract-namespace Unix socket named
// by the folder's device and inode and the thing's name. Any local user may
// bind such a name: a holder that may not write the folder (told by the
// credentials of its socket) is reported once and ignored, and the lock
// decides. Where the system makes no Unix sockets, the lock alone decides;
// where it makes neither such a name nor OFD locks, the worker's lock file.
// The kernel lets every claim go when its process ends, however it ends.
#pragma once

#include <string>

struct FolderClaim {
    int fd = -1;                   // held while >= 0
    int error = 0;                 // why it is not held, when fd < 0
    bool held_by_another = false;  // another process (or claim) holds it
    int holder_pid = 0;            // the holder's process id, 0 when not known
    int lock_fd = -1;              // the claims file's lock, when fd is the name
    // Neither the name nor the claims file's lock can be had here (no OFD
    // locks, no name of ours): the worker's lock file alone decides.
    bool lock_file_decides = false;
};

// The file in each work folder that holds the claims' locks.
extern const char* const FOLDER_CLAIMS_FILE;

// Where a claim's notices go (a holder ignored, Unix sockets missing): said
// once per process each. Empty: standard output.
extern void (*folder_claim_notice)(const char* text);

// Claims thing (a name within the folder, such as a file's) in the
// current working folder, without waiting. A thing this process holds
// already counts as held by another.
FolderClaim folder_claim_take(const char* thing);
// Lets the claim go; nothing when it is not held.
void folder_claim_release(FolderClaim* claim);

// The claim on the write of a file of the folder (its read, merge and
// rename), waited for: another process holds it for its own write only.
// Not held (fd < 0) only when the system cannot make it, or when a stop
// request (stop_requested, exit_requested) ends a wait that was said.
FolderClaim folder_write_claim(const char* file);

// The write claim of a file when no other process holds it, without
// waiting: fd < 0 when another process writes the file (or the system
// cannot make the claim).
FolderClaim folder_write_try(const char* file);
// Whether this process holds the file's write claim (a FolderWrite of it).
bool folder_write_held(const char* file);

// The write claim of a file for a scope; a write of the same file inside
// it, in this process, takes nothing more.
struct FolderWrite {
    explicit FolderWrite(const char* file);
    ~FolderWrite();
    FolderWrite(const FolderWrite&) = delete;
    FolderWrite& operator=(const FolderWrite&) = delete;
    FolderClaim claim;
    std::string file;
    bool outer = false;
};

// An exclusive flock on the lock file name, without waiting: a file made
// private to the folder's users. A link, a file of another kind, or one
// that someone who may not write the folder may open is replaced by a
// fresh one first, as is one that such a user holds already; so is the
// claims file.
FolderClaim folder_lock_take(const char* name);
