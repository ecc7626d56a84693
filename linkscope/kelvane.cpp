// The receivers' socket and wait loop.
#include "kelvane.h"

#include "dpl.h"

#include <cstdio>
#include <sys/select.h>
#include <unistd.h>
#include <utility>

Kelvane::Kelvane(std::string name, uint16_t port) : name(std::move(name)), port(port) {}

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
        timeval timeout{1, 0};  // bounds how late a stop request is seen
        int ready = select(sock + 1, &readable, nullptr, nullptr, &timeout);
        if (quit) {
            printf("Kelvane %s Quit", name.c_str());
            fflush(stdout);
            return;
        }
        if (ready < 0) {
            perror("Kelvane select error");
            return;
        }
        if (ready > 0 && FD_ISSET(sock, &readable))
            receive();
    }
}

void Kelvane::stop() {
    quit = true;
    close(sock);
}
