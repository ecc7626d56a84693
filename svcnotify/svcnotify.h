// SPDX-License-Identifier: Apache-2.0
// Tells the service manager how a daemon is doing: that it serves, a
// one-line state, and watchdog pings sent from the loops that do the work.
// Outside systemd (no NOTIFY_SOCKET) every call does nothing.
//
// A watchdog ping goes out only once every loop that joined has been alive
// since the previous ping, so one stuck loop among several stops the pings
// and the service manager restarts the daemon.
#pragma once

#include <atomic>
#include <cstdint>

#define SVC_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// READY=1 with STATUS=<line>: the daemon serves now.
void svc_ready(const char *fmt, ...) SVC_PRINTF(1, 2);
// STATUS=<line>; the text is cut at its first line end.
void svc_status(const char *fmt, ...) SVC_PRINTF(1, 2);

class svc_watchdog {
  public:
    // `interval_us`: the service manager's watchdog time (0: none).
    explicit svc_watchdog(uint64_t interval_us);

    // Registers the calling loop; its id, or -1 without a watchdog (or when
    // all slots are taken), which alive() ignores.
    int join();
    // The longest a joined loop may wait before its next alive(); -1 (no
    // limit) without a watchdog.
    int wait_ms() const;
    // Loop `id` is alive: sends WATCHDOG=1 once every joined loop has been
    // alive since the last ping, and not more often than a tenth of the
    // interval, so busy loops do not flood the manager.
    void alive(int id);

  private:
    uint64_t interval_us_;
    std::atomic<uint32_t> joined_{0};
    std::atomic<uint32_t> alive_{0};
    std::atomic<int64_t> last_ping_us_;
    const char *stall_flag_ = nullptr;
};

// The process's watchdog, from the service manager's environment
// (WATCHDOG_USEC for this PID, and NOTIFY_SOCKET); disabled outside systemd.
svc_watchdog &svc_process_watchdog();
