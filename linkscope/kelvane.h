// SPDX-License-Identifier: Apache-2.0
// Kelvane: a receiver that owns one bound UDP socket and waits on it. Each
// derived receiver reads and interprets its own datagrams.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "unique_fd.h"

class Kelvane {
  public:
    Kelvane(std::string name, uint16_t port);
    virtual ~Kelvane() = default;  // the socket lives until the process ends

    // Reads one datagram from `sock` and handles it completely.
    virtual void receive() = 0;
    // Puts the read position and remaining count back to an empty buffer.
    virtual void reset() = 0;

    // Creates and binds the socket (SO_REUSEADDR, any address); exits on failure.
    void open();
    // Waits for datagrams until stop() or a failed select.
    void run();
    // Ends a run() in progress at once; safe to call from another thread or
    // a signal handler.
    void stop();

  protected:
    std::string name;  // "UDP" or "DPL", for the quit message
    uint16_t port;
    int sock = -1;
    std::atomic<bool> quit{false};

  private:
    unique_fd wake;  // eventfd: stop() wakes the wait, which has no time limit
};
