// SPDX-License-Identifier: Apache-2.0
// One SBD session: the MO buffer filled (or cleared), +SBDIX, its result.
#include "sbdmodem.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char session_name[] = "run_session";
// Writes tried when the transceiver reports a time-out or a bad checksum.
constexpr int write_attempts = 3;

enum class write_result : uint8_t { written, refused_size, failed };

// Puts the message and its checksum in the MO buffer.
write_result write_mo(modem &m, const mo_message &mo) {
    static reply r;
    uint8_t frame[at_mo_max + 2];
    memcpy(frame, mo.data, mo.len);
    uint16_t sum = at_checksum(std::span<const uint8_t>(mo.data, mo.len));
    frame[mo.len] = static_cast<uint8_t>(sum >> 8);
    frame[mo.len + 1] = static_cast<uint8_t>(sum);
    char cmd[32];
    snprintf(cmd, sizeof cmd, "AT+SBDWB=%zu", mo.len);
    for (int attempt = 0; attempt < write_attempts; attempt++) {
        // A size the transceiver cannot take is refused at once: "3", no READY.
        reply_end end = exchange(m, cmd, settings.command_timeout, r, want_ready | want_status);
        if (end == reply_end::ok && r.status == 3) {
            TRACE_AS(session_name, LOG_WARNING, "%s/%s: the transceiver refuses %zu bytes", mo.dir, mo.name, mo.len);
            return write_result::refused_size;
        }
        if (end != reply_end::ready) {
            TRACE_AS(session_name, LOG_WARNING, "%s: no READY", cmd);
            return write_result::failed;
        }
        reply_clear(r);
        if (!send_raw(m, std::span<const uint8_t>(frame, mo.len + 2), settings.command_timeout) ||
            await_reply(m, cmd, settings.command_timeout, r, want_status) != reply_end::ok)
            return write_result::failed;
        switch (r.status) {
        case 0:
            return write_result::written;
        case 3:
            TRACE_AS(session_name, LOG_WARNING, "%s/%s: the transceiver refuses %zu bytes", mo.dir, mo.name, mo.len);
            return write_result::refused_size;
        default:
            TRACE_AS(session_name, LOG_WARNING, "%s/%s: write result %d (%s), writing again", mo.dir, mo.name,
                     r.status, r.status == 1 ? "time-out" : r.status == 2 ? "bad checksum" : "unknown");
        }
    }
    return write_result::failed;
}

const at_sbdix *find_sbdix(const reply &r, at_sbdix &out) {
    for (int i = 0; i < r.line_count; i++)
        if (at_parse_sbdix(at_span(r.lines[i]), out))
            return &out;
    return nullptr;
}

}  // namespace

session_result run_session(modem &m, const mo_message *mo) {
    static reply r;
    m.state = modem_state::session;
    status_write(m);
    // The MO buffer is cleared first: a session without a message of its own
    // must not send one left from before.
    if (exchange(m, "AT+SBDD0", settings.command_timeout, r, want_status) != reply_end::ok || r.status != 0)
        return session_result::failed;
    if (mo) {
        switch (write_mo(m, *mo)) {
        case write_result::written: break;
        case write_result::refused_size: return session_result::rejected;
        case write_result::failed: return session_result::failed;
        }
    }

    // The sequence numbers before the session, for when its reply is lost.
    bool mt_waiting;
    if (m.has_sbds && !query_sbds(m, mt_waiting) && m.has_sbds)
        return session_result::failed;
    // A ring alert that comes during the session is for a later one.
    bool answer = m.ring;
    m.ring = false;
    const char *cmd = answer ? "AT+SBDIXA" : "AT+SBDIX";
    m.sessions_today++;
    m.last_session = time(nullptr);
    // The transceiver ends the session itself after --session-timeout (where
    // it takes +SBDST); the wait here allows for that and the reply.
    reply_end end = exchange(m, cmd, settings.session_timeout * 1000 + settings.command_timeout, r);
    at_sbdix ix;
    if (end != reply_end::ok || !find_sbdix(r, ix)) {
        m.ring = m.ring || answer;
        // The outcome is unknown: the transceiver is set up afresh, and the
        // message sent again only after the back-off.
        if (end == reply_end::timeout || end == reply_end::line_failed || end == reply_end::ok) {
            m.set_up = false;
            m.outcome_unknown = true;
        }
        TRACE_AS(session_name, LOG_WARNING, "%s: %s", cmd,
                 end == reply_end::ok ? "no +SBDIX line" : end == reply_end::error ? "ERROR" : "no result");
        return session_result::failed;
    }
    at_mo_outcome outcome = at_mo_status(ix.mo_status);
    TRACE_AS(session_name, LOG_NOTICE,
             "%s%s%s: MO status %ld (%s), MOMSN %ld, MT status %ld, MTMSN %ld, MT length %ld, MT queued %ld", cmd,
             mo ? " " : "", mo ? mo->name : "", ix.mo_status, outcome.text, ix.momsn, ix.mt_status, ix.mtmsn,
             ix.mt_length, ix.mt_queued);
    m.momsn = ix.momsn;
    m.last_mo_status = ix.mo_status;
    m.last_mt_status = ix.mt_status;
    if (ix.mt_status == 1) {
        m.mtmsn = ix.mtmsn;
        pending_mt_save(m, ix.mtmsn, ix.mt_length);
    }
    if (outcome.cls != at_mo_class::sent)
        m.ring = m.ring || answer;
    switch (outcome.cls) {
    case at_mo_class::sent:
        if (ix.mt_status == 2)
            m.ring = m.ring || answer;
        else
            m.mt_queued = ix.mt_queued;
        return session_result::sent;
    case at_mo_class::no_service: return session_result::no_service;
    case at_mo_class::try_later: return session_result::try_later;
    case at_mo_class::traffic_held: return session_result::traffic_held;
    case at_mo_class::failed: break;
    }
    return session_result::failed;
}

bool query_sbds(modem &m, bool &mt_waiting) {
    static reply r;
    reply_end end = exchange(m, "AT+SBDS", settings.command_timeout, r);
    if (end == reply_end::error)
        m.has_sbds = false;
    long n[4];
    for (int i = 0; end == reply_end::ok && i < r.line_count; i++)
        if (at_numbers(at_span(r.lines[i]), "+SBDS:", n, 4)) {
            m.sbds_momsn = n[1];
            m.sbds_mtmsn = n[3];
            mt_waiting = n[2] == 1;
            return true;
        }
    return false;
}

long traffic_hold_secs(modem &m) {
    static reply r;
    long n[2];
    if (m.has_sbdloe) {
        reply_end end = exchange(m, "AT+SBDLOE", settings.command_timeout, r);
        if (end == reply_end::error)
            m.has_sbdloe = false;
        for (int i = 0; end == reply_end::ok && i < r.line_count; i++)
            if (at_numbers(at_span(r.lines[i]), "+SBDLOE:", n, 2))
                return std::min(n[1], 86400L);
    }
    return settings.backoff_cap / 1000;
}
