// SPDX-License-Identifier: Apache-2.0
// MT delivery: inbox files in alphabetical order, each under its reader lock.
#include "mt_delivery.h"

#include "burstgate.h"
#include "client_table.h"

#include "log.h"
#include "sbdspool.h"
#include "sbdspool_listing.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

namespace {

constexpr char pass_name[] = "process_mt_sbd";

// Dotted-decimal text of an IPv4 address, 0.0.0.0 when there is none.
struct ipv4_text {
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    explicit ipv4_text(const sockaddr *addr) {
        if (addr && addr->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(addr)->sin_addr, text, sizeof text);
    }
};

in_addr ipv4_of(const sockaddr *addr) {
    if (addr && addr->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(addr)->sin_addr;
    return in_addr{INADDR_ANY};
}

// One datagram per broadcast-capable entry: an IPv4 entry to its broadcast
// address, any other (another family of the same interface) to 0.0.0.0,
// which is this host.
void broadcast(mt_broadcast &out, std::span<const uint8_t> data) {
    for (const ifaddrs *ifa = out.interfaces; ifa; ifa = ifa->ifa_next) {
        if (!(ifa->ifa_flags & IFF_BROADCAST))
            continue;
        if (log_cfg->level >= LOG_DEBUG)
            TRACE_AS(pass_name, LOG_DEBUG, "%s - %s/%s/%s \n", ifa->ifa_name, ipv4_text(ifa->ifa_addr).text,
                     ipv4_text(ifa->ifa_netmask).text, ipv4_text(ifa->ifa_broadaddr).text);
        out.destination.sin_addr = ipv4_of(ifa->ifa_broadaddr);
        if (sendto(out.socket, data.data(), data.size(), 0, reinterpret_cast<const sockaddr *>(&out.destination),
                   sizeof out.destination) < 0)
            TRACE_AS(pass_name, LOG_ERR, "sendto failed addr=%s: %m", ipv4_text(ifa->ifa_addr).text);
    }
}

// Reads at most one buffer of the file; -1 after its record.
ssize_t read_mt_file(const char *path, uint8_t (&buffer)[message_capacity]) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        TRACE_AS(pass_name, LOG_ERR, "open failed for %s: %m", path);
        return -1;
    }
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0)
        TRACE_AS(pass_name, LOG_ERR, "read failed on %s: %m", path);
    close(fd);
    return n;
}

// Handles one inbox entry unless another reader holds it; false when one does.
bool deliver_file(mt_broadcast &out, const char *name, uint8_t (&buffer)[message_capacity]) {
    char path[sizeof settings.inbox + sizeof(dirent::d_name)];  // never cut
    char lockpath[path_size];
    snprintf(path, sizeof path, "%s/%s", settings.inbox, name);
    snprintf(lockpath, sizeof lockpath, "%s/in.%s.lck", lock_dir, name);
    TRACE_AS(pass_name, LOG_INFO, "new file %s\n", path);

    int err = lock_file(lockpath);
    if (err == EAGAIN) {
        TRACE_AS(pass_name, LOG_DEBUG, "lock_file returned EAGAIN");
        return false;
    }
    if (err == EEXIST) {
        TRACE_AS(pass_name, LOG_DEBUG, "lock_file returned EEXIST");
        return false;
    }
    if (err != 0) {
        errno = err;
        TRACE_AS(pass_name, LOG_ERR, "Failure attempting to create lock for %s: %m", path);
        exit(exit_fatal);
    }

    ssize_t n = read_mt_file(path, buffer);
    if (n >= 0) {
        std::span<const uint8_t> message(buffer, static_cast<size_t>(n));
        broadcast(out, message);
        if (unlink(path) != 0)
            TRACE_AS(pass_name, LOG_ERR, "unlink %s failed: %m", path);
        deliver_to_clients(message);
    }
    unlink(lockpath);
    return true;
}

}  // namespace

int process_mt_sbd(mt_broadcast &out) {
    sbdspool_listing listing(settings.inbox);
    if (!listing.ok()) {
        TRACE_AS(pass_name, LOG_ERR, "scandir failed on %s: %m\n", settings.inbox);
        return 0;
    }
    int held = 0;
    uint8_t buffer[message_capacity];
    for (int i = 0; i < listing.count(); i++) {
        const char *name = listing.name(i);
        // A temporary name is a file the modem side is still writing and
        // renames into place when it is whole. Taking it would send it cut
        // short (or empty) and delete it under the writer, whose rename then
        // fails: the message would be lost.
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !sbdspool_temporary(name) &&
            !deliver_file(out, name, buffer))
            held++;
    }
    return held;
}
