// SPDX-License-Identifier: Apache-2.0
// The UDP side: the receive socket for the handset-link datagrams and the
// relay of each of them to every broadcast address.
#pragma once

#include <cstdint>
#include <ifaddrs.h>
#include <span>

// A UDP socket allowed to broadcast; -1 (errno set) on failure.
int open_send_socket();

// A UDP socket that shares its port with the other readers; -1 on failure.
int open_receive_socket();

// Binds the receive socket to every local address and `port`; -1 on failure.
int bind_receive_socket(int fd, uint16_t port);

// Interfaces the relay may use (-r); none named: every one.
inline constexpr int relay_iface_max = 8;
struct relay_ifaces {
    const char *names[relay_iface_max];
    int count;
};
// Whether the interface of that name may carry the relay.
bool relay_allowed(const relay_ifaces &allowed, const char *name);

// Sends the datagram to `port` once for every broadcast-flagged entry of the
// interface list that `allowed` names: to the entry's IPv4 broadcast
// address, or else to 0.0.0.0. Send results are not examined.
void relay_datagram(int send_socket, const ifaddrs *interfaces, const relay_ifaces &allowed, uint16_t port,
                    std::span<const uint8_t> datagram);
