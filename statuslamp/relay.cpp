// SPDX-License-Identifier: Apache-2.0
#include "relay.h"

#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Both openers share this helper and differ in the SOL_SOCKET flag they pass; on -1, errno is what
// the failing call left.
int udp_socket_with(int option) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return -1;
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, option, &on, sizeof on) != 0)
        return -1;
    return fd;
}

}  // namespace

int open_send_socket() { return udp_socket_with(SO_BROADCAST); }

int open_receive_socket() { return udp_socket_with(SO_REUSEADDR); }

int bind_receive_socket(int fd, uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
}

bool relay_allowed(const relay_ifaces &allowed, const char *name) {
    for (int i = 0; i < allowed.count; i++)
        if (strcmp(allowed.names[i], name) == 0)
            return true;
    // Reached when no name matched: an empty list admits the interface, a list with names refuses
    // it. Names must match exactly, so "eth0" does not admit "eth0.1".
    return allowed.count == 0;
}

void relay_datagram(int send_socket, const ifaddrs *interfaces, const relay_ifaces &allowed, uint16_t port,
                    std::span<const uint8_t> datagram) {
    // A null list skips the loop and sends nothing. getifaddrs gives an entry per address, so a
    // broadcast interface with two IPv4 addresses gets the datagram twice.
    for (const ifaddrs *entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (!(entry->ifa_flags & IFF_BROADCAST) || !relay_allowed(allowed, entry->ifa_name))
            continue;
        sockaddr_in destination = {};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(port);
        const sockaddr *broadcast = entry->ifa_broadaddr;
        // The family is checked before the cast because other families use a different address
        // structure; for them sin_addr keeps the initializer's zero.
        if (broadcast != nullptr && broadcast->sa_family == AF_INET)
            destination.sin_addr = reinterpret_cast<const sockaddr_in *>(broadcast)->sin_addr;
        sendto(send_socket, datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr *>(&destination), sizeof destination);
    }
}
