// SPDX-License-Identifier: Apache-2.0
// The watch loop.
#include "watch_loop.h"

#include "dpl.h"
#include "svcnotify.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>

namespace {

constexpr uint32_t watched_events = dirwatch_names | IN_CLOSE_WRITE | IN_ATTRIB;

std::string parent_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

watch_loop::watch_loop(const settings &s, hub &shared, history &hist)
    : s_(s), shared_(shared), history_(hist), mt_(s.bridge_port) {
    dirs_.reserve(32);
}

void watch_loop::watch(const std::string &dir) {
    for (const std::string &d : dirs_)
        if (d == dir)
            return;
    if (dirs_.size() == dirs_.capacity())
        return;  // the pointers the watches hold must stay valid
    dirs_.push_back(dir);
    if (watches_.empty() || watches_.back()->add(dirs_.back().c_str(), watched_events) < 0) {
        watches_.push_back(std::make_unique<dirwatch>());
        if (watches_.back()->add(dirs_.back().c_str(), watched_events) < 0)
            fprintf(stderr, "boxpanel: cannot watch %s\n", dir.c_str());
    }
}

bool watch_loop::start() {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(s_.dpl_port);
    if (sock < 0 || setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 || !dpl::askDestination(sock) ||
        bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        fprintf(stderr, "boxpanel: UDP port %u: %s\n", s_.dpl_port, strerror(errno));
        return false;
    }
    dpl_.reset(sock);

    std::string files[] = {s_.kst_status, s_.modem_status, s_.sbd_status, s_.callerid};
    for (const std::string &f : files)
        watch(parent_of(f));
    watch(s_.spool + "/outbox");
    watch(s_.spool + "/inbox");
    watch(s_.lock_dir);
    if (!s_.led.empty())
        watch("/sys/class/leds/" + s_.led);
    // A folder that is not there yet (sbdmodem's before its start) is
    // watched once it appears, which its parent's watch tells.
    std::vector<std::string> parents;
    for (const std::string &d : dirs_)
        parents.push_back(parent_of(d));
    for (const std::string &p : parents)
        watch(p);
    refresh();
    return true;
}

void watch_loop::refresh() {
    box_snapshot b = read_box(s_);
    history_.note(b.modem, time(nullptr));
    shared_.set_box(std::move(b));
}

void watch_loop::on_datagram() {
    uint8_t buffer[dpl::datagramSize];
    sockaddr_in from{};
    in_addr to{};
    ssize_t n = dpl::receiveWithDestination(dpl_.get(), buffer, sizeof buffer, from, to);
    if (n <= 0)
        return;
    shared_.count_datagram();
    for (decoded_line &line : decoder_.take({buffer, static_cast<size_t>(n)}, from, to, s_.dpl_port))
        shared_.add_trace(std::move(line.text), std::move(line.json));
}

void watch_loop::on_watches(std::span<const pollfd> waits) {
    bool woken = false;
    for (const pollfd &w : waits)
        woken |= w.revents != 0;
    if (!woken)
        return;
    // Every instance is read, not only the one that woke: a folder that
    // appeared (its parent's event) is watched again by its own instance.
    bool changed = false;
    dirwatch_event e;
    for (const auto &w : watches_)
        while (w->next(e))
            changed = true;
    if (changed)
        refresh();
}

void watch_loop::run(const sigset_t &stops) {
    unique_fd signals(signalfd(-1, &stops, SFD_CLOEXEC));
    if (!signals) {
        perror("boxpanel: signalfd");
        return;
    }
    // Under a service manager's watchdog the loop wakes at least twice per
    // interval to ping it; elsewhere it sleeps until something happens.
    svc_watchdog &dog = svc_process_watchdog();
    int dog_id = dog.join();
    std::vector<pollfd> waits;
    for (;;) {
        waits.clear();
        waits.push_back({signals.get(), POLLIN, 0});
        waits.push_back({dpl_.get(), POLLIN, 0});
        waits.push_back({mt_.fd(), mt_.events(), 0});  // ignored while negative
        for (const auto &w : watches_)
            waits.push_back({w->fd(), POLLIN, 0});
        int timeout = mt_.timeout_ms();
        if (dog.wait_ms() >= 0 && (timeout < 0 || dog.wait_ms() < timeout))
            timeout = dog.wait_ms();
        int ready = poll(waits.data(), waits.size(), timeout);
        dog.alive(dog_id);
        if (ready < 0 && errno != EINTR) {
            perror("boxpanel: poll");
            return;
        }
        if (ready > 0) {
            if (waits[0].revents)
                return;
            if (waits[1].revents)
                on_datagram();
            if (waits[2].revents)
                mt_.on_ready(waits[2].revents, shared_);
            on_watches(std::span(waits).subspan(3));
        }
        mt_.on_timeout(shared_);  // a due attempt, whatever else woke the loop
    }
}
