// SPDX-License-Identifier: Apache-2.0
// sim-peer: small IP peers for the demo and for trying the daemons by hand:
// send a datagram, wait for datagrams (broadcasts included), ask and wait
// for the answer, echo, or talk to a TCP server. Received bytes are printed
// with non-printable bytes as \xNN, one line per datagram or read.
#include "sim_util.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Carries out one network exchange per run, picked in main from the first argument and the
// argument count. Arguments are checked as they are parsed, and a bad one ends the run through
// usage with status 2. The UDP commands get their socket from udp_socket and TCP opens its own.
// Every command that waits for a limited time ends in collect, whose result becomes the exit
// status.
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

constexpr const char *usage_text =
    "Usage: %s udp-send ADDR PORT TEXT\n"
    "       %s udp-recv PORT TIMEOUT_MS [EXPECT...]\n"
    "       %s udp-ask ADDR PORT TEXT TIMEOUT_MS\n"
    "       %s udp-echo PORT\n"
    "       %s tcp ADDR PORT TEXT TIMEOUT_MS [EXPECT...]\n"
    "udp-recv and tcp end with status 0 once every EXPECT text was received\n"
    "(or, without EXPECT, after the first datagram or read), 1 on time-out.\n";

using Clock = std::chrono::steady_clock;

// The usage text has five %s, one per command line, so a new command line there needs another
// argument here.
[[noreturn]] void usage(const char *program) {
    fprintf(stderr, usage_text, program, program, program, program, program);
    exit(exit_usage);
}

// Reads errno, so call it straight after the failed call, before anything else can change it.
[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "sim-peer: %s: %s\n", what, strerror(errno));
    exit(exit_failed);
}

// The check on *end refuses trailing text such as "80x". A value too large for long comes back
// from strtol as LONG_MAX, which the callers' upper limits then refuse.
long number(const char *text, long low, long high, const char *program) {
    char *end = nullptr;
    long n = strtol(text, &end, 10);
    if (*end != '\0' || n < low || n > high)
        usage(program);
    return n;
}

// Takes dotted IPv4 only; a host name ends in usage. Callers have limited the port to 1..65535, so
// the cast to 16 bits loses nothing.
sockaddr_in address(const char *addr, long port, const char *program) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, addr, &a.sin_addr) != 1)
        usage(program);
    return a;
}

// Binds on all local addresses, because the zeroed address means INADDR_ANY. Port 0 lets the
// kernel choose a free port, which the sending commands use.
int udp_socket(long bind_port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    int on = 1;
    // Address reuse has to be set before bind to have an effect on it. Without SO_BROADCAST the
    // kernel refuses to send to a broadcast address.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<uint16_t>(bind_port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0)
        fail("bind");
    return fd;
}

void print_bytes(const char *label, const char *data, size_t len) {
    printf("%s %zu bytes: %s\n", label, len, escape_bytes(std::string_view(data, len)).c_str());
}

// Milliseconds left until `deadline`, at least 0.
int left_ms(Clock::time_point deadline) {
    // Clamped because poll takes a negative time-out as "wait for ever".
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// An empty list gives true, which is what makes collect stop after its first read when nothing is
// expected.
bool all_seen(const std::string &received, const std::vector<std::string> &expect) {
    for (const auto &text : expect)
        if (received.find(text) == std::string::npos)
            return false;
    return true;
}

// One datagram (or stream read) and its sender; a failure ends the program.
ssize_t receive_from(int fd, char *buf, size_t size, sockaddr_in &from) {
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(fd, buf, size, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
    if (n < 0)
        fail("recvfrom");
    return n;
}

// Reads from `fd` until every expected text has arrived (or one read when
// none is expected) or the time is up.
int collect(int fd, long timeout_ms, const std::vector<std::string> &expect, bool stream) {
    // The deadline is fixed once, so a steady flow of unwanted datagrams cannot stretch the wait.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string received;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left_ms(deadline)) <= 0) {
            printf("timed out after %ld ms\n", timeout_ms);
            return exit_failed;
        }
        char buf[8192];
        sockaddr_in from{};
        ssize_t n = receive_from(fd, buf, sizeof buf, from);
        // Zero bytes mean the end of a TCP stream, but on UDP they are a valid empty datagram that
        // is printed like the others.
        if (n == 0 && stream) {
            printf("connection closed\n");
            return exit_failed;
        }
        std::string label = stream ? std::string("received") : std::string("from ") + inet_ntoa(from.sin_addr);
        print_bytes(label.c_str(), buf, static_cast<size_t>(n));
        // Searching all bytes so far finds a text split over two reads, such as "PO" and then
        // "NG". The expected texts may arrive in any order.
        received.append(buf, static_cast<size_t>(n));
        if (all_seen(received, expect))
            return exit_ok;
    }
}

void send_text(int fd, const sockaddr_in &to, const char *text) {
    if (sendto(fd, text, strlen(text), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
        fail("sendto");
}

int udp_echo(long port) {
    int fd = udp_socket(port);
    printf("echoing on UDP %ld\n", port);
    for (;;) {
        char buf[8192];
        sockaddr_in from{};
        ssize_t n = receive_from(fd, buf, sizeof buf, from);
        print_bytes((std::string("echo to ") + inet_ntoa(from.sin_addr)).c_str(), buf, static_cast<size_t>(n));
        sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
    }
}

int tcp_talk(const sockaddr_in &to, const char *text, long timeout_ms, const std::vector<std::string> &expect) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
        fail("connect");
    // An empty TEXT sends nothing and only listens. MSG_NOSIGNAL turns a closed connection into an
    // error that fail can report, where SIGPIPE would end the program silently.
    if (*text && send(fd, text, strlen(text), MSG_NOSIGNAL) < 0)
        fail("send");
    // The time-out starts here, so the time spent in connect is not part of it.
    return collect(fd, timeout_ms, expect, true);
}

}  // namespace

int main(int argc, char **argv) {
    // Line buffering makes each line visible at once even when stdout is a pipe, as when a test
    // waits for it.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char *p = argv[0];
    if (argc < 3)
        usage(p);
    std::string command = argv[1];
    // "udp-recv 7008 100" has argc 4, so rest(4) is empty and the first datagram ends the wait.
    auto rest = [&](int from) { return std::vector<std::string>(argv + std::min(from, argc), argv + argc); };
    if (command == "udp-send" && argc == 5) {
        int fd = udp_socket(0);
        send_text(fd, address(argv[2], number(argv[3], 1, 65535, p), p), argv[4]);
        return exit_ok;
    }
    if (command == "udp-recv" && argc >= 4) {
        int fd = udp_socket(number(argv[2], 1, 65535, p));
        return collect(fd, number(argv[3], 0, 600000, p), rest(4), false);
    }
    if (command == "udp-ask" && argc == 6) {
        // The same socket sends and then waits, so the answer to its kernel-chosen port is queued
        // even if it arrives before collect polls.
        int fd = udp_socket(0);
        send_text(fd, address(argv[2], number(argv[3], 1, 65535, p), p), argv[4]);
        return collect(fd, number(argv[5], 0, 600000, p), {}, false);
    }
    if (command == "udp-echo" && argc == 3)
        return udp_echo(number(argv[2], 1, 65535, p));
    if (command == "tcp" && argc >= 6)
        return tcp_talk(address(argv[2], number(argv[3], 1, 65535, p), p), argv[4], number(argv[5], 0, 600000, p),
                        rest(6));
    // Reached by unknown commands and also by known ones with the wrong number of arguments.
    usage(p);
}
