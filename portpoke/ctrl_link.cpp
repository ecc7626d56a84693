// SPDX-License-Identifier: Apache-2.0
// The control service listens on a Unix stream socket in the abstract
// namespace: a NUL, "vsp108ctrl", and NULs to the end of sun_path. The whole
// address is the name, so it is always passed at its full length.
#include "ctrl_link.h"

#include "log.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char ctrl_name[] = "vsp108ctrl";

sockaddr_un ctrl_address() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    static_assert(sizeof ctrl_name < sizeof addr.sun_path);
    memcpy(addr.sun_path + 1, ctrl_name, sizeof ctrl_name - 1);
    return addr;
}

}  // namespace

int open_portpoke() {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        DIE("socket: %m");
    sockaddr_un addr = ctrl_address();
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0)
        DIE("connect %s\"%s\": %m", "hidden socket ", ctrl_name);
    return fd;
}

void send_ctrl_cmd(int fd, uint8_t code) {
    // A service that has closed the connection gives EPIPE, reported below,
    // not a SIGPIPE that would end the run unexplained.
    ssize_t ret = send(fd, &code, 1, MSG_NOSIGNAL);
    if (ret != 1)
        DIE("write, ret = %zd: %m", ret);
}
