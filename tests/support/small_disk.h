// A small tmpfs mounted on a folder, to run on a disk that is full to the
// last page. Mounting needs root (the suite runs as root in CI).
#pragma once

#include <string>

struct SmallDisk {
    std::string dir;
    bool mounted = false;
    std::string filler;

    // Mounts a tmpfs of size bytes (a multiple of the page) on dir, which
    // must exist; false with why when it cannot.
    bool mount(const std::string& on, long size, std::string* why);
    // Writes a filler file until no page is left; false when the disk did
    // not end up full.
    bool fill();
    // Removes the filler again.
    void free_space();
    void unmount();
    ~SmallDisk() { unmount(); }
};
