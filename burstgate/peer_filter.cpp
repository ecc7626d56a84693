// SPDX-License-Identifier: Apache-2.0
// Allowed peer ranges and rate-limited records of refused peers.
#include "peer_filter.h"

#include "burstgate.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// An address matches when its host-order value ANDed with mask equals network; a bare address is
// kept as /32 and matches only itself.
struct peer_range {
    uint32_t network;  // host order, masked
    uint32_t mask;
};

// Neither the array nor its count is guarded by report_lock, so ranges must be in place before
// another thread calls peer_allowed.
peer_range ranges[peer_filter_max];
int range_count = 0;

// Refused peers reported lately; the oldest entry makes room for a new one.
struct reported_peer {
    uint32_t addr;
    long long at_ms;
};
constexpr int reported_max = 32;
constexpr long long peer_quiet_ms = 60000;
constexpr int records_per_minute = 10;

// Guards the fields below it; may_report takes no lock itself and relies on its caller holding
// this one.
std::mutex report_lock;
reported_peer reported[reported_max];
int reported_count = 0;
long long window_start_ms = 0;
int window_records = 0;
unsigned unreported = 0;

long long monotonic_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Whether a record for this peer may go out now; notes it if so.
bool may_report(uint32_t addr, long long now) {
    if (now - window_start_ms >= 60000) {
        window_start_ms = now;
        window_records = 0;
    }
    int slot = -1;
    for (int i = 0; i < reported_count; i++) {
        if (reported[i].addr == addr) {
            if (now - reported[i].at_ms < peer_quiet_ms)
                return false;
            slot = i;
        }
    }
    // Checked before a slot is picked, so a refusal that goes unrecorded neither evicts an entry
    // nor renews a peer's quiet minute.
    if (window_records == records_per_minute)
        return false;
    if (slot < 0 && reported_count < reported_max) {
        slot = reported_count++;
    } else if (slot < 0) {
        // At ten records a window, 32 entries span at least four windows, so the oldest is past
        // its quiet minute and dropping it cannot bring that peer's next record forward.
        slot = 0;
        for (int i = 1; i < reported_count; i++)
            if (reported[i].at_ms < reported[slot].at_ms)
                slot = i;
    }
    reported[slot] = {addr, now};
    window_records++;
    return true;
}

}  // namespace

bool peer_filter_add(const char *cidr) {
    char address[INET_ADDRSTRLEN];
    const char *slash = strchr(cidr, '/');
    size_t length = slash ? static_cast<size_t>(slash - cidr) : strlen(cidr);
    if (length >= sizeof address || range_count == peer_filter_max)
        return false;
    memcpy(address, cidr, length);
    address[length] = '\0';
    in_addr parsed;
    if (inet_pton(AF_INET, address, &parsed) != 1)
        return false;
    int bits = 32;
    if (slash) {
        char *end;
        long n = strtol(slash + 1, &end, 10);
        if (end == slash + 1 || *end || n < 0 || n > 32)
            return false;
        bits = static_cast<int>(n);
    }
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    ranges[range_count++] = {ntohl(parsed.s_addr) & mask, mask};
    return true;
}

bool peer_allowed(const sockaddr_in &peer, const char *side) {
    if (range_count == 0)
        return true;
    uint32_t addr = ntohl(peer.sin_addr.s_addr);
    for (int i = 0; i < range_count; i++)
        if ((addr & ranges[i].mask) == ranges[i].network)
            return true;
    std::lock_guard hold(report_lock);
    // The count carries over to the next record that may go out, whichever peer that one is about.
    if (!may_report(addr, monotonic_ms())) {
        unreported++;
        return false;
    }
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    if (unreported > 0)
        TRACE_AS("peer_allowed", LOG_WARNING, "refused %s peer %s: not an allowed peer (and %u refusals unreported)",
                 side, text, unreported);
    else
        TRACE_AS("peer_allowed", LOG_WARNING, "refused %s peer %s: not an allowed peer", side, text);
    unreported = 0;
    return false;
}
