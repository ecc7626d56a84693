// SPDX-License-Identifier: Apache-2.0
// Preloaded into a program under test (see failing_recv_env in testkit.h):
// while the flag file named by FAILING_RECV_FLAG exists, every receive on an
// IPv4 datagram socket fails with ENOMEM and takes nothing, so a waiting
// datagram keeps the socket readable, as a receive error that does not go
// away does. Every other call passes through.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool failing(int fd) {
    const char *flag = getenv("FAILING_RECV_FLAG");
    if (!flag || access(flag, F_OK) != 0)
        return false;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    int type = 0;
    socklen_t type_length = sizeof type;
    return getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0 && local.ss_family == AF_INET &&
           getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 && type == SOCK_DGRAM;
}

template <typename Fn> Fn next(const char *name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" ssize_t recv(int fd, void *buf, size_t len, int flags) {
    if (failing(fd)) {
        errno = ENOMEM;
        return -1;
    }
    static auto real = next<ssize_t (*)(int, void *, size_t, int)>("recv");
    return real(fd, buf, len, flags);
}

extern "C" ssize_t recvfrom(int fd, void *buf, size_t len, int flags, sockaddr *from, socklen_t *from_len) {
    if (failing(fd)) {
        errno = ENOMEM;
        return -1;
    }
    static auto real = next<ssize_t (*)(int, void *, size_t, int, sockaddr *, socklen_t *)>("recvfrom");
    return real(fd, buf, len, flags, from, from_len);
}
