// SPDX-License-Identifier: Apache-2.0
// Following the MT messages as a TCP client of the SBD bridge: connects to
// its port on the loopback, takes each message it sends, and connects again
// after a loss, waiting longer after each failed attempt (1 s up to 30 s); an
// attempt that makes no connection within 5 s fails.
#pragma once

#include "hub.h"
#include "unique_fd.h"

#include <chrono>
#include <cstdint>

class mt_follow {
  public:
    explicit mt_follow(uint16_t port) : port_(port) {}

    int fd() const { return fd_.get(); }
    short events() const;
    // Milliseconds until the next connection attempt, or until a connection
    // being made is given up; -1 when none is due.
    int timeout_ms() const;
    void on_ready(short revents, hub &shared);
    void on_timeout(hub &shared);

  private:
    void attempt(hub &shared);
    void lost(hub &shared);

    uint16_t port_;
    unique_fd fd_;
    bool connecting_ = false;
    std::chrono::milliseconds backoff_{1000};
    // The next attempt when fd_ is closed; the end of the attempt while connecting.
    std::chrono::steady_clock::time_point next_{};
};
