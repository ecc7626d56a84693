// SPDX-License-Identifier: Apache-2.0
// The bridge's TCP client.
#include "mt_follow.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs a non-blocking connection that is closed, connecting or connected, as told by fd_ and
// connecting_. events() and timeout_ms() give what a poll loop needs for the present state, and
// on_ready and on_timeout move it on. attempt starts a connection; each failure or loss goes
// through lost, which closes the socket, sets the next wait and tells the hub.
constexpr std::chrono::milliseconds backoff_max{30000};
constexpr std::chrono::milliseconds connect_limit{5000};  // a connection not made by then is given up
constexpr size_t mt_read_max = 4096;  // one read; the bridge sends each message in one piece

}  // namespace

short mt_follow::events() const { return connecting_ ? POLLOUT : POLLIN; }

int mt_follow::timeout_ms() const {
    if (fd_ && !connecting_)
        return -1;
    // next_ starts at the clock's epoch, so the first attempt is due at once. A time already past
    // is held at 0, because poll takes a negative timeout as no limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

void mt_follow::attempt(hub &shared) {
    fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_) {
        lost(shared);
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_.get(), reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
        connecting_ = false;
        backoff_ = std::chrono::milliseconds(1000);
        shared.set_bridge(true);
    } else if (errno == EINPROGRESS) {
        connecting_ = true;
        next_ = std::chrono::steady_clock::now() + connect_limit;
    } else {
        lost(shared);
    }
}

void mt_follow::lost(hub &shared) {
    fd_.reset();
    connecting_ = false;
    next_ = std::chrono::steady_clock::now() + backoff_;
    // Doubled after next_ is set, so the waits run 1, 2, 4, 8, 16, 30 and again 30 s until a
    // connection is made.
    backoff_ = std::min(backoff_ * 2, backoff_max);
    shared.set_bridge(false);
}

void mt_follow::on_timeout(hub &shared) {
    // Once connected timeout_ms gives -1, so a call then changes nothing.
    if (timeout_ms() != 0)
        return;
    if (connecting_)
        lost(shared);  // the connection was not made in time
    else if (!fd_)
        attempt(shared);
}

void mt_follow::on_ready(short revents, hub &shared) {
    if (connecting_) {
        // Being writable only tells that the attempt has ended; SO_ERROR tells whether it
        // succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err) {
            lost(shared);
            return;
        }
        connecting_ = false;
        backoff_ = std::chrono::milliseconds(1000);
        shared.set_bridge(true);
        return;
    }
    if (!(revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    char buffer[mt_read_max];
    ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // 0 means the bridge closed the connection, which counts as a loss like an error does.
    if (n <= 0) {
        lost(shared);
        return;
    }
    shared.add_mt(std::string(buffer, static_cast<size_t>(n)));
}
