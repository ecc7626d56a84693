// SPDX-License-Identifier: Apache-2.0
// MO server: one poll loop over the listener and the open pushes. A push is
// one message per connection; it is answered with the confirmation element
// once stored, and closed without an answer when it is bad or not stored, so
// that the gateway pushes it again.
#include "mo_store.h"
#include "sbdground.h"

#include "failure_episode.h"
#include "sbdpush.h"
#include "svcnotify.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The largest push taken: a header, the longest MO message, a location and
// room for elements this server does not know.
constexpr size_t push_max = 4096;

struct push_conn {
    unique_fd fd;
    char peer[INET_ADDRSTRLEN] = "";
    int64_t deadline_ms = 0;
    size_t have = 0;
    uint8_t buf[push_max];
};

// Sends the confirmation, value 1; the connection closes after it.
void confirm(const push_conn &c) {
    uint8_t answer[8];
    sbdpush_error error;
    size_t n = sbdpush_encode_mo_confirmation(1, answer, error);
    if (send(c.fd.get(), answer, n, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(n))
        TRACE(LOG_WARNING, "confirmation to %s not sent: %m", c.peer);
}

// A complete message is there: decode, store, answer.
void take_push(const push_conn &c) {
    std::span<const uint8_t> bytes(c.buf, c.have);
    uint8_t extra;
    if (recv(c.fd.get(), &extra, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        TRACE(LOG_WARNING, "push from %s refused: %s", c.peer, sbdpush_error_text(sbdpush_error::trailing_bytes));
        return;
    }
    sbdpush_mo mo;
    sbdpush_error error = sbdpush_decode_mo(bytes, mo);
    if (error != sbdpush_error::none) {
        TRACE(LOG_WARNING, "push from %s refused: %s (%zu bytes)", c.peer, sbdpush_error_text(error), c.have);
        return;
    }
    switch (mo_store(mo, time(nullptr))) {
    case store_result::stored:
    case store_result::duplicate:
    case store_result::mailbox_check:
        confirm(c);
        break;
    case store_result::failed:
        TRACE(LOG_ERR, "push from %s for IMEI %s not stored: left to the gateway to resend", c.peer, mo.imei);
        break;
    }
}

// Reads what the peer sent, never past its message. False when the
// connection is done with.
bool read_push(push_conn &c) {
    size_t need = c.have < sbdpush_prefix_size ? sbdpush_prefix_size : sbdpush_message_size({c.buf, c.have});
    ssize_t n = recv(c.fd.get(), c.buf + c.have, need - c.have, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    if (n == 0) {
        TRACE(LOG_WARNING, "push from %s refused: %s (closed after %zu bytes)", c.peer,
              sbdpush_error_text(sbdpush_error::truncated), c.have);
        return false;
    }
    c.have += static_cast<size_t>(n);
    if (c.have < sbdpush_prefix_size)
        return true;
    size_t size = sbdpush_message_size({c.buf, c.have});
    if (size > push_max) {
        TRACE(LOG_WARNING, "push from %s refused: %zu bytes is over the %zu-byte limit", c.peer, size, push_max);
        return false;
    }
    if (c.have < size)
        return true;
    take_push(c);
    return false;
}

}  // namespace

int mo_listen() {
    unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int on = 1;
    if (!fd || setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        DIE("socket failed: %m");
    if (bind(fd.get(), reinterpret_cast<const sockaddr *>(&settings.mo_listen), sizeof settings.mo_listen) != 0)
        DIE("bind(%s:%d) failed: %m", inet_ntoa(settings.mo_listen.sin_addr), ntohs(settings.mo_listen.sin_port));
    if (listen(fd.get(), 128) != 0)
        DIE("listen failed: %m");
    return fd.release();
}

namespace {

// Takes one waiting connection, if the peer is allowed.
void accept_push(int listener, std::vector<std::unique_ptr<push_conn>> &conns, failure_episode &accept_failures) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    unique_fd fd(accept4(listener, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
            return;
        if (accept_failures.failed())
            TRACE(LOG_ERR, "accept failed: %m");
        accept_failures.pause();
        return;
    }
    accept_failures.ended();
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    if (!push_allowed(peer.sin_addr)) {
        TRACE(LOG_WARNING, "push from %s refused: address not allowed", text);
        return;
    }
    auto c = std::make_unique<push_conn>();
    c->fd = std::move(fd);
    memcpy(c->peer, text, sizeof text);
    c->deadline_ms = monotonic_ms() + settings.time_limit_ms;
    conns.push_back(std::move(c));
    if (conns.size() == static_cast<size_t>(settings.max_connections))
        TRACE(LOG_WARNING, "%d pushes open: further ones wait", settings.max_connections);
}

}  // namespace

void *mo_server(void *arg) {
    unique_fd listener(*static_cast<int *>(arg));
    svc_watchdog &watchdog = svc_process_watchdog();
    int alive_id = watchdog.join();
    std::vector<std::unique_ptr<push_conn>> conns;
    std::vector<pollfd> fds;
    failure_episode accept_failures;
    for (;;) {
        watchdog.alive(alive_id);
        int64_t now = monotonic_ms();
        // Pushes past their time limit are dropped first; the rest set the wait.
        int timeout = -1;
        for (size_t i = 0; i < conns.size();) {
            if (conns[i]->deadline_ms <= now) {
                TRACE(LOG_WARNING, "push from %s refused: no complete message within %d ms (%zu bytes)",
                      conns[i]->peer, settings.time_limit_ms, conns[i]->have);
                conns.erase(conns.begin() + static_cast<long>(i));
                continue;
            }
            int left = static_cast<int>(conns[i]->deadline_ms - now);
            timeout = timeout < 0 || left < timeout ? left : timeout;
            i++;
        }
        if (watchdog.wait_ms() >= 0 && (timeout < 0 || timeout > watchdog.wait_ms()))
            timeout = watchdog.wait_ms();
        fds.clear();
        for (const auto &c : conns)
            fds.push_back({c->fd.get(), POLLIN, 0});
        bool room = conns.size() < static_cast<size_t>(settings.max_connections);
        if (room)
            fds.push_back({listener.get(), POLLIN, 0});
        int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno != EINTR)
                DIE("poll failed: %m");
            continue;
        }
        // Connections first, by index, before accepting changes the list.
        size_t open_count = conns.size();
        std::vector<bool> done(open_count, false);
        for (size_t i = 0; i < open_count; i++)
            if (fds[i].revents != 0)
                done[i] = !read_push(*conns[i]);
        for (size_t i = open_count; i-- > 0;)
            if (done[i])
                conns.erase(conns.begin() + static_cast<long>(i));
        if (room && fds.back().revents != 0)
            accept_push(listener.get(), conns, accept_failures);
    }
}
