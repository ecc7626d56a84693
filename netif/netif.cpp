// SPDX-License-Identifier: Apache-2.0
// getifaddrs behind an rtnetlink watch of IPv4 address events.
#include "netif.h"

#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace {

ifaddrs *take_list() {
    ifaddrs *list = nullptr;
    return getifaddrs(&list) == 0 ? list : nullptr;
}

unique_fd open_watch() {
    unique_fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    sockaddr_nl local = {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (fd && bind(fd.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
        fd.reset();
    return fd;
}

// True when a waiting report says an IPv4 address came or went, or when
// reports were lost (the socket's buffer ran over): then the list may be out
// of date too.
bool address_changed(int watch) {
    alignas(nlmsghdr) char buffer[8192];
    bool changed = false;
    for (;;) {
        ssize_t n = recv(watch, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return changed || errno == ENOBUFS;
        }
        if (n == 0)
            return changed;
        size_t left = static_cast<size_t>(n);
        for (auto *report = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(report, left);
             report = NLMSG_NEXT(report, left))
            if (report->nlmsg_type == RTM_NEWADDR || report->nlmsg_type == RTM_DELADDR)
                changed = true;
    }
}

}  // namespace

// The watch is open before the list is taken, so that a change in between
// is reported on it.
netif_list::netif_list() : watch_(open_watch()) { retake(); }

netif_list::~netif_list() {
    if (entries_)
        freeifaddrs(entries_);
}

void netif_list::refresh() {
    if (watch_ && address_changed(watch_.get()))
        stale_ = true;
    if (stale_)
        retake();
}

// A list that cannot be had leaves the old one in place, marked for the next
// try.
void netif_list::retake() {
    ifaddrs *fresh = take_list();
    stale_ = fresh == nullptr;
    if (!fresh)
        return;
    if (entries_)
        freeifaddrs(entries_);
    entries_ = fresh;
}
