// SPDX-License-Identifier: Apache-2.0
// The daemon's loop: one pass per received datagram.
#pragma once

#include "netif.h"
#include "relay.h"

#include <cstdint>

struct lamp_links {
    int send_socket;
    int receive_socket;
    netif_list *interfaces;  // its entries may be empty (nullptr)
    relay_ifaces relay;      // where the relay may go
    uint16_t out_udp_port;
};

[[noreturn]] void run_receive_loop(const lamp_links &links);
