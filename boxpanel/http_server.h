// SPDX-License-Identifier: Apache-2.0
// The web server (libmicrohttpd, one thread per connection): the access
// rules, the bounds on requests and connections, and the dispatch to the
// pages and APIs.
#pragma once

#include "history.h"
#include "hub.h"
#include "sessions.h"
#include "settings.h"

struct MHD_Daemon;

class http_server {
  public:
    http_server(const settings &s, hub &shared, history &hist) : s_(s), shared_(shared), history_(hist) {}
    ~http_server() { stop(); }
    http_server(const http_server &) = delete;
    http_server &operator=(const http_server &) = delete;

    // Listens; false after reporting why.
    bool start();
    void stop();

    const settings &s_;
    hub &shared_;
    history &history_;
    session_table sessions;
    login_throttle throttle;

  private:
    MHD_Daemon *daemon_ = nullptr;
    std::string cert_, key_;
};
