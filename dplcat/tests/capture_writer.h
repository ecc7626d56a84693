// SPDX-License-Identifier: Apache-2.0
// Capture files made in a test: UDP datagrams in IPv4 or IPv6 packets behind
// any link header dplcat takes, written with libpcap as pcap files.
#pragma once

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <string>
#include <vector>

namespace capture {

struct Udp {
    std::string source = "198.18.0.2";  // IPv4 or IPv6 text
    std::string destination = "198.18.0.1";
    uint16_t sourcePort = 40000;
    uint16_t destinationPort = 10001;
    std::string payload;
    bool firstFragment = false;  // IP says more fragments follow
    bool hopByHop = false;       // IPv6: an extension header before UDP
    int udpLength = -1;          // the UDP length field, when it should lie
};

inline void put16(std::string &out, unsigned value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}

inline std::string address(const std::string &text, int &family) {
    unsigned char bytes[16];
    family = text.find(':') == std::string::npos ? AF_INET : AF_INET6;
    inet_pton(family, text.c_str(), bytes);
    return std::string(reinterpret_cast<char *>(bytes), family == AF_INET ? 4 : 16);
}

// The IP packet that carries `u`.
inline std::string ipPacket(const Udp &u) {
    std::string udp;
    put16(udp, u.sourcePort);
    put16(udp, u.destinationPort);
    put16(udp, u.udpLength >= 0 ? static_cast<unsigned>(u.udpLength) : 8 + u.payload.size());
    put16(udp, 0);
    udp += u.payload;
    int family;
    std::string source = address(u.source, family);
    std::string destination = address(u.destination, family);
    std::string ip;
    if (family == AF_INET) {
        ip += '\x45';
        ip += '\0';
        put16(ip, 20 + udp.size());
        put16(ip, 7);
        put16(ip, u.firstFragment ? 0x2000 : 0x4000);
        ip += '\x40';
        ip += '\x11';
        put16(ip, 0);
        return ip + source + destination + udp;
    }
    std::string extension;
    if (u.hopByHop)
        extension = std::string("\x11\x00\x01\x04\x00\x00\x00\x00", 8);  // next: UDP; PadN
    if (u.firstFragment)
        extension = std::string("\x11\x00\x00\x01\x00\x00\x00\x07", 8);  // fragment 0, more follow
    ip += '\x60';
    ip += std::string(3, '\0');
    put16(ip, extension.size() + udp.size());
    ip += u.firstFragment ? '\x2C' : u.hopByHop ? '\0' : '\x11';
    ip += '\x40';
    return ip + source + destination + extension + udp;
}

// The whole frame for a link type: DLT_EN10MB (with a VLAN tag when asked),
// DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_RAW, DLT_IPV4, DLT_IPV6.
inline std::string frame(int linkType, const Udp &u, bool vlan = false) {
    std::string ip = ipPacket(u);
    unsigned type = ip[0] == '\x45' ? 0x0800 : 0x86DD;
    std::string link;
    switch (linkType) {
    case DLT_EN10MB:
        link = std::string("\x02\0\0\0\0\x01\x02\0\0\0\0\x02", 12);
        if (vlan) {
            put16(link, 0x8100);
            put16(link, 5);
        }
        put16(link, type);
        break;
    case DLT_LINUX_SLL:
        link = std::string("\0\0\0\x01\0\x06\x02\0\0\0\0\x02\0\0", 14);
        put16(link, type);
        break;
    case DLT_LINUX_SLL2:
        put16(link, type);
        link += std::string("\0\0\0\0\0\x01\0\x01\0\x06\x02\0\0\0\0\x02\0\0", 18);
        break;
    default:
        break;
    }
    return link + ip;
}

struct Packet {
    std::string bytes;
    uint32_t wireLength = 0;  // 0: as long as the bytes
    long seconds = 1797400000;
    long micros = 1;
};

// Writes a pcap file of `linkType` holding `packets`.
inline void write(const std::string &path, int linkType, const std::vector<Packet> &packets) {
    pcap_t *dead = pcap_open_dead(linkType, 65535);
    pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
    for (const Packet &p : packets) {
        pcap_pkthdr header{};
        header.ts.tv_sec = p.seconds;
        header.ts.tv_usec = p.micros;
        header.caplen = static_cast<uint32_t>(p.bytes.size());
        header.len = p.wireLength ? p.wireLength : header.caplen;
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header, reinterpret_cast<const u_char *>(p.bytes.data()));
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
}

}  // namespace capture
