// SPDX-License-Identifier: Apache-2.0
// One captured packet down to the UDP datagram it carries: link layer
// (Ethernet, Linux cooked SLL and SLL2, raw IP), IPv4 or IPv6, UDP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dplcat {

// Whether dplcat can take packets of a capture's link type.
bool linkTypeSupported(int linkType);

struct UdpDatagram {
    int family = 0;  // AF_INET or AF_INET6
    uint8_t source[16] = {};
    uint8_t destination[16] = {};
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    std::span<const uint8_t> payload;
};

enum class PacketKind {
    datagram,  // a whole UDP datagram to one of the ports: in `out`
    other,     // not for dplcat: another protocol or port, a later fragment
    problem,   // cut short, damaged or a first fragment: `problem` says which
};

struct Ports {
    uint16_t dpl;
    uint16_t status;
    bool wanted(uint16_t port) const { return port == dpl || port == status; }
};

// Takes apart the `captured` bytes of a packet that was `wireLength` bytes
// long on the wire. Never reads past `captured`. A problem is described in
// `problem` (at most `size` bytes with the terminator).
PacketKind parsePacket(int linkType, std::span<const uint8_t> captured, uint32_t wireLength, Ports ports,
                       UdpDatagram &out, char *problem, size_t size);

}  // namespace dplcat
