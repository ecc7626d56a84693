// SPDX-License-Identifier: Apache-2.0
// Link layer, IP and UDP headers of a captured packet. Every length is
// checked against the bytes captured before it is used; Ethernet padding
// behind a short IP packet is dropped by the IP length.
#include "packet.h"

#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <pcap/dlt.h>

namespace dplcat {

namespace {

// Peels a captured packet layer by layer down to its UDP payload. parsePacket() fills a Parse,
// link() picks the first header, and each step checks sizes, moves `bytes` past its header and
// returns the result of the next step. The result is a datagram, other for traffic that is not
// wanted, or a problem with its text. The payload is a view into the captured bytes and is valid
// only as long as they are. After other or problem, `out` may hold addresses or ports already
// read.
constexpr uint16_t etherIpv4 = 0x0800;
constexpr uint16_t etherIpv6 = 0x86DD;
constexpr uint16_t etherVlan[] = {0x8100, 0x88A8, 0x9100};
constexpr uint8_t protoUdp = 17;
constexpr size_t udpHeader = 8;

// Joins the bytes one at a time, so it works at any alignment and on any host byte order: 0x86 and
// 0xDD give 0x86DD.
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

struct Parse {
    std::span<const uint8_t> bytes;  // from the current header on
    bool cut;                        // the capture kept less than the wire had
    size_t captured;
    uint32_t wireLength;
    char *problem;
    size_t size;
    Ports ports;
    UdpDatagram *out;
    // Set for a first fragment with more to follow. udp() acts on it only after the port test, so
    // fragments for other ports raise no problem.
    bool fragment = false;

    PacketKind fail(const char *what) {
        snprintf(problem, size, "%s", what);
        return PacketKind::problem;
    }
    // A header that is not all there: cut by the snap length, or damaged.
    PacketKind missing(const char *header) {
        if (cut)
            snprintf(problem, size, "cut short by the capture before the end of its %s header (%zu of %u bytes captured)",
                     header, captured, wireLength);
        else
            snprintf(problem, size, "damaged: too short for its %s header", header);
        return PacketKind::problem;
    }
    // Keeps the `total` bytes an IP header announces, dropping link padding.
    bool keepIp(size_t total, const char *version) {
        // `total` counts from the start of the IP header. A 60-byte Ethernet frame leaves 46 bytes
        // behind its link header; with an IP length of 32, the last 14 are padding and go.
        if (total <= bytes.size()) {
            bytes = bytes.first(total);
            return true;
        }
        // The view then stays shorter than the header announces, so later steps must keep checking
        // against bytes.size().
        if (cut)
            return true;  // the payload check reports it if the datagram is wanted
        snprintf(problem, size, "damaged: %s length %zu, only %zu bytes in the packet", version, total, bytes.size());
        return false;
    }

    PacketKind link(int linkType);
    PacketKind ethertype(uint16_t type);
    PacketKind rawIp();
    PacketKind ipv4();
    PacketKind ipv6();
    PacketKind udp();
};

PacketKind Parse::link(int linkType) {
    switch (linkType) {
    case DLT_EN10MB: {
        if (bytes.size() < 14)
            return missing("Ethernet");
        size_t at = 12;
        uint16_t type = be16(bytes.data() + at);
        // Each tag is 4 bytes and pushes the type field back by as much: with one tag the type is
        // at 16 and the IP header starts at 18. Stacked tags repeat the step.
        while (type == etherVlan[0] || type == etherVlan[1] || type == etherVlan[2]) {
            at += 4;
            if (bytes.size() < at + 2)
                return missing("VLAN");
            type = be16(bytes.data() + at);
        }
        bytes = bytes.subspan(at + 2);
        return ethertype(type);
    }
    case DLT_LINUX_SLL:
        if (bytes.size() < 16)
            return missing("Linux cooked");
        {
            // In this 16-byte header the protocol is the last field.
            uint16_t type = be16(bytes.data() + 14);
            bytes = bytes.subspan(16);
            return ethertype(type);
        }
    case DLT_LINUX_SLL2:
        if (bytes.size() < 20)
            return missing("Linux cooked");
        {
            // The newer 20-byte header has the protocol at its start instead.
            uint16_t type = be16(bytes.data());
            bytes = bytes.subspan(20);
            return ethertype(type);
        }
    case DLT_IPV4:
        return ipv4();
    case DLT_IPV6:
        return ipv6();
    // Any type without a case of its own lands here too and would be read as bare IP, so
    // linkTypeSupported() must have ruled it out beforehand.
    default:  // DLT_RAW
        return rawIp();
    }
}

PacketKind Parse::ethertype(uint16_t type) {
    if (type == etherIpv4)
        return ipv4();
    if (type == etherIpv6)
        return ipv6();
    return PacketKind::other;
}

PacketKind Parse::rawIp() {
    if (bytes.empty())
        return missing("IP");
    // Only version 6 is singled out; any other value goes to ipv4(), which reports it if it is not
    // 4.
    return (bytes[0] >> 4) == 6 ? ipv6() : ipv4();
}

PacketKind Parse::ipv4() {
    if (bytes.size() < 20)
        return missing("IPv4");
    const uint8_t *h = bytes.data();
    // The low four bits count 32-bit words: 5 means 20 bytes, 6 means 24 with options.
    size_t headerLength = (h[0] & 0x0F) * 4u;
    if ((h[0] >> 4) != 4 || headerLength < 20)
        return fail("damaged: not a valid IPv4 header");
    if (bytes.size() < headerLength)
        return missing("IPv4");
    size_t total = be16(h + 2);
    // Without this check, keepIp() could trim the view to less than the header, and the step past
    // the header would leave its bounds.
    if (total < headerLength)
        return fail("damaged: IPv4 length shorter than its header");
    uint8_t protocol = h[9];
    uint16_t fragmentField = be16(h + 6);
    memcpy(out->source, h + 12, 4);
    memcpy(out->destination, h + 16, 4);
    out->family = AF_INET;
    // Comes before the protocol test, so a length beyond the packet is reported for TCP as well.
    if (!keepIp(total, "IPv4"))
        return PacketKind::problem;
    // The low 13 bits are the fragment's offset, and 0x2000 says that more follow. 0x2000 alone is
    // a first fragment, 0x00B9 a later one, and 0x4000 (do not fragment) a whole packet.
    if (protocol != protoUdp || (fragmentField & 0x1FFF) != 0)
        return PacketKind::other;  // later fragments carry no UDP header
    fragment = (fragmentField & 0x2000) != 0;
    bytes = bytes.subspan(headerLength);
    return udp();
}

PacketKind Parse::ipv6() {
    if (bytes.size() < 40)
        return missing("IPv6");
    const uint8_t *h = bytes.data();
    if ((h[0] >> 4) != 6)
        return fail("damaged: not a valid IPv6 header");
    uint8_t next = h[6];
    memcpy(out->source, h + 8, 16);
    memcpy(out->destination, h + 24, 16);
    out->family = AF_INET6;
    // Unlike IPv4's, this length leaves out the fixed 40-byte header, hence the sum.
    if (!keepIp(40u + be16(h + 4), "IPv6"))
        return PacketKind::problem;
    bytes = bytes.subspan(40);
    // Extension headers: hop-by-hop, routing, fragment, authentication,
    // destination options.
    for (;;) {
        if (next != 0 && next != 43 && next != 44 && next != 51 && next != 60)
            break;
        if (bytes.size() < 8)
            return missing("IPv6 extension");
        // The fragment header has a fixed size, authentication counts in 4-byte units less two,
        // and the others in 8-byte units less one. A length byte of 4 means 24 bytes for
        // authentication and 40 for hop-by-hop. No result is below 8, so every round shortens the
        // view and the loop ends.
        size_t length = next == 44 ? 8 : next == 51 ? (bytes[1] + 2u) * 4 : (bytes[1] + 1u) * 8;
        if (next == 44) {
            // The offset is in the upper 13 bits here. With offset 0 and no more to follow, the
            // packet is whole despite this header and is decoded as usual.
            if ((be16(bytes.data() + 2) >> 3) != 0)
                return PacketKind::other;  // a later fragment
            fragment = (bytes[3] & 1) != 0;
        }
        // The earlier check covered only the first 8 bytes; the full length is known only now.
        if (bytes.size() < length)
            return missing("IPv6 extension");
        // Has to be read before the view moves past this header.
        next = bytes[0];
        bytes = bytes.subspan(length);
    }
    if (next != protoUdp)
        return PacketKind::other;
    return udp();
}

PacketKind Parse::udp() {
    UdpDatagram &datagram = *out;
    if (bytes.size() < udpHeader)
        return missing("UDP");
    const uint8_t *h = bytes.data();
    datagram.sourcePort = be16(h);
    datagram.destinationPort = be16(h + 2);
    size_t length = be16(h + 4);
    // Stands before the checks on fragments and lengths, so that their problems are reported only
    // for ports the user asked for.
    if (!ports.wanted(datagram.destinationPort))
        return PacketKind::other;
    if (fragment) {
        snprintf(problem, size, "first fragment of a datagram to port %u, not decoded: IP fragments are not reassembled",
                 datagram.destinationPort);
        return PacketKind::problem;
    }
    // A smaller length would wrap around in the subtraction that sizes the payload.
    if (length < udpHeader) {
        snprintf(problem, size, "damaged: UDP length %zu", length);
        return PacketKind::problem;
    }
    // With 96 bytes captured of an untagged Ethernet frame, 62 remain behind a 20-byte IPv4
    // header, so a UDP length of 208 ends here as cut short.
    if (length > bytes.size()) {
        if (cut)
            snprintf(problem, size, "datagram to port %u cut short by the capture (%zu of %u bytes captured)",
                     datagram.destinationPort, captured, wireLength);
        else
            snprintf(problem, size, "damaged: UDP length %zu, only %zu bytes follow", length, bytes.size());
        return PacketKind::problem;
    }
    // Sized by the UDP length, so bytes behind it are ignored. A length of exactly 8 is a valid
    // datagram with an empty payload.
    datagram.payload = bytes.subspan(udpHeader, length - udpHeader);
    return PacketKind::datagram;
}

}  // namespace

// Must agree with Parse::link(): a type accepted here without a case there would be parsed as raw
// IP.
bool linkTypeSupported(int linkType) {
    switch (linkType) {
    case DLT_EN10MB:
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
        return true;
    default:
        return false;
    }
}

// `problem` is written only when the result is PacketKind::problem; otherwise the buffer keeps its
// old content and should not be read.
PacketKind parsePacket(int linkType, std::span<const uint8_t> captured, uint32_t wireLength, Ports ports,
                       UdpDatagram &out, char *problem, size_t size) {
    Parse p{.bytes = captured, .cut = captured.size() < wireLength, .captured = captured.size(),
            .wireLength = wireLength, .problem = problem, .size = size, .ports = ports, .out = &out};
    return p.link(linkType);
}

}  // namespace dplcat
