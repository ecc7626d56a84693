// SPDX-License-Identifier: Apache-2.0
// The watch loop: one thread that waits on the inotify watches of the files
// boxpanel shows, the DPL port, the bridge connection and the stop signals,
// and puts what it learns into the hub. Nothing is polled: with nothing
// happening the loop sleeps (but for the bridge's reconnection while the
// bridge is away).
#pragma once

#include "dirwatch.h"
#include "history.h"
#include "hub.h"
#include "mt_follow.h"
#include "settings.h"
#include "trace.h"
#include "unique_fd.h"

#include <csignal>
#include <memory>
#include <poll.h>
#include <span>
#include <string>
#include <vector>

class watch_loop {
  public:
    watch_loop(const settings &s, hub &shared, history &hist);
    // Binds the DPL port and sets up the watches; false after reporting why.
    bool start();
    // Runs until one of `stops` arrives.
    void run(const sigset_t &stops);

  private:
    void watch(const std::string &dir);
    void refresh();
    void on_datagram();
    // The inotify instances' entries of the poll set.
    void on_watches(std::span<const pollfd> waits);

    const settings &s_;
    hub &shared_;
    history &history_;
    std::vector<std::string> dirs_;  // kept alive for the watches
    std::vector<std::unique_ptr<dirwatch>> watches_;
    unique_fd dpl_;
    mt_follow mt_;
    trace_decoder decoder_;
};
