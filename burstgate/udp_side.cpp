// SPDX-License-Identifier: Apache-2.0
// UDP side: MO datagrams in, and an MT pass over the inbox whenever a file
// arrives there (see mt_schedule.h for the timed passes).
#include "burstgate.h"
#include "mt_delivery.h"
#include "mt_schedule.h"
#include "netif.h"
#include "peer_filter.h"
#include "svcnotify.h"
#include "unique_fd.h"

#include "failure_episode.h"
#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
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
    // Taken anew whenever an IPv4 address comes or goes, so that a link that
    // comes up later is broadcast on. Without a list MT messages go to the
    // TCP clients only.
    netif_list interfaces;

    mt_schedule mt;
    uint8_t datagram[message_capacity];
    failure_episode receive_failing;
    svc_watchdog &watchdog = svc_process_watchdog();
    int alive_id = watchdog.join();
    side_ready();
    for (;;) {
        watchdog.alive(alive_id);
        pollfd waits[] = {{rx.get(), POLLIN, 0}, {mt.fd(), POLLIN, 0}};
        pollfd &mo = waits[0];
        int ready = poll(waits, std::size(waits), earliest_timeout(mt.timeout_ms(), watchdog.wait_ms()));
        if (ready < 0) {
            perror("poll");
            exit(exit_fatal);
        }
        if (ready > 0 && (mo.revents & POLLIN)) {
            sockaddr_in peer{};
            socklen_t peer_size = sizeof peer;
            ssize_t n = recvfrom(rx.get(), datagram, sizeof datagram, 0, reinterpret_cast<sockaddr *>(&peer), &peer_size);
            // A datagram of a refused peer is dropped (the filter records it).
            if (n > 0 && peer_allowed(peer, "UDP")) {
                TRACE(LOG_INFO, "udp_server: recv mo sbd %d bytes\n", static_cast<int>(n));
                sbdwrite(std::span<const uint8_t>(datagram, static_cast<size_t>(n)));
            } else if (n < 0 && errno != EINTR) {
                // An error that stays would wake the loop at once, every time.
                if (receive_failing.failed())
                    TRACE(LOG_ERR, "recvfrom: %m");
                receive_failing.pause();
            }
            if (n >= 0 && receive_failing.ended() > 0)
                TRACE(LOG_NOTICE, "receiving again");
        }
        if (mt.due(waits[1].revents != 0)) {
            interfaces.refresh();
            out.interfaces = interfaces.entries();
            mt.passed(process_mt_sbd(out));
        }
    }
}
