// SPDX-License-Identifier: Apache-2.0
// The simulated transceiver's AT commands: one table, scanned in order, of
// command names (matched as prefixes after "AT") and their handlers. Each
// handler checks the whole rest of the line, so a combined line such as
// "ATE0V1" is an ERROR.
#include "at_commands.h"

#include <charconv>
#include <cstdio>

namespace {

// A handler's verdict. at_command turns ok and error into the final result once the handler's own
// lines are out. For later it prints nothing, so the handler or the engine has to finish the
// reply.
enum class Reply {
    ok,
    error,
    later,  // the handler answers when its exchange ends
};

using Handler = Reply (*)(Transceiver &, SimContext &, std::string_view arg, Clock::time_point now);

// One row of the table. The handler gets the text after the name, so "+SBDWB=" leaves just the
// number. Where core is false, a core model answers ERROR without running the handler.
struct CommandDef {
    const char *name;
    bool core;  // answered by every model
    Handler run;
};

// A whole decimal number in `text` within [low, high].
bool number_in(std::string_view text, unsigned low, unsigned high, unsigned &value) {
    // from_chars takes no leading blank or plus sign and fails on empty or overflowing text. The
    // comparison with the end of the text refuses a number with something behind it, such as
    // "0V1".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// "" and "0" are 0, "1" is 1 (E, V, Q).
bool switch_value(std::string_view arg, bool &on) {
    unsigned v = 0;
    if (!arg.empty() && !number_in(arg, 0, 1, v))
        return false;
    // Set only once the argument has passed, so a refused one leaves the setting as it was.
    on = v == 1;
    return true;
}

Reply at(Transceiver &, SimContext &, std::string_view arg, Clock::time_point) {
    // Reached by a bare "AT" and, as the table's last entry with an empty name, by each line no
    // other name matches. Such a line has text left over and so becomes an ERROR.
    return arg.empty() ? Reply::ok : Reply::error;
}

Reply echo(Transceiver &x, SimContext &, std::string_view arg, Clock::time_point) {
    return switch_value(arg, x.echo) ? Reply::ok : Reply::error;
}

Reply verbose(Transceiver &x, SimContext &, std::string_view arg, Clock::time_point) {
    // The setting changes before at_command prints the result, so ATV1 is already answered with a
    // verbose OK. ATQ1 is silent in the same way, while ATQ0 gets its OK.
    return switch_value(arg, x.verbose) ? Reply::ok : Reply::error;
}

Reply quiet(Transceiver &x, SimContext &, std::string_view arg, Clock::time_point) {
    return switch_value(arg, x.quiet) ? Reply::ok : Reply::error;
}

Reply flow(Transceiver &, SimContext &, std::string_view arg, Clock::time_point) {
    // The value is checked but stored nowhere: flow control has no effect in the simulator.
    return arg == "0" || arg == "3" ? Reply::ok : Reply::error;
}

Reply dtr(Transceiver &, SimContext &, std::string_view arg, Clock::time_point) {
    unsigned v;
    return number_in(arg, 0, 2, v) ? Reply::ok : Reply::error;
}

Reply imei(Transceiver &x, SimContext &, std::string_view arg, Clock::time_point) {
    if (!arg.empty())
        return Reply::error;
    xcvr_line(x, x.imei);
    return Reply::ok;
}

// =<mode>,<signal>,<service>[,<more>]: each 0 or 1. Enabling reports the
// present values at once.
Reply indicator_events(Transceiver &x, SimContext &, std::string_view arg, Clock::time_point) {
    // Fields left out count as 0, so "=1" alone turns reporting on with neither signal nor service
    // events.
    unsigned v[4] = {0, 0, 0, 0};
    size_t n = 0;
    while (n < 4) {
        size_t comma = arg.find(',');
        // Each pass takes the text up to the next comma, or all that is left. An empty field fails
        // here, so "1,,1" is an ERROR.
        if (!number_in(arg.substr(0, comma), 0, 1, v[n++]))
            return Reply::error;
        if (comma == std::string_view::npos)
            break;
        arg.remove_prefix(comma + 1);
        // A comma after the fourth field means a fifth is coming, which is one too many.
        if (n == 4)
            return Reply::error;
    }
    // Stored only after the whole list has parsed, so a bad line changes no setting.
    x.indicators = v[0] == 1;
    x.signal_events = v[1] == 1;
    x.service_events = v[2] == 1;
    // The OK has to precede the reports, so it is sent here. Returning later keeps at_command from
    // adding a second one.
    xcvr_result(x, true);
    if (x.indicators && x.signal_events)
        xcvr_unsolicited(x, "+CIEV: 0, " + std::to_string(x.signal));
    if (x.indicators && x.service_events)
        xcvr_unsolicited(x, x.service ? "+CIEV: 1, 1" : "+CIEV: 1, 0");
    return Reply::later;
}

Reply ring_alerts(Transceiver &x, SimContext &, std::string_view arg, Clock::time_point) {
    unsigned v;
    if (!number_in(arg, 0, 1, v))
        return Reply::error;
    x.ring_alerts = v == 1;
    return Reply::ok;
}

// =<n>: READY, then n bytes and their checksum (finished by the engine).
Reply write_binary(Transceiver &x, SimContext &ctx, std::string_view arg, Clock::time_point now) {
    unsigned n;
    if (!number_in(arg, 0, 65535, n))
        return Reply::error;
    // A readable number of the wrong size is not an ERROR: it gets code 3 and then OK. With max_mo
    // 8, "9" gives 3, while "70000" fails the check above and gives ERROR.
    if (n < 1 || n > x.model.max_mo) {
        xcvr_line(x, "3");
        return Reply::ok;
    }
    // From here on input counts as message bytes, not command lines, until the write is complete
    // or 60 simulated seconds have passed.
    x.write_size = n;
    x.mode = XcvrMode::binary_write;
    x.deadline = now + sim_interval(ctx, 60);
    xcvr_line(x, "READY");
    return Reply::later;
}

// A session; the engine answers when its time is up (or +SBDST's).
Reply session(Transceiver &x, SimContext &ctx, std::string_view arg, Clock::time_point now) {
    if (!arg.empty())
        return Reply::error;
    double secs = x.session_secs;
    // A limit of 0 means none, and one equal to the session's length does not cut it. With a
    // session of 100 s and a limit of 5, the flag is set and the deadline falls after 5 s.
    x.session_cut = x.session_timeout > 0 && x.session_timeout < secs;
    if (x.session_cut)
        secs = x.session_timeout;
    x.mode = XcvrMode::session;
    x.deadline = now + sim_interval(ctx, secs);
    return Reply::later;
}

// Length, message and checksum, all binary, then OK.
Reply read_binary(Transceiver &x, SimContext &, std::string_view arg, Clock::time_point) {
    if (!arg.empty())
        return Reply::error;
    std::string bytes;
    bytes += static_cast<char>(x.mt.size() >> 8);
    bytes += static_cast<char>(x.mt.size() & 0xff);
    bytes.append(x.mt.begin(), x.mt.end());
    // Skips the two length bytes, since the checksum covers only the message.
    uint16_t sum = sbd_checksum(std::string_view(bytes).substr(2));
    if (x.badmt_count > 0) {
        x.badmt_count--;
        // Flips bits in both checksum bytes, so the result cannot match by chance. x.mt itself is
        // untouched and the next read is right again.
        sum ^= 0x5a5a;
    }
    bytes += static_cast<char>(sum >> 8);
    bytes += static_cast<char>(sum & 0xff);
    // Sent as raw bytes, without the CR and LF of an information line, because the reader goes by
    // the length.
    xcvr_emit(x, bytes);
    x.rb_reads++;
    return Reply::ok;
}

Reply clear_buffers(Transceiver &x, SimContext &, std::string_view arg, Clock::time_point) {
    unsigned which;
    if (!number_in(arg, 0, 2, which))
        return Reply::error;
    // 0 clears the MO buffer, 1 the MT buffer and 2 both.
    if (which != 1)
        x.mo.clear();
    if (which != 0)
        x.mt.clear();
    xcvr_line(x, "0");
    return Reply::ok;
}

Reply copy_mo_to_mt(Transceiver &x, SimContext &, std::string_view arg, Clock::time_point) {
    if (!arg.empty())
        return Reply::error;
    // Overwrites the MT buffer even when the MO buffer is empty, which then reports size 0.
    x.mt = x.mo;
    xcvr_line(x, "SBDTC: Outbound SBD Copied to Inbound SBD: size = " + std::to_string(x.mt.size()));
    return Reply::ok;
}

Reply signal_quality(Transceiver &x, SimContext &, std::string_view arg, Clock::time_point) {
    if (!arg.empty())
        return Reply::error;
    xcvr_line(x, "+CSQ: " + std::to_string(x.signal));
    return Reply::ok;
}

Reply session_timeout(Transceiver &x, SimContext &, std::string_view arg, Clock::time_point) {
    return number_in(arg, 0, 65535, x.session_timeout) ? Reply::ok : Reply::error;
}

Reply buffer_status(Transceiver &x, SimContext &, std::string_view arg, Clock::time_point) {
    if (!arg.empty())
        return Reply::error;
    char line[64];
    // The first and third fields only tell whether the MO and MT buffers hold anything. The
    // sequence number of each follows its flag.
    snprintf(line, sizeof line, "+SBDS: %d, %u, %d, %u", x.mo.empty() ? 0 : 1, static_cast<unsigned>(x.momsn),
             x.mt.empty() ? 0 : 1, static_cast<unsigned>(x.mtmsn));
    xcvr_line(x, line);
    return Reply::ok;
}

Reply traffic_management(Transceiver &x, SimContext &ctx, std::string_view arg, Clock::time_point now) {
    if (!arg.empty())
        return Reply::error;
    xcvr_line(x, "+SBDLOE: 0, " + std::to_string(xcvr_loe_left(x, ctx, now)));
    return Reply::ok;
}

// Longer names before their prefixes (+SBDIXA before +SBDIX, +SBDST= before +SBDS).
constexpr CommandDef commands[] = {
    {"+SBDIXA", true, session},
    {"+SBDIX", true, session},
    {"+SBDWB=", true, write_binary},
    {"+SBDRB", true, read_binary},
    {"+SBDD", true, clear_buffers},
    {"+SBDTC", true, copy_mo_to_mt},
    {"+SBDMTA=", true, ring_alerts},
    {"+CIER=", true, indicator_events},
    {"+CGSN", true, imei},
    {"+SBDST=", false, session_timeout},
    {"+SBDS", false, buffer_status},
    {"+SBDLOE", false, traffic_management},
    {"+CSQ", false, signal_quality},
    {"&K", true, flow},
    {"&D", true, dtr},
    {"E", true, echo},
    {"V", true, verbose},
    {"Q", true, quiet},
    {"", true, at},
};

// Case-insensitive prefix test.
bool starts_with_name(std::string_view text, std::string_view name) {
    if (text.size() < name.size())
        return false;
    for (size_t i = 0; i < name.size(); i++) {
        // Only the typed text is raised to upper case, so names in the table have to be written in
        // capitals. "at+sbdix" then matches "+SBDIX".
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != name[i])
            return false;
    }
    return true;
}

}  // namespace

void at_command(Transceiver &x, SimContext &ctx, std::string_view line, Clock::time_point now) {
    // Drops the first two characters without looking at them. The caller has to pass a line that
    // starts with AT, and substr throws if it is shorter than two.
    std::string_view rest = line.substr(2);
    Reply reply = Reply::error;
    for (const CommandDef &c : commands) {
        if (!starts_with_name(rest, c.name))
            continue;
        if (c.core || !x.model.core)
            reply = c.run(x, ctx, rest.substr(std::string_view(c.name).size()), now);
        // The first match decides, even when the model lacks the command; the reply then stays
        // ERROR. Without this, the empty last name would be tried as well.
        break;
    }
    if (reply != Reply::later)
        xcvr_result(x, reply == Reply::ok);
}
