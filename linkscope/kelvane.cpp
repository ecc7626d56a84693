// SPDX-License-Identifier: Apache-2.0
// The receivers' socket and wait loop.
#include "kelvane.h"

#include "dpl.h"

#include <algorithm>
#include <cstdio>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>
#include <utility>

Kelvane::Kelvane(std::string name, uint16_t port)
    : name(std::move(name)), port(port), wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Kelvane::open() {
    sock = dpl::listenUdp(port);
    reset();
}

void Kelvane::run() {
    quit = false;
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(sock, &readable);
        FD_SET(wake.get(), &readable);
        // Only a datagram or a stop request wakes the monitor.
        int ready = select(std::max(sock, wake.get()) + 1, &readable, nullptr, nullptr, nullptr);
        if (quit) {
            printf("Kelvane %s Quit", name.c_str());
            fflush(stdout);
            return;
        }
        if (ready < 0) {
            perror("Kelvane select error");
            return;
        }
        if (FD_ISSET(wake.get(), &readable)) {
            uint64_t count;
            ssize_t ignored = read(wake.get(), &count, sizeof count);  // a stop request that came before run()
            (void)ignored;
        }
        if (FD_ISSET(sock, &readable))
            receive();
    }
}

void Kelvane::stop() {
    quit = true;
    uint64_t one = 1;
    ssize_t ignored = write(wake.get(), &one, sizeof one);  // cannot fail short of a closed counter
    (void)ignored;
    close(sock);
}
