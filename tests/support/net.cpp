// SPDX-License-Identifier: Apache-2.0
// Sockets, ports and interfaces for black-box tests.
#include "testkit.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testkit {
namespace {

// Gives tests IPv4 sockets, port checks and network interfaces. Port checks read the kernel's
// tables instead of trying to bind, so they never take the port from the program under test. A
// socket object owns its descriptor and closes it when destroyed. Elapsed timeouts come back as an
// empty, null, false or short result, whereas failed set-up and sending throw; the thrown text
// uses errno, so fail must be called before anything else can change it.
[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what + ": " + strerror(errno)); }

sockaddr_in ipv4(const std::string &addr, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // inet_pton takes dotted numbers only; a host name such as localhost is refused here.
    if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1)
        throw std::runtime_error("bad IPv4 address " + addr);
    return sa;
}

// An error or hang-up on the socket also counts as readable, so the receive that follows is what
// reports it. After a signal, poll starts again with the full timeout.
bool readable(int fd, Duration timeout) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// Scans /proc/net/<table> for a socket on the local port in the given state
// (hexadecimal state code, or empty for any).
bool port_in_table(const char *table, uint16_t port, const char *state) {
    // /proc/net shows the network namespace of the reading process, so sockets in a namespace made
    // by add_netns do not appear.
    std::ifstream in(std::string("/proc/net/") + table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, st;
        fields >> slot >> local >> remote >> st;
        auto colon = local.find(':');
        if (colon == std::string::npos)
            continue;
        // Address and port are in hexadecimal: "0100007F:2711" gives 0x2711, which is port 10001.
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && (!*state || st == state))
            return true;
    }
    return false;
}

}  // namespace

// The udp table lists IPv4 sockets only; one bound through IPv6 stands in another table and is not
// found.
bool udp_port_bound(uint16_t port) { return port_in_table("udp", port, ""); }
// State 0A is a listening socket, so an established connection on the same local port does not
// count.
bool tcp_port_listening(uint16_t port) { return port_in_table("tcp", port, "0A"); }
bool wait_udp_bound(uint16_t port, Duration timeout) {
    return eventually([&] { return udp_port_bound(port); }, timeout);
}
bool wait_tcp_listening(uint16_t port, Duration timeout) {
    return eventually([&] { return tcp_port_listening(port); }, timeout);
}

UdpSocket::UdpSocket() : UdpSocket(Options{}) {}

UdpSocket::UdpSocket(Options options) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        fail("socket");
    int one = 1;
    if (options.reuse_addr && setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        fail("SO_REUSEADDR");
    if (options.broadcast && setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
        fail("SO_BROADCAST");
    // The options above must be set before this bind, as address reuse is decided when the address
    // is taken.
    sockaddr_in sa = ipv4(options.addr, options.port);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        fail("bind UDP " + options.addr + ":" + std::to_string(options.port));
}

UdpSocket::~UdpSocket() { close(fd_); }

// Asks the kernel, so a socket bound with port 0 reports the port it was actually given.
uint16_t UdpSocket::port() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
    return ntohs(sa.sin_port);
}

// Sending to a broadcast address needs a socket made with the broadcast option; without it the
// kernel refuses and this throws.
void UdpSocket::send_to(const std::string &addr, uint16_t port, std::string_view data) {
    sockaddr_in sa = ipv4(addr, port);
    if (sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa) !=
        static_cast<ssize_t>(data.size()))
        fail("sendto " + addr + ":" + std::to_string(port));
}

std::optional<Datagram> UdpSocket::receive(Duration timeout) {
    if (!readable(fd_, timeout))
        return std::nullopt;
    // Larger than the largest UDP payload over IPv4, 65507 bytes, so no datagram is cut. An empty
    // datagram comes back as a Datagram with empty data, distinct from the nullopt of a timeout.
    char buffer[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 0)
        fail("recvfrom");
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Datagram{std::string(buffer, static_cast<size_t>(n)), text, ntohs(from.sin_port)};
}

// Tries again while the connection is refused, so a test may call it before the server listens.
// The result is null when the time runs out.
std::unique_ptr<TcpConnection> TcpConnection::connect(const std::string &addr, uint16_t port, Duration timeout) {
    sockaddr_in sa = ipv4(addr, port);
    std::unique_ptr<TcpConnection> connection;
    eventually(
        [&] {
            // Each attempt takes a fresh socket, since the state of one whose connect failed is
            // not specified.
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                fail("socket");
            if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
                // From here the connection object owns the descriptor and closes it.
                connection = std::make_unique<TcpConnection>(fd);
                return true;
            }
            close(fd);
            return false;
        },
        timeout);
    return connection;
}

TcpConnection::~TcpConnection() { close(fd_); }

void TcpConnection::send(std::string_view data) {
    while (!data.empty()) {
        // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE and end the
        // test program; with it the call fails and throws.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("send");
        // The kernel may accept only part of the data, so the loop goes on with the rest.
        data.remove_prefix(static_cast<size_t>(n));
    }
}

// Returns fewer than count bytes when the deadline passes, the peer closes or the read fails;
// callers tell by the length.
std::string TcpConnection::receive(size_t count, Duration timeout) {
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (data.size() < count) {
        // Recomputed on every round, so a peer that trickles single bytes cannot stretch the total
        // wait.
        auto left = std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable(fd_, left))
            break;
        char chunk[65536];
        // Never reads past count; later bytes stay in the socket for the next call.
        ssize_t n = recv(fd_, chunk, std::min(sizeof chunk, count - data.size()), 0);
        if (n <= 0)
            break;
        data.append(chunk, static_cast<size_t>(n));
    }
    return data;
}

// Discards whatever still arrives until the stream ends. A reset counts as closed too, and false
// means the peer kept the connection open for the whole timeout.
bool TcpConnection::wait_closed(Duration timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable(fd_, left))
            return false;
        char chunk[4096];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return true;
    }
}

namespace {

void ip(const std::vector<std::string> &args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_command(argv);
    if (r.status != 0) {
        std::string text;
        for (const auto &a : argv)
            text += a + " ";
        throw std::runtime_error(text + "failed: " + r.err);
    }
}

}  // namespace

void add_broadcast_interface(const std::string &name, const std::string &cidr) {
    // A veth device comes as a pair; the peer is named with a p appended, so bc0 gets bc0p. Both
    // ends must be up before the link carries traffic.
    ip({"link", "add", name, "type", "veth", "peer", "name", name + "p"});
    ip({"addr", "add", cidr, "brd", "+", "dev", name});
    ip({"link", "set", name + "p", "up"});
    ip({"link", "set", name, "up"});
}

void add_netns(const std::string &name) {
    ip({"netns", "add", name});
    ip({"-n", name, "link", "set", "lo", "up"});
}

}  // namespace testkit
