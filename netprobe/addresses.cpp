// SPDX-License-Identifier: Apache-2.0
// IPv4 socket addresses from a literal address or a host name.
#include "netprobe.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netdb.h>

// Resolves in order of cost: no host gives any address, a literal is parsed in place, and another
// name is looked up, taking the first IPv4 result. Failures exit with status 1, so a return means
// a filled address.
int init_addr(sockaddr_in *addr, const char *host, uint16_t port) {
    memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(port);
    if (!host) {
        addr->sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }

    int parsed = inet_pton(AF_INET, host, &addr->sin_addr);
    if (parsed == 1)
        return 0;
    if (parsed < 0) {
        TRACE(LOG_ERR, "inet_pton('%s'): %m", host);
        exit(1);
    }

    TRACE(LOG_INFO, "%s not an IP address, looking up host", host);
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    // One socket type, so that an address is not listed once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0)
        DIE("getaddrinfo('%s'): %m: %m", host);
    for (const addrinfo *ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            // Copies the address alone; the port set above stays.
            addr->sin_addr = reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr;
            freeaddrinfo(found);
            return 0;
        }
    }
    freeaddrinfo(found);
    DIE("getaddrinfo didn't find an address: %m");
}
