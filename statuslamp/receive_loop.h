// The daemon's loop: one pass per received datagram.
#pragma once

#include <cstdint>
#include <ifaddrs.h>

struct lamp_links {
    int send_socket;
    int receive_socket;
    const ifaddrs *interfaces;  // may be empty (nullptr)
    uint16_t out_udp_port;
};

[[noreturn]] void run_receive_loop(const lamp_links &links);
