// SPDX-License-Identifier: Apache-2.0
// TCP side: the listener and one thread per client. Each receive from a
// client becomes one MO message; MT messages from the client's pipe go to the
// client as raw bytes. Neither direction is framed.
#include "burstgate.h"
#include "client_table.h"
#include "peer_filter.h"

#include "failure_episode.h"
#include "log.h"
#include "svcnotify.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

constexpr size_t client_buffer_size = 4096;

// Passes one chunk of the pipe to the client. False when the pipe gave no
// byte or the send failed or moved none.
static bool pass_mt_chunk(client_slot &slot, uint8_t (&buffer)[client_buffer_size]) {
    ssize_t n = read(slot.pipe_read.get(), buffer, sizeof buffer);
    if (n <= 0)
        return false;
    ssize_t sent = send(slot.socket.get(), buffer, static_cast<size_t>(n), 0);
    TRACE_AS("tcp_client", LOG_DEBUG, "tcp_client: recv mt sbd %d bytes\n", static_cast<int>(n));
    return sent > 0;
}

static void *tcp_client(void *arg) {
    std::unique_ptr<client_slot> slot(static_cast<client_slot *>(arg));
    int pipe_read = slot->pipe_read.get();
    int sock = slot->socket.get();
    TRACE(LOG_NOTICE, "tcp_client: starting %d %d\n", pipe_read, sock);

    uint8_t buffer[client_buffer_size];
    for (;;) {
        pollfd fds[2] = {{sock, POLLIN, 0}, {pipe_read, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        bool pipe_step = ready > 0 && (fds[1].revents & POLLIN);
        bool pipe_ok = pipe_step && pass_mt_chunk(*slot, buffer);
        // A hang-up or an error on the socket shows in the receive below.
        if (ready > 0 && fds[0].revents != 0) {
            ssize_t n = recv(sock, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            TRACE(LOG_DEBUG, "tcp_client: recv mo sbd %d bytes\n", static_cast<int>(n));
            sbdwrite(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
            continue;
        }
        if (pipe_step ? !pipe_ok : ready < 0)
            break;
    }

    // Out of the table before the descriptors close, so the fan-out never
    // writes to a closed pipe.
    client_table_remove(slot.get());
    slot.reset();
    TRACE(LOG_NOTICE, "tcp_client: stopping %d %d\n", pipe_read, sock);
    return nullptr;
}

// A slot with its pipe; nothing when the pipe cannot be made.
static std::unique_ptr<client_slot> new_client(unique_fd sock) {
    auto slot = std::make_unique<client_slot>();
    int ends[2];
    if (pipe(ends) != 0) {
        perror("Unable to create pipe");
        return nullptr;
    }
    slot->pipe_read.reset(ends[0]);
    slot->pipe_write.reset(ends[1]);
    // The fan-out must never wait for a client that stopped reading.
    if (fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
        perror("Unable to create pipe");
        return nullptr;
    }
    slot->socket = std::move(sock);
    return slot;
}

static void start_client(std::unique_ptr<client_slot> slot) {
    // A full table refuses the client: its connection closes with the slot.
    if (!client_table_add(slot.get()))
        return;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int err = pthread_create(&thread, &attr, tcp_client, slot.get());
    pthread_attr_destroy(&attr);
    if (err == 0) {
        slot.release();  // the thread owns it now
        return;
    }
    TRACE_AS("tcp_server", LOG_ERR, "pthread_create failed: %s", strerror(err));
    client_table_remove(slot.get());
}

void *tcp_server(void *) {
    unique_fd listener(socket(AF_INET, SOCK_STREAM, 0));
    int one = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(settings.out_tcp_port));
    // Listening on a port the system picks instead would leave every client
    // without a bridge and nothing saying so.
    if (bind(listener.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        DIE("bind to TCP port %d failed: %m", settings.out_tcp_port);
    if (listen(listener.get(), 5) != 0)
        DIE("listen(%d, 5) failed: %m: %m", listener.get());
    // A connection that goes between poll and accept must not block the
    // loop (accepted sockets do not inherit the flag).
    fcntl(listener.get(), F_SETFL, O_NONBLOCK);
    TRACE(LOG_NOTICE, "tcp_server: starting on port %d\n", settings.out_tcp_port);

    failure_episode exhausted;
    svc_watchdog &watchdog = svc_process_watchdog();
    int alive_id = watchdog.join();
    side_ready();
    for (;;) {
        // The wait is bounded by the watchdog, so that a listener that
        // stopped answering shows.
        watchdog.alive(alive_id);
        pollfd waiting = {listener.get(), POLLIN, 0};
        if (poll(&waiting, 1, watchdog.wait_ms()) == 0)
            continue;
        sockaddr_in peer{};
        socklen_t peer_size = sizeof peer;
        unique_fd sock(accept(listener.get(), reinterpret_cast<sockaddr *>(&peer), &peer_size));
        if (!sock) {
            // A connection that went away before it was taken is no reason
            // to wait; anything else (out of descriptors or memory) stays
            // until clients leave, and trying again at once would spin.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                continue;
            if (exhausted.failed())
                TRACE(LOG_ERR, "accept failed: %m; trying again at a slower pace");
            exhausted.pause();
            continue;
        }
        if (unsigned failures = exhausted.ended())
            TRACE(LOG_NOTICE, "accepting again after %u failed attempts", failures);
        if (!peer_allowed(peer, "TCP"))
            continue;  // closed with its descriptor
        if (auto slot = new_client(std::move(sock)))
            start_client(std::move(slot));
    }
}
