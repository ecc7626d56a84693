// SPDX-License-Identifier: Apache-2.0
// MT exchange with the gateway over a non-blocking socket and poll.
#include "gateway_link.h"

#include "sbdground.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace {

// A confirmation is 31 bytes; anything much longer is not one.
constexpr size_t answer_max = 512;

// Waits for `events` until the deadline; false on time-out or failure.
bool wait_for(int fd, short events, int64_t deadline) {
    // The time left is worked out anew on each pass, so a signal that interrupts poll cannot
    // stretch the deadline.
    for (;;) {
        int64_t left = deadline - monotonic_ms();
        if (left <= 0)
            return false;
        pollfd p = {fd, events, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        // Ready also covers POLLERR and POLLHUP, so true means only that the caller's next socket
        // call will report data, progress or the error.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

exchange_result fail(exchange_result r, char *why, size_t size, const char *text) {
    snprintf(why, size, "%s", text);
    return r;
}

}  // namespace

exchange_result gateway_exchange(std::span<const uint8_t> message, sbdpush_mt_confirmation &answer, char *why,
                                 size_t why_size) {
    // One deadline covers every step: with a limit of 10000 ms, a connect that takes 4000 leaves
    // 6000 for sending and the answer together.
    int64_t deadline = monotonic_ms() + settings.time_limit_ms;
    unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return fail(exchange_result::unreachable, why, why_size, strerror(errno));
    if (connect(fd.get(), reinterpret_cast<const sockaddr *>(&settings.mt_gateway), sizeof settings.mt_gateway) != 0 &&
        errno != EINPROGRESS)
        return fail(exchange_result::unreachable, why, why_size, strerror(errno));
    if (!wait_for(fd.get(), POLLOUT, deadline))
        return fail(exchange_result::unreachable, why, why_size, "connect timed out");
    // A socket turns writable when the connect fails too; only SO_ERROR tells the two apart.
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0)
        return fail(exchange_result::unreachable, why, why_size, strerror(err));

    size_t sent = 0;
    while (sent < message.size()) {
        if (!wait_for(fd.get(), POLLOUT, deadline))
            return fail(exchange_result::unreachable, why, why_size, "send timed out");
        // The kernel may take just part of the message, so the loop goes on from `sent`.
        // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE that would end
        // the process.
        ssize_t n = send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return fail(exchange_result::unreachable, why, why_size, strerror(errno));
        sent += n > 0 ? static_cast<size_t>(n) : 0;
    }

    uint8_t buf[answer_max];
    size_t have = 0;
    // `need` starts as the prefix and grows to the whole message once the prefix gives its size.
    // No recv asks for more than `need - have`, so `have` stops exactly at the prefix size and the
    // step below cannot be skipped.
    size_t need = sbdpush_prefix_size;
    while (have < need) {
        if (!wait_for(fd.get(), POLLIN, deadline))
            return fail(exchange_result::no_answer, why, why_size, "no answer in time");
        ssize_t n = recv(fd.get(), buf + have, need - have, 0);
        if (n == 0)
            return fail(exchange_result::no_answer, why, why_size, "closed without an answer");
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return fail(exchange_result::no_answer, why, why_size, strerror(errno));
        have += n > 0 ? static_cast<size_t>(n) : 0;
        if (have == sbdpush_prefix_size) {
            need = sbdpush_message_size({buf, have});
            // Checked before the next recv, since `need` comes from the peer and bounds what is
            // written into `buf`.
            if (need > answer_max)
                return fail(exchange_result::bad_answer, why, why_size, "answer too long");
        }
    }
    sbdpush_error e = sbdpush_decode_mt_confirmation({buf, have}, answer);
    if (e != sbdpush_error::none)
        return fail(exchange_result::bad_answer, why, why_size, sbdpush_error_text(e));
    return exchange_result::answered;
}
