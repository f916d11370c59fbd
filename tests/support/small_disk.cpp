/*
 * Mounts a tmpfs, fills it and takes it down again; mount comes first, since fill and free_space
 * work on the folder it records.
 */
#include "support/small_disk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

bool SmallDisk::mount(const std::string& on, long size, std::string* why)
{
    const std::string options = "size=" + std::to_string(size) + ",mode=0777";
    if (::mount("tmpfs", on.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        *why = "cannot mount a tmpfs on " + on + " (" + std::strerror(errno) +
               "); the full-disk runs need root";
        return false;
    }
    // Set only on success, so unmount never detaches a folder that this object did not mount.
    dir = on;
    mounted = true;
    return true;
}

bool SmallDisk::fill()
{
    filler = dir + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Big blocks first, then pages, then bytes: the last page of the filler
    // is taken too, and no free page is left.
    std::vector<char> block(65536, 'f');
    for (size_t size : {size_t(65536), size_t(4096), size_t(1)}) {
        // A short or failed write ends this block size, and the next smaller one goes on where it
        // stopped.
        while (::write(fd, block.data(), size) == ssize_t(size)) {
        }
    }
    ::close(fd);
    struct statvfs st;
    // The file system's own count decides, since a write can also fail for other reasons.
    return ::statvfs(dir.c_str(), &st) == 0 && st.f_bavail == 0;
}

void SmallDisk::free_space()
{
    if (!filler.empty()) ::unlink(filler.c_str());
}

void SmallDisk::unmount()
{
    // MNT_DETACH takes the mount off the folder even while files on it are open.
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    // Makes a second call, such as the destructor's, do nothing.
    mounted = false;
}
