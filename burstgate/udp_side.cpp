// UDP side: MO datagrams in, and an MT pass over the inbox whenever a file
// arrives there, at least every 1.5 seconds.
#include "burstgate.h"
#include "mt_delivery.h"
#include "mt_schedule.h"
#include "unique_fd.h"

#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

// The MO socket bound to the in port; nothing when it cannot be had, and then
// the MT passes go on alone.
static unique_fd open_mo_socket() {
    unique_fd rx(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(settings.in_udp_port));
    if (bind(rx.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        TRACE_AS("udp_server", LOG_ERR, "bind to UDP port %d failed: %m", settings.in_udp_port);
        rx.reset();
    }
    return rx;
}

void *udp_server(void *) {
    TRACE(LOG_INFO, "udp_server: starting inport = %d outport = %d\n", settings.in_udp_port, settings.out_udp_port);

    mt_broadcast out{};
    out.destination.sin_family = AF_INET;
    out.destination.sin_port = htons(static_cast<uint16_t>(settings.out_udp_port));
    unique_fd tx(socket(AF_INET, SOCK_DGRAM, 0));
    int one = 1;
    setsockopt(tx.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    out.socket = tx.get();
    // With receiving switched off the in port is not opened at all, so no
    // datagram can wake the loop early; it wakes on the interval alone.
    unique_fd rx = settings.udp_receive ? open_mo_socket() : unique_fd();
    // Taken once: interfaces that appear later are not used. Without a list
    // MT messages go to the TCP clients only.
    ifaddrs *interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        interfaces = nullptr;
    out.interfaces = interfaces;

    mt_schedule mt;
    uint8_t datagram[message_capacity];
    for (;;) {
        pollfd waits[] = {{rx.get(), POLLIN, 0}, {mt.fd(), POLLIN, 0}};
        pollfd &mo = waits[0];
        int ready = poll(waits, std::size(waits), mt.timeout_ms());
        if (ready < 0) {
            perror("poll");
            exit(exit_fatal);
        }
        if (ready > 0 && (mo.revents & POLLIN)) {
            ssize_t n = recv(rx.get(), datagram, sizeof datagram, 0);
            if (n > 0) {
                TRACE(LOG_INFO, "udp_server: recv mo sbd %d bytes\n", static_cast<int>(n));
                sbdwrite(std::span<const uint8_t>(datagram, static_cast<size_t>(n)));
            } else if (n < 0) {
                TRACE(LOG_ERR, "recvfrom: %m");
            }
        }
        if (mt.due(waits[1].revents != 0)) {
            process_mt_sbd(out);
            mt.passed();
        }
    }
}
