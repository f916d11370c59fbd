#include "platform/folder_file.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

std::string os_folder_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t os_folder_mode(const char* path)
{
    struct stat folder{};
    if (::stat(os_folder_of(path).c_str(), &folder) != 0) return 07777;
    mode_t mode = 07777;
    if (!(folder.st_mode & S_IWGRP)) mode &= ~mode_t(S_IWGRP);
    if (!(folder.st_mode & S_IWOTH)) mode &= ~mode_t(S_IWOTH);
    return mode;
}

// Who may have made a link or a device the program goes through: the
// running user, the owner of its folder, or root, who needs no link to
// reach any file.
static bool trusted_owner(uid_t uid, const struct stat& folder)
{
    return uid == ::geteuid() || uid == folder.st_uid || uid == 0;
}

int os_file_target(const char* path, std::string* target, struct stat* st)
{
    std::string at = path;
    // The kernel's own bound on a chain of links.
    for (int links = 0; links <= 40; ++links) {
        *target = at;
        // The link itself, never what it names: its owner and its text come
        // from the one inode, whatever takes the name meanwhile.
        const int fd = ::open(at.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno;
        struct stat here{};
        if (::fstat(fd, &here) != 0) {
            const int why = errno;
            ::close(fd);
            return why;
        }
        if (!S_ISLNK(here.st_mode)) {
            ::close(fd);
            if (st) *st = here;
            return 0;
        }
        const std::string folder_name = os_folder_of(at);
        struct stat folder{};
        if (::stat(folder_name.c_str(), &folder) != 0) {
            const int why = errno;
            ::close(fd);
            return why;
        }
        if (!trusted_owner(here.st_uid, folder)) {
            ::close(fd);
            return OS_FOREIGN_LINK;
        }
        char text[PATH_MAX];
        const ssize_t n = ::readlinkat(fd, "", text, sizeof text - 1);
        const int why = errno;
        ::close(fd);
        if (n <= 0) return n < 0 ? why : ENOENT;
        const std::string link(text, size_t(n));
        at = link[0] == '/' || folder_name == "." ? link : folder_name + "/" + link;
    }
    return ELOOP;
}

// 0 when a file of this kind may be opened, else why not: a regular file,
// or a device made by one trusted_owner names (as /dev/null, taking a
// log); never a FIFO or a socket.
static int kind_refusal(const struct stat& st, const std::string& target)
{
    if (S_ISREG(st.st_mode)) return 0;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISCHR(st.st_mode)) return OS_NOT_REGULAR;
    struct stat folder{};
    if (::stat(os_folder_of(target).c_str(), &folder) == 0 && trusted_owner(st.st_uid, folder)) return 0;
    return OS_NOT_REGULAR;
}

int os_open_file(const char* path, int flags, mode_t mode)
{
    // A name made a link or a FIFO between the look and the open is looked
    // at again; O_NOFOLLOW and O_NONBLOCK keep that open from following or
    // blocking.
    for (int tries = 0; tries < 10; ++tries) {
        std::string target;
        struct stat st{};
        const int found = os_file_target(path, &target, &st);
        if (found == 0 && kind_refusal(st, target) != 0) {
            errno = kind_refusal(st, target);
            return -1;
        }
        if (found != 0 && !(found == ENOENT && (flags & O_CREAT))) {
            errno = found;
            return -1;
        }
        const int fd = ::open(target.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                              mode & os_folder_mode(target.c_str()));
        if (fd < 0) {
            if (errno == ELOOP) continue;
            return -1;
        }
        const int why = ::fstat(fd, &st) != 0 ? errno : kind_refusal(st, target);
        if (why != 0) {
            ::close(fd);
            errno = why;
            return -1;
        }
        return fd;
    }
    errno = ELOOP;
    return -1;
}

FILE* os_fopen(const char* path, const char* how)
{
    const bool update = std::strchr(how, '+') != nullptr;
    int flags = update ? O_RDWR : how[0] == 'r' ? O_RDONLY : O_WRONLY;
    if (how[0] == 'w') flags |= O_CREAT | O_TRUNC;
    if (how[0] == 'a') flags |= O_CREAT | O_APPEND;
    const int fd = os_open_file(path, flags, 0666);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, how);
    if (!f) {
        const int why = errno;
        ::close(fd);
        errno = why;
    }
    return f;
}

std::string os_file_error_text(int error)
{
    if (error == OS_NOT_REGULAR) return "Not a regular file";
    if (error == OS_FOREIGN_LINK) return "It is a link that another user made, and it is not followed";
    return std::strerror(error);
}
