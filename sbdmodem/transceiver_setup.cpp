// SPDX-License-Identifier: Apache-2.0
// Setting the transceiver up after the port opens and after every sign that
// it rebooted: one command per line, optional commands tried and their ERROR
// taken as "not supported".
#include "sbdmodem.h"

#include <cstdio>

namespace {

constexpr char setup_name[] = "transceiver_setup";
// Signal quality may take ten seconds or more.
constexpr int csq_timeout_ms = 20000;
// Silence that tells a reply is complete.
constexpr int quiet_ms = 100;

// A command whose ERROR ends the set-up.
bool required(modem &m, const char *cmd, reply &r) {
    if (exchange(m, cmd, settings.command_timeout, r) == reply_end::ok)
        return true;
    TRACE_AS(setup_name, LOG_WARNING, "%s failed", cmd);
    return false;
}

// A command some models lack: false on ERROR, with `supported` cleared.
bool optional(modem &m, const char *cmd, reply &r, bool &supported, int timeout_ms) {
    reply_end end = exchange(m, cmd, timeout_ms, r);
    if (end == reply_end::timeout)
        TRACE_AS(setup_name, LOG_WARNING, "%s: no reply", cmd);
    if (end == reply_end::error && supported) {
        TRACE_AS(setup_name, LOG_INFO, "%s not supported", cmd);
        supported = false;
    }
    return end == reply_end::ok;
}

// After a power-up the transceiver may be silent or send stray bytes: a few
// tries of ATQ0, which also turns result codes on.
// The reply of a command sent before a restart may still be on its way and
// would be taken for the next command's: once the transceiver answers, the
// line is left to fall quiet and the probe is answered once more.
bool answers(modem &m, reply &r) {
    for (int attempt = 0; attempt < 3 && m.tty && !m.stop; attempt++)
        if (exchange(m, "ATQ0", settings.command_timeout, r) == reply_end::ok)
            return wait_quiet(m, quiet_ms, settings.command_timeout) &&
                   exchange(m, "ATQ0", settings.command_timeout, r) == reply_end::ok;
    return false;
}

}  // namespace

bool transceiver_setup(modem &m) {
    static reply r;
    m.set_up = false;
    if (!answers(m, r))
        return false;
    // Time-outs from here on clear this again.
    m.set_up = true;
    if (!required(m, "AT&D0", r) || !required(m, settings.rtscts ? "AT&K3" : "AT&K0", r) ||
        !required(m, "AT+CGSN", r))
        return m.set_up = false;
    for (int i = 0; i < r.line_count; i++)
        if (at_parse_imei(at_span(r.lines[i]), m.imei))
            break;
    bool ring_alerts = true;
    optional(m, "AT+SBDMTA=1", r, ring_alerts, settings.command_timeout);
    optional(m, "AT+CIER=1,1,1", r, m.has_cier, settings.command_timeout);
    char cmd[32];
    snprintf(cmd, sizeof cmd, "AT+SBDST=%d", settings.session_timeout);
    optional(m, cmd, r, m.has_sbdst, settings.command_timeout);
    // Without indicator events, the signal is asked for once here.
    if (!m.has_cier && optional(m, "AT+CSQ", r, m.has_csq, csq_timeout_ms)) {
        long n[1];
        for (int i = 0; i < r.line_count; i++)
            if (at_numbers(at_span(r.lines[i]), "+CSQ:", n, 1) && n[0] <= 5)
                m.signal = static_cast<int>(n[0]);
    }
    // A command without reply (exchange noted it) means a new set-up.
    if (!m.tty || m.stop || !m.set_up)
        return m.set_up = false;
    TRACE_AS(setup_name, LOG_NOTICE, "transceiver %s ready", m.imei[0] ? m.imei : "(no IMEI)");
    return true;
}
