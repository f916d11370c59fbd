#include "platform/claim.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// FNV-1a: a thing's name too long for the socket name still names it.
uint64_t name_hash(const char* text)
{
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        h ^= *p;
        h *= 1099511628211ull;
    }
    return h;
}

// The process that listens on the name, 0 when it cannot be learnt. The
// connection is never accepted: it waits in the holder's queue, which a
// full queue refuses at once, until the holder lets the claim go.
int holder_of(const sockaddr_un& address, socklen_t size)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return 0;
    int pid = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) pid = int(peer.pid);
    }
    ::close(fd);
    return pid;
}

}  // namespace

FolderClaim folder_claim_take(const char* thing)
{
    FolderClaim claim;
    struct stat folder;
    if (::stat(".", &folder) != 0) {
        claim.error = errno;
        return claim;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace, no file in any folder.
    char* name = address.sun_path + 1;
    const size_t room = sizeof address.sun_path - 1;
    const auto dev = static_cast<unsigned long long>(folder.st_dev);
    const auto ino = static_cast<unsigned long long>(folder.st_ino);
    int length = std::snprintf(name, room, "quarrion:%llx:%llx:%s", dev, ino, thing);
    if (length < 0 || size_t(length) >= room)
        length = std::snprintf(name, room, "quarrion:%llx:%llx:#%016llx", dev, ino,
                               static_cast<unsigned long long>(name_hash(thing)));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        claim.error = errno;
        return claim;
    }
    const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(length));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        claim.error = errno;
        claim.held_by_another = errno == EADDRINUSE;
        ::close(fd);
        if (claim.held_by_another) claim.holder_pid = holder_of(address, size);
        return claim;
    }
    // Listening lets another process that meets the claim learn who holds it.
    ::listen(fd, SOMAXCONN);
    claim.fd = fd;
    return claim;
}

void folder_claim_release(FolderClaim* claim)
{
    if (claim->fd >= 0) ::close(claim->fd);
    claim->fd = -1;
}
