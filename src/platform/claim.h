// Claims on the things of the work folder that one process at a time may
// use: the worker's place, the server conversation, a temp file. A claim is
// an abstract-namespace Unix socket bound to a name made of the folder's
// device and inode numbers and the thing's name: no file operation can take
// it away, every path form of the folder gives the same name, and the
// kernel lets it go when the process ends, however it ends.
#pragma once

struct FolderClaim {
    int fd = -1;                   // held while >= 0
    int error = 0;                 // why it is not held, when fd < 0
    bool held_by_another = false;  // another process (or claim) holds it
    int holder_pid = 0;            // the holder's process id, 0 when not known
};

// Claims thing (a name within the folder, such as a file's) in the
// current working folder, without waiting. A thing this process holds
// already counts as held by another.
FolderClaim folder_claim_take(const char* thing);
// Lets the claim go; nothing when it is not held.
void folder_claim_release(FolderClaim* claim);
