// SPDX-License-Identifier: Apache-2.0
// The tool's UDP sockets.
#include "netprobe.h"

#include <arpa/inet.h>
#include <sys/socket.h>

// Makes a bound UDP socket: bind_a_socket creates it, has set_flag turn on the wanted options,
// then binds. That order matters, as SO_REUSEADDR is looked at when binding. Failures end the
// program under bind_a_socket's name, set_flag's included.
static void set_flag(const char *name, int sock, int option, const char *option_name) {
    int one = 1;
    if (setsockopt(sock, SOL_SOCKET, option, &one, sizeof one) != 0)
        die(__FILE_NAME__, __LINE__, "bind_a_socket", "%s: setsockopt(%d, SOL_SOCKET, %s, {1}): %m: %m", name,
            sock, option_name);
}

unique_fd bind_a_socket(const char *name, const sockaddr_in *addr, bool want_broadcast) {
    char addr_text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr->sin_addr, addr_text, sizeof addr_text);
    uint16_t port = ntohs(addr->sin_port);

    unique_fd sock(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (sock.get() < 0)
        DIE("socket(AF_INET, %d, %d): %m", SOCK_DGRAM, IPPROTO_UDP);
    if (cfg.reuseaddr)
        set_flag(name, sock.get(), SO_REUSEADDR, "SO_REUSEADDR");
    // Either source is enough: the client's receiving socket asks for broadcast even without -b.
    if (want_broadcast || cfg.broadcast)
        set_flag(name, sock.get(), SO_BROADCAST, "SO_BROADCAST");
    if (bind(sock.get(), reinterpret_cast<const sockaddr *>(addr), sizeof *addr) != 0)
        DIE("%s: bind(%d, {%s:%hu}): %m", name, sock.get(), addr_text, port);
    TRACE(LOG_DEBUG, "%s bound to %s:%hu", name, addr_text, port);
    // Ownership moves to the caller, whose unique_fd closes the socket.
    return sock;
}
