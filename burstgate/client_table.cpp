// SPDX-License-Identifier: Apache-2.0
// The packed table of connected clients and the MT fan-out over it.
#include "client_table.h"

#include "log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Occupied entries first, in the order the clients were accepted; every entry
// after the first empty one is empty. The mutex guards every access and is
// never held while taking another lock.
static std::array<client_slot *, max_clients> client_table{};
static std::mutex client_table_mutex;

// How long the fan-out waits for a client's thread to make room in its pipe.
// A thread whose peer reads drains the pipe in far less; one whose peer has
// stopped reading never does.
constexpr std::chrono::milliseconds pipe_room_wait{500};

bool client_table_add(client_slot *slot) {
    std::lock_guard lock(client_table_mutex);
    auto free_entry = std::find(client_table.begin(), client_table.end(), nullptr);
    if (free_entry == client_table.end())
        return false;
    *free_entry = slot;
    return true;
}

void client_table_remove(const client_slot *slot) {
    std::lock_guard lock(client_table_mutex);
    auto entry = std::find(client_table.begin(), client_table.end(), slot);
    if (entry == client_table.end())
        return;
    std::move(entry + 1, client_table.end(), entry);
    client_table.back() = nullptr;
}

// Writes all of `data` to the non-blocking pipe `fd`, waiting for room until
// the deadline. False when the message did not go in whole.
static bool write_pipe_by(int fd, std::span<const uint8_t> data, std::chrono::steady_clock::time_point deadline) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n > 0) {
            data = data.subspan(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd room = {fd, POLLOUT, 0};
        if (poll(&room, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

void deliver_to_clients(std::span<const uint8_t> data) {
    std::lock_guard lock(client_table_mutex);
    for (client_slot *slot : client_table) {
        if (!slot)
            break;
        if (slot->stalled)
            continue;
        if (write_pipe_by(slot->pipe_write.get(), data, std::chrono::steady_clock::now() + pipe_room_wait))
            continue;
        // Its peer has stopped reading: end the connection rather than hold up
        // the UDP side and the other clients. Its thread sees the shut-down
        // socket and removes the client.
        TRACE(LOG_WARNING, "client %d does not keep up, closing its connection", slot->socket.get());
        slot->stalled = true;
        shutdown(slot->socket.get(), SHUT_RDWR);
    }
}
