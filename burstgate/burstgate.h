// SPDX-License-Identifier: Apache-2.0
// burstgate: bridges the SBD spool and IP peers. MO messages from UDP
// datagrams and TCP clients become outbox files; MT files found in the inbox
// are broadcast over UDP and copied to every TCP client.
#pragma once

#include "log.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Exit statuses.
inline constexpr int exit_usage = 0;  // usage text shown
inline constexpr int exit_fatal = 1;  // lock directory, poll, reader lock, TCP bind or listen failed
inline constexpr int exit_no_daemon = 255;

inline constexpr size_t path_size = 4096;
// Reader locks of inbox files ("%s/in.%s.lck").
inline constexpr const char lock_dir[] = "/var/run/sbd";
// Largest MO datagram and MT file taken; longer ones are cut.
inline constexpr size_t message_capacity = 8192;

// A trace record in the name of `func`, for helpers that report for the
// operation they are part of.
#define TRACE_AS(func, level, ...) trace(__FILE_NAME__, __LINE__, (func), (level), __VA_ARGS__)

// Process-wide settings, fixed once the threads run.
struct burstgate_settings {
    int in_udp_port = 10101;   // MO datagrams in
    int out_udp_port = 11101;  // MT broadcasts out
    int out_tcp_port = 11102;  // TCP clients
    const char *spool = "/tmp/sbd";
    bool udp_receive = true;  // bUDP: receive MO datagrams at all
    bool daemon_mode = false;
    int log_lvl = LOG_NOTICE;
    char inbox[path_size] = "";
    char outbox[path_size] = "";
};
extern burstgate_settings settings;

// Stores one MO message in the outbox under the next free counter number.
void sbdwrite(std::span<const uint8_t> data);

// The shorter of two poll timeouts, -1 meaning none.
inline int earliest_timeout(int a, int b) { return a < 0 ? b : b < 0 ? a : a < b ? a : b; }

// A side (UDP, TCP) serves now; once both do, the service manager learns
// that the bridge is ready.
void side_ready();

// Thread entries; neither returns.
void *udp_server(void *);
void *tcp_server(void *);
