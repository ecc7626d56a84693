// The receivers' socket and wait loop.
#include "kelvane.h"

#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

Kelvane::Kelvane(std::string name, uint16_t port) : name(std::move(name)), port(port) {}

void Kelvane::open() {
    sock = socket(AF_INET, SOCK_DGRAM, 0);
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
    reset();
}

int Kelvane::receiveDatagram(uint8_t *buffer, size_t size, sockaddr_in &from) {
    socklen_t fromLength = sizeof from;
    int received = static_cast<int>(recvfrom(sock, buffer, size, 0, reinterpret_cast<sockaddr *>(&from), &fromLength));
    if (received == 0)
        puts("socket hung up");
    else if (received < 0)
        perror("recv() 4 error lol!");
    return received;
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
