// SPDX-License-Identifier: Apache-2.0
// The control socket's commands: network events and faults for tests, one
// line in, one line ("ok ..." or "error <reason>") out.
#include "sim.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

using Words = std::vector<std::string_view>;

// The words are views into `line`, so they are good only as long as its text is. A blank line
// gives no words.
Words split_words(std::string_view line) {
    Words words;
    while (!line.empty()) {
        // CR counts as a blank, so a line ending in CR LF works like one ending in LF.
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string_view::npos)
            break;
        line.remove_prefix(start);
        size_t end = line.find_first_of(" \t\r");
        words.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return words;
}

// words[i] as a number in [low, high], or `fallback` when absent.
bool number_arg(const Words &words, size_t i, double low, double high, double fallback, double &value) {
    if (i >= words.size()) {
        // The fallback is not held to the range. The service command relies on this, passing -1 to
        // tell "no duration given" from 0.
        value = fallback;
        return true;
    }
    std::string text(words[i]);
    char *end = nullptr;
    value = strtod(text.c_str(), &end);
    // The whole word has to be a number, so "5s" is refused. So are "nan", which fails both
    // comparisons, and "inf", which exceeds the upper limit.
    return end != text.c_str() && *end == '\0' && value >= low && value <= high;
}

bool hex_bytes(std::string_view hex, std::vector<uint8_t> &data) {
    if (hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        uint8_t b;
        auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, b, 16);
        // Both characters have to be hex digits. In "6g" the parse succeeds but stops after the 6,
        // which only the comparison of `end` catches.
        if (ec != std::errc() || end != hex.data() + i + 2)
            return false;
        data.push_back(b);
    }
    return true;
}

std::string stats(const Sim &sim, const Unit &u) {
    const Transceiver &x = u.xcvr;
    // An IMEI may have no mailbox yet, which counts as no MO messages received.
    auto box = sim.ctx.net.mailboxes.find(x.imei);
    char line[256];
    snprintf(line, sizeof line, "ok mo=%lu mt_queued=%zu mt_sent=%lu rb=%lu sessions=%lu momsn=%u mtmsn=%u",
             box == sim.ctx.net.mailboxes.end() ? 0UL : box->second.mo_received,
             network_mt_waiting(sim.ctx.net, x.imei), x.mt_sent, x.rb_reads, x.sessions,
             static_cast<unsigned>(x.momsn), static_cast<unsigned>(x.mtmsn));
    return line;
}

// Largest count or duration a command takes.
constexpr double count_max = 1e6;
constexpr double seconds_max = 1e6;

}  // namespace

// Returns a pointer into sim.units, or null when no unit has this IMEI. It holds only while that
// container is left unchanged.
Unit *find_unit(Sim &sim, std::string_view imei) {
    for (Unit &u : sim.units)
        if (u.xcvr.imei == imei)
            return &u;
    return nullptr;
}

std::string control_command(Sim &sim, std::string_view line, Clock::time_point now) {
    Words w = split_words(line);
    // Every command names an IMEI as its second word, and both are checked before the command
    // itself. A misspelt command is therefore reported as unknown only when its IMEI exists.
    if (w.size() < 2)
        return "error usage";
    Unit *u = find_unit(sim, w[1]);
    if (u == nullptr)
        return "error unknown imei";
    Transceiver &x = u->xcvr;
    std::string_view cmd = w[0];
    double n = 0, s = 0;
    if (cmd == "mt") {
        std::vector<uint8_t> data;
        if (w.size() != 3 || !hex_bytes(w[2], data))
            return "error usage: mt IMEI HEX";
        int rc = network_queue_mt(sim.ctx.net, x.imei, data);
        return rc == 0 ? "ok" : std::string("error ") + strerror(rc);
    }
    // Here and in the other commands without a usage text, a wrong number of words falls through
    // to "error unknown command".
    if (cmd == "ring" && w.size() == 2) {
        xcvr_ring(x);
        return "ok";
    }
    if (cmd == "signal") {
        // The comparison with the truncated value lets only whole numbers through, so 2.5 is
        // refused.
        if (w.size() != 3 || !number_arg(w, 2, 0, 5, 0, n) || n != static_cast<int>(n))
            return "error usage: signal IMEI 0-5";
        xcvr_set_signal(x, static_cast<int>(n));
        return "ok";
    }
    if (cmd == "service") {
        if (w.size() < 3 || w.size() > 4 || (w[2] != "0" && w[2] != "1") ||
            !number_arg(w, 3, 0, seconds_max, -1, s))
            return "error usage: service IMEI 0|1 [S]";
        bool on = w[2] == "1";
        // Only an outage can end by itself: "0 20" brings service back after 20 simulated seconds.
        // A bare "0" gets the furthest possible time, and with "1" a given duration is ignored.
        xcvr_set_service(x, sim.ctx, on, !on && s >= 0 ? now + sim_interval(sim.ctx, s) : Clock::time_point::max());
        return "ok";
    }
    if (cmd == "fail") {
        // s carries the status code and n the number of sessions, one unless given.
        if (w.size() < 3 || w.size() > 4 || !number_arg(w, 2, 1, 255, 0, s) || !number_arg(w, 3, 0, count_max, 1, n))
            return "error usage: fail IMEI CODE [N]";
        x.fail_code = static_cast<int>(s);
        x.fail_count = static_cast<unsigned>(n);
        return "ok";
    }
    if (cmd == "loe") {
        if (w.size() != 3 || !number_arg(w, 2, 0, seconds_max, 0, s))
            return "error usage: loe IMEI S";
        // With 0 s the time is already reached, which is how a test lifts the limit.
        x.loe_until = now + sim_interval(sim.ctx, s);
        return "ok";
    }
    if (cmd == "slow") {
        if (w.size() != 3 || !number_arg(w, 2, 0, seconds_max, 1, s))
            return "error usage: slow IMEI S";
        x.session_secs = s;
        return "ok";
    }
    if (cmd == "garbage") {
        if (w.size() > 3 || !number_arg(w, 2, 0, xcvr_out_max, 1, n))
            return "error usage: garbage IMEI [N]";
        xcvr_garbage(x, sim.ctx, static_cast<size_t>(n));
        return "ok";
    }
    if (cmd == "drop" || cmd == "badmt") {
        // Without N the fault strikes once. N replaces the count still pending, so 0 calls the
        // fault off.
        if (w.size() > 3 || !number_arg(w, 2, 0, count_max, 1, n))
            return "error usage: " + std::string(cmd) + " IMEI [N]";
        (cmd == "drop" ? x.drop_count : x.badmt_count) = static_cast<unsigned>(n);
        return "ok";
    }
    if (cmd == "reboot") {
        if (w.size() > 3 || !number_arg(w, 2, 0, seconds_max, 2, s))
            return "error usage: reboot IMEI [S]";
        // Passes the moment the power comes back, two simulated seconds from now unless a time is
        // given.
        xcvr_reboot(x, now + sim_interval(sim.ctx, s));
        return "ok";
    }
    if (cmd == "unplug" && w.size() == 2) {
        if (!u->port.master)
            return "error unplugged";
        pty_unplug(u->port);
        x.plugged = false;
        // Replies not yet sent are discarded too, so they cannot appear on the new pseudo-terminal
        // after a plug.
        x.out.clear();
        x.in.clear();  // bytes in flight are lost with the adapter
        return "ok";
    }
    if (cmd == "plug" && w.size() == 2) {
        if (u->port.master)
            return "error plugged";
        int rc = pty_plug(u->port);
        if (rc != 0)
            return std::string("error ") + strerror(rc);
        // Marked only after pty_plug has succeeded. On failure the unit stays unplugged and the
        // reply carries the system's error text.
        x.plugged = true;
        return "ok";
    }
    if (cmd == "stats" && w.size() == 2)
        return stats(sim, *u);
    return "error unknown command";
}
