// SPDX-License-Identifier: Apache-2.0
// The simulated network's gateway towards a ground server, over the push
// protocol: every MO message is pushed to --gateway-push (one message per
// connection, pushed again until the server confirms it), and MT messages
// taken on --gateway-listen are queued for their IMEI and confirmed with
// their place in the queue or the gateway's refusal.
#pragma once

#include "network.h"
#include "sbdpush.h"
#include "unique_fd.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <vector>

// MO pushes waiting for the server's confirmation; older ones are dropped
// (with a record) beyond this.
inline constexpr size_t gateway_push_queue_max = 10000;
inline constexpr size_t gateway_mt_clients_max = 8;

struct GatewayClient {
    unique_fd fd;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    std::chrono::steady_clock::time_point deadline{};
};

struct Gateway {
    bool pushing = false;  // --gateway-push given
    sockaddr_in push_to{};
    unique_fd listener;    // --gateway-listen, or none
    std::deque<std::vector<uint8_t>> pushes;  // the head is being pushed
    uint32_t cdr_reference = 0;
    uint32_t auto_id = 0;
    // The push in flight: its connection, what is left to send, the answer.
    unique_fd push_fd;
    size_t push_sent = 0;
    std::vector<uint8_t> answer;
    std::chrono::steady_clock::time_point push_deadline{};
    std::chrono::steady_clock::time_point push_again{};  // after a failure
    std::vector<GatewayClient> clients;
};

// Parses "a.b.c.d:port".
bool gateway_parse_addr(const char *text, sockaddr_in &addr);
// Listens for MT messages; false after a message on standard error.
bool gateway_listen(Gateway &gw, const sockaddr_in &addr);
// Pushes every MO message of `net` from now on.
void gateway_attach(Gateway &gw, Network &net);

// The loop's hook: descriptors to poll (appended), their events handled
// (`fds` points at the gateway's own entries), and when a timer is due.
void gateway_poll_fds(Gateway &gw, std::vector<pollfd> &fds);
void gateway_handle(Gateway &gw, Network &net, const pollfd *fds);
std::chrono::steady_clock::time_point gateway_deadline(const Gateway &gw);
