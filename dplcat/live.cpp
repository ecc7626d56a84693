// SPDX-License-Identifier: Apache-2.0
// Both ports bound like the monitors' (SO_REUSEADDR, every local IPv4
// address), so dplcat runs beside them; each datagram is taken with its
// destination address (IP_PKTINFO). SIGINT and SIGTERM arrive through a
// signalfd and end the loop.
#include "live.h"

#include "dpl.h"
#include "reader.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dplcat {

namespace {

// Waits on two UDP sockets and a signal descriptor in one poll loop and passes each datagram to
// the decoder. Setup problems end the program, while a failed receive is reported and the loop
// goes on. One datagram is taken per socket and wake-up; poll() reports a socket again while more
// are waiting, so a busy port cannot shut out the other. A stop signal takes effect between
// datagrams, and the output is flushed before the return.
int bindPort(uint16_t port) {
    int sock = dpl::listenUdp(port);
    if (!dpl::askDestination(sock)) {
        perror("dplcat: IP_PKTINFO");
        exit(exitCaptureProblem);
    }
    return sock;
}

void receiveOne(int sock, bool dpl, uint16_t port, Decoder &decoder) {
    uint8_t buffer[dpl::datagramSize];
    sockaddr_in from{};
    in_addr to{};
    ssize_t received = dpl::receiveWithDestination(sock, buffer, sizeof buffer, from, to);
    if (received < 0) {
        perror("dplcat: receive");
        return;
    }
    // Made anew for each datagram, so the sender's text is never reused here. It has to last until
    // take() returns, as the decoder gets only a pointer to it.
    Endpoints endpoints;
    describe(AF_INET, reinterpret_cast<const uint8_t *>(&from.sin_addr), ntohs(from.sin_port),
             reinterpret_cast<const uint8_t *>(&to), port, endpoints, decoder.showsPorts());
    decoder.take({dpl, nullptr, &endpoints, {buffer, static_cast<size_t>(received)}});
}

}  // namespace

int runLive(Ports ports, Decoder &decoder) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // A signalfd delivers only blocked signals; unblocked, SIGINT would end the process before the
    // final flush. Blocking before the ports are bound also keeps a signal that comes during setup
    // pending until the loop sees it.
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    int signals = signalfd(-1, &stops, SFD_CLOEXEC);
    if (signals < 0) {
        perror("dplcat: signalfd");
        return exitCaptureProblem;
    }
    int dplSock = bindPort(ports.dpl);
    int statusSock = bindPort(ports.status);

    pollfd waits[] = {{dplSock, POLLIN, 0}, {statusSock, POLLIN, 0}, {signals, POLLIN, 0}};
    for (;;) {
        if (poll(waits, 3, -1) < 0) {
            // An interrupted wait is no failure and starts over.
            if (errno == EINTR)
                continue;
            perror("dplcat: poll");
            return exitCaptureProblem;
        }
        // Looked at before the sockets, so that steady traffic cannot put off the stop.
        if (waits[2].revents)
            break;
        // Any event counts, not just POLLIN: a pending socket error is collected by the receive
        // call, where ignoring it would make poll() return at once again and again.
        if (waits[0].revents)
            receiveOne(dplSock, true, ports.dpl, decoder);
        if (waits[1].revents)
            receiveOne(statusSock, false, ports.status, decoder);
    }
    fflush(stdout);
    close(dplSock);
    close(statusSock);
    close(signals);
    return exitClean;
}

}  // namespace dplcat
