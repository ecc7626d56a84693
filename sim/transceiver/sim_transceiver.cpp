// SPDX-License-Identifier: Apache-2.0
// sim-transceiver: simulated SBD transceivers on pseudo-terminals, joined by
// a simulated satellite network. Each --tty is one transceiver speaking the
// SBD AT command set; --route turns one's MO messages into another's MT
// messages; --record keeps every MO message the network receives; the
// control socket injects network events and faults. One poll loop, timers on
// the monotonic clock.
#include "event_loop.h"
#include "log.h"
#include "sim.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

log_config transceiver_log = {LOG_NOTICE, "sim-transceiver", false, false, false, false};

constexpr const char *usage_text =
    "Usage: %s [-v] [--time-scale N] [--control PATH] [--record DIR] [--route FROM=TO]...\n"
    "          --tty PATH=IMEI[,flag...]...\n"
    "  --tty PATH=IMEI  a transceiver on a new pseudo-terminal, symlinked at PATH;\n"
    "                   flags: core, noecho, numeric, nospace, max=N (largest MO)\n"
    "  --route FROM=TO  MO messages of IMEI FROM are queued as MT messages for TO\n"
    "  --record DIR     every MO message received as DIR/<IMEI>/<MOMSN>.sbd\n"
    "  --control PATH   Unix stream socket taking one command per line\n"
    "  --time-scale N   simulated time runs N times faster\n"
    "  -v               each command and reply on standard error\n"
    "Control commands (one a line; answered \"ok ...\" or \"error <reason>\"):\n"
    "  mt IMEI HEX, ring IMEI, signal IMEI 0-5, service IMEI 0|1 [S],\n"
    "  fail IMEI CODE [N], loe IMEI S, slow IMEI S, garbage IMEI [N], drop IMEI [N],\n"
    "  badmt IMEI [N], reboot IMEI [S], unplug IMEI, plug IMEI, stats IMEI\n";

[[noreturn]] void usage(const char *program) {
    fprintf(stderr, usage_text, program);
    exit(exit_usage);
}

// Tests the form only, 15 decimal digits; a check digit is not verified.
bool is_imei(std::string_view text) {
    return text.size() == 15 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// PATH=IMEI[,flag...]
bool parse_tty(std::string_view text, Unit &unit) {
    // The '=' followed by an IMEI and the end or a ',' (flags hold '=' too).
    size_t eq = text.size();
    // Searches from the right, because both the path and the flags may contain '='. In
    // "/tmp/a=b=123456789012345,max=340" the last '=' is followed by "340" and is passed over; the
    // next one has 15 digits and a ',' behind it, so the path becomes "/tmp/a=b". Reading text[eq
    // + 16] stays in bounds: a full IMEI that does not end the text has a character after it.
    do {
        eq = text.rfind('=', eq - 1);
    } while (eq != std::string_view::npos && eq > 0 &&
             !(is_imei(text.substr(eq + 1, 15)) && (text.size() == eq + 16 || text[eq + 16] == ',')));
    if (eq == std::string_view::npos || eq == 0)
        return false;
    unit.port.path = std::string(text.substr(0, eq));
    std::string_view rest = text.substr(eq + 1);
    size_t comma = rest.find(',');
    if (!is_imei(rest.substr(0, comma)))
        return false;
    Transceiver &x = unit.xcvr;
    x.imei = std::string(rest.substr(0, comma));
    // Each round cuts off the part up to the comma and takes the next flag. A trailing comma
    // yields an empty flag, which matches nothing and is refused.
    while (comma != std::string_view::npos) {
        rest.remove_prefix(comma + 1);
        comma = rest.find(',');
        std::string flag(rest.substr(0, comma));
        if (flag == "core")
            x.model.core = true;
        else if (flag == "noecho")
            x.model.echo = false;
        else if (flag == "numeric")
            x.model.verbose = false;
        else if (flag == "nospace")
            x.model.spaces = false;
        else if (flag.starts_with("max=")) {
            char *end = nullptr;
            unsigned long max = strtoul(flag.c_str() + 4, &end, 10);
            // Refuses trailing characters as well as numbers out of range; "max=" without digits
            // reads as 0 and fails too.
            if (*end != '\0' || max < 1 || max > 65535)
                return false;
            x.model.max_mo = max;
        } else
            return false;
    }
    return true;
}

bool parse_route(std::string_view text, NetworkRoute &route) {
    // The first '=' will do here, since neither side may contain one: a second would fail the
    // digit test of the right-hand IMEI.
    size_t eq = text.find('=');
    if (eq == std::string_view::npos || !is_imei(text.substr(0, eq)) || !is_imei(text.substr(eq + 1)))
        return false;
    route = {std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
    return true;
}

void parse_options(int argc, char **argv, Sim &sim) {
    static const option long_options[] = {
        {"tty", required_argument, nullptr, 't'},       {"route", required_argument, nullptr, 'r'},
        {"record", required_argument, nullptr, 'R'},    {"control", required_argument, nullptr, 'c'},
        {"time-scale", required_argument, nullptr, 's'}, {nullptr, 0, nullptr, 0},
    };
    int opt;
    while ((opt = getopt_long(argc, argv, "v", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'v':
            sim.ctx.verbose = true;
            break;
        case 't': {
            Unit &u = sim.units.emplace_back();
            // The unit is already in the list when it is parsed. If the lookup gives another unit,
            // an earlier --tty has the same IMEI, and duplicates are refused because commands and
            // routes find units by IMEI.
            if (!parse_tty(optarg, u) || find_unit(sim, u.xcvr.imei) != &u)
                usage(argv[0]);
            break;
        }
        case 'r': {
            NetworkRoute route;
            if (!parse_route(optarg, route))
                usage(argv[0]);
            sim.ctx.net.routes.push_back(route);
            break;
        }
        case 'R':
            sim.ctx.net.record_dir = optarg;
            break;
        case 'c':
            sim.control_path = optarg;
            break;
        case 's': {
            char *end = nullptr;
            double scale = strtod(optarg, &end);
            // Written as a negated range so that NaN, for which every comparison is false, is
            // refused as well.
            if (*end != '\0' || !(scale > 0 && scale <= 1e6))
                usage(argv[0]);
            sim.ctx.time_scale = scale;
            break;
        }
        default:
            usage(argv[0]);
        }
    }
    if (optind != argc || sim.units.empty())
        usage(argv[0]);
    // Routes are checked after all options are read, so a --route may stand before the --tty it
    // names.
    for (const NetworkRoute &route : sim.ctx.net.routes)
        if (!find_unit(sim, route.from) || !find_unit(sim, route.to))
            usage(argv[0]);
}

int listen_control(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating NUL must fit as well: where sun_path has 108 bytes, the longest path is 107.
    if (path.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "sim-transceiver: control path too long: %s\n", path.c_str());
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("sim-transceiver: socket");
        return -1;
    }
    // A socket file left by an earlier run would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        fprintf(stderr, "sim-transceiver: bind/listen(\"%s\"): %s\n", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Also used when the start fails halfway: units not yet plugged are skipped by pty_unplug, and the
// control path is removed only if the socket was set up.
void tear_down(Sim &sim) {
    for (Unit &u : sim.units)
        pty_unplug(u.port);
    if (sim.control)
        unlink(sim.control_path.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    log_cfg = &transceiver_log;
    Sim sim;
    parse_options(argc, argv, sim);
    // Mailboxes have to exist before traffic starts, as network_queue_mt refuses an IMEI it does
    // not know.
    for (Unit &u : sim.units) {
        xcvr_power_up(u.xcvr);
        network_add_imei(sim.ctx.net, u.xcvr.imei);
    }
    // Joins the two halves of the simulator: the network knows only IMEIs, and this hook finds the
    // transceiver to tell. It captures `sim` by reference, which holds because `sim` lives until
    // main returns.
    sim.ctx.net.on_mt_queued = [&sim](const std::string &imei) {
        if (Unit *u = find_unit(sim, imei))
            xcvr_mt_queued(u->xcvr);
    };
    // An existing directory is accepted; missing parent directories are not created.
    if (!sim.ctx.net.record_dir.empty() && mkdir(sim.ctx.net.record_dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "sim-transceiver: mkdir(\"%s\"): %s\n", sim.ctx.net.record_dir.c_str(), strerror(errno));
        return exit_failed;
    }
    // Writing to a pipe whose reader has gone then fails with EPIPE instead of ending the process
    // before tear_down.
    signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked before the first symlink is made. A stop signal during the start stays pending until
    // the loop reads it through its signalfd, so the process still leaves by way of tear_down.
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    for (Unit &u : sim.units) {
        if (pty_plug(u.port) != 0) {
            tear_down(sim);
            return exit_failed;
        }
    }
    if (!sim.control_path.empty()) {
        sim.control.reset(listen_control(sim.control_path));
        if (!sim.control) {
            tear_down(sim);
            return exit_failed;
        }
    }
    // Printed once the ttys and the control socket exist, so a script may wait for this line
    // before opening them. The flush is needed because stdout is buffered when it is a pipe or a
    // file.
    printf("ready\n");
    fflush(stdout);
    int rc = run_event_loop(sim, stop_signals);
    tear_down(sim);
    return rc == 0 ? exit_ok : exit_failed;
}
