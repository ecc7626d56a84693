// SPDX-License-Identifier: Apache-2.0
// boxpanel's settings: where it listens and the paths of what it shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct settings {
    std::string listen_addr = "0.0.0.0";
    uint16_t listen_port = 8080;
    std::string users = "/etc/boxpanel/users";
    std::string tls_cert;  // HTTPS when both are given
    std::string tls_key;
    std::string spool = "/tmp/sbd";
    std::string kst_status = "/tmp/kst.status";
    std::string sbd_status = "/tmp/sbd.status";
    std::string modem_status = "/run/sbdmodem/status";
    std::string callerid = "/tmp/callerid";
    std::string lock_dir = "/var/lock";
    std::string history = "/var/lib/boxpanel";
    std::string led;              // LED under /sys/class/leds; empty: told by the status file
    std::string tunnel = "sbd0";  // the IP-over-SBD interface
    uint16_t dpl_port = 10001;
    uint16_t bridge_port = 11102;
    size_t mo_max = 340;          // largest MO message the transceiver takes
    bool open_metrics = false;
};
