// SPDX-License-Identifier: Apache-2.0
// The simulator's poll loop and its handlers.
#include "event_loop.h"

#include "sim_util.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A master that fails (no driver should make it) is left alone this long.
constexpr auto tty_retry = std::chrono::milliseconds(100);

// Takes only bytes that a write has already accepted, so the verbose log shows what really left
// for the driver.
void log_output(const Sim &sim, const Transceiver &x, std::string_view bytes) {
    if (sim.ctx.verbose)
        fprintf(stderr, "sim-transceiver: %s > %s\n", x.imei.c_str(), escape_bytes(bytes).c_str());
}

// Reads once per poll round; longer input stays in the tty and makes the next poll return at once.
// The master is non-blocking, so EAGAIN and EINTR just mean trying again later. An end or another
// error sets read_again, which keeps the unit out of the poll set until the pause is over.
void tty_readable(Sim &sim, Unit &u, Clock::time_point now) {
    char buf[1024];
    ssize_t n = read(u.port.master.get(), buf, sizeof buf);
    if (n > 0) {
        xcvr_input(u.xcvr, sim.ctx, std::string_view(buf, static_cast<size_t>(n)), now);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fprintf(stderr, "sim-transceiver: read(%s): %s\n", u.port.path.c_str(), n == 0 ? "end" : strerror(errno));
        u.read_again = now + tty_retry;
    }
}

void tty_writable(Sim &sim, Unit &u, Clock::time_point now) {
    std::string &out = u.xcvr.out;
    ssize_t n = write(u.port.master.get(), out.data(), out.size());
    if (n > 0) {
        // Logged before the erase, because the view points into `out`. After a short write the
        // rest stays queued and is logged when it goes.
        log_output(sim, u.xcvr, std::string_view(out).substr(0, static_cast<size_t>(n)));
        out.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        fprintf(stderr, "sim-transceiver: write(%s): %s\n", u.port.path.c_str(), strerror(errno));
        u.read_again = now + tty_retry;
    }
}

void accept_client(Sim &sim) {
    int fd = accept4(sim.control.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // A client over the limit is accepted and closed at once. Left in the backlog it would keep
    // the listening socket readable, and poll would return without ever sleeping.
    if (sim.clients.size() >= control_clients_max) {
        close(fd);
        return;
    }
    sim.clients.push_back(ControlClient{unique_fd(fd), {}, {}});
}

// Returns false when the connection is broken. A full socket buffer is no failure: the unsent rest
// stays in `out`, which makes the loop ask for POLLOUT.
bool client_writable(ControlClient &c) {
    ssize_t n = send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    c.out.erase(0, static_cast<size_t>(n));
    return true;
}

// Reads the client's lines and answers each; false when it is to be closed.
bool client_readable(Sim &sim, ControlClient &c, Clock::time_point now) {
    char buf[4096];
    ssize_t n = recv(c.fd.get(), buf, sizeof buf, 0);
    if (n == 0 && !c.out.empty())
        client_writable(c);  // a client that shut its side down still reads
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        return false;
    if (n < 0)
        return true;
    // Lines may arrive in pieces or several at once. After "ring X\nsta" one command is carried
    // out and "sta" waits in `in` for the rest of its line.
    c.in.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = c.in.find('\n')) != std::string::npos) {
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        std::string reply = control_command(sim, line, now);
        if (sim.ctx.verbose)
            fprintf(stderr, "sim-transceiver: control: %s -> %s\n", line.c_str(), reply.c_str());
        c.out += reply + "\n";
    }
    // Whole lines are gone from `in` by now, so the first test measures one unfinished line. The
    // second bounds the replies of a client that sends commands without reading: 4 * 8192 = 32768
    // bytes.
    if (c.in.size() > control_line_max || c.out.size() > 4 * control_line_max)
        return false;
    return true;
}

// Finds the earliest moment at which a unit needs attention, in the form poll takes: -1 waits
// without limit, 0 does not wait.
int poll_timeout_ms(const Sim &sim, Clock::time_point now) {
    Clock::time_point next = Clock::time_point::max();
    for (const Unit &u : sim.units) {
        next = std::min(next, xcvr_next_deadline(u.xcvr));
        // A read_again that has passed is left out: that tty is in the poll set again, and an old
        // time here would make every timeout 0.
        if (u.read_again > now)
            next = std::min(next, u.read_again);
    }
    if (next == Clock::time_point::max())
        return -1;
    if (next <= now)
        return 0;
    // Rounded up, so that poll does not wake just before the deadline: 0.4 ms left gives 1, where
    // cutting off would give 0 and a busy loop. The cap of a minute keeps the value within an int;
    // waking early only means computing it again.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::min<long long>(ms, 60000));
}

}  // namespace

int run_event_loop(Sim &sim, const sigset_t &stop_signals) {
    // A signalfd delivers only signals that are blocked, hence the caller's duty to block them
    // first.
    unique_fd sfd(signalfd(-1, &stop_signals, SFD_CLOEXEC));
    if (!sfd) {
        perror("sim-transceiver: signalfd");
        return -1;
    }
    std::vector<pollfd> fds;
    std::vector<Unit *> polled_units;
    for (;;) {
        Clock::time_point now = Clock::now();
        fds.clear();
        polled_units.clear();
        fds.push_back({sfd.get(), POLLIN, 0});
        // Without a control socket the entry is -1, which poll skips. The slot is kept so that the
        // clients start at index 2 in either case.
        fds.push_back({sim.control ? sim.control.get() : -1, POLLIN, 0});
        for (ControlClient &c : sim.clients)
            fds.push_back({c.fd.get(), static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        for (Unit &u : sim.units) {
            // A skipped unit is missing from polled_units as well as from fds, which keeps the two
            // lists in step when the events are handed out below.
            if (!u.port.master || u.read_again > now)
                continue;
            polled_units.push_back(&u);
            // POLLOUT is asked for only while output waits; an idle tty is nearly always writable
            // and would end each poll at once.
            fds.push_back({u.port.master.get(), static_cast<short>(POLLIN | (u.xcvr.out.empty() ? 0 : POLLOUT)), 0});
        }
        int ready = poll(fds.data(), fds.size(), poll_timeout_ms(sim, now));
        if (ready < 0 && errno != EINTR) {
            perror("sim-transceiver: poll");
            return -1;
        }
        // Read again because poll may have slept for long; deadlines are judged by the time after
        // it.
        now = Clock::now();
        if (ready > 0) {
            if (fds[0].revents & POLLIN)
                return 0;
            // Runs on through the clients and then the ttys, in the order the entries were added
            // above.
            size_t i = 2;
            std::vector<bool> keep(sim.clients.size(), true);
            for (size_t k = 0; k < sim.clients.size(); k++, i++) {
                short ev = fds[i].revents;
                if (ev & (POLLIN | POLLHUP | POLLERR))
                    keep[k] = client_readable(sim, sim.clients[k], now);
                if (keep[k] && (ev & POLLOUT))
                    keep[k] = client_writable(sim.clients[k]);
            }
            // Clients are removed after all of them were served, since an earlier erase would
            // shift the rest against their fds entries. Going backwards keeps the lower indexes
            // valid.
            for (size_t k = sim.clients.size(); k-- > 0;)
                if (!keep[k])
                    sim.clients.erase(sim.clients.begin() + static_cast<long>(k));
            for (Unit *u : polled_units) {
                short ev = fds[i++].revents;
                // A control command above may have unplugged this tty.
                if (!u->port.master)
                    continue;
                if (ev & (POLLIN | POLLHUP | POLLERR))
                    tty_readable(sim, *u, now);
                if (u->port.master && (ev & POLLOUT))
                    tty_writable(sim, *u, now);
            }
            // New clients join last: they have no entry in this round's fds.
            if (fds[1].revents & POLLIN)
                accept_client(sim);
        }
        // Runs after timeouts and interrupted polls too, so timers advance without any traffic.
        for (Unit &u : sim.units)
            xcvr_tick(u.xcvr, sim.ctx, now);
        // Replies that fit in the tty's buffer go out without waiting for a poll round.
        for (Unit &u : sim.units)
            if (u.port.master && !u.xcvr.out.empty() && u.read_again <= now)
                tty_writable(sim, u, now);
    }
}
