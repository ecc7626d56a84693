// SPDX-License-Identifier: Apache-2.0
// The simulated gateway's push client and MT server.
#include "gateway.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;
// Covers a whole attempt: connecting, sending and waiting for the confirmation.
constexpr auto push_time_limit = std::chrono::seconds(10);
constexpr auto push_retry = std::chrono::seconds(1);
// Counted from the accept and not extended by traffic, so a client that sends slowly cannot hold
// its place for longer.
constexpr auto mt_time_limit = std::chrono::seconds(10);
// Bound on the size that a message's prefix announces, checked before the buffer grows to it.
constexpr size_t mt_message_max = 4096;

// Refusals the gateway answers with.
constexpr int16_t refused_bad_imei = -1;
constexpr int16_t refused_unknown_imei = -2;
constexpr int16_t refused_too_long = -3;
constexpr int16_t refused_no_payload = -4;
constexpr int16_t refused_queue_full = -5;
constexpr int16_t refused_protocol = -7;
constexpr int16_t queue_place_max = 50;

// Encodes the message at once into bytes of its own, because mo.data is only a view of the
// caller's data. It does no network traffic itself: gateway_poll_fds starts the push. A message
// that cannot be encoded is reported and left out, though it has used up a cdr_reference.
void queue_push(Gateway &gw, const MoMessage &mo) {
    sbdpush_mo push;
    push.cdr_reference = ++gw.cdr_reference;
    snprintf(push.imei, sizeof push.imei, "%s", mo.imei.c_str());
    push.momsn = mo.momsn;
    push.session_time = static_cast<uint32_t>(time(nullptr));
    push.has_payload = !mo.data.empty();
    push.payload = mo.data;
    std::vector<uint8_t> bytes(sbdpush_max_message);
    sbdpush_error error;
    size_t n = sbdpush_encode_mo(push, bytes, error);
    if (n == 0) {
        fprintf(stderr, "sim-transceiver: gateway: MO of %s not pushed: %s\n", mo.imei.c_str(),
                sbdpush_error_text(error));
        return;
    }
    // The buffer was made large enough for any message; cut to the encoded length, its size tells
    // push_step how much to send.
    bytes.resize(n);
    if (gw.pushes.size() >= gateway_push_queue_max) {
        fprintf(stderr, "sim-transceiver: gateway: push queue full, oldest MO message dropped\n");
        gw.pushes.pop_front();
    }
    gw.pushes.push_back(std::move(bytes));
}

// Ends the attempt but leaves the message at the head of the queue. With push_fd empty,
// gateway_poll_fds begins again from the first byte once push_again has passed.
void push_failed(Gateway &gw, const char *why) {
    fprintf(stderr, "sim-transceiver: gateway: push: %s; again in 1 s\n", why);
    gw.push_fd.reset();
    gw.push_again = steady::now() + push_retry;
}

// Opens a new connection for the head of the queue, clearing the progress and answer of the
// attempt before.
void start_push(Gateway &gw) {
    gw.push_fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    gw.push_sent = 0;
    gw.answer.clear();
    gw.push_deadline = steady::now() + push_time_limit;
    if (!gw.push_fd)
        return push_failed(gw, strerror(errno));
    // On a non-blocking socket EINPROGRESS is the normal result. Whether the connection came about
    // shows later, when push_step tries to send.
    if (connect(gw.push_fd.get(), reinterpret_cast<const sockaddr *>(&gw.push_to), sizeof gw.push_to) != 0 &&
        errno != EINPROGRESS)
        push_failed(gw, strerror(errno));
}

// The push's socket is ready: send what is left, then read the answer.
void push_step(Gateway &gw, short revents) {
    const std::vector<uint8_t> &message = gw.pushes.front();
    // POLLERR and POLLHUP count as well, so that a refused connection surfaces as the error of
    // send and leads to a retry.
    if (gw.push_sent < message.size() && (revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t n = send(gw.push_fd.get(), message.data() + gw.push_sent, message.size() - gw.push_sent,
                         MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return push_failed(gw, strerror(errno));
        gw.push_sent += n > 0 ? static_cast<size_t>(n) : 0;
        return;
    }
    if (!(revents & (POLLIN | POLLERR | POLLHUP)))
        return;
    uint8_t buf[256];
    ssize_t n = recv(gw.push_fd.get(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Collects the answer until it has the length its own prefix announces, within 256 bytes in
    // total. A close, a read error or an answer beyond that bound falls through to the decoding,
    // which settles whether the push was confirmed.
    if (n > 0 && gw.answer.size() + static_cast<size_t>(n) <= sizeof buf) {
        gw.answer.insert(gw.answer.end(), buf, buf + n);
        if (sbdpush_message_size(gw.answer) != gw.answer.size())
            return;
    }
    // The server closed, or its answer is complete.
    uint8_t value = 0;
    if (sbdpush_decode_mo_confirmation(gw.answer, value) != sbdpush_error::none || value != 1)
        return push_failed(gw, "no confirmation");
    // Only a confirmation removes the message here. If the connection breaks after the server took
    // the message but before its answer arrived, the same message is pushed again.
    gw.push_fd.reset();
    gw.pushes.pop_front();
}

// The gateway's answer to one MT message.
int16_t take_mt(Gateway &gw, Network &net, std::span<const uint8_t> bytes, sbdpush_mt &mt) {
    sbdpush_error error = sbdpush_decode_mt(bytes, mt);
    if (error == sbdpush_error::bad_imei)
        return refused_bad_imei;
    if (error == sbdpush_error::payload_too_long)
        return refused_too_long;
    if (error != sbdpush_error::none)
        return refused_protocol;
    if (mt.payload.empty())
        return refused_no_payload;
    // Flushing comes before queueing, so the new message takes the first place instead of being
    // thrown away with the old ones.
    if (mt.flags & sbdpush_flag_flush_queue) {
        MtMessage dropped;
        while (network_take_mt(net, mt.imei, dropped)) {
        }
    }
    switch (network_queue_mt(net, mt.imei, mt.payload)) {
    case 0:
        // Counts accepted messages only; client_step puts the new value into the confirmation.
        gw.auto_id++;
        // The place is the number of messages ahead of this one, capped at 50. Alone in the queue,
        // 1 waiting gives 0; with 61 waiting, 60 becomes 50.
        return static_cast<int16_t>(std::min<size_t>(network_mt_waiting(net, mt.imei) - 1, queue_place_max));
    case ENOENT:
        return refused_unknown_imei;
    case EMSGSIZE:
        return refused_too_long;
    default:
        return refused_queue_full;
    }
}

// Reads an MT client's message; once complete, answers it. False when the
// client is done with.
bool client_step(Gateway &gw, Network &net, GatewayClient &c, short revents) {
    // A non-empty `out` means the request was answered and only sending is left. False follows
    // once the last byte has gone, so each connection carries a single message.
    if (!c.out.empty()) {
        ssize_t n = send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0)
            c.out.erase(c.out.begin(), c.out.begin() + n);
        return n > 0 && !c.out.empty();
    }
    if (!(revents & (POLLIN | POLLERR | POLLHUP)))
        return true;
    // Works in two stages: the prefix first, then the full size that the prefix announces. Asking
    // recv for no more than the missing part keeps anything beyond the message out of `in`.
    size_t need = c.in.size() < sbdpush_prefix_size ? sbdpush_prefix_size : sbdpush_message_size(c.in);
    if (need > mt_message_max)
        return false;
    size_t have = c.in.size();
    c.in.resize(need);
    ssize_t n = recv(c.fd.get(), c.in.data() + have, need - have, 0);
    // Shrinks `in` back to the bytes that really came; its size is the record of progress between
    // calls. With 10 bytes held, 30 needed and 5 received, it goes from 30 to 15.
    c.in.resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        return false;
    if (c.in.size() < sbdpush_prefix_size || c.in.size() < sbdpush_message_size(c.in))
        return true;
    sbdpush_mt mt;
    sbdpush_mt_confirmation conf;
    conf.status = take_mt(gw, net, c.in, mt);
    conf.client_id = mt.client_id;
    memcpy(conf.imei, mt.imei, sizeof conf.imei);
    // A negative status is a refusal and carries no id; zero or more is the place in the queue.
    conf.auto_id = conf.status >= 0 ? gw.auto_id : 0;
    fprintf(stderr, "sim-transceiver: gateway: MT for %s: %d\n", mt.imei, conf.status);
    c.out.resize(64);
    sbdpush_error error;
    c.out.resize(sbdpush_encode_mt_confirmation(conf, c.out, error));
    // With `out` filled this call goes straight to the sending branch, so a short answer usually
    // leaves without another poll round.
    return client_step(gw, net, c, 0);
}

}  // namespace

// Splits at the last colon and checks everything in the final return, so `addr` may have been
// overwritten even when the result is false.
bool gateway_parse_addr(const char *text, sockaddr_in &addr) {
    const char *colon = strrchr(text, ':');
    if (!colon)
        return false;
    std::string host(text, colon);
    char *end;
    long port = strtol(colon + 1, &end, 10);
    addr = {};
    addr.sin_family = AF_INET;
    // The cast can cut a port that is too large, 70000 to 4464 for instance, but the range test on
    // the uncut value below refuses it. A missing port reads as 0 and is refused too.
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return *end == '\0' && port > 0 && port < 65536 && inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1;
}

bool gateway_listen(Gateway &gw, const sockaddr_in &addr) {
    gw.listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int on = 1;
    // SO_REUSEADDR lets a restarted simulator bind while connections of the previous run linger in
    // TIME_WAIT.
    if (!gw.listener || setsockopt(gw.listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(gw.listener.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(gw.listener.get(), 16) != 0) {
        perror("sim-transceiver: gateway listen");
        return false;
    }
    return true;
}

// The listener keeps a reference to `gw`, which must therefore stay at its address for as long as
// `net` can deliver messages.
void gateway_attach(Gateway &gw, Network &net) {
    net.mo_listeners.push_back([&gw](const MoMessage &mo) { queue_push(gw, mo); });
}

// Appends the push socket, the listener and then one entry per client. gateway_handle relies on
// that layout, so the client list must not change between the two calls. Due pushes are started
// here, which puts a new connection into the same poll round.
void gateway_poll_fds(Gateway &gw, std::vector<pollfd> &fds) {
    auto now = steady::now();
    if (gw.pushing && !gw.push_fd && !gw.pushes.empty() && now >= gw.push_again)
        start_push(gw);
    // The push socket waits to write until the whole message is out, then to read the answer.
    short push_events = gw.push_fd && !gw.pushes.empty() && gw.push_sent < gw.pushes.front().size() ? POLLOUT : POLLIN;
    fds.push_back({gw.push_fd ? gw.push_fd.get() : -1, push_events, 0});
    // When all places are taken the listener is entered as -1, which poll ignores; further clients
    // wait in the backlog.
    bool room = gw.clients.size() < gateway_mt_clients_max;
    fds.push_back({gw.listener && room ? gw.listener.get() : -1, POLLIN, 0});
    for (const GatewayClient &c : gw.clients)
        fds.push_back({c.fd.get(), static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
}

void gateway_handle(Gateway &gw, Network &net, const pollfd *fds) {
    auto now = steady::now();
    if (gw.push_fd && fds[0].revents)
        push_step(gw, fds[0].revents);
    // Checked after push_step, so a confirmation that arrives at the last moment still counts.
    if (gw.push_fd && now >= gw.push_deadline)
        push_failed(gw, "no answer in time");
    size_t count = gw.clients.size();
    std::vector<bool> keep(count, true);
    // A client past its deadline is dropped without being served. Removal waits until the loop is
    // done, since the entries in `fds` are matched by index.
    for (size_t i = 0; i < count; i++)
        keep[i] = now < gw.clients[i].deadline && client_step(gw, net, gw.clients[i], fds[2 + i].revents);
    for (size_t i = count; i-- > 0;)
        if (!keep[i])
            gw.clients.erase(gw.clients.begin() + static_cast<long>(i));
    if (fds[1].revents & POLLIN) {
        int fd = accept4(gw.listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            gw.clients.push_back(GatewayClient{unique_fd(fd), {}, {}, now + mt_time_limit});
    }
}

// Gives the time limit of a running push, otherwise the earliest start of the next one, and takes
// client deadlines into account. The result may lie in the past, which means due now; the maximum
// means that no timer is running.
steady::time_point gateway_deadline(const Gateway &gw) {
    steady::time_point next = steady::time_point::max();
    if (gw.push_fd)
        next = gw.push_deadline;
    else if (gw.pushing && !gw.pushes.empty())
        next = gw.push_again;
    for (const GatewayClient &c : gw.clients)
        next = std::min(next, c.deadline);
    return next;
}
