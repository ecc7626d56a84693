// SPDX-License-Identifier: Apache-2.0
// The simulated satellite network behind the transceivers: the gateway's MT
// queues (one per IMEI), the routes that turn one transceiver's MO messages
// into another's MT messages, and the record of every MO message received.
//
// Two entry points carry all traffic, so that a further peer of the gateway
// (a ground server, say) needs only these and a hook:
//   network_mo_arrived(): an MO message from an IMEI arrived at the gateway;
//   network_queue_mt():   queue an MT message for an IMEI.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

// Largest MT message the gateway takes, whatever the transceiver.
inline constexpr size_t network_mt_max = 1890;
// MT messages that may wait for one IMEI at once.
inline constexpr size_t network_mt_queue_max = 1000;

struct MtMessage {
    std::vector<uint8_t> data;
    uint16_t mtmsn = 0;
};

struct MoMessage {
    std::string imei;
    uint16_t momsn = 0;
    std::span<const uint8_t> data;
};

struct NetworkRoute {
    std::string from;  // IMEI whose MO messages ...
    std::string to;    // ... are queued as MT messages for this IMEI
};

struct GatewayMailbox {
    std::deque<MtMessage> queue;
    uint16_t next_mtmsn = 1;
    unsigned long mo_received = 0;
};

struct Network {
    std::string record_dir;  // empty: MO messages are not recorded
    std::vector<NetworkRoute> routes;
    std::map<std::string, GatewayMailbox> mailboxes;  // one per known IMEI
    // Called after an MT message was queued for `imei` (ring alerts).
    std::function<void(const std::string &imei)> on_mt_queued;
    // Called for each MO message after recording and routing; further
    // peers of the gateway attach here.
    std::vector<std::function<void(const MoMessage &)>> mo_listeners;
};

// Makes `imei` known to the gateway.
void network_add_imei(Network &net, const std::string &imei);

// An MO message from `imei` arrived: recorded, routed, passed to listeners.
void network_mo_arrived(Network &net, const std::string &imei, uint16_t momsn,
                        std::span<const uint8_t> data);

// Queues an MT message for `imei`. Returns 0, ENOENT (unknown IMEI), EMSGSIZE
// (longer than network_mt_max) or ENOBUFS (queue full).
int network_queue_mt(Network &net, const std::string &imei, std::span<const uint8_t> data);

// Takes the head of the MT queue of `imei` into `out`; false when none waits.
bool network_take_mt(Network &net, const std::string &imei, MtMessage &out);

// MT messages waiting for `imei`.
size_t network_mt_waiting(const Network &net, const std::string &imei);
