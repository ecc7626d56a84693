// SPDX-License-Identifier: Apache-2.0
// The listening socket of the monitors and the receive of one datagram, with
// the messages the monitors report their failures by.
#include "dpl.h"
#include "failure_episode.h"

#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>

namespace dpl {

int listenUdp(uint16_t port) {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock == -1) {
        perror("Server-socket() 1 error lol!");
        exit(1);
    }
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == -1) {
        perror("Server-setsockopt() 2 error lol!");
        exit(1);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == -1) {
        perror("Server-bind() 3 error lol!");
        exit(1);
    }
    return sock;
}

int receiveDatagram(int sock, uint8_t *buffer, size_t size, sockaddr_in &from) {
    // The monitors wait for the socket to be readable, so an error that
    // stays would come back at once: reported once, tried at a slower pace.
    static failure_episode failing;
    socklen_t fromLength = sizeof from;
    int received = static_cast<int>(recvfrom(sock, buffer, size, 0, reinterpret_cast<sockaddr *>(&from), &fromLength));
    if (received == 0)
        puts("socket hung up");
    else if (received < 0) {
        if (failing.failed())
            perror("recv() 4 error lol!");
        failing.pause();
    }
    if (received >= 0)
        failing.ended();
    return received;
}

bool askDestination(int sock) {
    int on = 1;
    return setsockopt(sock, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
}

ssize_t receiveWithDestination(int sock, uint8_t *buffer, size_t size, sockaddr_in &from, in_addr &to) {
    iovec data{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received = recvmsg(sock, &message, 0);
    to = in_addr{};
    if (received < 0)
        return received;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
            to = reinterpret_cast<const in_pktinfo *>(CMSG_DATA(c))->ipi_addr;
    return received;
}

}  // namespace dpl
