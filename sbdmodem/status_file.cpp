// SPDX-License-Identifier: Apache-2.0
// The status file (key=value lines) and the same figures as a Prometheus
// text file, each rewritten atomically whenever a figure changed.
#include "sbdmodem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Renders one modem snapshot as two texts, key=value lines and Prometheus samples, and replaces a
// file on disk only when its text has changed. status_write builds both from the same figures
// table, so a row added there shows up in both; publish does the comparing and writing. The texts
// last written sit in static buffers inside status_write, one per file, so they belong to the
// process and not to a modem.
constexpr size_t text_size = 4096;

struct figure {
    const char *key;
    const char *help;  // for the metrics; null: status file only
    // A plain function pointer: the lambdas below capture nothing, so they convert to it and the
    // table can be constexpr.
    long (*value)(const modem &);
};

// Row order is line order in both files. A key also ends a metric name ("sent" becomes
// sbdmodem_sent), so it must keep to characters Prometheus allows there.
constexpr figure figures[] = {
    {"signal", "Signal strength of the transceiver, 0-5, -1 unknown", [](const modem &m) -> long { return m.signal; }},
    {"service", "Network service indicator, 0 or 1", [](const modem &m) -> long { return m.service; }},
    {"queued_mo", "MO messages waiting to be sent", [](const modem &m) { return m.queued_mo; }},
    {"momsn", "MO sequence number of the last session", [](const modem &m) { return m.momsn; }},
    {"mtmsn", "MT sequence number of the last MT message", [](const modem &m) { return m.mtmsn; }},
    {"sent", "MO messages sent since the start", [](const modem &m) { return m.sent; }},
    {"received", "MT messages stored since the start", [](const modem &m) { return m.received; }},
    {"failed_sessions", "Sessions that failed since the start", [](const modem &m) { return m.failed_sessions; }},
    {"last_session", "Unix time of the last session start, 0 for none",
     [](const modem &m) { return static_cast<long>(m.last_session); }},
    {"last_mo_status", "MO status of the last session, -1 for none", [](const modem &m) { return m.last_mo_status; }},
    {"last_mt_status", "MT status of the last session, -1 for none", [](const modem &m) { return m.last_mt_status; }},
    {"budget_left", "Sessions left of today's budget, -1 without a budget",
     [](const modem &m) { return m.budget_left; }},
};

// Writes `text` to `path` through "<path>.tmp" and a rename; `last` keeps
// what was written, so an unchanged text is not written again.
void publish(const char *path, const char *text, char (&last)[text_size]) {
    if (strcmp(text, last) == 0)
        return;
    char tmp[path_size + 8];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    // O_EXCL below refuses an existing file, so without this one leftover would block every later
    // update.
    unlink(tmp);  // left behind by a run that was killed
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        TRACE_AS("status_write", LOG_ERR, "open(\"%s\") failed: %m", tmp);
        return;
    }
    size_t len = strlen(text);
    // A short write counts as a failure, which keeps a truncated text from being renamed over the
    // good file.
    bool ok = write(fd, text, len) == static_cast<ssize_t>(len);
    close(fd);
    if (!ok || rename(tmp, path) != 0) {
        TRACE_AS("status_write", LOG_ERR, "writing %s failed: %m", path);
        unlink(tmp);
        return;
    }
    // Remembered only after the rename: after a failure the old text stays here, and the next call
    // tries again even with the same figures.
    snprintf(last, sizeof last, "%s", text);
}

}  // namespace

const char *state_name(modem_state state) {
    // Indexed by the enum's value, so the order must follow modem_state and a new state needs its
    // name at the same position.
    constexpr const char *names[] = {"starting", "idle", "session", "backoff", "no-service", "no-transceiver"};
    return names[static_cast<int>(state)];
}

void status_write(const modem &m) {
    static char last_status[text_size] = "";
    static char last_metrics[text_size] = "";
    char text[text_size];
    pbuf pb = pbuf_over(text);
    text[0] = '\0';
    pbuf_printf(&pb, "imei=%s\nstate=%s\n", m.imei, state_name(m.state));
    for (const auto &f : figures)
        pbuf_printf(&pb, "%s=%ld\n", f.key, f.value(m));
    publish(settings.status, text, last_status);

    if (!settings.metrics)
        return;
    pb = pbuf_over(text);
    text[0] = '\0';
    pbuf_printf(&pb, "# HELP sbdmodem_state Current state (1 for the one in the label)\n# TYPE sbdmodem_state gauge\n");
    // One sample per state, with 1 for the current one: in idle, the idle line reads 1 and the
    // others 0. The bound relies on no_transceiver being the last state.
    for (int s = 0; s <= static_cast<int>(modem_state::no_transceiver); s++)
        pbuf_printf(&pb, "sbdmodem_state{imei=\"%s\",state=\"%s\"} %d\n", m.imei,
                    state_name(static_cast<modem_state>(s)), s == static_cast<int>(m.state));
    for (const auto &f : figures)
        pbuf_printf(&pb, "# HELP sbdmodem_%s %s\n# TYPE sbdmodem_%s gauge\nsbdmodem_%s{imei=\"%s\"} %ld\n", f.key,
                    f.help, f.key, f.key, m.imei, f.value(m));
    publish(settings.metrics, text, last_metrics);
}
