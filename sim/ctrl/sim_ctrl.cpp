// SPDX-License-Identifier: Apache-2.0
// sim-ctrl: stands in for the virtual-serial-port control service. Listens
// on the abstract Unix stream socket "vsp108ctrl" (the whole 108-byte path,
// NUL first), reads one-byte commands and answers each with a short reply,
// keeping the modem-status flags, LEDs and power it is told to change.
// With -q it reads the commands but never answers.
#include "sim_util.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr const char *usage_text = "Usage: %s [-q]\n  -q  read commands, never answer\n";

// What the service remembers between commands.
struct PortState {
    unsigned flags = 0;  // one bit per flag, in the order of flag_names
    bool green = false, red = false, power = true, pps = false;
};

constexpr const char *flag_names[] = {"RI", "CTS", "CD", "DSR", "DTR", "RTS"};

// Applies one command and formats its reply.
void answer(uint8_t code, PortState &st, std::string &reply) {
    char text[64];
    if (code >= 0x40 && code <= 0x4B) {
        unsigned flag = (code - 0x40) / 2;
        bool on = (code - 0x40) % 2 == 0;
        st.flags = on ? st.flags | 1u << flag : st.flags & ~(1u << flag);
        snprintf(text, sizeof text, "OK %s=%s\n", flag_names[flag], on ? "ON" : "OFF");
        reply = text;
        return;
    }
    switch (code) {
    case 0x31: reply = "OK ESC\n"; return;
    case 0x21: case 0x22: reply = "OK\n"; return;
    case 0x23: reply = "PONG\n"; return;
    case 0x24: reply = "PING\n"; return;
    case 0x4C: case 0x4D: st.green = code == 0x4D; reply = st.green ? "OK GREEN=ON\n" : "OK GREEN=OFF\n"; return;
    case 0x4E: case 0x4F: st.red = code == 0x4F; reply = st.red ? "OK RED=ON\n" : "OK RED=OFF\n"; return;
    case 0x50: case 0x51: st.power = code == 0x51; reply = st.power ? "OK POWER=ON\n" : "OK POWER=OFF\n"; return;
    case 0x52: reply = "REBOOTING\n"; return;
    case 0x53: reply = st.power ? "MODEM_POWER=ON\n" : "MODEM_POWER=OFF\n"; return;
    case 0x54: case 0x55: st.pps = code == 0x55; reply = st.pps ? "OK 1PPS=ON\n" : "OK 1PPS=OFF\n"; return;
    case 0x56: reply = "VSP108 simulator 1.0\n"; return;
    case 0x80:
        // The modem-control register as one raw byte, as the port sees it.
        reply = std::string(1, static_cast<char>(st.flags)) + "\n";
        return;
    default:
        snprintf(text, sizeof text, "ERROR unknown command 0x%02x\n", code);
        reply = text;
        return;
    }
}

int listen_abstract() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("sim-ctrl: socket");
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, "vsp108ctrl", strlen("vsp108ctrl"));
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        perror("sim-ctrl: bind(\\0vsp108ctrl)");
        close(fd);
        return -1;
    }
    if (listen(fd, 16) != 0) {
        perror("sim-ctrl: listen");
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what a client sent; answers each byte unless silent. False when
// the connection is done.
bool serve(int fd, bool silent, PortState &st) {
    uint8_t codes[64];
    ssize_t n = read(fd, codes, sizeof codes);
    if (n <= 0)
        return false;
    for (ssize_t i = 0; i < n; i++) {
        std::string reply;
        answer(codes[i], st, reply);
        printf("sim-ctrl: command 0x%02x -> %s\n", codes[i], silent ? "(silent)" : escape_bytes(reply).c_str());
        if (!silent && send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bool silent = false;
    int opt;
    while ((opt = getopt(argc, argv, "q")) != -1) {
        if (opt != 'q') {
            fprintf(stderr, usage_text, argv[0]);
            return exit_usage;
        }
        silent = true;
    }
    if (optind != argc) {
        fprintf(stderr, usage_text, argv[0]);
        return exit_usage;
    }
    int listener = listen_abstract();
    if (listener < 0)
        return exit_failed;
    printf("sim-ctrl: listening on @vsp108ctrl%s\n", silent ? " (silent)" : "");
    PortState st;
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            perror("sim-ctrl: poll");
            return exit_failed;
        }
        for (size_t i = fds.size(); i-- > 1;) {
            if (fds[i].revents == 0)
                continue;
            if (!serve(fds[i].fd, silent, st)) {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                fds.push_back({client, POLLIN, 0});
        }
    }
}
