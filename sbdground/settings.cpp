// SPDX-License-Identifier: Apache-2.0
// Addresses of the command line and the allow list.
#include "sbdground.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <string>

// Holds the one settings object, turns address texts into binary form, decides which peers may
// push and supplies the clock used for pauses. The parsers report bad text by returning false and
// leave it to the caller to end the program. parse_cidr() stores networks in host byte order and
// already masked, and push_allowed() depends on both.
ground_settings settings;

bool parse_host_port(const char *text, sockaddr_in &addr, bool resolve) {
    const char *colon = strrchr(text, ':');
    if (!colon || colon == text)
        return false;
    std::string host(text, colon);
    char *end;
    long port = strtol(colon + 1, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535)
        return false;
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1)
        return true;
    if (!resolve)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // Blocks while the name is looked up; the first IPv4 address found is the one used.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    addr.sin_addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

bool parse_cidr(const char *text, allow_net &net) {
    const char *slash = strchr(text, '/');
    std::string host = slash ? std::string(text, slash) : std::string(text);
    long bits = 32;
    if (slash) {
        char *end;
        bits = strtol(slash + 1, &end, 10);
        if (slash[1] == '\0' || *end != '\0' || bits < 0 || bits > 32)
            return false;
    }
    in_addr a;
    if (inet_pton(AF_INET, host.c_str(), &a) != 1)
        return false;
    net.mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    net.net = ntohl(a.s_addr) & net.mask;
    return true;
}

bool push_allowed(in_addr addr) {
    static const allow_net loopback = {0x7f000000, 0xff000000};
    uint32_t host = ntohl(addr.s_addr);
    if (settings.allow.empty())
        return (host & loopback.mask) == loopback.net;
    for (const allow_net &n : settings.allow)
        if ((host & n.mask) == n.net)
            return true;
    return false;
}

int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
