// SPDX-License-Identifier: Apache-2.0
// The simulated transceiver's engine: line splitting, output framing, the
// binary write, sessions, reboots and the network events it reports.
#include "transceiver.h"

#include "at_commands.h"

#include <cmath>
#include <cstdio>

namespace {

using namespace std::string_view_literals;

// What the transceiver sends when it comes up: stray bytes, then a line.
constexpr std::string_view boot_banner = "\xff\x00\x1b boot 3.1\xfe\r\n"sv;

// Appends to the output unless the tty is gone or the output is full.
void put(Transceiver &x, std::string_view bytes) {
    if (!x.plugged)
        return;
    if (x.out.size() + bytes.size() > xcvr_out_max) {
        fprintf(stderr, "sim-transceiver: %s: output full, %zu bytes dropped\n", x.imei.c_str(), bytes.size());
        return;
    }
    x.out.append(bytes);
}

// An information line; models without spaces drop those after ':' and ','.
std::string framed_line(const Transceiver &x, std::string_view text) {
    std::string line = x.verbose ? "\r\n" : "";
    for (size_t i = 0; i < text.size(); i++) {
        if (!x.model.spaces && text[i] == ' ' && i > 0 && (text[i - 1] == ':' || text[i - 1] == ','))
            continue;
        line += text[i];
    }
    line += "\r\n";
    return line;
}

void flush_held(Transceiver &x) {
    for (const std::string &text : x.held)
        put(x, framed_line(x, text));
    x.held.clear();
}

// +SBDWB's bytes and checksum are all in, or its time is up.
void finish_write(Transceiver &x, bool timed_out) {
    const char *status = "1";
    if (!timed_out) {
        std::string_view data(x.in.data(), x.write_size);
        auto sum = static_cast<uint16_t>((static_cast<uint8_t>(x.in[x.write_size]) << 8) |
                                         static_cast<uint8_t>(x.in[x.write_size + 1]));
        if (sum == sbd_checksum(data)) {
            x.mo.assign(data.begin(), data.end());
            status = "0";
        } else {
            status = "2";
        }
        x.in.erase(0, x.write_size + 2);
    } else {
        x.in.clear();  // what came of the message is lost
    }
    x.mode = XcvrMode::command;
    xcvr_line(x, status);
    xcvr_result(x, true);
}

struct SessionResult {
    int mo_status = 0;
    int mt_status = 0;
    size_t mt_length = 0;
};

// MO status 0 to 4: the MO message was sent.
bool mo_sent(int mo_status) { return mo_status >= 0 && mo_status <= 4; }

// The outcome of a session that ends now; moves the messages on success.
SessionResult run_session(Transceiver &x, SimContext &ctx, Clock::time_point now) {
    SessionResult r;
    if (x.session_cut)
        r.mo_status = 17;
    else if (!x.service)
        r.mo_status = 32;
    else if (now < x.loe_until)
        r.mo_status = 38;
    else if (x.fail_count > 0) {
        x.fail_count--;
        r.mo_status = x.fail_code;
    }
    if (!mo_sent(r.mo_status)) {
        r.mt_status = 2;
        return r;
    }
    if (!x.mo.empty()) {
        x.momsn++;
        network_mo_arrived(ctx.net, x.imei, x.momsn, x.mo);
    }
    // A forced status of the success class sends the MO message but fails
    // the mailbox check.
    if (r.mo_status != 0) {
        r.mt_status = 2;
        return r;
    }
    MtMessage m;
    if (network_take_mt(ctx.net, x.imei, m)) {
        x.mt = std::move(m.data);
        x.mtmsn = m.mtmsn;
        x.mt_sent++;
        r.mt_status = 1;
        r.mt_length = x.mt.size();
    }
    return r;
}

void finish_session(Transceiver &x, SimContext &ctx, Clock::time_point now) {
    SessionResult r = run_session(x, ctx, now);
    x.sessions++;
    x.mode = XcvrMode::command;
    char line[96];
    snprintf(line, sizeof line, "+SBDIX: %d, %u, %d, %u, %zu, %zu", r.mo_status, static_cast<unsigned>(x.momsn),
             r.mt_status, static_cast<unsigned>(x.mtmsn), r.mt_length, network_mt_waiting(ctx.net, x.imei));
    xcvr_line(x, line);
    xcvr_result(x, true);
}

// Handles every complete command line and binary write while the engine
// reads commands; a session or a reboot leaves the rest for later.
void take_lines(Transceiver &x, SimContext &ctx, Clock::time_point now) {
    for (;;) {
        if (x.mode == XcvrMode::binary_write) {
            if (x.in.size() < x.write_size + 2)
                return;
            finish_write(x, false);
            continue;
        }
        if (x.mode != XcvrMode::command)
            return;
        size_t cr = x.in.find('\r');
        if (cr == std::string::npos) {
            if (x.in.size() >= xcvr_in_max)
                x.in.clear();  // no command is this long
            return;
        }
        std::string line = x.in.substr(0, cr);
        x.in.erase(0, cr + 1);
        size_t start = line.find_first_not_of("\n ");
        std::string_view command = start == std::string::npos ? "" : std::string_view(line).substr(start);
        x.dropping = false;
        bool is_at = command.size() >= 2 && (command[0] == 'A' || command[0] == 'a') &&
                     (command[1] == 'T' || command[1] == 't');
        if (is_at && x.drop_count > 0) {
            x.drop_count--;
            x.dropping = true;
        }
        if (x.echo)
            xcvr_emit(x, line + "\r");
        if (!is_at)
            continue;  // stray bytes between commands are ignored
        if (ctx.verbose)
            fprintf(stderr, "sim-transceiver: %s < %.*s\n", x.imei.c_str(), static_cast<int>(command.size()),
                    command.data());
        at_command(x, ctx, command, now);
    }
}

}  // namespace

Clock::duration sim_interval(const SimContext &ctx, double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds / ctx.time_scale));
}

uint16_t sbd_checksum(std::string_view bytes) {
    unsigned sum = 0;
    for (unsigned char c : bytes)
        sum += c;
    return static_cast<uint16_t>(sum);
}

void xcvr_emit(Transceiver &x, std::string_view bytes) {
    if (!x.dropping)
        put(x, bytes);
}

void xcvr_line(Transceiver &x, std::string_view text) { xcvr_emit(x, framed_line(x, text)); }

void xcvr_result(Transceiver &x, bool ok) {
    flush_held(x);
    if (!x.quiet)
        xcvr_emit(x, x.verbose ? (ok ? "\r\nOK\r\n" : "\r\nERROR\r\n") : (ok ? "0\r" : "4\r"));
}

void xcvr_unsolicited(Transceiver &x, std::string_view text) {
    switch (x.mode) {
    case XcvrMode::command:
        put(x, framed_line(x, text));
        break;
    case XcvrMode::binary_write:
    case XcvrMode::session:
        x.held.emplace_back(text);  // between the reply's lines
        break;
    case XcvrMode::rebooting:
        break;
    }
}

void xcvr_power_up(Transceiver &x) {
    x.echo = x.model.echo;
    x.verbose = x.model.verbose;
    x.quiet = false;
    x.ring_alerts = false;
    x.indicators = x.signal_events = x.service_events = false;
    x.session_timeout = 0;
    x.mo.clear();
    x.mt.clear();
    x.mode = XcvrMode::command;
    x.in.clear();
    x.held.clear();
    x.dropping = false;
}

void xcvr_input(Transceiver &x, SimContext &ctx, std::string_view bytes, Clock::time_point now) {
    if (x.mode == XcvrMode::rebooting)
        return;
    // Room for the largest command line or binary write, no more.
    size_t limit = std::max(xcvr_in_max, x.model.max_mo + 2);
    size_t room = limit - std::min(x.in.size(), limit);
    x.in.append(bytes.substr(0, room));
    take_lines(x, ctx, now);
}

void xcvr_tick(Transceiver &x, SimContext &ctx, Clock::time_point now) {
    if (!x.service && now >= x.service_back)
        xcvr_set_service(x, ctx, true, Clock::time_point::max());
    if (now < x.deadline)
        return;
    switch (x.mode) {
    case XcvrMode::binary_write:
        finish_write(x, true);
        break;
    case XcvrMode::session:
        finish_session(x, ctx, now);
        break;
    case XcvrMode::rebooting:
        x.mode = XcvrMode::command;
        put(x, boot_banner);
        break;
    case XcvrMode::command:
        return;
    }
    take_lines(x, ctx, now);  // what arrived meanwhile
}

Clock::time_point xcvr_next_deadline(const Transceiver &x) {
    Clock::time_point next = x.mode == XcvrMode::command ? Clock::time_point::max() : x.deadline;
    if (!x.service)
        next = std::min(next, x.service_back);
    return next;
}

void xcvr_mt_queued(Transceiver &x) {
    if (x.ring_alerts && x.service)
        xcvr_unsolicited(x, "SBDRING");
}

void xcvr_ring(Transceiver &x) { xcvr_unsolicited(x, "SBDRING"); }

void xcvr_set_signal(Transceiver &x, int level) {
    x.signal = level;
    if (x.indicators && x.signal_events)
        xcvr_unsolicited(x, "+CIEV: 0, " + std::to_string(level));
}

void xcvr_set_service(Transceiver &x, const SimContext &ctx, bool on, Clock::time_point back) {
    bool changed = x.service != on;
    x.service = on;
    x.service_back = on ? Clock::time_point::max() : back;
    if (changed && x.indicators && x.service_events)
        xcvr_unsolicited(x, on ? "+CIEV: 1, 1" : "+CIEV: 1, 0");
    // The gateway alerts again for what waited while the service was lost.
    if (changed && on && network_mt_waiting(ctx.net, x.imei) > 0)
        xcvr_mt_queued(x);
}

void xcvr_reboot(Transceiver &x, Clock::time_point until) {
    xcvr_power_up(x);
    x.out.clear();
    x.mode = XcvrMode::rebooting;
    x.deadline = until;
}

void xcvr_garbage(Transceiver &x, SimContext &ctx, size_t count) {
    // Mostly line material, so that partial lines and stray results appear.
    static constexpr char alphabet[] = "ATOKERRO+SBDIX:, 0123456789\r\n\r\n\x00\xff\x7f\x1b";
    std::string bytes;
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 2);
    for (size_t i = 0; i < count; i++)
        bytes += alphabet[pick(ctx.rng)];
    put(x, bytes);
}

unsigned xcvr_loe_left(const Transceiver &x, const SimContext &ctx, Clock::time_point now) {
    if (now >= x.loe_until)
        return 0;
    std::chrono::duration<double> left = x.loe_until - now;
    return static_cast<unsigned>(std::ceil(left.count() * ctx.time_scale));
}
