// SPDX-License-Identifier: Apache-2.0
// Readiness, status and watchdog pings through sd_notify.
#include "svcnotify.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

// Builds status lines and decides when a watchdog ping is due, passing both to sd_notify. A loop
// calls join() for a bit number, then alive() with it at least every wait_ms(). The loops share
// two atomic masks, joined and heard from, and the time of the last ping.
constexpr size_t status_capacity = 256;
constexpr int max_loops = 32;

int64_t monotonic_us() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

bool under_manager() {
    const char *socket = getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

void notify_state(const char *prefix, const char *fmt, va_list ap) {
    if (!under_manager())
        return;
    char line[status_capacity];
    size_t at = static_cast<size_t>(snprintf(line, sizeof line, "%sSTATUS=", prefix));
    if (at >= sizeof line)
        return;
    // Longer text is truncated: after "READY=1\nSTATUS=" (15 characters) 240 fit.
    vsnprintf(line + at, sizeof line - at, fmt, ap);
    // A newline would start another assignment in the message. The search begins after the prefix,
    // so the one behind READY=1 survives.
    line[at + strcspn(line + at, "\n")] = '\0';
    sd_notify(0, line);
}

}  // namespace

void svc_ready(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    notify_state("READY=1\n", fmt, ap);
    va_end(ap);
}

void svc_status(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    notify_state("", fmt, ap);
    va_end(ap);
}

// The ping time starts at construction, so the first ping also waits a tenth of the interval.
svc_watchdog::svc_watchdog(uint64_t interval_us)
    : interval_us_(interval_us), last_ping_us_(monotonic_us()) {
    // Test hook: while this file exists every joined loop stops in alive(),
    // as a hung loop would, so the manager's restart can be seen.
    const char *flag = getenv("SVC_WATCHDOG_STALL_FLAG");
    if (flag && *flag)
        stall_flag_ = flag;
}

int svc_watchdog::join() {
    if (interval_us_ == 0)
        return -1;
    uint32_t taken = joined_.load();
    for (;;) {
        if (taken == UINT32_MAX)
            return -1;
        // Lowest free bit: 0b101 taken gives id 1. The check above keeps the argument nonzero, as
        // __builtin_ctz needs. A failed exchange reloads `taken`.
        int id = __builtin_ctz(~taken);
        if (joined_.compare_exchange_weak(taken, taken | (1u << id)))
            return id;
    }
}

int svc_watchdog::wait_ms() const {
    if (interval_us_ == 0)
        return -1;
    // Half the interval, in milliseconds: 200000 gives 100.
    return static_cast<int>(std::min<uint64_t>(interval_us_ / 2000, INT_MAX));
}

void svc_watchdog::alive(int id) {
    if (id < 0 || id >= max_loops)
        return;
    while (stall_flag_ && access(stall_flag_, F_OK) == 0)
        sleep(1);
    uint32_t joined = joined_.load();
    // fetch_or returns the old mask, so this loop's bit is added again.
    uint32_t seen = alive_.fetch_or(1u << id) | (1u << id);
    if ((seen & joined) != joined)
        return;
    int64_t now = monotonic_us();
    int64_t last = last_ping_us_.load();
    // The marks stay set on this return, so a later call can still send the ping.
    if (now - last < static_cast<int64_t>(interval_us_ / 10))
        return;
    // One loop sends the ping; the others see the new time.
    if (!last_ping_us_.compare_exchange_strong(last, now))
        return;
    alive_.store(0);
    sd_notify(0, "WATCHDOG=1");
}

svc_watchdog &svc_process_watchdog() {
    // Runs once, so later environment changes have no effect.
    static svc_watchdog watchdog([] {
        uint64_t interval_us = 0;
        if (!under_manager() || sd_watchdog_enabled(0, &interval_us) <= 0)
            interval_us = 0;
        return interval_us;
    }());
    return watchdog;
}
