// SPDX-License-Identifier: Apache-2.0
// The service manager's notification socket, as a test sees it.
#include "testkit.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testkit {

// Plays the service manager's side of the notification protocol: it binds a datagram socket at a
// path and reads one message at a time. A leftover file is unlinked first, since bind fails on an
// existing path, and the path must leave room for a closing zero byte. The waiting and counting
// methods all read through receive, so they use up every message they look at, and one passed over
// by an earlier call is gone for later ones.
NotifySocket::NotifySocket(std::string path) : path_(std::move(path)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path)
        throw std::runtime_error("notify socket path too long: " + path_);
    memcpy(addr.sun_path, path_.data(), path_.size());
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        throw std::runtime_error("notify socket " + path_ + ": " + strerror(errno));
}

NotifySocket::~NotifySocket() {
    close(fd_);
    unlink(path_.c_str());
}

std::optional<std::string> NotifySocket::receive(Duration timeout) {
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    if (r <= 0)
        return std::nullopt;
    char buffer[4096];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0)
        throw std::runtime_error(std::string("notify socket recv: ") + strerror(errno));
    return std::string(buffer, static_cast<size_t>(n));
}

bool NotifySocket::wait_for(std::string_view needle, Duration timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<Duration>(end - std::chrono::steady_clock::now());
        // Zero time left still allows one poll, so a message already queued is seen even with a
        // timeout of 0.
        if (left.count() < 0)
            return false;
        auto message = receive(left);
        if (!message)
            return false;
        if (message->find(needle) != std::string::npos)
            return true;
    }
}

ProcessOptions stepped_clock_under(const NotifySocket &manager, const std::string &step) {
    step_clock(step, 0);
    ProcessOptions options{.env = clock_step_env(step)};
    // Added to the clock entries, because the program needs both sets in one environment.
    for (const std::string &entry : manager.watchdog_env(Duration{1000}))
        options.env.push_back(entry);
    return options;
}

// Runs for the whole window, however many messages come. Only an exact match counts, unlike the
// substring search in wait_for: "A=1\nB=2" is not counted for "A=1".
size_t NotifySocket::count_during(std::string_view message, Duration window) {
    auto end = std::chrono::steady_clock::now() + window;
    size_t count = 0;
    for (;;) {
        auto left = std::chrono::duration_cast<Duration>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return count;
        auto got = receive(left);
        if (got && *got == message)
            count++;
    }
}

// Forgives up to two messages still under way: true as soon as one wait of length gap brings
// nothing, false when three waits in a row each bring a message.
bool NotifySocket::falls_silent(Duration gap) {
    for (int late = 0; late < 3; late++)
        if (!receive(gap))
            return true;
    return false;
}

}  // namespace testkit
