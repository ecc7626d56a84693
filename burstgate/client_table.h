// SPDX-License-Identifier: Apache-2.0
// The TCP clients, as the MT fan-out and the TCP side share them.
#pragma once

#include "unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t max_clients = 100;

// One connected client. MT messages reach its thread through its pipe.
struct client_slot {
    unique_fd pipe_read;   // read by the client's thread
    unique_fd pipe_write;  // written by the fan-out; non-blocking
    unique_fd socket;      // the accepted connection
    bool stalled = false;  // the fan-out gave up on it (guarded by the table mutex)
};

// Puts the slot behind the last occupied entry; false when all are taken.
bool client_table_add(client_slot *slot);
// Takes the slot out and moves every later entry one place down.
void client_table_remove(const client_slot *slot);

// Writes one MT message to the pipe of every client, in table order.
void deliver_to_clients(std::span<const uint8_t> data);
