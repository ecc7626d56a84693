// SPDX-License-Identifier: Apache-2.0
// sbdground: the ground end of the box's SBD link. The gateway pushes every
// MO message of a fleet to it over TCP; it stores each in its box's spool
// folder and sends the files of each box's MT folder to the gateway.
#pragma once

#include "log.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <vector>

// Exit statuses.
inline constexpr int exit_ok = 0;          // --help
inline constexpr int exit_fatal = 1;       // bad options, listen or spool failure
inline constexpr int exit_no_daemon = 255; // daemon() failed

inline constexpr size_t path_size = 4096;

// An IPv4 network in host byte order.
struct allow_net {
    uint32_t net;
    uint32_t mask;
};

// Process-wide settings, fixed once the threads run.
struct ground_settings {
    sockaddr_in mo_listen{};
    sockaddr_in mt_gateway{};
    const char *mt_gateway_text = "127.0.0.1:10800";
    std::vector<allow_net> allow;  // empty: loopback only
    const char *spool = "/var/spool/sbdground";
    const char *state = "/var/lib/sbdground";
    bool ring = false;
    bool daemon_mode = false;
    int log_level = LOG_NOTICE;
    int max_connections = 32;
    int time_limit_ms = 10000;     // per MO connection and per MT exchange
    double retry_first_s = 10;     // first pause after a refusal that may pass
    double retry_max_s = 900;      // longest pause
    const char *mqtt = nullptr;    // HOST:PORT of the broker, or none
    const char *mqtt_prefix = "sbd";
};
extern ground_settings settings;

// Parses "a.b.c.d:port"; false when it is not one.
bool parse_host_port(const char *text, sockaddr_in &addr, bool resolve);
// Parses "a.b.c.d/n" (or a bare address, /32); false when it is not one.
bool parse_cidr(const char *text, allow_net &net);
// Whether the settings allow a push from `addr` (network byte order).
bool push_allowed(in_addr addr);

// The MO listener, bound and listening; ends the program when it cannot be.
int mo_listen();

// Thread entries; none returns. mo_server takes the listener's descriptor.
void *mo_server(void *listener);
void *mt_sender(void *);
void *mqtt_link(void *);

// Milliseconds on the monotonic clock.
int64_t monotonic_ms();
