// SPDX-License-Identifier: Apache-2.0
// The echo test: every datagram goes back to its sender.
#include "netprobe.h"

#include <arpa/inet.h>
#include <sys/socket.h>

constexpr size_t max_datagram = 32768;
// A full datagram dumps to 1024 lines of 107 characters.
constexpr size_t dump_capacity = 131072;

void udp_server(int sock) {
    unsigned char data[max_datagram];
    char dump_area[dump_capacity];

    for (;;) {
        sockaddr_in from;
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(sock, data, sizeof data, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
        if (n == 0) {
            TRACE(LOG_WARNING, "received zero-length packet.");
            continue;
        }
        if (n < 0) {
            TRACE(LOG_ERR, "recvfrom: %m");
            continue;
        }

        // The dump costs time; make it only when its record is shown.
        if (log_cfg->level >= LOG_DEBUG) {
            dump_area[0] = '\0';
            pbuf dump = pbuf_over(dump_area);
            hexdump(&dump, data, static_cast<size_t>(n));
            char from_text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &from.sin_addr, from_text, sizeof from_text);
            TRACE(LOG_DEBUG, "recevied %d bytes from %s:%hu\n%s", static_cast<int>(n), from_text,
                  ntohs(from.sin_port), dump_area);
        }

        ssize_t sent = sendto(sock, data, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), from_len);
        if (sent < 0)
            DIE("sendto failed: %m: %m");
        TRACE(LOG_DEBUG, "sent %d bytes back", static_cast<int>(sent));
    }
}
